// Runs the publication on a stand-in machine, for the end-to-end tests of
// tests/e2e/test_publication.py: the processes it finds, the IIS
// configuration file and the publishing tool are the tests' own, and the
// administrator test is left out.
//
//   publication_test_driver [--process NAME=PATH]... [--iis-config PATH]
//                           publication --db NAME [publication flags]
//
// Everything from "publication" on is read as tarvik reads its command line.
// Messages and the exit status are those of a tarvik run.
#include <cstddef>
#include <string>
#include <vector>

#include "config/parser.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "publication/windows.h"
#include "support/fake_process_list.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::Arguments(argc, argv);
  standin::FakeProcessList processes;
  publication::Machine machine;
  machine.processes = &processes;
  machine.windowsPaths = platform::kIsWindows;

  size_t i = 1;
  for (; i + 1 < args.size() && args[i].starts_with("--"); i += 2) {
    if (args[i] == "--process") {
      size_t eq = args[i + 1].find('=');
      processes.paths[args[i + 1].substr(0, eq)] = args[i + 1].substr(eq + 1);
    } else if (args[i] == "--iis-config") {
      machine.iisConfigPath = args[i + 1];
    } else {
      platform::Write(platform::Stream::kErr,
                      "unknown option " + args[i] + "\n");
      return 2;
    }
  }

  logger::FolderClaim claim;
  claim.run.command = "publication";
  base::Error init = logger::ClaimLogFolder(&claim);
  if (!init) init = logger::InitLogFiles(claim);
  if (init) {
    platform::Write(platform::Stream::kErr, init.Message() + "\n");
    return 1;
  }
  config::GlobalConf conf;
  config::ParseOutcome outcome = config::ParseArgs(
      std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i),
                               args.end()),
      &conf);
  if (outcome.kind != config::ParseOutcome::kCommand ||
      outcome.command_path != "publication") {
    platform::Write(
        platform::Stream::kErr,
        "expected a publication command line " + outcome.message + "\n");
    return 2;
  }
  if (base::Error err = publication::WindowsPub(conf, machine)) {
    logger::LogOutput(
        err.Message(),
        err.Prefix().empty() ? publication::logPrefix : err.Prefix(), true);
    return 1;
  }
  return 0;
}
