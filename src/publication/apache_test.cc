#include "publication/apache.h"

#include <gtest/gtest.h>

#include "support/standin.h"

namespace publication {
namespace {

TEST(ApachePublicationFolderTest, FolderComesFromTheFirstDocumentRootLine) {
  struct Case {
    const char* name;
    const char* conf;
    const char* folder;
  };
  const Case cases[] = {
      {"quoted",
       "ServerRoot \"C:/Apache24\"\nDocumentRoot \"C:/Apache24/htdocs\"\n",
       "C:\\Apache24\\htdocs\\zup"},
      {"unquoted", "DocumentRoot C:/Apache24/htdocs\n",
       "C:\\Apache24\\htdocs\\zup"},
      {"indented, Windows line ends",
       "<IfModule x>\r\n    DocumentRoot \"D:/www\"\r\n", "D:\\www\\zup"},
      {"blanks before the value", "DocumentRoot    \"D:/www\"  \n",
       "D:\\www\\zup"},
      {"commented line skipped",
       "#DocumentRoot \"C:/old\"\n# DocumentRoot \"C:/older\"\nDocumentRoot "
       "\"C:/new\"\n",
       "C:\\new\\zup"},
      {"first line wins", "DocumentRoot \"C:/a\"\nDocumentRoot \"C:/b\"\n",
       "C:\\a\\zup"},
      {"no DocumentRoot line", "Listen 80\n#DocumentRoot \"C:/x\"\n", "\\zup"},
      {"defined variable",
       "Define SRVROOT \"c:/Apache24\"\nServerRoot \"${SRVROOT}\"\n"
       "DocumentRoot \"${SRVROOT}/htdocs\"\n",
       "c:\\Apache24\\htdocs\\zup"},
      {"undefined variable kept", "DocumentRoot \"${WWW}/htdocs\"\n",
       "${WWW}\\htdocs\\zup"},
  };
  standin::ScratchFolder scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::WriteFile(scratch.path() / "httpd.conf", c.conf);
    std::string folder;
    EXPECT_FALSE(apachePublicationFolder(
        (scratch.path() / "httpd.conf").string(), "zup", &folder));
    EXPECT_EQ(folder, c.folder);
  }
}

}  // namespace
}  // namespace publication
