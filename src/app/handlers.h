// Command handlers: each checks its inputs, reports that it starts, calls one
// operation with a copy of CLI, and returns the failure that ends the run,
// logged under the handler's prefix unless the failure names its own.
#ifndef TARVIK_APP_HANDLERS_H_
#define TARVIK_APP_HANDLERS_H_

#include "base/error.h"
#include "config/conf.h"

namespace app {

// The run's settings: filled by the parser, maybe replaced by the settings
// file, read by the handlers.
extern config::GlobalConf CLI;

base::Error processNextcloudUpload();
base::Error processNextcloudDownload();
base::Error processVaultServerSecrets();
base::Error processCreatedb();
base::Error processRacCreatedb();
base::Error processPublications();
base::Error processSQL();
base::Error processQuery();

}  // namespace app

#endif  // TARVIK_APP_HANDLERS_H_
