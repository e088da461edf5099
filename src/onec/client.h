// The pieces of infobase creation through the 1C client: its arguments, the
// client itself and its log file.
#ifndef TARVIK_ONEC_CLIENT_H_
#define TARVIK_ONEC_CLIENT_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "config/conf.h"
#include "onec/db.h"

namespace onec {

// The connection items of CREATEINFOBASE, from the server to the locale.
base::Error getConnectionArgs(const config::OneC& c,
                              std::vector<std::string>* args);

// The path of 1cv8.exe of the running platform's version.
base::Error getOneCStarter(const Host& host, std::string* starter);

// Deletes the client's log file and reports it.
base::Error removeLogFile(const std::string& path);

}  // namespace onec

#endif  // TARVIK_ONEC_CLIENT_H_
