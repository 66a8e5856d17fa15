/*
 * Checks ParseCrypttab on one mixed text and SourcePath on a table of accepted and refused
 * sources.
 */
#include "luks/crypttab.h"

#include <gtest/gtest.h>

namespace diskwarden::luks {
namespace {

TEST(CrypttabTest, ParsesVolumeLines) {
  // Each line tries one case: a comment, an empty line, four fields, tabs and outer blanks around
  // two fields, a lone field that is dropped, and a last line with no newline.
  const std::string text =
      "# volume source key options\n"
      "\n"
      "root UUID=1234 none luks,initramfs,keyscript=/usr/lib/diskwarden/keyscript\n"
      "  data0\t/dev/vdb   \n"
      "broken\n"
      "data1 PARTLABEL=d1 - _netdev";
  EXPECT_EQ(ParseCrypttab(text),
            (std::vector<CrypttabEntry>{{"root", "UUID=1234", "none",
                                         "luks,initramfs,keyscript=/usr/lib/diskwarden/keyscript"},
                                        {"data0", "/dev/vdb", "", ""},
                                        {"data1", "PARTLABEL=d1", "-", "_netdev"}}));
}

TEST(CrypttabTest, SourcePaths) {
  // "UUID=.." has no slash and is refused by its own test; "LABEL=../../etc" is refused for its
  // slashes.
  const struct {
    const char* source;
    std::optional<std::string> path;
  } cases[] = {
      {"UUID=0f3c", "/dev/disk/by-uuid/0f3c"},
      {"PARTUUID=ab-01", "/dev/disk/by-partuuid/ab-01"},
      {"LABEL=data", "/dev/disk/by-label/data"},
      {"PARTLABEL=d1", "/dev/disk/by-partlabel/d1"},
      {"/dev/vdb", "/dev/vdb"},
      {"UUID=", std::nullopt},
      {"UUID=..", std::nullopt},
      {"LABEL=../../etc", std::nullopt},
      {"vdb", std::nullopt},
      {"ID=1", std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one EXPECT line, so a failure needs the source to tell them apart.
    SCOPED_TRACE(c.source);
    EXPECT_EQ(SourcePath(c.source), c.path);
  }
}

}  // namespace
}  // namespace diskwarden::luks
