// Command handlers: each checks its inputs, reports that it starts, calls one
// operation with a copy of CLI, and turns a returned error into an error
// message, which ends the run.
#ifndef TARVIK_APP_HANDLERS_H_
#define TARVIK_APP_HANDLERS_H_

#include "config/conf.h"

namespace app {

// The run's settings: filled by the parser, maybe replaced by the settings
// file, read by the handlers.
extern config::GlobalConf CLI;

void processNextcloudUpload();
void processNextcloudDownload();
void processVaultServerSecrets();
void processCreatedb();
void processRacCreatedb();
void processPublications();
void processSQL();
void processQuery();

}  // namespace app

#endif  // TARVIK_APP_HANDLERS_H_
