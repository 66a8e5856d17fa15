/*
 * Exercises RecoveryDir on a real file system: keeping, reading and removing an old key, a link
 * put in its place, the volume lock and the directories Prepare refuses. Each test makes its own
 * TmpfsDir first and is skipped through NEED_TMPFS when that has no path, because Prepare by
 * default accepts tmpfs only. The outcome is then checked from outside, with stat or a further
 * call, and not by the returned status alone.
 */
#include "luks/recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "luks/testing/tmpfs_dir.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::luks {
namespace {

using test::TmpfsDir;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and so
// must expand in the test body itself.
#define NEED_TMPFS(dir) \
  if ((dir).path().empty()) GTEST_SKIP() << "no tmpfs in /run or /dev/shm"

TEST(RecoveryDirTest, KeepsReadsAndRemovesTheOldKey) {
  TmpfsDir tmpfs;
  NEED_TMPFS(tmpfs);
  // Neither a nor run exists yet, so Prepare has to make a parent as well.
  const std::string path = tmpfs.path() + "/a/run";
  auto dir = RecoveryDir::Prepare(path);
  ASSERT_TRUE(dir) << dir.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A missing file is a success holding nullopt, distinct from a failed read; hence the two
  // checks.
  auto none = dir->ReadOldKey("uuid", "data0");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  ASSERT_TRUE(dir->KeepOldKey("uuid", "data0", "old key text"));
  const std::string file = dir->OldKeyPath("uuid", "data0");
  EXPECT_EQ(file, path + "/uuid.data0.old");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  auto kept = dir->ReadOldKey("uuid", "data0");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, std::optional<std::string>("old key text"));
  // A second keep replaces the file (the old one is read-only).
  ASSERT_TRUE(dir->KeepOldKey("uuid", "data0", "another"));
  EXPECT_EQ(*dir->ReadOldKey("uuid", "data0"), std::optional<std::string>("another"));
  dir->RemoveOldKey("uuid", "data0");
  EXPECT_EQ(*dir->ReadOldKey("uuid", "data0"), std::nullopt);
}

TEST(RecoveryDirTest, ALinkIsNotFollowed) {
  TmpfsDir tmpfs;
  NEED_TMPFS(tmpfs);
  auto dir = RecoveryDir::Prepare(tmpfs.path() + "/run");
  ASSERT_TRUE(dir);
  diskwarden::test::TempDir elsewhere;
  const std::string target = elsewhere.Write("target", "");
  ASSERT_EQ(::symlink(target.c_str(), dir->OldKeyPath("u", "k").c_str()), 0);
  // An error, not nullopt: a link in the file's place must not pass for a missing key.
  EXPECT_FALSE(dir->ReadOldKey("u", "k"));
  ASSERT_TRUE(dir->KeepOldKey("u", "k", "secret"));  // replaces the link itself
  EXPECT_EQ(diskwarden::test::ReadWholeFile(target), "");
}

TEST(RecoveryDirTest, OneLockPerVolume) {
  TmpfsDir tmpfs;
  NEED_TMPFS(tmpfs);
  auto dir = RecoveryDir::Prepare(tmpfs.path() + "/run");
  ASSERT_TRUE(dir);
  auto first = dir->TryLock("uuid-a");
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  // flock belongs to the open file: a second open, as a second process makes, is refused.
  auto second = dir->TryLock("uuid-a");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  auto other = dir->TryLock("uuid-b");
  ASSERT_TRUE(other);
  EXPECT_TRUE(*other);
  // Resets the optional inside the Result, which destroys the UniqueFd and closes the descriptor;
  // the lock goes with it, so the next TryLock succeeds.
  first->reset();
  auto again = dir->TryLock("uuid-a");
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
}

TEST(RecoveryDirTest, Refusals) {
  TmpfsDir tmpfs;
  NEED_TMPFS(tmpfs);
  diskwarden::test::TempDir disk;
  const std::string open_dir = tmpfs.path() + "/open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0755), 0);
  // The umask cuts mkdir's mode: under 077 the directory would come out 0700 and be accepted, so
  // the mode is set again.
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  const std::string link = tmpfs.path() + "/link";
  ASSERT_EQ(::symlink(open_dir.c_str(), link.c_str()), 0);
  const std::string file = tmpfs.path() + "/file";
  ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
  const std::string foreign = tmpfs.path() + "/foreign";
  ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
  // Giving a directory away needs root, which the expected messages also name as the owner. The
  // mode stays 0700, so the owner alone is wrong.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const std::string user = "root";
  const struct {
    const char* label;
    std::string path;
    std::string error;
  } cases[] = {
      {"mode 0755", open_dir, open_dir + " must be mode 0700 and owned by " + user},
      {"another owner", foreign, foreign + " must be mode 0700 and owned by " + user},
      {"a symbolic link", link, link + " is not a directory"},
      {"a file", file, "cannot make " + file},
      {"under a file", file + "/run", "cannot make " + file + "/run"},
      {"not tmpfs", disk.File("run"),
       disk.File("run") +
           " is not on tmpfs: the old key must not reach a disk (set DISKWARDEN_LUKS_RUN_DIR)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto dir = RecoveryDir::Prepare(c.path);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message(), c.error);
  }
}

}  // namespace
}  // namespace diskwarden::luks
