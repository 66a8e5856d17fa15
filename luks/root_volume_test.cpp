// Finding whether the root file system lies on a volume, in made-up /proc and /sys trees.
#include "luks/root_volume.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "tests/support/temp_dir.h"

namespace diskwarden::luks {
namespace {

using diskwarden::test::TempDir;

// sys/dev/block/HOLDER/slaves/NAME and sys/class/block/NAME/dev holding NUMBER.
void Slave(const TempDir& dir, const std::string& holder, const std::string& name,
           const std::string& number) {
  for (const std::string& d :
       {"sys/dev/block/" + holder + "/slaves/" + name, "sys/class/block/" + name}) {
    std::string path = dir.path();
    std::size_t start = 0;
    while (start < d.size()) {
      const std::size_t end = std::min(d.find('/', start), d.size());
      path += "/" + d.substr(start, end - start);
      ::mkdir(path.c_str(), 0700);
      start = end + 1;
    }
  }
  dir.Write("sys/class/block/" + name + "/dev", number + "\n");
}

TEST(RootVolumeTest, FollowsTheSlavesOfTheRootDevice) {
  TempDir dir;
  ::mkdir(dir.File("proc").c_str(), 0700);
  ::mkdir(dir.File("proc/self").c_str(), 0700);
  // Root on LVM (253:1) on the LUKS mapping (253:0) of sda2 (8:2); /boot on sda1 (8:1).
  dir.Write("proc/self/mountinfo",
            "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "22 21 253:1 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
            "23 22 8:1 / /boot rw - ext4 /dev/sda1 rw\n");
  Slave(dir, "253:1", "dm-0", "253:0");
  Slave(dir, "253:0", "sda2", "8:2");
  const std::string proc = dir.File("proc"), sys = dir.File("sys");
  EXPECT_TRUE(HoldsRootFileSystem(makedev(8, 2), proc, sys));
  EXPECT_TRUE(HoldsRootFileSystem(makedev(253, 0), proc, sys));
  EXPECT_FALSE(HoldsRootFileSystem(makedev(8, 3), proc, sys));
  EXPECT_FALSE(HoldsRootFileSystem(makedev(8, 1), proc, sys));    // the hidden first root
  EXPECT_FALSE(HoldsRootFileSystem(makedev(253, 1), proc, sys));  // the root's own device
  EXPECT_FALSE(HoldsRootFileSystem(makedev(8, 2), dir.File("none"), sys));
  EXPECT_FALSE(PathHoldsRootFileSystem(dir.File("proc/self/mountinfo")));  // not a device
}

}  // namespace
}  // namespace diskwarden::luks
