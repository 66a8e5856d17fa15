// Finding the volume's device: the initramfs's CRYPTTAB_SOURCE first, then the crypttab, then
// the kernel command line of a generic dracut image.
#include "boot/fetch_key/device.h"

#include <gtest/gtest.h>

#include "internal/utils/testing/map_env.h"
#include "internal/utils/testing/platform_builder.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::fetchkey {
namespace {

// The comment line checks that it is not taken for an entry, and the odd row has a source that is
// neither a path nor a UUID form.
constexpr char kCrypttab[] =
    "# volume source key options\n"
    "root UUID=1111-aaaa none luks,discard\n"
    "data0 /dev/vdb1 none _netdev\n"
    "odd SOMETHING=x none\n";

// Each case fills only the sources it is about, so the expected path shows which one was used.
// Where two are filled, they give different devices, which makes the order of preference visible.
TEST(DevicePathOf, FindsTheVolumesDeviceInEachSource) {
  struct Case {
    const char* label;
    std::string volume;
    std::optional<std::string> source;
    std::string crypttab;
    std::string cmdline;
    std::optional<std::string> want;
  };
  const std::string uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  const std::string by_uuid = "/dev/disk/by-uuid/" + uuid;
  const std::string cmdline = "BOOT_IMAGE=/vmlinuz ro rd.luks.name=" + uuid + "=root quiet";
  // The two rows with unusable entries fail at different points: abcd has no second "=", so the
  // entry is skipped, while ../x is taken as a UUID and then yields no path, which keeps the
  // result from leaving the by-uuid directory.
  const Case cases[] = {
      {"CRYPTTAB_SOURCE, a path", "root", "/dev/sda2", kCrypttab, "", "/dev/sda2"},
      {"CRYPTTAB_SOURCE, a UUID form", "root", "UUID=" + uuid, "", "", by_uuid},
      {"CRYPTTAB_SOURCE wins over the crypttab", "data0", "/dev/sdz", kCrypttab, "", "/dev/sdz"},
      {"empty CRYPTTAB_SOURCE", "data0", "", kCrypttab, "", "/dev/vdb1"},
      {"crypttab UUID", "root", std::nullopt, kCrypttab, "", "/dev/disk/by-uuid/1111-aaaa"},
      {"crypttab path", "data0", std::nullopt, kCrypttab, "", "/dev/vdb1"},
      {"crypttab source of no known form", "odd", std::nullopt, kCrypttab, "", std::nullopt},
      {"crypttab wins over the command line", "root", std::nullopt, kCrypttab, cmdline,
       "/dev/disk/by-uuid/1111-aaaa"},
      {"rd.luks.name", "root", std::nullopt, "", cmdline, by_uuid},
      {"luks.name with a luks- prefix", "root", std::nullopt, "",
       "luks.name=luks-" + uuid + "=root", by_uuid},
      {"rd.luks.uuid names luks-UUID", "luks-" + uuid, std::nullopt, "", "rd.luks.uuid=" + uuid,
       by_uuid},
      {"rd.luks.name of another volume", "data0", std::nullopt, "", cmdline, std::nullopt},
      {"rd.luks.name with no name", "root", std::nullopt, "", "rd.luks.name=abcd", std::nullopt},
      {"a uuid holding a slash", "root", std::nullopt, "", "rd.luks.name=../x=root", std::nullopt},
      {"named nowhere", "swap", std::nullopt, kCrypttab, cmdline, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Comparing optionals covers both outcomes: a want of nullopt demands that no path is found at
    // all.
    EXPECT_EQ(DevicePathOf(c.volume, c.source, c.crypttab, c.cmdline), c.want);
  }
}

TEST(FindDevicePath, ReadsTheFilesTheEnvironmentNames) {
  const test::TempDir dir;
  const std::string crypttab = dir.Write("crypttab", kCrypttab);
  // The text ends in a newline, as the kernel's own does; it must count as a separator, or the
  // volume would read as "gen" plus a newline and never match.
  const std::string cmdline = dir.Write("cmdline", "rd.luks.name=abcd=gen\n");
  const test::MapEnv env({{"DISKWARDEN_CRYPTTAB", crypttab}, {"DISKWARDEN_CMDLINE", cmdline}});
  // data0 is found in the crypttab file and gen only on the command line, so the two lookups
  // together prove that both variables are honoured.
  EXPECT_EQ(FindDevicePath("data0", env), "/dev/vdb1");
  EXPECT_EQ(FindDevicePath("gen", env), "/dev/disk/by-uuid/abcd");
  // Both variables are set, but to files that do not exist. The result must be nullopt, with no
  // fallback to the machine's real crypttab.
  const test::MapEnv absent(
      {{"DISKWARDEN_CRYPTTAB", dir.File("none")}, {"DISKWARDEN_CMDLINE", dir.File("none")}});
  EXPECT_EQ(FindDevicePath("data0", absent), std::nullopt);
}

TEST(AwaitDevice, WaitsWithinTheDeadlineOnly) {
  const test::TempDir dir;
  auto time = std::make_shared<test::FakeTime>();
  const std::string path = dir.File("dev");
  int sleeps = 0;
  // The sleep hook passes each sleep on to the fake clock and creates the file during the third,
  // so the appearance of the device is tied to a count and not to real time.
  const Platform platform = test::PlatformBuilder()
                                .Time(time)
                                .Sleep([&](std::chrono::nanoseconds d, const auto& sleep) {
                                  sleep(d);
                                  if (++sleeps == 3) (void)dir.Write("dev", "");
                                })
                                .Build();
  EXPECT_TRUE(AwaitDevice(path, time->now + std::chrono::seconds(5), platform));
  // Three sleeps of 200 ms make 600 ms, well inside the 5 s limit; the look after the third finds
  // the file and ends the wait.
  EXPECT_EQ(sleeps, 3);
  EXPECT_FALSE(AwaitDevice(dir.File("never"), time->now + std::chrono::seconds(2), platform));
  // The counter carries on from 3, so 4 or more shows that the wait for the missing path slept at
  // least once before giving up.
  EXPECT_GE(sleeps, 4);
}

}  // namespace
}  // namespace diskwarden::fetchkey
