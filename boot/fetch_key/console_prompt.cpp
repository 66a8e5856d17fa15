/*
 * Keeps a console password agent running as a child for as long as a request waits and nothing
 * else displays it. Keep is meant to be called repeatedly: each call reaps or confirms the child,
 * and starts one only after a rate-limited look at plymouth and systemd. The child's pid is the
 * central state, with -1 for none, and it is cleared as soon as the child is reaped. The
 * destructor stops the child too.
 */
#include "boot/fetch_key/console_prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace diskwarden::fetchkey {
namespace {

// Runs `argv` with no input or output of ours; its pid, or -1.
pid_t Spawn(std::vector<const char*> argv, bool quiet) {
  // posix_spawnp needs a null pointer after the last argument; argv is taken by value so it can be
  // added here.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // a child gets the default signal actions and mask, not our catcher's
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // The result is an error number and not -1, so anything but 0 is a failure, and pid is set back
  // to -1 for the callers.
  if (posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char* const*>(argv.data()),
                   environ) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool SystemdShowsIt() {
  struct stat st {};
  if (stat("/run/plymouth/pid", &st) == 0) return true;
  const pid_t pid =
      Spawn({"systemctl", "-q", "is-active", "systemd-ask-password-console.service"}, true);
  if (pid < 0) return false;
  int status = 0;
  // A caught signal can interrupt the wait; trying again keeps status valid and leaves no zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool ConsolePrompt::Alive() {
  if (child_ < 0) return false;
  // With WNOHANG, 0 means still running. Any other result means the child was reaped or is not
  // ours to wait for, so the pid is forgotten before the kernel can reuse it.
  if (waitpid(child_, nullptr, WNOHANG) == 0) return true;
  child_ = -1;
  return false;
}

void ConsolePrompt::Keep(bool waiting) {
  if (!waiting) {
    Stop();
    return;
  }
  if (Alive()) return;
  // systemctl at most every 5 s
  const auto now = std::chrono::steady_clock::now();
  if (now < next_check_) return;
  next_check_ = now + std::chrono::seconds(5);
  if (SystemdShowsIt()) return;
  child_ = Spawn({"systemd-tty-ask-password-agent", "--watch", "--console"}, false);
  if (child_ > 0) out_ << volume_ << ": the passphrase prompt is on the console" << std::endl;
}

void ConsolePrompt::Stop() {
  // Alive comes first so that SIGTERM never goes to a pid already reaped.
  if (!Alive()) return;
  kill(child_, SIGTERM);
  while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

}  // namespace diskwarden::fetchkey
