// Sending one file of a run to its place on the server: the lock on the
// destination, the folder chain (once a run), the check whether the server
// holds it unchanged, the send, whole or in chunks, and the check of what
// arrived.
#ifndef TARVIK_NEXTCLOUD_FILE_UPLOAD_H_
#define TARVIK_NEXTCLOUD_FILE_UPLOAD_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "common/files_and_folders.h"
#include "nextcloud/capabilities.h"
#include "nextcloud/plan.h"
#include "nextcloud/remote_names.h"
#include "nextcloud/upload_summary.h"
#include "transfer/bandwidth.h"
#include "webdav/dav.h"

namespace nextcloud {

// Where and how the files of one run go.
struct Destination {
  const UploadPlan* plan = nullptr;
  std::string server;        // the server's address as given
  RemoteUrl root;            // the user's WebDAV folder
  RemoteUrl uploads;         // the user's folder of chunked upload sessions
  std::string folderCloud;   // the folder chain below |root|
  RemoteUrl folder;          // the folder the files go to
  bool folder_made = false;  // the chain was created in this run
  // What the server allows chunked uploads, once asked in this run.
  std::optional<ChunkingLimits> chunking;
  // The bytes a second that every request body of the run draws on.
  transfer::Bandwidth* budget = nullptr;
};

// The place of the files of |plan| for the user |user_id| of the server at
// |server|, on the computer |hostname|.
Destination DestinationOf(const UploadPlan& plan, const std::string& server,
                          const std::string& user_id,
                          const std::string& hostname);

// Sends the file |path| (with what the search saw of it in |facts|, or
// looked at now), or finds it unchanged on the server, and fills its row of
// the summary. |retries| counts the retries of the run.
base::Error UploadOne(webdav::Dav* dav, const std::string& path,
                      const std::optional<common::FileFacts>& facts,
                      Destination* to, const std::atomic<int64_t>& retries,
                      FileRow* row);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_FILE_UPLOAD_H_
