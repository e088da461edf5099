// The pure rules of a chunked upload: how a file is cut into numbered
// chunks, which name its upload folder on the server gets, and which chunks
// an earlier run left that can stay.
#ifndef TARVIK_NEXTCLOUD_UPLOAD_SESSION_H_
#define TARVIK_NEXTCLOUD_UPLOAD_SESSION_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace nextcloud {

inline constexpr int64_t kMiB = int64_t{1} << 20;
// The server's bounds: chunks of 5 MiB to 5 GiB (the last may be smaller),
// at most 10000 of them.
inline constexpr int64_t kMinChunkMiB = 5;
inline constexpr int64_t kMaxChunkMiB = int64_t{5} * 1024;
inline constexpr int kMaxChunks = 10000;

// Checks the chunk size setting in MiB: 0 (chunking off) or 5 to 5120.
base::Error CheckChunkSize(int64_t mib);

struct ChunkPlan {
  int64_t file_size = 0;
  int64_t chunk_size = 0;  // bytes
  int count = 0;

  // Chunk |n| (1-based): where it starts and how long it is.
  int64_t Offset(int n) const { return (n - 1) * chunk_size; }
  int64_t Length(int n) const;
};

// The chunks of a file of |file_size| bytes with chunks of |chunk_size|
// bytes (whole MiB), grown by whole MiB when more than kMaxChunks would be
// needed. Fails when even the largest chunk cannot fit the file.
base::Error PlanChunks(int64_t file_size, int64_t chunk_size, ChunkPlan* plan);

// Chunk |n| as the server names it: five digits, so that the names sort as
// the numbers do ("00001" ... "10000").
std::string ChunkName(int n);

// What makes an earlier upload worth continuing: the same local file (its
// full path, size and modification time), the same destination URL, and the
// same chunk size.
struct SessionFacts {
  std::string local_path;  // absolute
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  std::string destination;
  int64_t chunk_size = 0;
};

// The upload folder's name: "tarvik-<destination>-<version>", where
// <destination> stands for the destination URL, and <version> for the rest.
// A folder with the same <destination> part but another <version> is a
// stale upload to the same place: an older state of the file, or the
// previous night's backup of a folder, whose newest file has another path.
std::string SessionName(const SessionFacts& facts);
// "tarvik-<destination>-": the start that every session of the same
// destination shares.
std::string SessionPrefix(const SessionFacts& facts);

// The chunk size (bytes) of the session of |facts| named |name|, whatever
// chunk size |facts| holds; 0 when |name| is no session of those facts. A
// resumed upload keeps the chunk size it began with, even when the settings
// or the server's limits have changed since.
int64_t SessionChunkSize(SessionFacts facts, const std::string& name);

// What an earlier run left in the upload folder: chunk names with their
// sizes.
struct Leftovers {
  std::vector<int> keep;  // complete chunks, in order
  int64_t kept_bytes = 0;
  bool usable = true;  // false: names that are no chunk of the plan
};
Leftovers SortLeftovers(const ChunkPlan& plan,
                        const std::map<std::string, int64_t>& found);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_UPLOAD_SESSION_H_
