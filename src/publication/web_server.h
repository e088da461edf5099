// What the publication needs to know about the web server: its type, as the
// 1C web publishing tool names it, and the tool's argument list.
#ifndef TARVIK_PUBLICATION_WEB_SERVER_H_
#define TARVIK_PUBLICATION_WEB_SERVER_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace publication {

inline const std::string logPrefix = "[Публикация]";

// Asks the server at |serverUrl| (with its scheme) with a HEAD request and
// turns the first value of its "Server" header into the type the publishing
// tool expects: "apache24", "apache22", "apache2", "iis", or the header value
// unchanged. Any status counts as an answer; no answer, or an answer without
// a "Server" header, is an error.
base::Error checkWebServer(const std::string& serverUrl,
                           std::string* webServer);

// The type for a "Server" header value (case-sensitive, first match wins).
std::string webServerType(const std::string& serverHeader);

// The publishing tool's arguments. A publication names the connection string
// and, when the file |pubTemplate| exists, the template; a removal names
// neither. |confpath| (Apache's httpd.conf) follows "-confpath" unless the
// server is IIS; a removal always passes "-confpath", with an empty value for
// IIS.
std::vector<std::string> getArgs(bool remove, const std::string& webServer,
                                 const std::string& wsdir,
                                 const std::string& dir,
                                 const std::string& connstr,
                                 const std::string& confpath,
                                 const std::string& pubTemplate);

}  // namespace publication

#endif  // TARVIK_PUBLICATION_WEB_SERVER_H_
