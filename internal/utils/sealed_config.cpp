/*
 * Locates a sealed configuration and has a child process decrypt it through a pipe into a memory
 * file. DecryptToMemory opens the file and the pipe, starts the child, drains the pipe to its end
 * and only then waits for the child. UniqueFd closes the descriptors on each early return; on
 * success the memory file's descriptor is released to the caller, and DecryptSealedConfig keeps it
 * open behind a /proc path.
 */
#include "internal/utils/sealed_config.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "internal/utils/system_error.h"
#include "internal/utils/unique_fd.h"
#include "internal/utils/wipe.h"

extern char** environ;

namespace diskwarden {
namespace {

// Far above any configuration; past it the child is not what we think it is.
constexpr std::size_t kMaxConfig = 1024 * 1024;

Error Failed(const std::string& path, const std::string& why) {
  return Error("cannot decrypt " + path + ": " + why);
}

// `argv` must name at least the program. The child reads from /dev/null, writes to `out` and
// inherits standard error and the environment.
Result<pid_t> Spawn(const std::vector<std::string>& argv, int out) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 does not carry close-on-exec, so it survives into the program
  // while the pipe's own descriptors are closed there.
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number, so `rc` is used and not errno.
  if (rc != 0) return SystemError("start", argv[0], rc);
  return pid;
}

// Everything the child prints, into `mem`; false past kMaxConfig or on a read or write error.
bool Copy(int from, int mem) {
  char buf[4096];
  std::size_t total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of input keeps the verdict reached so far; a read error makes it false.
      ok = ok && n == 0;
      break;
    }
    total += static_cast<std::size_t>(n);
    // keep draining so the child never blocks on a full pipe
    if (!ok || total > kMaxConfig) {
      ok = false;
      continue;
    }
    // A short write counts as a failure, since the file would lack part of the text.
    ok = ::write(mem, buf, static_cast<std::size_t>(n)) == n;
  }
  // The buffer still holds decrypted text.
  Wipe(buf, sizeof(buf));
  return ok;
}

}  // namespace

std::optional<std::string> FindSealedConfig(const std::vector<std::string>& stores,
                                            const std::function<bool(const std::string&)>& exists) {
  for (const std::string& store : stores) {
    const std::string path = store + "/" + kCredentialName;
    if (exists(path)) return path;
  }
  return std::nullopt;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows links, and a failure of any kind, such as a dangling link, counts as no file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<int> DecryptToMemory(const std::vector<std::string>& decrypt, const std::string& path) {
  UniqueFd mem(::memfd_create(kCredentialName, MFD_CLOEXEC));
  // a memory file starts with mode 0777
  if (mem.get() < 0 || ::fchmod(mem.get(), 0600) != 0) {
    return Failed(path, SystemError("make", "a memory file", errno).message());
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return Failed(path, SystemError("make", "a pipe", errno).message());
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  std::vector<std::string> argv = decrypt;
  argv.insert(argv.end(), {"decrypt", std::string("--name=") + kCredentialName, path, "-"});
  Result<pid_t> child = Spawn(argv, write_end.get());
  if (!child) return Failed(path, child.error().message());
  // As long as this process held a write end, Copy would never see the end of the pipe and would
  // wait forever.
  write_end.reset();
  const bool copied = Copy(read_end.get(), mem.get());
  int status = 0;
  while (::waitpid(*child, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit status is judged before `copied`, so a failing child is named as the cause. What it
  // printed until then goes away with `mem`.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string how = WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status));
    return Failed(path, argv[0] + " ended with " + how);
  }
  if (!copied) return Failed(path, "its output could not be kept in memory");
  return mem.release();
}

Result<std::string> DecryptSealedConfig(const std::string& path,
                                        const std::vector<std::string>& decrypt) {
  Result<int> fd = DecryptToMemory(decrypt, path);
  if (!fd) return fd.error();
  // Opening this path starts reading at the beginning, wherever the writes left the offset of the
  // original descriptor.
  return "/proc/self/fd/" + std::to_string(*fd);
}

}  // namespace diskwarden
