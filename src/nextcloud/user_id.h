// Whose files an account reaches. Nextcloud keys every DAV home by the
// user's ID, which is not the login for accounts from LDAP or Active
// Directory (UUIDs by default) nor for logins by e-mail address: the folders
// of such an account are found only under its ID.
#ifndef TARVIK_NEXTCLOUD_USER_ID_H_
#define TARVIK_NEXTCLOUD_USER_ID_H_

#include <string>

#include "base/error.h"
#include "webdav/dav.h"

namespace nextcloud {

// The ID of the account that |dav| signs in with, as the server at |server|
// names it (its current-user-principal); |login| where the server names
// none (a plain WebDAV server). A refused login, or an answer that tells
// nothing after the retries, fails.
base::Error FindUserId(webdav::Dav* dav, const std::string& server,
                       const std::string& login, std::string* id);

// The user ID in a principal's path, "/remote.php/dav/principals/users/<id>/";
// empty when the path is not of that form.
std::string UserIdOfPrincipal(const std::string& path);

}  // namespace nextcloud

#endif  // TARVIK_NEXTCLOUD_USER_ID_H_
