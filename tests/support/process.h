// Programs run by tests. A program under test runs as a user would run it: its own
// environment, standard input from /dev/null, and standard output and standard error captured
// apart (or on one pipe, to see their order). Helper programs (openssl, proxies, servers) run
// with this process's environment and their output appended to a log file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "internal/utils/quote.h"

namespace diskwarden::test {

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it could not be started
  std::string out;  // standard output (everything, when the streams were merged)
  std::string err;  // standard error (empty when merged)
};

inline bool operator==(const RunResult& a, const RunResult& b) {
  return a.status == b.status && a.out == b.out && a.err == b.err;
}

// Whole texts with their control characters shown, so a missing newline is visible.
inline void PrintTo(const RunResult& r, std::ostream* os) {
  *os << "{status " << r.status << ", out " << Quote(r.out) << ", err " << Quote(r.err) << "}";
}

struct RunOptions {
  std::vector<std::string> env;  // NAME=VALUE; nothing else is inherited but sanitizer options
  bool merge_streams = false;    // both streams on one pipe, in the order written
  std::string stdout_file{};     // not empty: standard output is this file, opened for writing
};

// Runs `argv` (argv[0] is a path) to its end. A program still running after two minutes is
// killed and the result says so with status -1.
RunResult RunTool(const std::vector<std::string>& argv, const RunOptions& options);

// A run going on in the background, for tests that act on the process while it runs.
class ToolProcess {
 public:
  // nullptr when the program cannot be started.
  static std::unique_ptr<ToolProcess> Start(const std::vector<std::string>& argv,
                                            const RunOptions& options);
  ~ToolProcess();  // a process still running is killed
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output without its newline; what is read stays out of Wait's
  // result. "" when the stream ends or no newline comes within `limit`.
  std::string ReadLine(std::chrono::milliseconds limit);
  // Reads both streams to their end and collects the status, as RunTool does.
  RunResult Wait();

 private:
  ToolProcess(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  pid_t pid_;
  int out_fd_;
  int err_fd_;
  bool waited_ = false;
};

// Runs a helper program (looked up in PATH) to its end. Its exit status, or -1 when it could
// not be started or did not exit.
int RunProgram(const std::vector<std::string>& argv, const std::string& log);

// A helper program running in the background. The destructor stops it (SIGTERM, then SIGKILL
// after five seconds) and waits for it.
class ChildProcess {
 public:
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const std::string& log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

}  // namespace diskwarden::test
