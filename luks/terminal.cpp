#include "luks/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace diskwarden::luks {
namespace {

// Echo off for its lifetime; the terminal's settings come back on every way out.
class NoEcho {
 public:
  NoEcho() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (active_) (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

void WriteErr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> AskPassphrase(std::string_view prompt) {
  std::string line;
  line.reserve(512);  // few reallocations, each leaving a wiped copy behind
  bool ended = false;
  {
    NoEcho quiet;
    WriteErr(prompt);
    // One byte at a time: nothing past the line is taken from standard input.
    for (;;) {
      char c = 0;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (c == '\n') {
        ended = true;
        break;
      }
      line += c;
    }
  }
  WriteErr("\n");
  if (!ended && line.empty()) return Error("cannot read a passphrase from the terminal");
  return line;
}

}  // namespace diskwarden::luks
