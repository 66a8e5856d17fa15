#include "internal/utils/hardening.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace diskwarden {
namespace {

// In a child, so this test process keeps its own settings: each bit set below is one step
// that did not take effect.
TEST(HardeningTest, NonDumpableNoCoreNoKeyLog) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("SSLKEYLOGFILE", "/nonexistent/keylog", 1);
    HardenProcess();
    rlimit core{};
    int failed = 0;
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) failed |= 1;
    if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0) {
      failed |= 2;
    }
    if (std::getenv("SSLKEYLOGFILE") != nullptr) failed |= 4;
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: dumpable, 2: core limit, 4: SSLKEYLOGFILE";
}

}  // namespace
}  // namespace diskwarden
