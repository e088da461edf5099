// Which server names reach the default SQL Server instance on this machine.
#ifndef TARVIK_SQL_LOCAL_SERVER_H_
#define TARVIK_SQL_LOCAL_SERVER_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace sql {

// True for a loopback address: 127.x.x.x, or ::1 in any of its written
// forms, with or without brackets.
bool IsLoopbackAddress(std::string_view address);

// Checks that |servername| names this machine: localhost, ".", "(local)",
// |host_name| (letter case ignored), or a loopback address. Anything else,
// an instance or port part included, is refused before any connection is
// tried. |local_name| gets the name to hand to the client: the given name,
// trimmed, or "localhost" for an address.
base::Error ResolveLocalServer(std::string_view servername,
                               std::string_view host_name,
                               std::string* local_name);

}  // namespace sql

#endif  // TARVIK_SQL_LOCAL_SERVER_H_
