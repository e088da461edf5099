// The one way tarvik reports what it does. An info message is appended to
// logs/output.log and echoed on standard output; an error message is appended
// to logs/error.log and echoed on standard output, and the program frame then
// ends the run with exit status 1.
#ifndef TARVIK_LOGGER_LOGGER_H_
#define TARVIK_LOGGER_LOGGER_H_

#include <string>

namespace logger {

// Folder of the log files, relative to the working directory.
inline const std::string LogFolder = "./logs";

// Info message, or with |isError| the error message that ends the run.
void LogOutput(const std::string& text, const std::string& prefix,
               bool isError = false);

// Writes |text| under |prefix| (which already ends in "[Ошибка]") to
// error.log and echoes it.
void LogError(const std::string& text, const std::string& prefix);

// "YYYY/MM/DD HH:MM:SS" in local time, the date part of every record.
std::string Timestamp();

// Creates ./logs and empties both log files; prints the line naming them.
void InitLogFiles();

}  // namespace logger

#endif  // TARVIK_LOGGER_LOGGER_H_
