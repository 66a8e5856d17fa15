/*
 * Runs a program under test with a controlled environment and captures what it writes.
 * ToolProcess::Start wires pipes to the child and keeps their read ends; Wait drains both, then
 * collects the exit status, and RunTool is the two in a row. Draining comes before waitpid because
 * a child that fills a pipe would block and never exit. waited_ records that the descriptors are
 * closed and the process reaped, so Wait does its work once and the destructor knows whether to
 * kill.
 */
#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace diskwarden::test {
namespace {

// Counted from the start of Drain, not from the start of the program.
constexpr auto kRunLimit = std::chrono::minutes(2);

// Sanitizer builds need their options in the child; nothing else comes from our environment.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& given) {
  std::vector<std::string> env = given;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  // The pointers lead into texts, which must stay alive and unchanged until the spawn; the closing
  // null ends the list as exec requires.
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Reads both pipes until each reaches its end or the limit passes; false on the limit.
bool Drain(int out_fd, int err_fd, RunResult& result) {
  const auto until = std::chrono::steady_clock::now() + kRunLimit;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Counts the pipes not yet at their end; a negative err_fd means the streams were merged into
  // one pipe.
  int open = err_fd < 0 ? 1 : 2;
  if (err_fd < 0) fds[1].fd = -1;
  while (open > 0) {
    if (std::chrono::steady_clock::now() >= until) {
      for (pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
      }
      return false;
    }
    // The 200 ms timeout brings the loop back to the limit check even when the child is silent.
    // poll skips negative descriptors, which is how a finished or absent pipe drops out.
    if (poll(fds, 2, 200) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, since a hangup may arrive without POLLIN and shows up as a read
      // of 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      close(fds[i].fd);
      fds[i].fd = -1;
      --open;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<ToolProcess> ToolProcess::Start(const std::vector<std::string>& argv,
                                                const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps the original pipe ends out of the child; the copies made by dup2 do not carry
  // the flag and survive as descriptors 1 and 2.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return nullptr;
  if (!options.merge_streams && pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, options.merge_streams ? out_pipe[1] : err_pipe[1], 2);
  // Coming after both dup2 actions, this replaces only standard output; standard error stays on
  // its pipe even when the streams are merged.
  if (!options.stdout_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> env = ChildEnvironment(options.env);
  std::vector<char*> arg_ptrs = Pointers(args);
  std::vector<char*> env_ptrs = Pointers(env);
  // As from a user's shell: the signals a test sends have their default actions, unblocked,
  // whatever the test runner set for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal set and mask above take effect only with these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, arg_ptrs[0], &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the pipes would never reach their end and Drain would
  // run to the limit.
  close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    return nullptr;
  }
  return std::unique_ptr<ToolProcess>(new ToolProcess(pid, out_pipe[0], err_pipe[0]));
}

ToolProcess::~ToolProcess() {
  if (waited_) return;
  // Killing first lets Wait finish soon, and Wait also closes the pipes and reaps the process.
  kill(pid_, SIGKILL);
  Wait();
}

RunResult ToolProcess::Wait() {
  RunResult result;
  // A second call gives an empty result with status -1.
  if (waited_) return result;
  waited_ = true;
  if (!Drain(out_fd_, err_fd_, result)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    result.status = -1;
    result.err += "\n[killed: still running after the time limit]";
    return result;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // A child ended by SIGKILL (9) reports 137, as a shell would.
  if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

RunResult RunTool(const std::vector<std::string>& argv, const RunOptions& options) {
  std::unique_ptr<ToolProcess> process = ToolProcess::Start(argv, options);
  if (!process) return RunResult();
  return process->Wait();
}

}  // namespace diskwarden::test
