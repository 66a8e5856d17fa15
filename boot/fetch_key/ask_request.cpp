/*
 * Finds the systemd password request that belongs to one device, and sends a key to the socket it
 * names. FindRequest goes through the "ask." files of a directory, ReadRequest opens and checks
 * each one, and ParseAskFile turns its text into fields. The first request to pass every check is
 * returned, and its socket path is what SendAnswer needs later. Nothing is kept between calls, so
 * a request may have gone by the time it is answered.
 */
#include "boot/fetch_key/ask_request.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "boot/fetch_key/paths.h"
#include "internal/utils/ascii.h"
#include "internal/utils/system_error.h"
#include "internal/utils/unique_fd.h"
#include "internal/utils/wipe.h"

namespace diskwarden::fetchkey {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// systemd's C escapes: \a \b \f \n \r \t \v \\ \" \' \s, \xHH and \OOO; nullopt for any other,
// and for an escape that gives a NUL byte.
std::optional<std::string> CUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // A backslash at the very end has nothing to escape and makes the text invalid.
    if (++i == s.size()) return std::nullopt;
    const char c = s[i];
    // The two strings are paired by position and must stay in step: 's' at index 10 gives the
    // space at index 10.
    static constexpr std::string_view kFrom = "abfnrtv\\\"'s";
    static constexpr std::string_view kTo = "\a\b\f\n\r\t\v\\\"' ";
    if (const size_t at = kFrom.find(c); at != std::string_view::npos) {
      out += kTo[at];
      continue;
    }
    int value = 0;
    if (c == 'x') {
      // Both digits must exist after the x. `\x2d` gives 2 * 16 + 13 = 45, a '-'. Stepping i by 2
      // leaves it on the last digit, and the loop's own step moves past it.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexDigit(s[i + 1]);
      const int lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      value = hi * 16 + lo;
      i += 2;
    } else if (c >= '0' && c <= '3') {
      if (i + 2 >= s.size()) return std::nullopt;
      for (size_t k = 0; k < 3; ++k) {
        const char d = s[i + k];
        if (d < '0' || d > '7') return std::nullopt;
        value = value * 8 + (d - '0');
      }
      i += 2;
    } else {
      return std::nullopt;
    }
    // ReadRequest passes the socket path on with c_str(), which would end at a NUL and name
    // another path.
    if (value == 0) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

std::optional<std::uint64_t> ParseMicroseconds(std::string_view v) {
  // Nineteen digits are at most 10^19 - 1, which fits in 64 bits, so the sum below cannot
  // overflow.
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

bool SameDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const std::optional<std::string> ra = ResolvedPath(a);
  // Different spellings match when both resolve to the same path. If either cannot be resolved,
  // they count as different.
  return ra && ra == ResolvedPath(b);
}

// The whole text of the open file, at most 64 KiB (a request is a few lines).
std::optional<std::string> ReadSmall(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    // A file of exactly 65536 bytes still passes, and one byte more is refused instead of being
    // cut short.
    if (text.size() > 65536) return std::nullopt;
  }
}

}  // namespace

std::optional<AskRequest> ParseAskFile(std::string_view text) {
  AskRequest r;
  bool in_ask = false;
  bool has_socket = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = TrimAsciiSpace(text.substr(0, end));
    // The last line may lack a newline, in which case the rest of the text is dropped and the loop
    // ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // Any other section header switches reading off again, so its names are not mistaken for
      // those of [Ask].
      in_ask = line == "[Ask]";
      continue;
    }
    if (!in_ask) continue;
    // Only the first '=' splits the line, so a value may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = TrimAsciiSpace(line.substr(0, eq));
    // Trimming comes before unescaping, so a space written as `\s` at the edge of a value
    // survives. A bad escape rejects the whole file, even under a name that is not used here.
    const std::optional<std::string> value = CUnescape(TrimAsciiSpace(line.substr(eq + 1)));
    if (!value) return std::nullopt;
    if (name == "Socket") {
      r.socket = *value;
      has_socket = true;
    } else if (name == "Id") {
      r.id = *value;
    } else if (name == "NotAfter") {
      r.not_after = ParseMicroseconds(*value);
      // An unreadable deadline rejects the request, since dropping it would make the request look
      // as if it never expired.
      if (!r.not_after) return std::nullopt;
    }
  }
  if (!has_socket || r.socket.empty()) return std::nullopt;
  return r;
}

