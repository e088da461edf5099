// The settings of the nextcloud commands as the operations read them:
// checked and converted once, as the command starts, before anything is
// sent or fetched.
#ifndef TARVIK_NEXTCLOUD_PLAN_H_
#define TARVIK_NEXTCLOUD_PLAN_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/conf.h"
#include "nextcloud/remote_names.h"
#include "webdav/settings.h"

namespace nextcloud {

// The server and the account of every request. An empty password comes
// from Vault as the command starts, when the settings ask for that.
struct Account {
  std::string url;  // the server's address as given
  std::string login;
  std::string password;
  bool use_vault = false;
  std::string settings_file;  // where Vault's settings were read from
  config::Vault vault;
};

// What a run of "nextcloud upload" sends, and how.
struct UploadPlan {
  Account account;
  webdav::Settings settings;  // retries, the rate limit, the waits
  // The files named, and the folders whose newest file goes, in the order
  // given, in the platform's path form; blank entries are left out.
  std::vector<std::string> files;
  std::vector<std::string> folders;
  NameFrom names = NameFrom::kNothing;
  std::string postfix;
  // The folder chain below the login's folder: KTUL/Sync/<id>/<host>/<dirname>.
  std::string id;
  std::string dirname;
  int64_t chunk_size = 0;           // bytes; 0: every file goes whole
  int64_t parallel = 1;             // chunks of one file sent at once, at most
  bool force = false;               // send even what the server holds unchanged
  std::chrono::seconds max_age{0};  // 0: the folders' age is not checked
  std::string max_age_text;         // the limit as the settings write it
};

// What a run of "nextcloud download" fetches, and where to.
struct DownloadPlan {
  Account account;
  webdav::Settings settings;
  std::string url;
  std::string dest;  // the folder as given
};

// The plan of an upload from |settings|; the first value that is wrong
// fails, checked in the order chunk size, parallel chunks, retries,
// maintenance wait, rate, maximum age.
base::Error PlanUpload(const config::GlobalConf& settings, UploadPlan* plan);

// The plan of a download from |settings|; retries, maintenance wait and
// rate are checked.
base::Error PlanDownload(const config::GlobalConf& settings,
                         DownloadPlan* plan);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_PLAN_H_
