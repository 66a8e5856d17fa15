/*
 * Exercises the lookup and the decryption, mostly with small shell scripts in place of the
 * decrypting program. DecryptToMemory appends its own arguments after the ones it is given, so "sh
 * -c SCRIPT sh" receives them as positional parameters. The last test runs the real tool when it
 * is installed.
 */
#include "internal/utils/sealed_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "internal/utils/file.h"
#include "tests/support/temp_dir.h"

namespace diskwarden {
namespace {

// The third case lists the /run file first, yet /etc wins: the order of `stores` decides, not that
// of the files present. The fourth has a file in the right place under another name.
TEST(SealedConfigTest, FoundInTheServiceManagersOrder) {
  const std::vector<std::string> stores = {"/etc/s", "/run/s", "/usr/lib/s"};
  const struct {
    std::vector<std::string> present;
    std::optional<std::string> want;
  } cases[] = {
      {{}, std::nullopt},
      {{"/usr/lib/s/diskwarden.toml"}, "/usr/lib/s/diskwarden.toml"},
      {{"/run/s/diskwarden.toml", "/etc/s/diskwarden.toml"}, "/etc/s/diskwarden.toml"},
      {{"/etc/s/other.toml"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.present));
    auto exists = [&](const std::string& p) {
      return std::find(c.present.begin(), c.present.end(), p) != c.present.end();
    };
    EXPECT_EQ(FindSealedConfig(stores, exists), c.want);
  }
}

// What counts as a configuration that is there: a regular file, also behind a link.
TEST(SealedConfigTest, OnlyARegularFileIsThere) {
  test::TempDir dir;
  // The content can stay empty because only the kind of file is examined.
  const std::string file = dir.Write("diskwarden.toml", "");
  ASSERT_EQ(::symlink(file.c_str(), dir.File("to-file").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path().c_str(), dir.File("to-dir").c_str()), 0);
  // Making a link does not require its target, so this succeeds and the later stat is what fails.
  ASSERT_EQ(::symlink(dir.File("missing").c_str(), dir.File("dangling").c_str()), 0);
  const struct {
    std::string path;
    bool want;
  } cases[] = {
      {file, true},
      {dir.File("to-file"), true},
      {dir.path(), false},
      {dir.File("to-dir"), false},
      {dir.File("missing"), false},
      {dir.File("dangling"), false},
      {"/dev/null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsRegularFile(c.path), c.want);
  }
}

// Takes over `fd` and closes it. A read failure is returned as text, so that the caller's single
// comparison shows the reason.
std::string ReadBack(int fd) {
  Result<std::string> text = ReadWholeFile("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  return text ? *text : "unreadable: " + text.error().message();
}

// A stand-in for systemd-creds: a shell script that sees the arguments the real one would.
TEST(SealedConfigTest, WhatTheDecryptingProgramGives) {
  // The "sh" after the script becomes $0, so "$*" holds just the appended arguments. A mismatch
  // ends with status 9, which then appears in the error in place of the expected text.
  const std::string expect_args =
      R"([ "$*" = "decrypt --name=diskwarden.toml /c.cred -" ] || exit 9; )";
  const struct {
    const char* name;
    std::string script;
    std::string want;  // the text, or the error
  } cases[] = {
      {"decrypted", expect_args + R"(printf 'vault_addr = "https://b:8200"\n')",
       "vault_addr = \"https://b:8200\"\n"},
      {"refused", expect_args + "echo partial; exit 3",
       "cannot decrypt /c.cred: sh ended with status 3"},
      {"killed", "kill -9 $$", "cannot decrypt /c.cred: sh ended with signal 9"},
      {"endless", "head -c 2000000 /dev/zero",
       "cannot decrypt /c.cred: its output could not be kept in memory"},
  };
  // In the "refused" case the output already copied must not be returned. The "endless" case
  // prints 2000000 bytes, above the limit of 1048576; as the pipe is drained to the end, the child
  // still exits with 0 and the copy failure is what gets reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<int> fd = DecryptToMemory({"sh", "-c", c.script, "sh"}, "/c.cred");
    EXPECT_EQ(fd ? ReadBack(*fd) : fd.error().message(), c.want);
  }
  // Here the program cannot even be started, so the message carries the system's reason instead of
  // an exit status.
  Result<int> missing = DecryptToMemory({"/nonexistent/systemd-creds"}, "/c.cred");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "cannot decrypt /c.cred: start /nonexistent/systemd-creds: no such file or directory");
}

// The programs read what was decrypted through a path, so the memory file must stay open.
TEST(SealedConfigTest, TheDecryptedConfigurationIsReadThroughItsPath) {
  const std::string text = "vault_addr = \"https://b:8200\"\n";
  // `text` comes right after $0 and is therefore $1; the arguments appended later start at $2 and
  // the script ignores them. The format '%s' prints the text without interpreting it.
  Result<std::string> path =
      DecryptSealedConfig("/c.cred", {"sh", "-c", "printf '%s' \"$1\"", "sh", text});
  ASSERT_TRUE(path) << path.error().message();
  // rfind from position 0 can match only at the start, so this tests for the prefix.
  ASSERT_EQ(path->rfind("/proc/self/fd/", 0), 0u) << *path;
  Result<std::string> read = ReadWholeFile(*path);
  EXPECT_EQ(read ? *read : read.error().message(), text);
  ::close(std::stoi(path->substr(std::string("/proc/self/fd/").size())));

  // A failure passes through with the wording of DecryptToMemory, with nothing added.
  Result<std::string> refused = DecryptSealedConfig("/c.cred", {"sh", "-c", "exit 3", "sh"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cannot decrypt /c.cred: sh ended with status 3");
}

// The real systemd-creds, with a host key of the test's own (never the machine's).
TEST(SealedConfigTest, RoundTripThroughSystemdCreds) {
  if (std::system("command -v systemd-creds >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-creds is not installed";
  }
  test::TempDir dir;
  // Set through "env" for both sealing and opening, so the two steps use the same key file inside
  // the temporary directory.
  const std::string secret = "SYSTEMD_CREDENTIAL_SECRET=" + dir.path() + "/host.secret";
  const std::string text = "app_role_id = \"r\"\n";
  const std::string plain = dir.Write("plain.toml", text);
  const std::string sealed = dir.File("diskwarden.toml");
  const std::string encrypt = "env " + secret +
                              " systemd-creds encrypt --with-key=host --name=diskwarden.toml " +
                              plain + " " + sealed + " 2>/dev/null";
  // Without a sealed file the checks below would say nothing about decryption, so the test stops
  // here.
  ASSERT_EQ(std::system(encrypt.c_str()), 0);
  // "env" is the program started; it sets the variable and then runs systemd-creds with the
  // appended arguments.
  Result<int> fd = DecryptToMemory({"env", secret, "systemd-creds"}, sealed);
  ASSERT_TRUE(fd) << fd.error().message();
  EXPECT_EQ(ReadBack(*fd), text);
  // another machine's host key cannot open it
  Result<int> other = DecryptToMemory(
      {"env", "SYSTEMD_CREDENTIAL_SECRET=" + dir.path() + "/other.secret", "systemd-creds"},
      sealed);
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace diskwarden
