/*
 * Checks UserIdOfPrincipal: a prefix before the DAV root, a missing trailing slash or non-ASCII
 * characters still yield the last segment, while a group principal, a nested path or an empty path
 * yield an empty ID.
 */
#include "nextcloud/user_id.h"

#include <gtest/gtest.h>

namespace nextcloud {
namespace {

TEST(UserIdOfPrincipal, TheLastSegmentOfAUsersPrincipal) {
  const struct {
    const char* path;
    const char* id;
  } cases[] = {
      {"/remote.php/dav/principals/users/backup/", "backup"},
      {"/nc/remote.php/dav/principals/users/ivan.petrov@corp.ru/",
       "ivan.petrov@corp.ru"},
      {"/remote.php/dav/principals/users/5b1e7c2a-9f0d-4e3b-8c4a-1d2e3f4a5b6c",
       "5b1e7c2a-9f0d-4e3b-8c4a-1d2e3f4a5b6c"},
      {"/remote.php/dav/principals/users/Иван Петров/", "Иван Петров"},
      {"/remote.php/dav/principals/groups/admin/", ""},
      {"/remote.php/dav/principals/users/a/b/", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UserIdOfPrincipal(c.path), c.id) << c.path;
}

}  // namespace
}  // namespace nextcloud
