// systemd's password requests: which ask.* files are answered (a table of every check, with
// its whole reason), the escaped values, and the datagram a real AF_UNIX socket receives.
#include "boot/fetch_key/ask_request.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "internal/utils/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::fetchkey {
namespace {

// A datagram socket bound at `path`, as systemd-cryptsetup makes one.
UniqueFd BoundSocket(const std::string& path) {
  // Non-blocking, so that a recv with nothing queued fails at once; the check for a second
  // datagram in the SendAnswer test would otherwise hang.
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most one byte less than the array is copied into a zeroed struct, so the path stays
  // NUL-terminated; a longer path would be cut and the bind would land on another name.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST(ParseAskFile, ReadsTheAskSectionUnescaped) {
  // After C++ has read the literal, the Id= line holds a\x20b\\c\012. The hex escape becomes a
  // space, the double backslash a single one, and octal 012 a newline that belongs to the value,
  // unlike the real newline that ends the line.
  std::optional<AskRequest> r = ParseAskFile(
      "[Ask]\nPID=12\nSocket=/run/systemd/ask-password/sck.1\nAcceptCached=1\nEcho=0\n"
      "NotAfter=0\nMessage=Please enter passphrase for disk data\\x2d1:\n"
      "Id=cryptsetup:/dev/disk/by-label/a\\x20b\\\\c\\012\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->socket, "/run/systemd/ask-password/sck.1");
  EXPECT_EQ(r->id, "cryptsetup:/dev/disk/by-label/a b\\c\n");
  // A zero in the file has to arrive as a present 0, not as nullopt; the two are distinct in the
  // struct.
  EXPECT_EQ(r->not_after, std::optional<std::uint64_t>(0));

  // Apart from the two socket rows, each text carries a Socket= line in [Ask], so its refusal
  // comes from the bad value. One bad value refuses the whole file rather than dropping that
  // field.
  const struct {
    const char* label;
    const char* text;
  } refused[] = {
      {"no socket", "[Ask]\nId=cryptsetup:/dev/sda\n"},
      {"socket in another section", "[Other]\nSocket=/s\n[Ask]\nId=cryptsetup:/dev/sda\n"},
      {"escape that ends the text", "[Ask]\nSocket=/s\nId=cryptsetup:/dev/sda\\\n"},
      {"unknown escape", "[Ask]\nSocket=/s\nId=cryptsetup:/dev/\\q\n"},
      {"escaped NUL", "[Ask]\nSocket=/s\\x00\nId=cryptsetup:/dev/sda\n"},
      {"short hex escape", "[Ask]\nSocket=/s\\x4\n"},
      {"NotAfter not a number", "[Ask]\nSocket=/s\nNotAfter=-1\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(ParseAskFile(c.text));
  }
}

// Runs each case through ReadRequest for the exact reason and through FindRequest for the same
// verdict, so the directory scan cannot drift from the single-file check.
TEST(ReadRequest, AnswersOnlyRootsLiveRequestForOurDevice) {
  const test::TempDir dir;
  const std::string device = dir.Write("sda1", "");
  const std::string link = dir.File("by-uuid");
  // The link resolves to the device file, which gives the device a second name; the case that uses
  // it passes only if names are compared after resolving.
  ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
  const UniqueFd sock = BoundSocket(dir.File("sck"));
  const std::string plain = dir.Write("plain", "");
  // There is no newline at the end, so cases can append a NotAfter= line; used as it stands, it
  // also has the parser read a last line that is not terminated.
  const std::string good = "[Ask]\nSocket=" + dir.File("sck") + "\nId=cryptsetup:" + device;
  // The owner is the uid running the test instead of root, so files the test writes pass the owner
  // check. With now at 5000 microseconds, NotAfter=5000 is still in time and 4999 has passed: the
  // limit itself counts as in time.
  const RequestCheck check{device, getuid(), std::chrono::microseconds(5000)};

  enum class Kind { kFile, kDirectory, kSymlink, kOtherOwner };
  // In the escaped-name case the file holds sd\x611: a hex escape takes exactly two digits, so 61
  // gives "a", the last 1 stays literal, and the name is sda1.
  const struct {
    const char* label;
    std::string text;
    Kind kind;
    std::string reason;  // empty: answered
  } cases[] = {
      {"ours, no time limit", good + "\nNotAfter=0\n", Kind::kFile, ""},
      {"ours, in time", good + "\nNotAfter=5000\n", Kind::kFile, ""},
      {"the device by another name", "[Ask]\nSocket=" + dir.File("sck") + "\nId=cryptsetup:" + link,
       Kind::kFile, ""},
      {"the device's name escaped",
       "[Ask]\nSocket=" + dir.File("sck") + "\nId=cryptsetup:" + dir.path() + "/sd\\x611\n",
       Kind::kFile, ""},
      {"its time passed", good + "\nNotAfter=4999\n", Kind::kFile, "its time has passed"},
      {"another device", "[Ask]\nSocket=" + dir.File("sck") + "\nId=cryptsetup:" + plain,
       Kind::kFile, "it is not for " + device},
      {"not cryptsetup's", "[Ask]\nSocket=" + dir.File("sck") + "\nId=mount:" + device, Kind::kFile,
       "it is not for " + device},
      {"socket not a socket", "[Ask]\nSocket=" + plain + "\nId=cryptsetup:" + device, Kind::kFile,
       "its socket is not a socket"},
      {"not a request", "Socket=" + dir.File("sck"), Kind::kFile, "it is not a password request"},
      {"not root's", good, Kind::kOtherOwner,
       "it belongs to uid " + std::to_string(getuid() + 1) + ", not to uid " +
           std::to_string(getuid())},
      {"a directory", "", Kind::kDirectory, "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh directory for each case, so FindRequest can only meet this case's file and not one
    // left by an earlier case.
    const test::TempDir asks;
    std::string path = asks.File("ask.x");
    switch (c.kind) {
      case Kind::kDirectory:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
      case Kind::kOtherOwner:
        asks.Write("ask.x", c.text);
        // Giving a file to another uid takes privilege, so this case cannot be set up by an
        // ordinary user.
        if (getuid() != 0) GTEST_SKIP() << "needs root to give the file away";
        ASSERT_EQ(chown(path.c_str(), getuid() + 1, 0), 0);
        break;
      default:
        asks.Write("ask.x", c.text);
    }
    Result<AskRequest> r = ReadRequest(path, check);
    // An empty reason stands for success, so one comparison checks both that the request is
    // answered and, when it is not, the full text of the refusal.
    EXPECT_EQ(r ? "" : r.error().message(), c.reason);
    EXPECT_EQ(FindRequest(asks.path(), check).has_value(), c.reason.empty());
  }

  // a request behind a symbolic link is not followed
  const test::TempDir asks;
  // The target's text is one that would be answered if read directly, so the refusal below can
  // only come from the link.
  const std::string real = asks.Write("real", good + "\n");
  ASSERT_EQ(symlink(real.c_str(), asks.File("ask.link").c_str()), 0);
  Result<AskRequest> r = ReadRequest(asks.File("ask.link"), check);
  EXPECT_EQ(r ? "" : r.error().message(),
            "open " + asks.File("ask.link") + ": too many levels of symbolic links");
}

TEST(SendAnswer, SendsPlusAndTheKeyAsOneDatagram) {
  const test::TempDir dir;
  const UniqueFd sock = BoundSocket(dir.File("sck"));
  const std::string key = "a key\nwith a newline";
  // No reader thread is needed: the datagram waits in the bound socket's queue until the recv
  // below.
  ASSERT_TRUE(SendAnswer(dir.File("sck"), key));
  char buf[256];
  const ssize_t n = recv(sock.get(), buf, sizeof buf, 0);
  // compared, never printed
  EXPECT_TRUE(n > 0 && std::string(buf, static_cast<size_t>(n)) == "+" + key)
      << "the datagram is not the answer";
  // The queue must be empty now. A sender that split the plus sign and the key into two sends
  // would leave a second datagram here.
  EXPECT_LT(recv(sock.get(), buf, sizeof buf, 0), 0) << "more than one datagram";

  // Nothing was ever bound at this path, so the send itself fails and the error names the path.
  Status gone = SendAnswer(dir.File("none"), key);
  EXPECT_EQ(
      gone ? "" : gone.error().message(),
      "cannot answer the request: send to " + dir.File("none") + ": no such file or directory");
}

}  // namespace
}  // namespace diskwarden::fetchkey
