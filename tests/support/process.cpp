#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace diskwarden::test {
namespace {

constexpr auto kRunLimit = std::chrono::minutes(2);

// Where a child's standard output and standard error go.
struct Plumbing {
  int out_fd = -1;          // >= 0: this pipe end becomes standard output
  int err_fd = -1;          // >= 0: this pipe end becomes standard error
  std::string log;          // not empty: both streams are appended to this file
  std::string stdout_file;  // not empty: standard output is this file, truncated
};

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
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Starts argv[0] (looked up in PATH when it has no slash) with standard input from /dev/null;
// `envp` null means this process's environment. -1 when it cannot be started.
pid_t Spawn(std::vector<std::string> argv, char** envp, const Plumbing& plumbing) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!plumbing.log.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, plumbing.log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (plumbing.out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, plumbing.out_fd, 1);
  if (plumbing.err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, plumbing.err_fd, 2);
  if (!plumbing.stdout_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, plumbing.stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args = Pointers(argv);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp ? envp : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status, or 128 + the signal that ended it.
int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Reads both pipes until each reaches its end or the limit passes; false on the limit.
bool Drain(int out_fd, int err_fd, RunResult& result) {
  const auto until = std::chrono::steady_clock::now() + kRunLimit;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = err_fd < 0 ? 1 : 2;
  while (open > 0) {
    if (std::chrono::steady_clock::now() >= until) {
      for (pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
      }
      return false;
    }
    if (poll(fds, 2, 200) < 0) continue;
    for (int i = 0; i < 2; ++i) {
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
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return nullptr;
  if (!options.merge_streams && pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return nullptr;
  }
  Plumbing plumbing;
  plumbing.out_fd = out_pipe[1];
  plumbing.err_fd = options.merge_streams ? out_pipe[1] : err_pipe[1];
  plumbing.stdout_file = options.stdout_file;
  std::vector<std::string> env = ChildEnvironment(options.env);
  std::vector<char*> env_ptrs = Pointers(env);
  const pid_t pid = Spawn(argv, env_ptrs.data(), plumbing);
  close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    return nullptr;
  }
  return std::unique_ptr<ToolProcess>(new ToolProcess(pid, out_pipe[0], err_pipe[0]));
}

ToolProcess::~ToolProcess() {
  if (waited_) return;
  kill(pid_, SIGKILL);
  Wait();
}

std::string ToolProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string line;
  // A byte at a time, so that nothing after the line is taken from Wait.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{out_fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char c = 0;
    if (read(out_fd_, &c, 1) != 1) return "";
    if (c == '\n') return line;
    line += c;
  }
}

RunResult ToolProcess::Wait() {
  RunResult result;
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
  result.status = StatusOf(status);
  return result;
}

RunResult RunTool(const std::vector<std::string>& argv, const RunOptions& options) {
  std::unique_ptr<ToolProcess> process = ToolProcess::Start(argv, options);
  if (!process) return RunResult();
  return process->Wait();
}

int RunProgram(const std::vector<std::string>& argv, const std::string& log) {
  Plumbing plumbing;
  plumbing.log = log;
  const pid_t pid = Spawn(argv, nullptr, plumbing);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const std::string& log) {
  Plumbing plumbing;
  plumbing.log = log;
  const pid_t pid = Spawn(argv, nullptr, plumbing);
  if (pid < 0) return nullptr;
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace diskwarden::test
