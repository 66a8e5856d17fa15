// Real programs for the exchange tests: a temporary directory, certificates made by the
// openssl command, and child processes (tinyproxy, nghttpx) stopped by their own id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace diskwarden::test {

class TempDir {
 public:
  TempDir();   // a fresh directory under $TMPDIR (or /tmp)
  ~TempDir();  // removes it with everything in it
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a program to its end with stdout and stderr going to `log` (appended). Its exit status,
// or -1 when it could not be started.
int RunProgram(const std::vector<std::string>& argv, const std::string& log);

// A program running in the background. The destructor stops it (SIGTERM, then SIGKILL after
// a few seconds) and waits for it.
class ChildProcess {
 public:
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const std::string& log);
  ~ChildProcess();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port; false after `limit`.
bool WaitForPort(int port, std::chrono::milliseconds limit);

// A test CA, a server certificate it signed (for localhost, 127.0.0.1 and `extra_host`), and
// an unrelated CA. Empty paths when the openssl command failed.
struct TestCertificates {
  std::string ca_pem;
  std::string server_pem;  // server certificate followed by nothing else
  std::string server_key;
  std::string other_ca_pem;

  static TestCertificates Make(const TempDir& dir, const std::string& extra_host);
  bool ok() const { return !ca_pem.empty(); }
};

std::string ReadWholeFile(const std::string& path);

}  // namespace diskwarden::test
