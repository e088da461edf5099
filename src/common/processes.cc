#include "common/processes.h"

#include <cstdint>

#include "base/text.h"
#include "logger/logger.h"
#include "platform/platform.h"

namespace common {

namespace {

// The same mask for every password, so the echo does not reveal its length.
const char kPasswordMask[] = "********";

const char* const kPasswordArguments[] = {
    "SPwd=", "DBPwd=", "--cluster-pwd=", "--db-pwd="};

std::string ExitStatusText(int code) {
  // Windows exit codes are unsigned 32-bit values (0xC0000005 and the like).
  if (platform::kIsWindows)
    return "exit status " + std::to_string(static_cast<uint32_t>(code));
  return "exit status " + std::to_string(code);
}

}  // namespace

base::Error WmicProcessLister::ExecutablePath(const std::string& processName,
                                              std::string* path) const {
  path->clear();
  const std::vector<std::string> args = {"process", "where",
                                         "name='" + processName + "'", "get",
                                         "executablepath"};
  platform::ProcessResult result =
      platform::RunProcess(wmic_, args, platform::Capture::kStdoutOnly);
  if (!result.started || result.exit_code != 0) {
    std::string reason =
        result.started ? ExitStatusText(result.exit_code) : result.start_error;
    return base::Error::Final("", "При поиске процесса " + processName +
                                      " произошла ошибка: " + reason);
  }
  // The first line is the column heading; each process has a line after it,
  // padded with blanks to the column's width, and an empty line ends the
  // list. With no such process nothing follows the heading but that end.
  std::vector<std::string> lines = base::Split(result.output, "\n");
  while (lines.size() > 1 &&
         lines.back().find_first_not_of('\r') == std::string::npos)
    lines.pop_back();
  if (lines.size() < 2)
    return base::Error("Процесс " + processName + " не найден");
  // A process of another account whose path this account may not read (a
  // service, when tarvik runs without elevation) is listed with a blank path.
  if (base::TrimSpace(lines[1]).empty())
    return base::Error("Процесс " + processName +
                       " запущен, но путь к его файлу прочитать не удалось: "
                       "запустите программу от имени администратора");
  *path = lines[1];
  return base::Error();
}

base::Error NoProcessLister::ExecutablePath(const std::string&,
                                            std::string* path) const {
  path->clear();
  return base::Error();
}

const ProcessLister& SystemProcessLister() {
  static const WmicProcessLister wmic;
  static const NoProcessLister none;
  if (platform::kIsWindows) return wmic;
  return none;
}

base::Error ProcessPath(const std::string& processName,
                        const std::string& logPrefix, std::string* path) {
  return ProcessPath(SystemProcessLister(), processName, logPrefix, path);
}

base::Error ProcessPath(const ProcessLister& lister,
                        const std::string& processName,
                        const std::string& logPrefix, std::string* path) {
  base::Error err = lister.ExecutablePath(processName, path);
  if (err.IsFinal()) return base::Error::Final(logPrefix, err.Message());
  return err;
}

std::string MaskPasswordArgument(const std::string& arg) {
  for (const char* name : kPasswordArguments) {
    if (arg.starts_with(name)) return name + std::string(kPasswordMask);
  }
  return arg;
}

base::Error RunProgram(const std::string& execPath,
                       const std::vector<std::string>& args,
                       const std::string& logPrefix, std::string* output) {
  output->clear();
  std::string program = base::TrimSpace(execPath);
  logger::LogOutput("Запуск программы " + program, logPrefix);

  // The full command goes to the console only, never into the log files.
  std::string echo = platform::ResolveProgram(program);
  for (const std::string& arg : args) {
    echo.push_back(' ');
    echo += MaskPasswordArgument(arg);
  }
  platform::Write(platform::Stream::kOut, echo + "\n");

  platform::ProcessResult result =
      platform::RunProcess(program, args, platform::Capture::kStdoutAndStderr);
  *output = result.output;
  if (!result.started) return base::Error(result.start_error);
  if (result.exit_code != 0)
    return base::Error(ExitStatusText(result.exit_code));
  return base::Error();
}

}  // namespace common
