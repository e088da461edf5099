// Finding running programs and running outside programs.
#ifndef TARVIK_COMMON_PROCESSES_H_
#define TARVIK_COMMON_PROCESSES_H_

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace common {

// The system's list of running processes, asked for the executable path of a
// process by its image name. The product uses SystemProcessLister(); tests
// hand the operations a lister of their own.
class ProcessLister {
 public:
  virtual ~ProcessLister() = default;

  // The executable path of the first running process with the image name
  // |processName| (e.g. "rmngr.exe"), as the list prints it. An error when no
  // such process runs; a list that cannot be read at all is a final error
  // (without a prefix: the caller's is used).
  virtual base::Error ExecutablePath(const std::string& processName,
                                     std::string* path) const = 0;
};

// Asks "wmic process where name='<name>' get executablepath" (standard output
// only) and takes the line after the column heading, unchanged: trailing
// blanks and carriage returns stay. |wmic| is the program to run.
class WmicProcessLister : public ProcessLister {
 public:
  explicit WmicProcessLister(std::string wmic = "wmic")
      : wmic_(std::move(wmic)) {}
  base::Error ExecutablePath(const std::string& processName,
                             std::string* path) const override;

 private:
  std::string wmic_;
};

// Where there is no process list to ask (off Windows): an empty path and no
// error for any name.
class NoProcessLister : public ProcessLister {
 public:
  base::Error ExecutablePath(const std::string& processName,
                             std::string* path) const override;
};

// The lister of the machine tarvik runs on: wmic on Windows, none elsewhere.
const ProcessLister& SystemProcessLister();

// The executable path of the first running process with the image name
// |processName| (e.g. "rmngr.exe"), as the process list prints it. Off
// Windows: an empty path and no error. A list that cannot be read is a final
// error under |logPrefix|.
base::Error ProcessPath(const std::string& processName,
                        const std::string& logPrefix, std::string* path);
base::Error ProcessPath(const ProcessLister& lister,
                        const std::string& processName,
                        const std::string& logPrefix, std::string* path);

// Runs |execPath| (trimmed) with |args|, echoing the command with passwords
// masked, and returns everything it printed in |output|. A start failure or
// a non-zero exit code ("exit status N") is returned as the error.
base::Error RunProgram(const std::string& execPath,
                       const std::vector<std::string>& args,
                       const std::string& logPrefix, std::string* output);

// The console form of one argument: an argument that carries a password
// ("SPwd=", "DBPwd=", "--cluster-pwd=", "--db-pwd=") keeps its name and "="
// and shows a fixed mask instead of the value, whatever its length.
std::string MaskPasswordArgument(const std::string& arg);

}  // namespace common

#endif  // TARVIK_COMMON_PROCESSES_H_
