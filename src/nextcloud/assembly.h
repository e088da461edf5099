// The end of a chunked upload: a MOVE of the upload folder's ".file" has
// the server join the chunks at the destination. A large file takes the
// server minutes to join, and a proxy in front may give up on the answer
// long before (a 504) while the server goes on; so a MOVE whose answer was
// lost is not sent again at once: the destination is looked at until the
// file is proven there, the server is seen to have given up, or the time
// such a join may take has passed.
#ifndef TARVIK_NEXTCLOUD_ASSEMBLY_H_
#define TARVIK_NEXTCLOUD_ASSEMBLY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/stop_signal.h"
#include "nextcloud/remote_names.h"
#include "webdav/dav.h"

namespace nextcloud {

// What the assembly of one file needs to know.
struct AssemblyJob {
  std::string path;  // the local file, for the messages
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970
  std::string sha1;
  RemoteUrl session;  // the upload folder
  RemoteUrl destination;
};

// Has the server join the chunks of |job|'s upload folder at its
// destination, and settles what the answer means. |discard| is called when
// the server refused the chunks themselves (they are of no use to a later
// run either). Waits are measured on |clock|.
base::Error Assemble(webdav::Dav* dav, const AssemblyJob& job,
                     const std::function<void()>& discard, base::Clock* clock);

// How long the join of a file of |size| bytes may take the server: 10
// minutes, and a minute more for every 5 GiB.
std::chrono::milliseconds AssemblyWait(int64_t size);

// What the server shows of an assembly it may still be busy with.
enum class Assembly {
  kDone,     // the destination holds the file
  kPending,  // not yet: the upload folder is still there
  kFailed,   // the upload folder is gone, and the destination is not the file
  kStopped,  // the run was stopped meanwhile
};

// Asks |look| until it answers other than kPending, |limit| has passed on
// |clock| (kPending), or |stop| stops (kStopped), pausing 1 s, 2 s, 4 s ...
// at most 15 s between the questions.
Assembly WaitForAssembly(const std::function<Assembly()>& look,
                         base::Clock* clock, base::Sleeper* sleeper,
                         const base::StopSignal& stop,
                         std::chrono::milliseconds limit);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_ASSEMBLY_H_
