#include "config/reference.h"

#include <cctype>
#include <initializer_list>
#include <map>
#include <string_view>
#include <vector>

namespace config {

namespace {

// Example values for the documentation, by settings key. A flag that is not
// here still gets an example (its default or a placeholder), so a new flag in
// the table needs no edit here to be documented.
const std::map<std::string_view, std::string_view> kExamples = {
    {"useVault", "true"},
    {"configfile", "C:\\ProgramData\\tarvik\\nextcloud-upload.yaml"},
    {"version", "true"},
    {"nextcloud.login", "backup"},
    {"nextcloud.url", "https://cloud.example.ru"},
    {"nextcloud.limitRate", "10M"},
    {"nextcloud.upload.id", "client-42"},
    {"nextcloud.upload.dir", "D:\\Backup\\buh"},
    {"nextcloud.upload.dirname", "DB_backups/daily"},
    {"nextcloud.upload.file", "D:\\Backup\\zup\\zup.bak"},
    {"nextcloud.upload.force", "true"},
    {"nextcloud.upload.maxAge", "26h"},
    {"nextcloud.download.url",
     "https://cloud.example.ru/remote.php/webdav/KTUL/Sync/client-42/SRV1C/"
     "DB_backups/buh_latest.bak"},
    {"nextcloud.download.dest", "D:\\Restore"},
    {"publication.remove", "true"},
    {"publication.db", "buh"},
    {"publication.webserver", "apache24"},
    {"publication.publicdir", "C:\\inetpub\\wwwroot\\buh"},
    {"rac.clusteruser", "cluster-admin"},
    {"rac.clusteruid", "3f2a1c9e-5b7d-4e21-9a0c-6d8e7f1b2c34"},
    {"rac.ver", "8.3.20.2180"},
    {"rac.server", "srv1c"},
    {"rac.createdb.dbname", "buh_test"},
    {"rac.createdb.jobsunblock", "true"},
    {"rac.createdb.dbserver", "sql01"},
    {"onec.clusteruser", "cluster-admin"},
    {"onec.server", "srv1c"},
    {"onec.createdb.dbname", "buh_test"},
    {"onec.createdb.jobsunblock", "true"},
    {"onec.createdb.dbserver", "sql01"},
    {"sql.user", "tarvik_sql"},
    {"sql.database", "buh"},
    {"sql.execfile.filepath", "C:\\ProgramData\\tarvik\\scripts\\check.sql"},
    {"sql.execquery.query", "select name from sys.databases"},
    {"vault.url", "https://vault.example.ru:8200"},
    {"vault.roleId", "<role-id>"},
    {"vault.serverSecrets.secretPath", "clients/%1%/servers/%2%"},
    {"vault.serverSecrets.serverName", "SRV1C"},
    {"vault.serverSecrets.jiraKey", "ABC"},
    {"vault.nextcloudSecrets.secretKey", "backup"},
};

// The command that takes its settings from the settings file alone, and
// from its top level instead of under its group's key.
constexpr std::string_view kTopLevelCommand = "vault server-secrets";
constexpr std::string_view kTopLevelGroupKey = "vault.";

// The command that the table declares but that has no run of its own: its
// keys serve the Nextcloud commands.
constexpr std::string_view kNotRunnable = "vault nextcloud-secrets";

// What a required password is given on the command line when the settings
// file replaces it anyway: the password stays in the file alone.
constexpr std::string_view kReplacedByFile = "file";

struct Note {
  std::string_view path;
  std::string_view text;
};

// What the table cannot say about a command, shown in its section.
const Note kNotes[] = {
    {"",
     "`configfile` и `version` в самом файле настроек ничего не меняют: путь "
     "к файлу задаётся только флагом `-c`."},
    {"vault server-secrets",
     "Команда берёт настройки только из файла настроек (`-c`), и ключи Vault "
     "пишутся в нём на верхнем уровне, без `vault.`: `url`, `roleId`, "
     "`secretId`, `serverSecrets.secretPath` и так далее. Флаги этой команды "
     "программа принимает, но не использует. Путь к секрету: "
     "`apiKeySecrets`, `/data/`, `secretPath`; в `secretPath` `%1%` "
     "заменяется на `jiraKey`, `%2%` — на имя сервера (по умолчанию имя этого "
     "компьютера заглавными буквами). Из секрета читаются ключи "
     "`TARVIK_PATH`, `CLUSTER_1C_USER`, `CLUSTER_1C_PASS`, `COMMON_1C_USER`, "
     "`COMMON_1C_USER_PASSWORD`, `JENKINS_USER`, `JENKINS_PASS`, "
     "`MSSQL_1C_USER`, `MSSQL_1C_PASS`, `TEMP_SQL_FILE` (регистр букв не "
     "важен, другие ключи пропускаются); строка `server: {…}` — их значения "
     "в этом порядке через пробел. Кроме пароля Nextcloud (см. "
     "`vault nextcloud-secrets`) ни одна команда учётные данные из Vault не "
     "берёт."},
    {"vault nextcloud-secrets",
     "Сама по себе команда ничего не делает (программа ответит «Команда vault "
     "nextcloud-secrets не найдена»). Её ключи читают `nextcloud upload` и "
     "`nextcloud download`, когда пароль Nextcloud берётся из Vault "
     "(`useVault: true` и пустой `nextcloud.password`): пароль — значение "
     "под ключом `secretKey` в секрете `apiKeySecrets`/data/`secretPath`. "
     "Это единственный ключ, который команды nextcloud читают из Vault."},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         text.substr(text.size() - end.size()) == end;
}

// Text made of |parts|, appended one by one. (GCC 12 warns wrongly, at -O3,
// about a literal added to a temporary string.)
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

std::string Code(std::string_view text) { return Cat({"`", text, "`"}); }

// A table cell: a "|" would end the cell.
std::string Cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string TypeName(FlagType type) {
  switch (type) {
    case FlagType::kBool:
      return "да/нет";
    case FlagType::kText:
      return "текст";
    case FlagType::kInt:
      return "число";
  }
  return "";
}

std::string DefaultCell(const FlagSpec& f) {
  if (f.type == FlagType::kBool)
    return Code(f.default_value ? f.default_value : "false");
  if (f.default_value == nullptr || !*f.default_value) return "—";
  return Code(f.default_value);
}

std::string FlagCell(const FlagSpec& f) {
  std::string out;
  if (f.short_name) out = Code(std::string("-") + f.short_name) + ", ";
  return out + Code(Cat({"--", f.name}));
}

// A value as typed in cmd.exe or PowerShell: in double quotes when it holds
// blanks or characters that the shells would take for their own.
std::string ShellValue(std::string_view value) {
  bool quote = value.empty() ||
               value.find_first_of(" <>&|^%;()") != std::string_view::npos;
  return quote ? Cat({"\"", value, "\""}) : std::string(value);
}

std::string FlagExample(const FlagSpec& f) {
  if (f.type == FlagType::kBool) return Cat({"--", f.name});
  return Cat({"--", f.name, " ", ShellValue(ExampleValue(f))});
}

// A value in the settings file: text in single quotes, where a backslash is
// an ordinary character (in double quotes YAML would read it as an escape).
// A switch keeps its default, so that a file copied from the example does
// nothing it was not asked to (remove a publication, say).
std::string YamlValue(const FlagSpec& f) {
  if (f.type == FlagType::kBool)
    return f.default_value ? f.default_value : "false";
  std::string value = ExampleValue(f);
  if (f.type != FlagType::kText) return value;
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The settings file of a command as nested mappings, in table order.
struct YamlNode {
  std::string name;
  std::string value;
  std::vector<YamlNode> children;
};

void Insert(YamlNode* node, std::string_view key, const std::string& value) {
  size_t dot = key.find('.');
  std::string_view head = key.substr(0, dot);
  YamlNode* child = nullptr;
  for (YamlNode& c : node->children)
    if (c.name == head) child = &c;
  if (!child) {
    node->children.push_back(YamlNode{std::string(head), "", {}});
    child = &node->children.back();
  }
  if (dot == std::string_view::npos)
    child->value = value;
  else
    Insert(child, key.substr(dot + 1), value);
}

void RenderYaml(const YamlNode& node, size_t depth, std::string* out) {
  for (const YamlNode& c : node.children) {
    *out += std::string(depth * 2, ' ') + c.name + ":";
    if (c.children.empty()) {
      *out += Cat({" ", c.value, "\n"});
    } else {
      *out += "\n";
      RenderYaml(c, depth + 1, out);
    }
  }
}

// The flags a command accepts: those of its group (when it is in one) and
// its own; the root's flags are listed once, in their own section.
std::vector<const FlagSpec*> FlagsOf(std::string_view path) {
  std::vector<const FlagSpec*> out;
  for (const FlagSpec& f : Flags()) {
    if (f.command == path) out.push_back(&f);
  }
  return out;
}

std::string FlagTable(const std::vector<const FlagSpec*>& flags) {
  std::string out =
      "| Флаг | Ключ файла настроек | Тип | По умолчанию | Обязательный | "
      "Пример | Описание |\n"
      "|---|---|---|---|---|---|---|\n";
  for (const FlagSpec* f : flags) {
    out += Cat({"| ", FlagCell(*f), " | ",
                f->key.empty() ? std::string("—") : Code(f->key), " | ",
                TypeName(f->type), " | ", DefaultCell(*f), " | ",
                f->must_be_given() ? "да" : "нет", " | ",
                f->is_help() ? "—" : Cell(Code(FlagExample(*f))), " | ",
                Cell(f->help), " |\n"});
  }
  return out;
}

std::string SettingsExample(std::string_view path,
                            const std::vector<const FlagSpec*>& flags) {
  YamlNode root;
  for (const FlagSpec* f : flags) {
    if (f->is_help() || f->key.empty()) continue;
    std::string_view key = f->key;
    if (path == kTopLevelCommand && key.starts_with(kTopLevelGroupKey))
      key.remove_prefix(kTopLevelGroupKey.size());
    Insert(&root, key, YamlValue(*f));
  }
  std::string out = "```yaml\n";
  RenderYaml(root, 0, &out);
  return out + "```\n";
}

// Ways to run a command: with its required flags (when it has any; the
// guide shows the usual runs of the others), and with a settings file,
// which still needs the required flags but replaces their values; a secret
// among them need not be typed then. (The others keep real values: when the
// file is missing the command runs with the command line alone.)
std::string CommandLineExample(std::string_view path,
                               const std::vector<const FlagSpec*>& flags) {
  std::string line = Cat({"tarvik.exe ", path});
  std::string with_file = line;
  bool has_required = false;
  for (const FlagSpec* f : flags) {
    if (!f->must_be_given()) continue;
    has_required = true;
    line += Cat({" ", FlagExample(*f)});
    with_file +=
        Cat({" ", IsSecretFlag(*f) ? Cat({"--", f->name, " ", kReplacedByFile})
                                   : FlagExample(*f)});
  }
  std::string file_name(path);
  for (char& c : file_name)
    if (c == ' ') c = '-';
  with_file += Cat({" -c C:\\ProgramData\\tarvik\\", file_name, ".yaml"});
  std::string out = "```bat\n";
  if (has_required && path != kTopLevelCommand) out += line + "\n";
  return out + with_file + "\n```\n";
}

std::string NoteFor(std::string_view path) {
  for (const Note& n : kNotes)
    if (n.path == path) return std::string(n.text) + "\n\n";
  return "";
}

std::string RootSection() {
  std::vector<const FlagSpec*> flags = FlagsOf("");
  std::string out =
      "## Общие флаги\n\n"
      "Действуют с любой командой и пишутся в любом месте командной "
      "строки.\n\n";
  out += FlagTable(flags) + "\n";
  out += NoteFor("");
  out += Cat({"В файле настроек:\n\n", SettingsExample("", flags), "\n"});
  return out;
}

constexpr std::string_view kGroupFlagsNote =
    "Флаги группы действуют для всех её команд и пишутся после слова ";

std::string GroupSection(const CommandSpec& group) {
  std::string out =
      Cat({"## Группа ", Code(group.path), " — ", group.help, "\n\n"});
  std::vector<const FlagSpec*> flags = FlagsOf(group.path);
  if (!flags.empty()) {
    out += Cat(
        {kGroupFlagsNote, Code(group.path), ".\n\n", FlagTable(flags), "\n"});
  }
  return out;
}

std::string LeafSection(const CommandSpec& leaf) {
  bool in_group = leaf.path.find(' ') != std::string_view::npos;
  std::string out = Cat({in_group ? "### " : "## ", "Команда ", Code(leaf.path),
                         " — ", leaf.help, "\n\n"});
  out += NoteFor(leaf.path);
  std::vector<const FlagSpec*> own = FlagsOf(leaf.path);
  std::vector<const FlagSpec*> all = in_group
                                         ? FlagsOf(ParentCommand(leaf.path))
                                         : std::vector<const FlagSpec*>();
  all.insert(all.end(), own.begin(), own.end());
  if (!own.empty()) out += Cat({FlagTable(own), "\n"});
  if (leaf.path != kNotRunnable) {
    out += Cat({"Запуск:\n\n", CommandLineExample(leaf.path, all), "\n"});
  }
  if (!all.empty()) {
    out += Cat({"Все ключи команды в файле настроек (значения — примеры):\n\n",
                SettingsExample(leaf.path, all), "\n"});
  }
  return out;
}

}  // namespace

bool IsSecretFlag(const FlagSpec& flag) {
  std::string key = Lower(flag.key);
  return EndsWith(key, "password") || EndsWith(key, "pass") ||
         EndsWith(key, "secretid");
}

std::string ExampleValue(const FlagSpec& flag) {
  if (IsSecretFlag(flag)) return Cat({"<", flag.name, ">"});
  if (auto it = kExamples.find(flag.key); it != kExamples.end())
    return std::string(it->second);
  if (flag.default_value && *flag.default_value) return flag.default_value;
  switch (flag.type) {
    case FlagType::kBool:
      return "true";
    case FlagType::kInt:
      return "1";
    case FlagType::kText:
      break;
  }
  return Cat({"<", flag.name, ">"});
}

std::string ReferenceMarkdown() {
  std::string out =
      "# Справочник tarvik: команды, флаги и ключи файла настроек\n\n"
      "<!-- Файл создан из таблицы команд и флагов программы "
      "(src/config/model.cc). Не правьте его вручную: после изменения "
      "таблицы выполните `cmake --build build --target reference-doc`. "
      "-->\n\n"
      "Как читать таблицы:\n\n"
      "- флаг пишется `--имя значение` или `--имя=значение`, короткий — "
      "`-c значение`; флаг типа «да/нет» пишется без значения "
      "(`--use-vault`);\n"
      "- флаг группы пишется после слова группы: `tarvik.exe nextcloud "
      "--login backup upload` и `tarvik.exe nextcloud upload --login "
      "backup` — одно и то же;\n"
      "- ключ файла настроек записан через точки: `nextcloud.upload.dir` — "
      "ключ `dir` внутри `upload` внутри `nextcloud`; регистр букв в ключах "
      "важен;\n"
      "- обязательный флаг нужно указать в командной строке даже тогда, "
      "когда настройки берутся из файла (`-c`); файл заменяет все значения "
      "командной строки, и его тоже, поэтому с `-c` вместо обязательного "
      "пароля можно написать любое слово (в примерах — `file`), а сам пароль "
      "держать только в файле;\n"
      "- «—» в столбце «По умолчанию»: значения нет, поле пустое;\n"
      "- значения в угловых скобках (`<password>`) — места для ваших "
      "данных;\n"
      "- `tarvik.exe` в примерах — программа из `C:\\Program Files\\tarvik`, "
      "файлы настроек лежат в `C:\\ProgramData\\tarvik` (см. «Установка» "
      "в руководстве).\n\n"
      "Работу с командами по шагам описывает руководство: "
      "[guide.ru.md](guide.ru.md).\n\n";
  out += RootSection();
  for (const CommandSpec& c : Commands()) {
    if (c.path.empty()) continue;
    out += c.leaf ? LeafSection(c) : GroupSection(c);
  }
  // One line feed at the end of the file.
  while (EndsWith(out, "\n\n")) out.pop_back();
  return out;
}

}  // namespace config
