// The key directory's trust checks and the key file written through the open directory.
#include "boot/fetch_key/key_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace diskwarden::fetchkey {
namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

size_t Entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(KeyDirTest, MadeWhenMissing) {
  test::TempDir tmp;
  const std::string path = tmp.File("run/keys");
  auto dir = KeyDir::Open(path);
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  EXPECT_EQ(ModeOf(tmp.File("run")), 0700u);
  EXPECT_EQ(ModeOf(path), 0700u);
  ASSERT_TRUE(dir->Put("vol1.key", "secret-bytes").ok());
  EXPECT_EQ(ModeOf(path + "/vol1.key"), 0400u);
  EXPECT_EQ(test::ReadWholeFile(path + "/vol1.key"), "secret-bytes");
  // A second key replaces the first; no temporary file stays.
  ASSERT_TRUE(dir->Put("vol1.key", "other").ok());
  EXPECT_EQ(test::ReadWholeFile(path + "/vol1.key"), "other");
  EXPECT_EQ(Entries(path), 1u);
}

// The longest volume name fetch-key takes: its key file fits in a directory entry, and so must
// the temporary file it is written under.
TEST(KeyDirTest, LongestName) {
  test::TempDir tmp;
  auto dir = KeyDir::Open(tmp.File("keys"));
  ASSERT_TRUE(dir.ok());
  const std::string name = std::string(250, 'v') + ".key";
  const Status put = dir->Put(name, "secret-bytes");
  ASSERT_TRUE(put.ok()) << put.error().message();
  EXPECT_EQ(test::ReadWholeFile(tmp.File("keys/" + name)), "secret-bytes");
  EXPECT_EQ(Entries(tmp.File("keys")), 1u);
}

TEST(KeyDirTest, Refused) {
  test::TempDir tmp;
  const std::string real = tmp.File("real");
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), tmp.File("link").c_str()), 0);
  tmp.Write("file", "");
  const std::string open = tmp.File("open");
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0750), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {tmp.File("link"),
       "cannot trust the key directory " + tmp.File("link") + ": it is a symbolic link"},
      {tmp.File("file"),
       "cannot trust the key directory " + tmp.File("file") + ": it is not a directory"},
      {open, "cannot trust the key directory " + open + ": its mode is 0750, not 0700"},
      {tmp.File("file/keys"), "cannot open the key directory " + tmp.File("file/keys") +
                                  ": lstat " + tmp.File("file/keys") + ": not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto dir = KeyDir::Open(c.path);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().message(), c.error);
  }
  EXPECT_EQ(Entries(real), 0u);
}

// The attack on the shell helper: a key directory that another user owns lets that user swap
// the temporary file for a link and receive the key. Such a directory is refused before
// anything is fetched or written.
TEST(KeyDirTest, DirectoryOwnedByAnotherUser) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  test::TempDir tmp;
  const std::string keys = tmp.File("keys");
  ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
  ASSERT_EQ(chown(keys.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  auto dir = KeyDir::Open(keys);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message(), "cannot trust the key directory " + keys +
                                       ": it belongs to uid " + std::to_string(nobody->pw_uid) +
                                       ", not to uid 0");
  EXPECT_EQ(Entries(keys), 0u);
}

// A link planted under the temporary name is never followed: the key goes into a new file.
TEST(KeyDirTest, PlantedLinkNotFollowed) {
  test::TempDir tmp;
  const std::string keys = tmp.File("keys");
  auto dir = KeyDir::Open(keys);
  ASSERT_TRUE(dir.ok());
  const std::string loot = tmp.Write("loot", "");
  const std::string planted = keys + "/.dw" + std::to_string(getpid()) + ".0.tmp";
  ASSERT_EQ(symlink(loot.c_str(), planted.c_str()), 0);
  ASSERT_TRUE(dir->Put("vol1.key", "secret-bytes").ok());
  EXPECT_EQ(test::ReadWholeFile(loot), "");
  EXPECT_EQ(test::ReadWholeFile(keys + "/vol1.key"), "secret-bytes");
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
}

}  // namespace
}  // namespace diskwarden::fetchkey
