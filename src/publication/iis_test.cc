#include "publication/iis.h"

#include <gtest/gtest.h>

#include "support/standin.h"

namespace publication {
namespace {

TEST(IISPublicationFolderTest, FolderComesFromTheRootVirtualDirectory) {
  struct Case {
    const char* name;
    const char* conf;
    const char* folder;
  };
  const Case cases[] = {
      {"system drive read as C:",
       "<sites>\r\n  <application path=\"/\">\r\n"
       "    <virtualDirectory path=\"/\" "
       "physicalPath=\"%SystemDrive%\\inetpub\\wwwroot\" />\r\n",
       "C:\\inetpub\\wwwroot\\zup"},
      {"plain path",
       "<virtualDirectory path=\"/\" physicalPath=\"D:\\sites\\main\" />\n",
       "D:\\sites\\main\\zup"},
      {"blank inside the path",
       "<virtualDirectory path=\"/\" physicalPath=\"D:\\Web Sites\\root\" />\n",
       "D:\\Web Sites\\root\\zup"},
      {"attributes after the path",
       "<virtualDirectory path=\"/\" physicalPath=\"D:\\www\" userName=\"svc\" "
       "/>\n",
       "D:\\www\\zup"},
      {"commented and other paths skipped",
       "<!-- <virtualDirectory path=\"/\" physicalPath=\"E:\\old\" /> -->\n"
       "<virtualDirectory path=\"/app\" physicalPath=\"E:\\app\" />\n"
       "<virtualDirectory path=\"/\" physicalPath=\"E:\\new\" />\n",
       "E:\\new\\zup"},
      {"no root virtual directory", "<configuration>\n</configuration>\n",
       "\\zup"},
  };
  standin::ScratchFolder scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::WriteFile(scratch.path() / "applicationHost.config", c.conf);
    std::string folder;
    EXPECT_FALSE(iisPublicationFolder(
        (scratch.path() / "applicationHost.config").string(), "zup", &folder));
    EXPECT_EQ(folder, c.folder);
  }
}

}  // namespace
}  // namespace publication
