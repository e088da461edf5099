#include "publication/windows.h"

#include <gtest/gtest.h>

namespace publication {
namespace {

TEST(ConnectionStringTest,
     ClusterHostIsThePublicationURLWithoutSchemeAndSlashes) {
  struct Case {
    const char* url;
    const char* connstr;
  };
  const Case cases[] = {
      {"http://localhost", "Srvr=\"localhost:1541\";Ref=\"zup\";"},
      {"http://srv1c/", "Srvr=\"srv1c:1541\";Ref=\"zup\";"},
      {"https://srv1c:8080/", "Srvr=\"srv1c:8080:1541\";Ref=\"zup\";"},
      {"http://srv1c/base/1c", "Srvr=\"srv1cbase1c:1541\";Ref=\"zup\";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(connectionString(publicationHost(c.url), "1541", "zup"),
              c.connstr);
  }
}

}  // namespace
}  // namespace publication
