#include "vault/session.h"

#include "base/text.h"
#include "logger/logger.h"

namespace vault {

base::Error Vault::login(std::optional<nlohmann::json>* answer) {
  answer->reset();
  logger::LogOutput(
      "Вход в vault с помощью аутентификации approle методом; roleId: " +
          parameters.RoleId,
      logPrefix);
  // The secret ID is taken as given: never from a file, the environment or a
  // response-wrapping token.
  std::string missing;
  if (parameters.RoleId.empty())
    missing = "не указан role ID";
  else if (parameters.SecretId.empty())
    missing = "не указан secret ID";
  if (!missing.empty()) {
    return base::Error(
        "Не удалось инициализировать метод approle аутентификации: " + missing);
  }

  nlohmann::json body = {{"role_id", parameters.RoleId},
                         {"secret_id", parameters.SecretId}};
  std::optional<nlohmann::json> reply;
  base::Error err = client->Write("auth/approle/login", body, &reply);
  if (!err && reply) {
    const nlohmann::json* token = nullptr;
    if (reply->is_object() && reply->contains("auth") &&
        (*reply)["auth"].is_object())
      if (auto it = (*reply)["auth"].find("client_token");
          it != (*reply)["auth"].end())
        token = &*it;
    if (!token || !token->is_string() || token->get<std::string>().empty())
      err = base::Error("в ответе сервера нет client_token");
    else
      client->SetToken(token->get<std::string>());
  }
  if (err)
    return base::Error("Не удалось зайти с помощью approle метода: " +
                       err.Message());
  if (!reply)
    return base::Error(
        "После входа никакой approle информации не было получено");

  logger::LogOutput("Вход в vault с помощью approle метода: УСПЕХ!", logPrefix);
  *answer = std::move(reply);
  return {};
}

base::Error newVaultAppRoleClient(const config::Vault& p, Vault* vault) {
  *vault = Vault();
  logger::LogOutput("Подключаемся к vault серверу по пути " + p.VaultURL,
                    logPrefix);

  ClientConfig config;
  base::Error err = DefaultConfig(&config);
  if (!err) {
    // The address from the settings wins over VAULT_ADDR.
    if (!p.VaultURL.empty()) config.address = p.VaultURL;
    err = Client::New(config, &vault->client);
  }
  if (err)
    return base::Error("Не удалось инициализировать vault клиент: " +
                       err.Message());

  vault->parameters = p;
  std::optional<nlohmann::json> answer;
  if (base::Error login_err = vault->login(&answer)) {
    *vault = Vault();
    return base::Error("Ошибка входа в vault: " + login_err.Message());
  }
  logger::LogOutput("Подключение к vault: УСПЕХ!", logPrefix);
  return {};
}

base::Error getVaultConnect(const config::Vault& c, Vault* vault) {
  if (base::Error err = newVaultAppRoleClient(c, vault))
    return base::Error("Невозможно установить соединение с vault: " +
                       err.Message());
  return {};
}

std::string getSecretPath(const std::string& mountPath,
                          const std::string& pathSecret,
                          const std::vector<std::string>& replacements) {
  std::string path = mountPath + "/data/" + pathSecret;
  for (size_t i = 0; i < replacements.size(); ++i) {
    const std::string placeholder =
        base::Concat({"%", std::to_string(i + 1), "%"});
    std::string out;
    size_t from = 0;
    for (size_t at; (at = path.find(placeholder, from)) != std::string::npos;
         from = at + placeholder.size()) {
      out.append(path, from, at - from).append(replacements[i]);
    }
    path = out.append(path, from, std::string::npos);
  }
  return path;
}

base::Error getRawSecrets(const config::Vault& c, const std::string& secretPath,
                          std::string* raw) {
  raw->clear();
  Vault vault;
  if (base::Error err = getVaultConnect(c, &vault)) return err;

  logger::LogOutput("Путь к секрету:" + secretPath, logPrefix);
  std::optional<nlohmann::json> answer;
  base::Error err = vault.client->Read(secretPath, &answer);
  if (!err && !answer)
    err = base::Error("сервер не вернул секрет по пути " + secretPath);
  if (err) return base::Error("Не могу прочитать секрет: " + err.Message());

  // A version-2 engine keeps the secret's own pairs under data.data.
  nlohmann::json data;
  if (answer->is_object()) {
    auto outer = answer->find("data");
    if (outer != answer->end() && outer->is_object()) {
      auto inner = outer->find("data");
      if (inner != outer->end()) data = *inner;
    }
  }
  try {
    *raw = data.dump();  // objects keep their keys in byte order
  } catch (const nlohmann::json::exception& e) {
    return base::Error(std::string("Ошибка в формате JSON секрета: ") +
                       e.what());
  }
  return {};
}

}  // namespace vault