Result<AskRequest> ReadRequest(const std::string& path, const RequestCheck& check) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the open
  // from hanging on a FIFO without a writer.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return SystemError("open", path, errno);
  struct stat st {};
  // Asks the open descriptor and not the path, so the type and owner are those of the very file
  // read below.
  if (fstat(fd.get(), &st) != 0) return SystemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("it is not a regular file");
  // This file decides which socket receives the key, so one from any other uid is refused.
  if (st.st_uid != check.owner) {
    return Error("it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
                 std::to_string(check.owner));
  }
  const std::optional<std::string> text = ReadSmall(fd.get());
  if (!text) return Error("cannot read it");
  std::optional<AskRequest> r = ParseAskFile(*text);
  if (!r) return Error("it is not a password request");
  const std::string prefix = "cryptsetup:";
  // The prefix must stand at the start: "cryptsetup:/dev/sda2" leaves "/dev/sda2" to compare. A
  // request without an Id fails here, as its id is empty.
  if (r->id.rfind(prefix, 0) != 0 || !SameDevice(r->id.substr(prefix.size()), check.device)) {
    return Error("it is not for " + check.device);
  }
  // A missing deadline and 0 both mean no limit. With 5000000, a clock at 5000000 still passes and
  // 5000001 does not.
  if (r->not_after && *r->not_after != 0 &&
      static_cast<std::uint64_t>(check.now.count()) > *r->not_after) {
    return Error("its time has passed");
  }
  struct stat sock {};
  // lstat does not follow links, so a link to a socket is refused as well.
  if (lstat(r->socket.c_str(), &sock) != 0 || !S_ISSOCK(sock.st_mode)) {
    return Error("its socket is not a socket");
  }
  return std::move(*r);
}

std::optional<AskRequest> FindRequest(const std::string& dir, const RequestCheck& check) {
  for (const std::string& name : DirectoryNames(dir)) {
    if (name.rfind("ask.", 0) != 0) continue;
    // The reason for a refusal is dropped and the search goes on, so one bad file cannot hide a
    // good one.
    if (Result<AskRequest> r = ReadRequest(dir + "/" + name, check)) return std::move(*r);
  }
  return std::nullopt;
}

std::chrono::microseconds MonotonicNow() {
  // systemd gives NotAfter in microseconds of this clock, so wall-clock time could not be compared
  // with it. Smaller parts are cut off: 2 s and 1500 ns give 2000001.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::nanoseconds(ts.tv_nsec));
}

Status SendAnswer(const std::string& socket_path, std::string_view key) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address starts zeroed, and refusing a path that fills the array keeps at least one zero
  // byte after it.
  if (socket_path.size() >= sizeof addr.sun_path) {
    return Error("cannot answer the request: its socket path is too long");
  }
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  const UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    return Error::Wrap("cannot answer the request: ", SystemError("socket", "", errno));
  }
  // systemd expects '+' before the passphrase, in the same datagram. The key follows as it is,
  // with no newline or terminator added. This copy is wiped below, while the caller's own key
  // stays for the caller to wipe.
  std::vector<char> datagram(key.size() + 1);
  datagram[0] = '+';
  std::memcpy(datagram.data() + 1, key.data(), key.size());
  const ssize_t sent = sendto(fd.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // Saved at once, because a later call may change errno before the error is built.
  const int saved = errno;
  Wipe(datagram.data(), datagram.size());
  if (sent != static_cast<ssize_t>(datagram.size())) {
    return Error::Wrap("cannot answer the request: ", SystemError("send to", socket_path, saved));
  }
  // Success means that the datagram was handed over, not that the key opened the volume.
  return {};
}

}  // namespace diskwarden::fetchkey
