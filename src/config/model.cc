#include "config/model.h"

#include <algorithm>
#include <cctype>

namespace config {

namespace {

// Accessor triples for the flag table: BOOL(f), TEXT(f), INT(f) give the
// three accessor slots of a FlagSpec for the field path f of GlobalConf.
#define BOOL(f) [](GlobalConf& g) -> bool& { return g.f; }, nullptr, nullptr
#define TEXT(f) \
  nullptr, [](GlobalConf& g) -> std::string& { return g.f; }, nullptr
#define INT(f) nullptr, nullptr, [](GlobalConf& g) -> int64_t& { return g.f; }

// A settings file that does not name the flag's key still gets its default
// (other keys of a file not named there are left empty).
constexpr bool kDefaultWhenAbsent = true;

constexpr FlagType B = FlagType::kBool;
constexpr FlagType S = FlagType::kText;
constexpr FlagType I = FlagType::kInt;

const char kDbHelp[] = "Имя базы 1С, которую нужно создать";
const char kDbmsHelp[] =
    "Тип SQL, где нужно создать базу 1С. Варианты: "
    "MSSQLServer|PostgreSQL|IBMDB2|OracleDatabase";
const char kJobsHelp[] = "Разлокировка регламентных заданий в базе";
const char kDbPassHelp[] =
    "Пароль пользователя базы данных с правами создания базы";
const char kClusterUserHelp[] =
    "Администратор кластера 1С, если нет то не указываем";
const char kClusterPassHelp[] = "Пароль от администратора кластера 1С";
const char kApiKeyHelp[] = "Имя движка, в котором ищем секреты";

}  // namespace

const std::vector<CommandSpec>& Commands() {
  static const std::vector<CommandSpec> commands = {
      {"", "", "", false},
      {"nextcloud", "Nextcloud", "Работа с nextcloud", false},
      {"nextcloud upload", "Nextcloud.Upload", "Загрузка данных в Nextcloud",
       true},
      {"nextcloud download", "Nextcloud.Download",
       "Получение данных из Nextcloud", true},
      {"publication", "Publication", "Работа с публикацией баз 1С", true},
      {"rac", "Rac", "Работа с RAC", false},
      {"rac createdb", "Rac.Createdb", "Создание базы 1С с помощью RAC", true},
      {"onec", "Onec", "Работа непосредственно с 1С", false},
      {"onec createdb", "Onec.Createdb", "Создание базы 1С", true},
      {"sql", "Sql", "Работа с mssql", false},
      {"sql exec-file", "Sql.ExecFile", "Выполнение скрипта MS SQL", true},
      {"sql exec-query", "Sql.ExecQuery", "Выполнение запроса MS SQL", true},
      {"vault", "Vault", "Работа с Vault", false},
      {"vault server-secrets", "Vault.ServerSecrets",
       "Получение секретов сервера", true},
      {"vault nextcloud-secrets", "Vault.NextcloudSecrets",
       "Получение из vault пароля пользователя (параметр --secret-key) для "
       "обмена через Nextcloud",
       true},
  };
  return commands;
}

const std::vector<FlagSpec>& Flags() {
  // command, field, name, short, type, default, required, key, help, accessor
  static const std::vector<FlagSpec> flags = {
      {"", "", "help", 'h', B, "false", false, "",
       "Show context-sensitive help.", nullptr, nullptr, nullptr},
      {"", "UseVault", "use-vault", 0, B, nullptr, false, "useVault",
       "Использовать Vault для получения секретной информации", BOOL(UseVault)},
      {"", "ConfigFile", "config-file", 'c', S, "", false, "configfile",
       "Относительный или абсолютный путь до yaml файла конфигурации, например "
       "./config/config.yaml",
       TEXT(ConfigFile)},

      {"nextcloud", "Nextcloud.Login", "login", 0, S, nullptr, false,
       "nextcloud.login", "Логин nextcloud", TEXT(Nextcloud.Login)},
      {"nextcloud", "Nextcloud.Password", "password", 0, S, nullptr, false,
       "nextcloud.password", "Пароль пользователя в nextcloud",
       TEXT(Nextcloud.Password)},
      {"nextcloud", "Nextcloud.NextcloudURL", "nextcloud-url", 0, S, nullptr,
       false, "nextcloud.url", "Адрес nextcloud, начинается с https://",
       TEXT(Nextcloud.NextcloudURL)},
      {"nextcloud", "Nextcloud.Retries", "retries", 0, I, "3", false,
       "nextcloud.retries",
       "Сколько раз повторять запрос после временной ошибки сети или "
       "сервера (обрыв связи, ответы 5xx, 429 и подобные). 0 - не повторять",
       INT(Nextcloud.Retries), kDefaultWhenAbsent},
      {"nextcloud", "Nextcloud.LimitRate", "limit-rate", 0, S, "", false,
       "nextcloud.limitRate",
       "Ограничение скорости передачи в байтах в секунду, можно с суффиксом "
       "K, M или G (степени 1024), например 10M. Пусто - без ограничения",
       TEXT(Nextcloud.LimitRate), kDefaultWhenAbsent},
      {"nextcloud upload", "Nextcloud.Upload.Id", "id", 0, S, "tarvik", false,
       "nextcloud.upload.id",
       "Идентификатор клиента или какой-то другой вариант идентификации для "
       "лучшей структуры на файлообменнике",
       TEXT(Nextcloud.Upload.Id)},
      {"nextcloud upload", "Nextcloud.Upload.Postfix", "postfix", 0, S,
       "latest", false, "nextcloud.upload.postfix",
       "Окончание файла, которое будет добавлено к его имени при загрузке. "
       "Например --postfix latest и файл file.bak будет file_latest.bak \\n "
       "Работает вместе с --dir -d",
       TEXT(Nextcloud.Upload.Postfix)},
      {"nextcloud upload", "Nextcloud.Upload.Dir", "dir", 0, S, nullptr, false,
       "nextcloud.upload.dir",
       "Локальная папка, которая будет сканироваться и будет получен самый "
       "актуальный файл",
       TEXT(Nextcloud.Upload.Dir)},
      {"nextcloud upload", "Nextcloud.Upload.Dirname", "dirname", 0, S,
       "DB_backups", false, "nextcloud.upload.dirname",
       "Имя папки, которая будет создана на файлообменнике и в неё будет "
       "загружен указанный файл. Шаблон загрузки будет "
       "KTUL/Sync/{Идентификатор клиента (--id)}/{Имя сервера}/{Указанный "
       "параметр}. Если используется параметр --dir, то тогда к шаблону "
       "загрузки добавляется имя этой дирректории. Можно указать в виде "
       "foo/bar/z/test",
       TEXT(Nextcloud.Upload.Dirname)},
      {"nextcloud upload", "Nextcloud.Upload.File", "file", 0, S, nullptr,
       false, "nextcloud.upload.file",
       "Файл, который будет загружен в nextcloud", TEXT(Nextcloud.Upload.File)},
      {"nextcloud upload", "Nextcloud.Upload.ChunkSize", "chunk-size", 0, I,
       "64", false, "nextcloud.upload.chunkSize",
       "Размер части в МиБ: файл больше него загружается частями, которые "
       "можно докачать после обрыва. Не меньше 5; 0 - загружать файл одним "
       "запросом",
       INT(Nextcloud.Upload.ChunkSize), kDefaultWhenAbsent},
      {"nextcloud upload", "Nextcloud.Upload.Parallel", "parallel", 0, I, "4",
       false, "nextcloud.upload.parallel",
       "Сколько частей одного файла отправлять одновременно, каждую по своему "
       "соединению: от 1 до 16; 1 - по одной. Если сервер сообщает меньший "
       "предел, используется он",
       INT(Nextcloud.Upload.Parallel), kDefaultWhenAbsent},
      {"nextcloud upload", "Nextcloud.Upload.Force", "force", 0, B, "false",
       false, "nextcloud.upload.force",
       "Отправлять файлы, даже если на сервере уже лежит такой же (тот же "
       "размер и SHA1, а без SHA1 на сервере - тот же размер и время "
       "изменения)",
       BOOL(Nextcloud.Upload.Force), kDefaultWhenAbsent},
      {"nextcloud upload", "Nextcloud.Upload.MaxAge", "max-age", 0, S, "",
       false, "nextcloud.upload.maxAge",
       "Наибольший допустимый возраст самого актуального файла каждой папки "
       "--dir, например 26h или 3d (m - минуты, h - часы, d - сутки). Папки "
       "со старыми файлами не отправляются, остальные отправляются, затем "
       "запуск завершается ошибкой со списком устаревших папок. Пусто - не "
       "проверять",
       TEXT(Nextcloud.Upload.MaxAge), kDefaultWhenAbsent},
      {"nextcloud download", "Nextcloud.Download.URL", "url", 0, S, nullptr,
       false, "nextcloud.download.url", "URL до скачиваемого файла",
       TEXT(Nextcloud.Download.URL)},
      {"nextcloud download", "Nextcloud.Download.Dest", "dest", 0, S, nullptr,
       false, "nextcloud.download.dest",
       "Путь до папки, куда нужно сохранить скачиваемый файл",
       TEXT(Nextcloud.Download.Dest)},

      {"publication", "Publication.Remove", "remove", 0, B, nullptr, false,
       "publication.remove", "Удалить указанную публикацию",
       BOOL(Publication.Remove)},
      {"publication", "Publication.Db", "db", 0, S, nullptr, true,
       "publication.db", "Имя базы 1С", TEXT(Publication.Db)},
      {"publication", "Publication.HostURL", "host-url", 0, S,
       "http://localhost", false, "publication.url",
       "URL сервера, указывается полностью с протоколом. Если локальная "
       "публикация - то http://localhost или http://{Имя сервера}",
       TEXT(Publication.HostURL)},
      {"publication", "Publication.ClusterPort", "cluster-port", 0, S, "1541",
       false, "publication.clusterPort",
       "Порт службы 1С, обычно 1541. Указывается для формирования строки "
       "подключения к базе 1С",
       TEXT(Publication.ClusterPort)},
      {"publication", "Publication.Webserver", "webserver", 0, S, nullptr,
       false, "publication.webserver",
       "Запущенный вэб сервер, на котором нужно выполнить публикацию. Возможны "
       "варианты: apache2, apache22, apache24 или iis. Если не указано - то "
       "пытаемся сами определить по параметру URL",
       TEXT(Publication.Webserver)},
      {"publication", "Publication.PublicDir", "public-dir", 0, S, nullptr,
       false, "publication.publicdir",
       "Папка для создания публикаций, указывать без слэшей в конце. Если не "
       "указано - то парсится файл настроек Apache или IIS и находим "
       "упоминание "
       "о первом DocumentRoot или virtualDirectory",
       TEXT(Publication.PublicDir)},
      {"publication", "Publication.PublicFile", "public-file", 0, S,
       "./config/templates/default.vrd", false, "publication.publicfile",
       "Файл default.vrd, на основе которого будет выполнена публикация. Если "
       "файл не указан, то ищется заготовленный файл по пути "
       "./config/templates/default.vrd Если и его нет - то тогда публикация "
       "происходит со стандартными настройками 1С",
       TEXT(Publication.PublicFile)},

      {"rac", "Rac.ClusterUser", "cluster-user", 0, S, "", false,
       "rac.clusteruser", kClusterUserHelp, TEXT(Rac.ClusterUser)},
      {"rac", "Rac.ClusterPass", "cluster-pass", 0, S, "", false,
       "rac.clusterpass", kClusterPassHelp, TEXT(Rac.ClusterPass)},
      {"rac", "Rac.ClusterUID", "cluster-uid", 0, S, nullptr, true,
       "rac.clusteruid", "UID кластера 1С", TEXT(Rac.ClusterUID)},
      {"rac", "Rac.RasPort", "ras-port", 0, S, "1545", false, "rac.rasport",
       "Порт службы RAS 1С, обычно 1545", TEXT(Rac.RasPort)},
      {"rac", "Rac.Ver", "ver", 0, S, "", false, "rac.ver",
       "Версия платформы 1С, которая используется на указанном сервере. "
       "Например 8.3.20.2180",
       TEXT(Rac.Ver)},
      {"rac", "Rac.Server", "server", 0, S, "", false, "rac.server",
       "Имя сервера, с которым работаем в рамках RAC. Например server-1c-sql",
       TEXT(Rac.Server)},
      {"rac createdb", "Rac.Createdb.DbName", "db-name", 0, S, nullptr, true,
       "rac.createdb.dbname", kDbHelp, TEXT(Rac.Createdb.DbName)},
      {"rac createdb", "Rac.Createdb.Dbms", "dbms", 0, S, "MSSQLServer", false,
       "rac.createdb.dbms", kDbmsHelp, TEXT(Rac.Createdb.Dbms)},
      {"rac createdb", "Rac.Createdb.JobsUnblock", "jobs-unblock", 0, B,
       "false", false, "rac.createdb.jobsunblock", kJobsHelp,
       BOOL(Rac.Createdb.JobsUnblock)},
      {"rac createdb", "Rac.Createdb.DbServer", "db-server", 0, S, "localhost",
       true, "rac.createdb.dbserver", "Адрес сервера баз данных",
       TEXT(Rac.Createdb.DbServer)},
      {"rac createdb", "Rac.Createdb.DbUser", "db-user", 0, S, "_1CSrvUsr1",
       true, "rac.createdb.dbuser",
       "Пользователь  базы данных с правами создания базы",
       TEXT(Rac.Createdb.DbUser)},
      {"rac createdb", "Rac.Createdb.DbPass", "db-pass", 0, S, nullptr, true,
       "rac.createdb.dbpass", kDbPassHelp, TEXT(Rac.Createdb.DbPass)},

      {"onec", "Onec.ClusterUser", "cluster-user", 0, S, "", false,
       "onec.clusteruser", kClusterUserHelp, TEXT(Onec.ClusterUser)},
      {"onec", "Onec.ClusterPass", "cluster-pass", 0, S, "", false,
       "onec.clusterpass", kClusterPassHelp, TEXT(Onec.ClusterPass)},
      {"onec", "Onec.Server", "server", 0, S, "", false, "onec.server",
       "Имя сервера, с которым работаем в 1C. Например server-1c-sql",
       TEXT(Onec.Server)},
      {"onec", "Onec.Port", "port", 0, S, "1541", false, "onec.port",
       "Порт службы 1С, обычно 1541", TEXT(Onec.Port)},
      {"onec createdb", "Onec.Createdb.DbName", "db-name", 0, S, nullptr, true,
       "onec.createdb.dbname", kDbHelp, TEXT(Onec.Createdb.DbName)},
      {"onec createdb", "Onec.Createdb.Dbms", "dbms", 0, S, "MSSQLServer",
       false, "onec.createdb.dbms", kDbmsHelp, TEXT(Onec.Createdb.Dbms)},
      {"onec createdb", "Onec.Createdb.JobsUnblock", "jobs-unblock", 0, B,
       "false", false, "onec.createdb.jobsunblock", kJobsHelp,
       BOOL(Onec.Createdb.JobsUnblock)},
      {"onec createdb", "Onec.Createdb.DbServer", "db-server", 0, S,
       "localhost", true, "onec.createdb.dbserver", "Адрес сервера баз данных",
       TEXT(Onec.Createdb.DbServer)},
      {"onec createdb", "Onec.Createdb.DbUser", "db-user", 0, S, "_1CSrvUsr1",
       true, "onec.createdb.dbuser",
       "Пользователь базы данных с правами создания базы",
       TEXT(Onec.Createdb.DbUser)},
      {"onec createdb", "Onec.Createdb.DbPass", "db-pass", 0, S, nullptr, true,
       "onec.createdb.dbpass", kDbPassHelp, TEXT(Onec.Createdb.DbPass)},

      {"sql", "Sql.User", "user", 0, S, nullptr, false, "sql.user",
       "Пользователь MS SQL, если windows аутентификация, то нет нужды "
       "заполнять",
       TEXT(Sql.User)},
      {"sql", "Sql.SQLPassword", "sql-password", 0, S, nullptr, false,
       "sql.sqlpassword",
       "Пароль от пользователя для доступа в MS SQL, если windows "
       "аутентификация, то нет нужды заполнять",
       TEXT(Sql.SQLPassword)},
      {"sql", "Sql.Database", "database", 0, S, "ZEMT_2NOL_service_db", false,
       "sql.database",
       "Имя базы, к которой подключаемся. Если ничего не указано, то "
       "подключаемся к сервисной базе ZEMT_2NOL_service_db",
       TEXT(Sql.Database)},
      {"sql", "Sql.Port", "port", 0, I, "1433", false, "sql.port",
       "Порт подключения к MS SQL, обычно ", INT(Sql.Port)},
      {"sql", "Sql.Servername", "servername", 0, S, "localhost", false,
       "sql.servername", "Имя сервера, с которым работаем",
       TEXT(Sql.Servername)},
      {"sql exec-file", "Sql.ExecFile.FilePath", "file-path", 0, S, nullptr,
       true, "sql.execfile.filepath",
       "Путь до файла, который нужно выполнить в MS SQL",
       TEXT(Sql.ExecFile.FilePath)},
      {"sql exec-query", "Sql.ExecQuery.Query", "query", 0, S, nullptr, true,
       "sql.execquery.query", "Запрос, который нужно выполнить в MS SQL",
       TEXT(Sql.ExecQuery.Query)},

      {"vault", "Vault.VaultURL", "vault-url", 0, S,
       "https://vault.example.com:8200", false, "vault.url",
       "URL сервера vault", TEXT(Vault.VaultURL)},
      {"vault", "Vault.RoleId", "role-id", 0, S, nullptr, false, "vault.roleId",
       "ID роли для работы с Approle способа авторизации. Обязательно к "
       "заполнению, если не указан конфиг файл",
       TEXT(Vault.RoleId)},
      {"vault", "Vault.SecretId", "secret-id", 0, S, nullptr, false,
       "vault.secretId",
       "ID роли для работы с Approle. Обязательно к заполнению, если не указан "
       "конфиг файл",
       TEXT(Vault.SecretId)},
      {"vault server-secrets", "Vault.ServerSecrets.ApiKeySecrets",
       "api-key-secrets", 0, S, "secrets", false,
       "vault.serverSecrets.apiKeySecrets", kApiKeyHelp,
       TEXT(Vault.ServerSecrets.ApiKeySecrets)},
      {"vault server-secrets", "Vault.ServerSecrets.SecretPath", "secret-path",
       0, S, nullptr, false, "vault.serverSecrets.secretPath",
       "Шаблон пути для получения информации по серверам",
       TEXT(Vault.ServerSecrets.SecretPath)},
      {"vault server-secrets", "Vault.ServerSecrets.ServerName", "server-name",
       0, S, nullptr, false, "vault.serverSecrets.serverName",
       "Имя сервера, если не указано, то будет получено автоматически",
       TEXT(Vault.ServerSecrets.ServerName)},
      {"vault server-secrets", "Vault.ServerSecrets.JiraKey", "jira-key", 0, S,
       nullptr, false, "vault.serverSecrets.jiraKey",
       "Ключ проекта для клиента в Jira", TEXT(Vault.ServerSecrets.JiraKey)},
      {"vault nextcloud-secrets", "Vault.NextcloudSecrets.ApiKeySecrets",
       "api-key-secrets", 0, S, "secrets", false,
       "vault.nextcloudSecrets.apiKeySecrets", kApiKeyHelp,
       TEXT(Vault.NextcloudSecrets.ApiKeySecrets)},
      {"vault nextcloud-secrets", "Vault.NextcloudSecrets.SecretPath",
       "secret-path", 0, S, "Internal/Services/Nextcloud", false,
       "vault.nextcloudSecrets.secretPath", "Путь до секретов Nextcloud",
       TEXT(Vault.NextcloudSecrets.SecretPath)},
      {"vault nextcloud-secrets", "Vault.NextcloudSecrets.SecretKey",
       "secret-key", 0, S, "zemt_sync", false,
       "vault.nextcloudSecrets.secretKey",
       "Ключ, он же логин пользователя, у которого нужно узнать пароль.",
       TEXT(Vault.NextcloudSecrets.SecretKey)},

      {"", "Version", "version", 'v', B, nullptr, false, "version",
       "Показать версию программы.", BOOL(Version)},
  };
  return flags;
}

#undef BOOL
#undef TEXT
#undef INT

const CommandSpec* FindCommand(std::string_view path) {
  for (const CommandSpec& c : Commands())
    if (c.path == path) return &c;
  return nullptr;
}

std::string FlagNameFromField(std::string_view field_name) {
  enum Class { kLower, kUpper, kDigit, kOther };
  auto class_of = [](char c) {
    if (std::islower(static_cast<unsigned char>(c))) return kLower;
    if (std::isupper(static_cast<unsigned char>(c))) return kUpper;
    if (std::isdigit(static_cast<unsigned char>(c))) return kDigit;
    return kOther;
  };
  std::vector<std::string> runs;
  std::vector<Class> classes;
  for (char c : field_name) {
    Class k = class_of(c);
    if (runs.empty() || classes.back() != k) {
      runs.emplace_back();
      classes.push_back(k);
    }
    runs.back().push_back(c);
  }
  // "SQLPassword": runs SQLP|assword -> SQL|Password.
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    if (classes[i] == kUpper && classes[i + 1] == kLower) {
      runs[i + 1].insert(runs[i + 1].begin(), runs[i].back());
      runs[i].pop_back();
    }
  }
  std::string out;
  for (const std::string& run : runs) {
    if (run.empty()) continue;
    if (!out.empty()) out.push_back('-');
    for (char c : run)
      out.push_back(
          static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

void ApplyDefault(const FlagSpec& f, GlobalConf* g) {
  if (f.is_help() || f.default_value == nullptr) return;
  std::string value = f.default_value;
  switch (f.type) {
    case FlagType::kBool:
      f.boolean(*g) = value == "true";
      break;
    case FlagType::kText:
      f.text(*g) = value;
      break;
    case FlagType::kInt:
      f.integer(*g) = std::stoll(value);
      break;
  }
}

void ResetToDefaults(GlobalConf* g) {
  *g = GlobalConf();
  for (const FlagSpec& f : Flags()) ApplyDefault(f, g);
}

std::string_view ParentCommand(std::string_view path) {
  size_t space = path.rfind(' ');
  return space == std::string_view::npos ? std::string_view()
                                         : path.substr(0, space);
}

std::vector<std::string_view> CommandChain(std::string_view path) {
  std::vector<std::string_view> chain;
  for (std::string_view p = path;; p = ParentCommand(p)) {
    chain.push_back(p);
    if (p.empty()) break;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::string_view CommandWord(std::string_view path) {
  size_t space = path.rfind(' ');
  return space == std::string_view::npos ? path : path.substr(space + 1);
}

}  // namespace config
