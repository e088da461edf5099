// Sending a large file through Nextcloud's chunked upload (version 2): an
// upload folder that names the destination, numbered chunks, and a MOVE of
// ".file" that has the server assemble them. An upload folder that an
// earlier run of the same job left behind is continued.
#ifndef TARVIK_NEXTCLOUD_CHUNKED_UPLOAD_H_
#define TARVIK_NEXTCLOUD_CHUNKED_UPLOAD_H_

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "nextcloud/remote_names.h"
#include "transfer/bandwidth.h"
#include "webdav/dav.h"

namespace nextcloud {

struct ChunkedTarget {
  std::string path;  // the local file as the settings name it
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  RemoteUrl destination;
  RemoteUrl uploads;       // <server>/remote.php/dav/uploads/<user ID>
  int64_t chunk_size = 0;  // bytes, whole MiB
  // The largest chunk the server takes (its capabilities), 0 when it names
  // none.
  int64_t max_chunk = 0;
  // The file's SHA-1 when the caller has it already; otherwise it is
  // computed while the chunks are sent.
  std::string sha1;
  // Chunks sent at once, each over a connection of its own; 1: one after
  // another.
  int64_t parallel = 1;
  // The bytes a second that every chunk draws on; none when null.
  transfer::Bandwidth* budget = nullptr;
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

// The chunk size for a file whose settings ask for |wanted| bytes where the
// server takes chunks of at most |max_chunk| bytes (0: any): the smaller of
// the two in whole MiB, never below the server's least of 5 MiB.
int64_t CappedChunkSize(int64_t wanted, int64_t max_chunk);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_CHUNKED_UPLOAD_H_
