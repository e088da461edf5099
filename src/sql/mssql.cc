#include "sql/mssql.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "sql/batches.h"
#include "sql/connection_string.h"
#include "sql/local_server.h"
#include "sql/odbc.h"
#include "sql/script_text.h"

namespace sql {

namespace {

// The file's bytes, unchanged.
base::Error ReadScript(const std::string& path, std::string* script) {
  std::filesystem::path file = platform::PathFromUtf8(path);
  platform::FileInfo info;
  std::string reason;
  if (platform::GetFileInfo(file, true, &info, &reason) &&
      info.type == platform::FileType::kFolder) {
    return base::Error(
        std::make_error_code(std::errc::is_a_directory).message());
  }
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    int code = errno ? errno : ENOENT;
    return base::Error(std::generic_category().message(code));
  }
  script->assign(std::istreambuf_iterator<char>(in),
                 std::istreambuf_iterator<char>());
  if (in.bad())
    return base::Error(std::generic_category().message(errno ? errno : EIO));
  return {};
}

// Connects as the settings say. |password_attribute| is the password as the
// connection string carries it, to be hidden in any message.
base::Error Connect(const config::GlobalConf& g,
                    const OdbcEnvironment& environment,
                    OdbcConnection* connection,
                    std::string* password_attribute) {
  std::string host_name;
  std::string host_error;
  if (!platform::HostName(&host_name, &host_error)) host_name.clear();
  ConnectionSettings settings;
  settings.database = g.Sql.Database;
  settings.user = g.Sql.User;
  settings.password = g.Sql.SQLPassword;
  settings.windows = platform::kIsWindows;
  if (base::Error err =
          ResolveLocalServer(g.Sql.Servername, host_name, &settings.server)) {
    return err;
  }
  std::vector<std::string> installed;
  if (base::Error err = environment.InstalledDrivers(&installed)) {
    return err;
  }
  if (base::Error err =
          ChooseDriver(installed, settings.windows, &settings.driver)) {
    return err;
  }
  std::string connection_string;
  if (base::Error err = BuildConnectionString(settings, &connection_string))
    return err;
  *password_attribute = PasswordAttribute(settings);
  return connection->Open(connection_string);
}

}  // namespace

base::Error ExecuteSQLFile(const config::GlobalConf& g, std::string* result) {
  const std::string& path = g.Sql.ExecFile.FilePath;
  std::string script;
  if (base::Error err = ReadScript(path, &script)) {
    return base::Error("При чтении файла " + path + " возникла ошибка " +
                       err.Message());
  }
  script = ScriptText(script);
  if (size_t line = FirstNonUtf8Line(script)) {
    logger::LogOutput("В файле " + path + " в строке " + std::to_string(line) +
                          " байт не из кодировки UTF-8: такие буквы дойдут до "
                          "сервера испорченными. Сохраните файл в кодировке "
                          "UTF-8",
                      logPrefix);
  }
  std::string text;
  if (base::Error err = ExecuteQuery(script, g, &text)) {
    return base::Error("При выполнении скрипта возникла ошибка " +
                       err.Message());
  }
  platform::Write(platform::Stream::kOut, text + "\n");
  *result = text;
  return {};
}

base::Error ExecuteQuery(const std::string& query, const config::GlobalConf& g,
                         std::string* result) {
  OdbcEnvironment environment;
  if (base::Error err = environment.Open()) return err;
  OdbcConnection connection(environment);
  std::string password_attribute;
  if (base::Error err =
          Connect(g, environment, &connection, &password_attribute)) {
    return base::Error(HideSecret(err.Message(), password_attribute));
  }
  // Each batch is committed as it runs; a failing batch stops the run and
  // leaves the batches before it in place. Only the last batch's values
  // make the result.
  std::vector<std::string> values;
  for (const std::string& batch : SplitBatches(query)) {
    values.clear();
    if (base::TrimSpace(batch).empty()) continue;  // nothing to run
    if (base::Error err = connection.RunBatch(batch, &values)) {
      return base::Error(HideSecret(err.Message(), password_attribute));
    }
  }
  *result = base::Concat({"[", base::Join(values, " "), "]"});
  return {};
}

}  // namespace sql
