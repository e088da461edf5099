// The administrators' reference of every command, flag and settings-file key,
// in Russian Markdown, made from the table of commands and flags (model.h).
// It is committed as docs/reference.ru.md; the tool tarvik_reference writes
// it there (cmake --build build --target reference-doc) and a test fails
// when the committed file and the table disagree.
#ifndef TARVIK_CONFIG_REFERENCE_H_
#define TARVIK_CONFIG_REFERENCE_H_

#include <string>

#include "config/model.h"

namespace config {

// The whole reference document.
std::string ReferenceMarkdown();

// The example value shown for a flag: a value chosen for the documentation
// where one is known, else the declared default, else a placeholder in angle
// brackets. Secrets are always placeholders.
std::string ExampleValue(const FlagSpec& flag);

// True for a flag that holds a password or secret ID: the documentation and
// the example settings files show only placeholders for it.
bool IsSecretFlag(const FlagSpec& flag);

}  // namespace config

#endif  // TARVIK_CONFIG_REFERENCE_H_
