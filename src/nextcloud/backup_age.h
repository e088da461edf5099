// How old the newest backup of a folder may be before the nightly run calls
// the folder stale: the limit as the settings write it ("26h", "3d"), an age
// as the messages write it, and the error that lists the stale folders.
#ifndef TARVIK_NEXTCLOUD_BACKUP_AGE_H_
#define TARVIK_NEXTCLOUD_BACKUP_AGE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace nextcloud {

// Reads a limit written as whole numbers with units m (minutes), h (hours)
// or d (days), one or several together: "90m", "26h", "3d", "1d12h". Empty
// text (or blanks) gives zero: no limit.
base::Error ParseMaxAge(const std::string& text, std::chrono::seconds* age);

// "3 д 4 ч 5 мин"; the parts that are zero left out, seconds dropped, "0 мин"
// below a minute.
std::string AgeText(std::chrono::seconds age);

// Whether a file modified at |mtime| is older than |limit| at |now| (both
// seconds since 1970); its age in |age|. A file from the future is not.
bool IsStale(int64_t mtime, int64_t now, std::chrono::seconds limit,
             std::chrono::seconds* age);

// A folder whose newest file is older than the limit.
struct StaleFolder {
  std::string folder;
  std::string newest;  // empty: the folder holds no file at all
  std::chrono::seconds age{0};
};

// The one error that ends a run with stale folders, each on a line of its
// own; |limit| is the limit as the settings write it.
std::string StaleFoldersText(const std::vector<StaleFolder>& stale,
                             const std::string& limit);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_BACKUP_AGE_H_
