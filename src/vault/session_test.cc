#include "vault/session.h"

#include <gtest/gtest.h>

namespace vault {
namespace {

TEST(GetSecretPath, ReplacesPlaceholdersInOrder) {
  struct Case {
    std::string mount, path;
    std::vector<std::string> values;
    std::string want;
  } cases[] = {
      {"secrets",
       "clients/%1%/servers/%2%",
       {"ABC", "SRV01"},
       "secrets/data/clients/ABC/servers/SRV01"},
      {"secrets",
       "Internal/Services/Nextcloud",
       {},
       "secrets/data/Internal/Services/Nextcloud"},
      {"secrets", "plain/path", {"ABC", "SRV01"}, "secrets/data/plain/path"},
      {"secrets",
       "c/%1%/s/%2%/%3%",
       {"ABC", "SRV01"},
       "secrets/data/c/ABC/s/SRV01/%3%"},
      {"secrets", "c/%1%", {}, "secrets/data/c/%1%"},
      // The mount is part of the text that is replaced.
      {"kv-%1%", "s/%2%", {"ABC", "SRV01"}, "kv-ABC/data/s/SRV01"},
      // A value brought in by %1% is replaced by the next pass.
      {"secrets", "c/%1%", {"A%2%B", "SRV01"}, "secrets/data/c/ASRV01B"},
      {"secrets", "%1%/%1%", {"x"}, "secrets/data/x/x"},
      // Nothing is cleaned.
      {"secrets/", "a//b/", {}, "secrets//data/a//b/"},
      {"", "", {}, "/data/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getSecretPath(c.mount, c.path, c.values), c.want)
        << c.mount << " " << c.path;
  }
}

}  // namespace
}  // namespace vault
