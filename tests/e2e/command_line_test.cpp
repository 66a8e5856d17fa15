// The command line alone: help texts, a missing --name and a mistyped command, with their
// whole texts and statuses. None of them may read the configuration or reach the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/expected_output.h"
#include "tests/e2e/tool_fixture.h"

namespace diskwarden::e2e {
namespace {

using E2eCommandLineTest = ToolTest;

const std::string kGetKeyDescription =
    "Retrieve a dmcrypt key, generating first if it does not exist.";

TEST_F(E2eCommandLineTest, HelpAndFlagErrorsTouchNeitherConfigurationNorServer) {
  const std::string required = "required flag(s) \"name\" not set";
  const std::string mistyped =
      "unknown command \"GET-KEY\" for \"diskwarden\"\n\nDid you mean this?\n\tget-key\n"
      "\tget-key-info\n";
  struct Case {
    std::vector<std::string> args;
    RunResult want;
  };
  const Case cases[] = {
      {{}, Success(kRootHelp)},
      {{"--help"}, Success(kRootHelp)},
      {{"-h"}, Success(kRootHelp)},
      {{"help"}, Success(kRootHelp)},
      {{"get-key", "--help"}, Success(SubcommandHelp("get-key", kGetKeyDescription))},
      {{"help", "get-key"}, Success(SubcommandHelp("get-key", kGetKeyDescription))},
      {{"get-key", "--name", "data0", "-h"},
       Success(SubcommandHelp("get-key", kGetKeyDescription))},
      {{"rotate-key", "-h"}, Success(SubcommandHelp("rotate-key", "Rotate an existing key"))},
      {{"delete-key", "--help"},
       Success(SubcommandHelp("delete-key", "Delete a dmcrypt key in vault"))},
      {{"help", "get-key-info"}, Success(SubcommandHelp("get-key-info", "Get key info"))},
      {{"help", "help"}, Success(kHelpHelp)},
      {{"help", "nosuch"}, {0, "", "Unknown help topic [`nosuch`]\n" + kRootUsage}},
      {{"get-key"}, Failure("get-key", required)},
      {{"rotate-key"}, Failure("rotate-key", required)},
      {{"GET-KEY", "-n", "data0"},
       {1, mistyped + "\n", "Error: " + mistyped + "\nRun 'diskwarden --help' for usage.\n"}},
  };
  // Each case runs twice: with a configuration that does not exist (any attempt to read it
  // would show its path), and with baosim's own (any run action would reach the server).
  const std::string missing = dir_.File("missing.toml");
  for (const Case& c : cases) {
    std::string label = "diskwarden";
    for (const std::string& a : c.args) label += " " + a;
    SCOPED_TRACE(label);
    EXPECT_EQ(Dw(c.args, missing), c.want);
    EXPECT_EQ(Dw(c.args), c.want);
    EXPECT_EQ(sim_->Requests(), std::vector<std::string>{});
  }
}

// Runs that send nothing map no HTTP or TLS library: the dynamic loader's own account of what
// it loaded (LD_DEBUG=libs, on standard error) names none of them.
TEST(E2eLibrariesTest, RunsThatSendNothingLoadNoHttpOrTlsLibrary) {
  const std::vector<std::string> runs[] = {{"--help"}, {"__complete", ""}, {"get-key"}};
  for (const auto& args : runs) {
    std::vector<std::string> argv = {DW_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(argv.back());
    const RunResult got = RunTool(argv, {{"LD_DEBUG=libs"}});
    EXPECT_NE(got.err.find("libc.so.6"), std::string::npos) << "no loader trace:\n" << got.err;
    for (const char* lib : {"libcurl", "libssl", "libcrypto", "libnghttp2"}) {
      EXPECT_EQ(got.err.find(lib), std::string::npos) << lib << " loaded:\n" << got.err;
    }
  }
}

}  // namespace
}  // namespace diskwarden::e2e
