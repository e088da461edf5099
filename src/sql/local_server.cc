#include "sql/local_server.h"

#include <vector>

#include "base/text.h"

namespace sql {

namespace {

bool IsDecimalByte(std::string_view part) {
  if (part.empty() || part.size() > 3) return false;
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

bool IsIpv4Loopback(std::string_view address) {
  std::vector<std::string> parts = base::Split(address, ".");
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    if (!IsDecimalByte(part)) return false;
  }
  return parts[0] == "127";
}

// Values of the colon-separated hexadecimal groups, or false.
bool ParseGroups(std::string_view text, std::vector<int>* groups) {
  if (text.empty()) return true;
  for (const std::string& group : base::Split(text, ":")) {
    if (group.empty() || group.size() > 4) return false;
    int value = 0;
    for (char c : group) {
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    groups->push_back(value);
  }
  return true;
}

bool IsIpv6Loopback(std::string_view address) {
  std::vector<int> groups;
  size_t gap = address.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(address, &groups) || groups.size() != 8) return false;
  } else {
    std::vector<int> tail;
    if (address.find("::", gap + 1) != std::string_view::npos) return false;
    if (!ParseGroups(address.substr(0, gap), &groups) ||
        !ParseGroups(address.substr(gap + 2), &tail) ||
        groups.size() + tail.size() > 7) {
      return false;
    }
    groups.resize(8 - tail.size(), 0);
    groups.insert(groups.end(), tail.begin(), tail.end());
  }
  for (size_t i = 0; i + 1 < groups.size(); ++i) {
    if (groups[i] != 0) return false;
  }
  return groups.back() == 1;
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  return IsIpv4Loopback(address) || IsIpv6Loopback(address);
}

base::Error ResolveLocalServer(std::string_view servername,
                               std::string_view host_name,
                               std::string* local_name) {
  std::string name = base::TrimSpace(servername);
  std::string lower = base::ToLower(name);
  if (lower == "localhost" || lower == "." || lower == "(local)" ||
      (!host_name.empty() && lower == base::ToLower(host_name))) {
    *local_name = name;
    return {};
  }
  if (IsLoopbackAddress(name)) {
    *local_name = "localhost";
    return {};
  }
  return base::Error(
      "Сервер MS SQL " + base::Quote(name) +
      " недоступен: подключиться можно только к экземпляру по умолчанию на "
      "этом компьютере (localhost, \".\", \"(local)\", имя компьютера или "
      "петлевой адрес 127.0.0.1)");
}

}  // namespace sql
