// Sending a large file through Nextcloud's chunked upload (version 2): an
// upload folder that names the destination, numbered chunks, and a MOVE of
// ".file" that has the server assemble them. An upload folder that an
// earlier run of the same job left behind is continued.
#ifndef TARVIK_NEXTCLOUD_CHUNKED_UPLOAD_H_
#define TARVIK_NEXTCLOUD_CHUNKED_UPLOAD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "nextcloud/remote_names.h"
#include "webdav/dav.h"

namespace nextcloud {

struct ChunkedTarget {
  std::string path;  // the local file as the settings name it
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  RemoteUrl destination;
  RemoteUrl uploads;       // <server>/remote.php/dav/uploads/<login>
  int64_t chunk_size = 0;  // bytes, whole MiB
  // The file's SHA-1 when the caller has it already; otherwise it is
  // computed while the chunks are sent.
  std::string sha1;
  // Chunks sent at once, each over a connection of its own; 1: one after
  // another.
  int64_t parallel = 1;
};

enum class ChunkedOutcome {
  kDone,           // the file is assembled at its destination
  kNoChunkingApi,  // the server has no chunked upload: send it whole
};

struct ChunkedResult {
  ChunkedOutcome outcome = ChunkedOutcome::kDone;
  // Bytes of the chunks an earlier run had sent, which were not sent again.
  int64_t resumed_bytes = 0;
};

// Sends |target| in chunks through |dav|. A server without the chunked
// upload API comes back as kNoChunkingApi, after one info line, with nothing
// sent.
base::Error UploadInChunks(webdav::Dav* dav, const ChunkedTarget& target,
                           ChunkedResult* result,
                           base::Clock* clock = &base::SystemClock());

// How long an assembly that the server may still be busy with is waited for.
inline constexpr std::chrono::minutes kAssemblyWait{10};

// What the server shows of an assembly it may still be busy with.
enum class Assembly {
  kDone,     // the destination holds the file
  kPending,  // not yet: the upload folder is still there
  kFailed,   // the upload folder is gone, and the destination is not the file
};

// Asks |look| until it answers kDone or kFailed or |limit| has passed on
// |clock|, pausing 1 s, 2 s, 4 s ... at most 15 s between the questions;
// kPending when the time ran out.
Assembly WaitForAssembly(const std::function<Assembly()>& look,
                         base::Clock* clock, base::Sleeper* sleeper,
                         std::chrono::milliseconds limit = kAssemblyWait);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_CHUNKED_UPLOAD_H_
