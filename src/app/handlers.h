// Command handlers: each checks its inputs, reports that it starts, calls one
// operation with the run's settings (or the typed settings it builds from
// them), and returns the failure that ends the run, logged under the
// handler's prefix unless the failure names its own.
#ifndef TARVIK_APP_HANDLERS_H_
#define TARVIK_APP_HANDLERS_H_

#include "base/error.h"
#include "config/conf.h"

namespace app {

base::Error processNextcloudUpload(const config::GlobalConf& settings);
base::Error processNextcloudDownload(const config::GlobalConf& settings);
base::Error processVaultServerSecrets(const config::GlobalConf& settings);
base::Error processCreatedb(const config::GlobalConf& settings);
base::Error processRacCreatedb(const config::GlobalConf& settings);
base::Error processPublications(const config::GlobalConf& settings);
base::Error processSQL(const config::GlobalConf& settings);
base::Error processQuery(const config::GlobalConf& settings);

}  // namespace app

#endif  // TARVIK_APP_HANDLERS_H_
