// Building a Windows command line from an argument list. Windows hands a
// program one command line, which the C runtime splits back into argv; these
// rules make that split give back exactly the list we started with, so a
// database name holding blanks or quotes stays one argument.
#ifndef TARVIK_PLATFORM_COMMAND_LINE_H_
#define TARVIK_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace platform {

// Quotes one element: an element that is empty or holds a blank, a tab or a
// double quote is enclosed in double quotes; inner quotes are escaped with a
// backslash and the backslashes before a quote (or before the closing quote)
// are doubled. Anything else passes unchanged.
std::string QuoteWindowsArgument(const std::string& arg);

// The program followed by its arguments, each quoted, separated by one blank.
std::string BuildWindowsCommandLine(const std::string& program,
                                    const std::vector<std::string>& args);

}  // namespace platform

#endif  // TARVIK_PLATFORM_COMMAND_LINE_H_
