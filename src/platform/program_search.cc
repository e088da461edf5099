#include "platform/program_search.h"

namespace platform {

namespace {

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view end) {
  if (end.size() > text.size()) return false;
  text.remove_prefix(text.size() - end.size());
  for (size_t i = 0; i < end.size(); ++i)
    if (AsciiLower(text[i]) != AsciiLower(end[i])) return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> SplitSearchList(std::string_view list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = Trim(list.substr(start, end - start));
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
      item = item.substr(1, item.size() - 2);
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

std::string FindProgram(std::string_view name,
                        const std::vector<std::string>& folders,
                        const std::vector<std::string>& extensions,
                        const FileProbe& probe) {
  // The file names to look for in each folder, in order.
  std::vector<std::string> candidates;
  for (const std::string& ext : extensions) {
    if (!ext.empty() && EndsWithIgnoringAsciiCase(name, ext)) {
      candidates = {std::string(name)};
      break;
    }
    if (!ext.empty()) candidates.push_back(std::string(name) + ext);
  }
  for (const std::string& folder : folders) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/')
      prefix += '\\';
    for (const std::string& candidate : candidates) {
      std::string path = prefix + candidate;
      if (probe.IsFile(path)) return path;
    }
  }
  return std::string();
}

}  // namespace platform
