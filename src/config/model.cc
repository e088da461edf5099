#include "config/model.h"

#include <algorithm>
#include <cctype>

namespace config {

namespace {

// The field a flag table row sets, by its path f in GlobalConf: its name,
// its type and the one accessor that reaches it.
#define BOOL(f)                         \
  .field = #f, .type = FlagType::kBool, \
  .boolean = [](GlobalConf& g) -> bool& { return g.f; }
#define TEXT(f)                         \
  .field = #f, .type = FlagType::kText, \
  .text = [](GlobalConf& g) -> std::string& { return g.f; }
#define INT(f)                         \
  .field = #f, .type = FlagType::kInt, \
  .integer = [](GlobalConf& g) -> int64_t& { return g.f; }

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
  // A row leaves out what it does not have: a command (the root), a short
  // name, a default, a settings key; flags are optional unless required.
  static const std::vector<FlagSpec> flags = {
      {.name = "help",
       .short_name = 'h',
       .default_value = "false",
       .help = "Show context-sensitive help.",
       .type = FlagType::kBool},
      {.name = "use-vault",
       .key = "useVault",
       .help = "Использовать Vault для получения секретной информации",
       BOOL(UseVault)},
      {.name = "config-file",
       .short_name = 'c',
       .default_value = "",
       .key = "configfile",
       .help = "Относительный или абсолютный путь до yaml файла конфигурации, "
               "например ./config/config.yaml",
       TEXT(ConfigFile)},

      {.command = "nextcloud",
       .name = "login",
       .key = "nextcloud.login",
       .help = "Логин nextcloud",
       TEXT(Nextcloud.Login)},
      {.command = "nextcloud",
       .name = "password",
       .key = "nextcloud.password",
       .help = "Пароль пользователя в nextcloud",
       TEXT(Nextcloud.Password)},
      {.command = "nextcloud",
       .name = "nextcloud-url",
       .key = "nextcloud.url",
       .help = "Адрес nextcloud, начинается с https://",
       TEXT(Nextcloud.NextcloudURL)},
      {.command = "nextcloud",
       .name = "retries",
       .default_value = "3",
       .key = "nextcloud.retries",
       .help = "Сколько раз повторять запрос после временной ошибки сети или "
               "сервера (обрыв связи, ответы 5xx, 429 и подобные). 0 - не "
               "повторять",
       INT(Nextcloud.Retries),
       .default_when_absent = true},
      {.command = "nextcloud",
       .name = "maintenance-wait",
       .default_value = "60",
       .key = "nextcloud.maintenanceWait",
       .help = "Сколько минут ждать, пока сервер Nextcloud в режиме "
               "обслуживания, повторяя запрос раз в минуту. 0 - не ждать",
       INT(Nextcloud.MaintenanceWait),
       .default_when_absent = true},
      {.command = "nextcloud",
       .name = "limit-rate",
       .default_value = "",
       .key = "nextcloud.limitRate",
       .help = "Ограничение скорости передачи в байтах в секунду, можно с "
               "суффиксом K, M или G (степени 1024), например 10M. Пусто - без "
               "ограничения",
       TEXT(Nextcloud.LimitRate),
       .default_when_absent = true},
      {.command = "nextcloud upload",
       .name = "id",
       .default_value = "tarvik",
       .key = "nextcloud.upload.id",
       .help = "Идентификатор клиента или какой-то другой вариант "
               "идентификации для лучшей структуры на файлообменнике",
       TEXT(Nextcloud.Upload.Id)},
      {.command = "nextcloud upload",
       .name = "postfix",
       .default_value = "latest",
       .key = "nextcloud.upload.postfix",
       .help = "Окончание файла, которое будет добавлено к его имени при "
               "загрузке. Например --postfix latest и файл file.bak будет "
               "file_latest.bak \\n Работает вместе с --dir -d",
       TEXT(Nextcloud.Upload.Postfix)},
      {.command = "nextcloud upload",
       .name = "dir",
       .key = "nextcloud.upload.dir",
       .help = "Локальная папка, которая будет сканироваться и будет получен "
               "самый актуальный файл",
       TEXT(Nextcloud.Upload.Dir)},
      {.command = "nextcloud upload",
       .name = "dirname",
       .default_value = "DB_backups",
       .key = "nextcloud.upload.dirname",
       .help = "Имя папки, которая будет создана на файлообменнике и в неё "
               "будет загружен указанный файл. Шаблон загрузки будет "
               "KTUL/Sync/{Идентификатор клиента (--id)}/{Имя "
               "сервера}/{Указанный параметр}. Если используется параметр "
               "--dir, то тогда к шаблону загрузки добавляется имя этой "
               "дирректории. Можно указать в виде foo/bar/z/test",
       TEXT(Nextcloud.Upload.Dirname)},
      {.command = "nextcloud upload",
       .name = "file",
       .key = "nextcloud.upload.file",
       .help = "Файл, который будет загружен в nextcloud",
       TEXT(Nextcloud.Upload.File)},
      {.command = "nextcloud upload",
       .name = "chunk-size",
       .default_value = "64",
       .key = "nextcloud.upload.chunkSize",
       .help = "Размер части в МиБ: файл больше него загружается частями, "
               "которые можно докачать после обрыва. Не меньше 5; 0 - "
               "загружать файл одним запросом",
       INT(Nextcloud.Upload.ChunkSize),
       .default_when_absent = true},
      {.command = "nextcloud upload",
       .name = "parallel",
       .default_value = "4",
       .key = "nextcloud.upload.parallel",
       .help = "Сколько частей одного файла отправлять одновременно, каждую по "
               "своему соединению: от 1 до 16; 1 - по одной. Если сервер "
               "сообщает меньший предел, используется он",
       INT(Nextcloud.Upload.Parallel),
       .default_when_absent = true},
      {.command = "nextcloud upload",
       .name = "force",
       .default_value = "false",
       .key = "nextcloud.upload.force",
       .help = "Отправлять файлы, даже если на сервере уже лежит такой же (тот "
               "же размер и SHA1, а без SHA1 на сервере - тот же размер и "
               "время изменения)",
       BOOL(Nextcloud.Upload.Force),
       .default_when_absent = true},
      {.command = "nextcloud upload",
       .name = "max-age",
       .default_value = "",
       .key = "nextcloud.upload.maxAge",
       .help = "Наибольший допустимый возраст самого актуального файла каждой "
               "папки --dir, например 26h или 3d (m - минуты, h - часы, d - "
               "сутки). Папки со старыми файлами не отправляются, остальные "
               "отправляются, затем запуск завершается ошибкой со списком "
               "устаревших папок. Пусто - не проверять",
       TEXT(Nextcloud.Upload.MaxAge),
       .default_when_absent = true},
      {.command = "nextcloud download",
       .name = "url",
       .key = "nextcloud.download.url",
       .help = "URL до скачиваемого файла",
       TEXT(Nextcloud.Download.URL)},
      {.command = "nextcloud download",
       .name = "dest",
       .key = "nextcloud.download.dest",
       .help = "Путь до папки, куда нужно сохранить скачиваемый файл",
       TEXT(Nextcloud.Download.Dest)},

      {.command = "publication",
       .name = "remove",
       .key = "publication.remove",
       .help = "Удалить указанную публикацию",
       BOOL(Publication.Remove)},
      {.command = "publication",
       .name = "db",
       .required = true,
       .key = "publication.db",
       .help = "Имя базы 1С",
       TEXT(Publication.Db)},
      {.command = "publication",
       .name = "host-url",
       .default_value = "http://localhost",
       .key = "publication.url",
       .help =
           "URL сервера, указывается полностью с протоколом. Если локальная "
           "публикация - то http://localhost или http://{Имя сервера}",
       TEXT(Publication.HostURL)},
      {.command = "publication",
       .name = "cluster-port",
       .default_value = "1541",
       .key = "publication.clusterPort",
       .help = "Порт службы 1С, обычно 1541. Указывается для формирования "
               "строки подключения к базе 1С",
       TEXT(Publication.ClusterPort)},
      {.command = "publication",
       .name = "webserver",
       .key = "publication.webserver",
       .help = "Запущенный вэб сервер, на котором нужно выполнить публикацию. "
               "Возможны варианты: apache2, apache22, apache24 или iis. Если "
               "не указано - то пытаемся сами определить по параметру URL",
       TEXT(Publication.Webserver)},
      {.command = "publication",
       .name = "public-dir",
       .key = "publication.publicdir",
       .help = "Папка для создания публикаций, указывать без слэшей в конце. "
               "Если не указано - то парсится файл настроек Apache или IIS и "
               "находим упоминание о первом DocumentRoot или virtualDirectory",
       TEXT(Publication.PublicDir)},
      {.command = "publication",
       .name = "public-file",
       .default_value = "./config/templates/default.vrd",
       .key = "publication.publicfile",
       .help = "Файл default.vrd, на основе которого будет выполнена "
               "публикация. Если файл не указан, то ищется заготовленный файл "
               "по пути ./config/templates/default.vrd Если и его нет - то "
               "тогда публикация происходит со стандартными настройками 1С",
       TEXT(Publication.PublicFile)},

      {.command = "rac",
       .name = "cluster-user",
       .default_value = "",
       .key = "rac.clusteruser",
       .help = kClusterUserHelp,
       TEXT(Rac.ClusterUser)},
      {.command = "rac",
       .name = "cluster-pass",
       .default_value = "",
       .key = "rac.clusterpass",
       .help = kClusterPassHelp,
       TEXT(Rac.ClusterPass)},
      {.command = "rac",
       .name = "cluster-uid",
       .required = true,
       .key = "rac.clusteruid",
       .help = "UID кластера 1С",
       TEXT(Rac.ClusterUID)},
      {.command = "rac",
       .name = "ras-port",
       .default_value = "1545",
       .key = "rac.rasport",
       .help = "Порт службы RAS 1С, обычно 1545",
       TEXT(Rac.RasPort)},
      {.command = "rac",
       .name = "ver",
       .default_value = "",
       .key = "rac.ver",
       .help = "Версия платформы 1С, которая используется на указанном "
               "сервере. Например 8.3.20.2180",
       TEXT(Rac.Ver)},
      {.command = "rac",
       .name = "server",
       .default_value = "",
       .key = "rac.server",
       .help = "Имя сервера, с которым работаем в рамках RAC. Например "
               "server-1c-sql",
       TEXT(Rac.Server)},
      {.command = "rac createdb",
       .name = "db-name",
       .required = true,
       .key = "rac.createdb.dbname",
       .help = kDbHelp,
       TEXT(Rac.Createdb.DbName)},
      {.command = "rac createdb",
       .name = "dbms",
       .default_value = "MSSQLServer",
       .key = "rac.createdb.dbms",
       .help = kDbmsHelp,
       TEXT(Rac.Createdb.Dbms)},
      {.command = "rac createdb",
       .name = "jobs-unblock",
       .default_value = "false",
       .key = "rac.createdb.jobsunblock",
       .help = kJobsHelp,
       BOOL(Rac.Createdb.JobsUnblock)},
      {.command = "rac createdb",
       .name = "db-server",
       .default_value = "localhost",
       .required = true,
       .key = "rac.createdb.dbserver",
       .help = "Адрес сервера баз данных",
       TEXT(Rac.Createdb.DbServer)},
      {.command = "rac createdb",
       .name = "db-user",
       .default_value = "_1CSrvUsr1",
       .required = true,
       .key = "rac.createdb.dbuser",
       .help = "Пользователь  базы данных с правами создания базы",
       TEXT(Rac.Createdb.DbUser)},
      {.command = "rac createdb",
       .name = "db-pass",
       .required = true,
       .key = "rac.createdb.dbpass",
       .help = kDbPassHelp,
       TEXT(Rac.Createdb.DbPass)},

      {.command = "onec",
       .name = "cluster-user",
       .default_value = "",
       .key = "onec.clusteruser",
       .help = kClusterUserHelp,
       TEXT(Onec.ClusterUser)},
      {.command = "onec",
       .name = "cluster-pass",
       .default_value = "",
       .key = "onec.clusterpass",
       .help = kClusterPassHelp,
       TEXT(Onec.ClusterPass)},
      {.command = "onec",
       .name = "server",
       .default_value = "",
       .key = "onec.server",
       .help = "Имя сервера, с которым работаем в 1C. Например server-1c-sql",
       TEXT(Onec.Server)},
      {.command = "onec",
       .name = "port",
       .default_value = "1541",
       .key = "onec.port",
       .help = "Порт службы 1С, обычно 1541",
       TEXT(Onec.Port)},
      {.command = "onec createdb",
       .name = "db-name",
       .required = true,
       .key = "onec.createdb.dbname",
       .help = kDbHelp,
       TEXT(Onec.Createdb.DbName)},
      {.command = "onec createdb",
       .name = "dbms",
       .default_value = "MSSQLServer",
       .key = "onec.createdb.dbms",
       .help = kDbmsHelp,
       TEXT(Onec.Createdb.Dbms)},
      {.command = "onec createdb",
       .name = "jobs-unblock",
       .default_value = "false",
       .key = "onec.createdb.jobsunblock",
       .help = kJobsHelp,
       BOOL(Onec.Createdb.JobsUnblock)},
      {.command = "onec createdb",
       .name = "db-server",
       .default_value = "localhost",
       .required = true,
       .key = "onec.createdb.dbserver",
       .help = "Адрес сервера баз данных",
       TEXT(Onec.Createdb.DbServer)},
      {.command = "onec createdb",
       .name = "db-user",
       .default_value = "_1CSrvUsr1",
       .required = true,
       .key = "onec.createdb.dbuser",
       .help = "Пользователь базы данных с правами создания базы",
       TEXT(Onec.Createdb.DbUser)},
      {.command = "onec createdb",
       .name = "db-pass",
       .required = true,
       .key = "onec.createdb.dbpass",
       .help = kDbPassHelp,
       TEXT(Onec.Createdb.DbPass)},

      {.command = "sql",
       .name = "user",
       .key = "sql.user",
       .help = "Пользователь MS SQL, если windows аутентификация, то нет нужды "
               "заполнять",
       TEXT(Sql.User)},
      {.command = "sql",
       .name = "sql-password",
       .key = "sql.sqlpassword",
       .help = "Пароль от пользователя для доступа в MS SQL, если windows "
               "аутентификация, то нет нужды заполнять",
       TEXT(Sql.SQLPassword)},
      {.command = "sql",
       .name = "database",
       .default_value = "ZEMT_2NOL_service_db",
       .key = "sql.database",
       .help = "Имя базы, к которой подключаемся. Если ничего не указано, то "
               "подключаемся к сервисной базе ZEMT_2NOL_service_db",
       TEXT(Sql.Database)},
      {.command = "sql",
       .name = "port",
       .default_value = "1433",
       .key = "sql.port",
       .help = "Порт подключения к MS SQL, обычно ",
       INT(Sql.Port)},
      {.command = "sql",
       .name = "servername",
       .default_value = "localhost",
       .key = "sql.servername",
       .help = "Имя сервера, с которым работаем",
       TEXT(Sql.Servername)},
      {.command = "sql exec-file",
       .name = "file-path",
       .required = true,
       .key = "sql.execfile.filepath",
       .help = "Путь до файла, который нужно выполнить в MS SQL",
       TEXT(Sql.ExecFile.FilePath)},
      {.command = "sql exec-query",
       .name = "query",
       .required = true,
       .key = "sql.execquery.query",
       .help = "Запрос, который нужно выполнить в MS SQL",
       TEXT(Sql.ExecQuery.Query)},

      {.command = "vault",
       .name = "vault-url",
       .default_value = "https://vault.example.com:8200",
       .key = "vault.url",
       .help = "URL сервера vault",
       TEXT(Vault.VaultURL)},
      {.command = "vault",
       .name = "role-id",
       .key = "vault.roleId",
       .help = "ID роли для работы с Approle способа авторизации. Обязательно "
               "к заполнению, если не указан конфиг файл",
       TEXT(Vault.RoleId)},
      {.command = "vault",
       .name = "secret-id",
       .key = "vault.secretId",
       .help = "ID роли для работы с Approle. Обязательно к заполнению, если "
               "не указан конфиг файл",
       TEXT(Vault.SecretId)},
      {.command = "vault server-secrets",
       .name = "api-key-secrets",
       .default_value = "secrets",
       .key = "vault.serverSecrets.apiKeySecrets",
       .help = kApiKeyHelp,
       TEXT(Vault.ServerSecrets.ApiKeySecrets)},
      {.command = "vault server-secrets",
       .name = "secret-path",
       .key = "vault.serverSecrets.secretPath",
       .help = "Шаблон пути для получения информации по серверам",
       TEXT(Vault.ServerSecrets.SecretPath)},
      {.command = "vault server-secrets",
       .name = "server-name",
       .key = "vault.serverSecrets.serverName",
       .help = "Имя сервера, если не указано, то будет получено автоматически",
       TEXT(Vault.ServerSecrets.ServerName)},
      {.command = "vault server-secrets",
       .name = "jira-key",
       .key = "vault.serverSecrets.jiraKey",
       .help = "Ключ проекта для клиента в Jira",
       TEXT(Vault.ServerSecrets.JiraKey)},
      {.command = "vault nextcloud-secrets",
       .name = "api-key-secrets",
       .default_value = "secrets",
       .key = "vault.nextcloudSecrets.apiKeySecrets",
       .help = kApiKeyHelp,
       TEXT(Vault.NextcloudSecrets.ApiKeySecrets)},
      {.command = "vault nextcloud-secrets",
       .name = "secret-path",
       .default_value = "Internal/Services/Nextcloud",
       .key = "vault.nextcloudSecrets.secretPath",
       .help = "Путь до секретов Nextcloud",
       TEXT(Vault.NextcloudSecrets.SecretPath)},
      {.command = "vault nextcloud-secrets",
       .name = "secret-key",
       .default_value = "zemt_sync",
       .key = "vault.nextcloudSecrets.secretKey",
       .help =
           "Ключ, он же логин пользователя, у которого нужно узнать пароль.",
       TEXT(Vault.NextcloudSecrets.SecretKey)},

      {.name = "version",
       .short_name = 'v',
       .key = "version",
       .help = "Показать версию программы.",
       BOOL(Version)},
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
