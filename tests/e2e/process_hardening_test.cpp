// What keeps secrets out of reach while the tool runs: no TLS key log and no core file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/expected_output.h"
#include "tests/e2e/tool_fixture.h"

namespace diskwarden::e2e {
namespace {

constexpr char kExport[] = "GET /v1/transit/export/encryption-key/data0/latest";

using E2eProcessHardeningTest = ToolTest;

// "Max core file size  0  0  bytes" as its two limits.
std::string CoreLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream fields(line.substr(18));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

TEST_F(E2eProcessHardeningTest, NoTlsKeyLogIsWritten) {
  const std::string key_log = dir_.File("keylog.txt");
  RunOptions options;
  options.env = {"SSLKEYLOGFILE=" + key_log};
  const RunResult r = DwWith({"get-key", "-n", "data0"}, options);
  EXPECT_TRUE(PrintedKey(r, sim_->KeyVersion("data0", "1")));
  EXPECT_NE(access(key_log.c_str(), F_OK), 0) << "a TLS key log was written";
}

// Whether the process is dumpable cannot be seen from outside by a privileged test (the
// kernel lets root read it either way); the unit test of the start-up steps checks that.
TEST_F(E2eProcessHardeningTest, WhileRunningItsCoreLimitIsZero) {
  sim_->AddFault(R"({"path":"/v1/transit/export/*","action":"delay","delay_ms":60000})");
  std::unique_ptr<ToolProcess> tool = StartDw({"get-key", "-n", "data0"}, {});
  ASSERT_TRUE(tool);
  ASSERT_TRUE(WaitForRequest(kExport));
  EXPECT_EQ(CoreLimits(tool->pid()), "0 0");
  tool.reset();
  sim_->RevokeAllTokens();
}

}  // namespace
}  // namespace diskwarden::e2e
