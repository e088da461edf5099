// GlobalConf: everything a user can tell tarvik, as one record. The command
// line and the settings file both fill it; see model.h for the table that
// gives each field its flag, default, help text and settings key. The run
// owns one and hands it down read-only; a command that needs its values
// checked and converted builds its own typed settings from it once.
#ifndef TARVIK_CONFIG_CONF_H_
#define TARVIK_CONFIG_CONF_H_

#include <cstdint>
#include <string>

namespace config {

struct NextcloudUpload {
  std::string Id;
  std::string Postfix;
  std::string Dir;
  std::string Dirname;
  std::string File;
  // Size of one part of a chunked upload in MiB; 0 sends every file whole.
  int64_t ChunkSize = 0;
  // Chunks of one file sent at once, each over a connection of its own.
  int64_t Parallel = 0;
  // Send every file, even one the server already holds unchanged.
  bool Force = false;
  // The oldest a folder's newest file may be, such as "26h" or "3d"; empty:
  // not checked.
  std::string MaxAge;
};

struct NextcloudDownload {
  std::string URL;
  std::string Dest;
};

struct Nextcloud {
  std::string Login;
  std::string Password;
  std::string NextcloudURL;
  // Tries after a transient failure of a request.
  int64_t Retries = 0;
  // Bytes a second, with an optional K, M or G suffix; empty: no limit.
  std::string LimitRate;
  // Minutes to wait for a server in maintenance; 0: not at all.
  int64_t MaintenanceWait = 0;
  NextcloudUpload Upload;
  NextcloudDownload Download;
};

struct Publication {
  bool Remove = false;
  std::string Db;
  std::string HostURL;
  std::string ClusterPort;
  std::string Webserver;
  std::string PublicDir;
  std::string PublicFile;
};

// An infobase to create, through rac or the 1C client alike.
struct Createdb {
  std::string DbName;
  std::string Dbms;
  bool JobsUnblock = false;
  std::string DbServer;
  std::string DbUser;
  std::string DbPass;
};

struct Rac {
  std::string ClusterUser;
  std::string ClusterPass;
  std::string ClusterUID;
  std::string RasPort;
  std::string Ver;
  std::string Server;
  config::Createdb Createdb;
};

struct OneC {
  std::string ClusterUser;
  std::string ClusterPass;
  std::string Server;
  std::string Port;
  config::Createdb Createdb;
};

struct SqlExecFile {
  std::string FilePath;
};

struct SqlExecQuery {
  std::string Query;
};

struct Sql {
  std::string User;
  std::string SQLPassword;
  std::string Database;
  int64_t Port = 0;
  std::string Servername;
  SqlExecFile ExecFile;
  SqlExecQuery ExecQuery;
};

struct VaultServerSecrets {
  std::string ApiKeySecrets;
  std::string SecretPath;
  std::string ServerName;
  std::string JiraKey;
};

struct VaultNextcloudSecrets {
  std::string ApiKeySecrets;
  std::string SecretPath;
  std::string SecretKey;
};

struct Vault {
  std::string VaultURL;
  std::string RoleId;
  std::string SecretId;
  VaultServerSecrets ServerSecrets;
  VaultNextcloudSecrets NextcloudSecrets;
};

struct GlobalConf {
  bool UseVault = false;
  std::string ConfigFile;
  config::Nextcloud Nextcloud;
  config::Publication Publication;
  config::Rac Rac;
  config::OneC Onec;
  config::Sql Sql;
  config::Vault Vault;
  bool Version = false;
};

}  // namespace config

#endif  // TARVIK_CONFIG_CONF_H_
