// The one way tarvik reports what it does. An info message is appended to
// output.log in the log folder and echoed on standard output; an error
// message is appended to error.log there and echoed on standard output, and
// the program frame then ends the run with exit status 1.
#ifndef TARVIK_LOGGER_LOGGER_H_
#define TARVIK_LOGGER_LOGGER_H_

#include <string>

namespace logger {

// The log folder of a run: "logs" under the working folder.
inline constexpr char kDefaultFolder[] = "./logs";

// Info message, or with |isError| the error message that ends the run.
void LogOutput(const std::string& text, const std::string& prefix,
               bool isError = false);

// Writes |text| under |prefix| (which already ends in "[Ошибка]") to
// error.log and echoes it.
void LogError(const std::string& text, const std::string& prefix);

// "YYYY/MM/DD HH:MM:SS" in local time, the date part of every record.
std::string Timestamp();

// Creates |folder| and empties both log files in it; prints the line naming
// them. Every record from then on goes to |folder|. Tests name a folder of
// their own.
void InitLogFiles(const std::string& folder = kDefaultFolder);

}  // namespace logger

#endif  // TARVIK_LOGGER_LOGGER_H_
