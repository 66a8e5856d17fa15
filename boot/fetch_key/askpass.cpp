/*
 * Finds the askpass process that is waiting for one volume's passphrase and feeds it the key
 * through its FIFO. The search walks the process directory and narrows by executable, then by open
 * FIFO, then by the volume name in the environment. Paths are compared after resolving links on
 * both sides. The search and the write share no state: a found pid does not promise that the FIFO
 * still has a reader, so the write reports its own failure.
 */
#include "boot/fetch_key/askpass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "boot/fetch_key/paths.h"
#include "internal/utils/file.h"
#include "internal/utils/system_error.h"
#include "internal/utils/unique_fd.h"

namespace diskwarden::fetchkey {
namespace {

// Names in the process directory that are not numbers give nullopt and are skipped by the caller.
// Nine digits at most, so the largest value, 999999999, fits a 32-bit pid_t without overflow.
std::optional<pid_t> ParsePid(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  pid_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Each entry under fd is a link to the open file, so resolving it gives a path comparable with the
// already resolved FIFO.
bool HoldsFifo(const std::string& proc_pid, const std::string& fifo) {
  const std::string fd_dir = proc_pid + "/fd";
  for (const std::string& fd : DirectoryNames(fd_dir)) {
    if (ResolvedPath(fd_dir + "/" + fd) == fifo) return true;
  }
  return false;
}

// CRYPTTAB_NAME of the process, from its environment block.
std::optional<std::string> CrypttabName(const std::string& proc_pid) {
  Result<std::string> env = ReadWholeFile(proc_pid + "/environ");
  if (!env) return std::nullopt;
  std::string_view rest = *env;
  constexpr std::string_view kName = "CRYPTTAB_NAME=";
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    if (entry.substr(0, kName.size()) == kName) return std::string(entry.substr(kName.size()));
    // Entries are separated by NUL; a last entry without one consumes the rest, which ends the
    // loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return std::nullopt;
}

std::optional<pid_t> ParentOf(const std::string& proc_pid) {
  Result<std::string> status = ReadWholeFile(proc_pid + "/status");
  if (!status) return std::nullopt;
  // The leading newline ties the match to the start of a line. The pattern is 6 characters long,
  // so at + 6 is the first character after the colon.
  const size_t at = status->find("\nPPid:");
  if (at == std::string::npos) return std::nullopt;
  const size_t start = status->find_first_not_of(" \t", at + 6);
  const size_t end = status->find('\n', start);
  if (start == std::string::npos) return std::nullopt;
  return ParsePid(std::string_view(*status).substr(start, end - start));
}

}  // namespace

std::optional<pid_t> FindAskpass(const AskpassPaths& paths, std::string_view volume) {
  const std::optional<std::string> askpass = ResolvedPath(paths.askpass);
  const std::optional<std::string> fifo = ResolvedPath(paths.fifo);
  // Both must resolve before the loop: an unreadable exe link also gives nullopt and would
  // otherwise compare equal to an unresolved askpass.
  if (!askpass || !fifo) return std::nullopt;
  for (const std::string& entry : DirectoryNames(paths.proc)) {
    const std::optional<pid_t> pid = ParsePid(entry);
    if (!pid) continue;
    const std::string dir = paths.proc + "/" + entry;
    if (ResolvedPath(dir + "/exe") != askpass || !HoldsFifo(dir, *fifo)) continue;
    std::optional<std::string> name = CrypttabName(dir);
    // The parent is asked only when the process has no name of its own; a name for another volume
    // is final.
    if (!name) {
      if (const std::optional<pid_t> parent = ParentOf(dir)) {
        name = CrypttabName(paths.proc + "/" + std::to_string(*parent));
      }
    }
    if (name == volume) return pid;
  }
  return std::nullopt;
}

Status WriteFifo(const std::string& fifo, std::string_view key) {
  const UniqueFd fd(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Error::Wrap("cannot answer askpass: ", SystemError("open", fifo, errno));
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that is written to,
  // whatever happens to the path meanwhile.
  if (fstat(fd.get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    return Error("cannot answer askpass: " + fifo + " is not a FIFO");
  }
  size_t done = 0;
  // A write may take only part of the key, so the loop goes on from what was accepted. A signal
  // repeats the write; a full FIFO fails it, since the descriptor does not block.
  while (done < key.size()) {
    const ssize_t n = write(fd.get(), key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error::Wrap("cannot answer askpass: ", SystemError("write", fifo, errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace diskwarden::fetchkey
