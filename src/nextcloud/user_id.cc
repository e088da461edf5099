/*
 * Finds the server's ID for the signed-in account by asking the DAV root for principal properties
 * and reading the ID out of a principal's path. FindUserId starts from the login, so the login
 * stands when the server has no principals or no entry names a user.
 */
#include "nextcloud/user_id.h"

#include "nextcloud/nextcloud.h"
#include "nextcloud/remote_names.h"

namespace nextcloud {

std::string UserIdOfPrincipal(const std::string& path) {
  const std::string users = "/principals/users/";
  // Found anywhere in the path, so a prefix before the DAV root still matches.
  size_t at = path.find(users);
  if (at == std::string::npos) return std::string();
  std::string id = path.substr(at + users.size());
  while (!id.empty() && id.back() == '/') id.pop_back();
  // A slash left after trimming means a nested path, not an ID.
  if (id.find('/') != std::string::npos) return std::string();
  return id;
}

base::Error FindUserId(webdav::Dav* dav, const std::string& server,
                       const std::string& login, std::string* id) {
  *id = login;
  RemoteUrl root = RemoteUrl::At(server + "/remote.php/dav");
  webdav::PropfindAnswer answer;
  if (base::Error err =
          dav->Propfind(AsFolder(root), 0, &answer, webdav::kPrincipalBody))
    return err;
  switch (answer.status) {
    case 207:
      break;
    case 404:
    case 405:
    case 501:
      return base::Error();  // no principals: the login names the home
    default:
      return base::Error::Final(
          logPrefix,
          "Не удалось узнать идентификатор пользователя на сервере:\n" +
              answer.refusal);
  }
  // The first entry naming a user wins.
  for (const webdav::DavEntry& entry : answer.entries) {
    std::string named = UserIdOfPrincipal(entry.principal);
    if (named.empty()) continue;
    *id = named;
    break;
  }
  return base::Error();
}

}  // namespace nextcloud
