// A result that cannot be written is a failure: a caller that redirects the key to a full disk
// must not be told it has it. Help texts keep ignoring write failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/expected_output.h"
#include "tests/e2e/tool_fixture.h"

namespace diskwarden::e2e {
namespace {

using E2eResultWriteTest = ToolTest;

constexpr char kFull[] = "write standard output: no space left on device";

TEST_F(E2eResultWriteTest, ResultsWrittenToAFullDeviceFailTheRun) {
  // Each command runs against a key that the one before left in place; delete-key goes last.
  const std::vector<std::string> commands = {"get-key", "rotate-key", "get-key-info", "delete-key"};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    RunOptions options;
    options.stdout_file = "/dev/full";
    const RunResult r = DwWith({command, "-n", "data0"}, options);
    // The message on standard output is lost as well; standard error shows it as any failure.
    EXPECT_EQ(r, (RunResult{1, "", Failure(command, kFull).err}));
    EXPECT_EQ(sim_->Requests().back(), kRevoke);
    EXPECT_EQ(sim_->LiveTokens(), 0u);
  }
  EXPECT_EQ(sim_->KeyCount(), 0u);
}

TEST_F(E2eResultWriteTest, HelpTextsIgnoreAFullDevice) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"get-key", "--help"},
                                               {"completion", "bash"},
                                               {"__complete", ""}}) {
    SCOPED_TRACE(args[0]);
    RunOptions options;
    options.stdout_file = "/dev/full";
    const RunResult r = DwWith(args, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace diskwarden::e2e
