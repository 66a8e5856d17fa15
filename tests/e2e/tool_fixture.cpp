/*
 * Starts a simulated server for each test and runs the built tool against it as a child process.
 * Dw and DwWith both end in StartDw, which empties the request log, adds the configuration
 * variable and launches the program; the first two then wait for it to finish. The certificates
 * are made once per suite, before SetUp hands them to each server.
 */
#include "tests/e2e/tool_fixture.h"

#ifndef DW_TOOL_PATH
#error "DW_TOOL_PATH must name the diskwarden program"
#endif

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace diskwarden::e2e {

test::TempDir* ToolTest::cert_dir_ = nullptr;
test::TestCertificates ToolTest::certs_;

void ToolTest::SetUpTestSuite() {
  cert_dir_ = new test::TempDir();
  certs_ = test::TestCertificates::Make(*cert_dir_, "");
}

void ToolTest::TearDownTestSuite() {
  delete cert_dir_;
  cert_dir_ = nullptr;
  certs_ = {};
}

// A failed ASSERT here makes GoogleTest skip the test body, so tests can use sim_ without checking
// it.
void ToolTest::SetUp() {
  ASSERT_FALSE(dir_.path().empty());
  ASSERT_TRUE(certs_.ok()) << test::ReadWholeFile(cert_dir_->File("openssl.log"));
  sim_ = Baosim::Start(dir_, transport(), certs_);
  ASSERT_TRUE(sim_);
}

RunResult ToolTest::Dw(const std::vector<std::string>& args, const std::string& config,
                       bool merge_streams) {
  RunOptions options;
  if (!config.empty()) options.env = {"VAULT_DMCRYPT_CONF=" + config};
  options.merge_streams = merge_streams;
  return DwWith(args, std::move(options));
}

RunResult ToolTest::DwWith(const std::vector<std::string>& args, RunOptions options) {
  std::unique_ptr<ToolProcess> process = StartDw(args, std::move(options));
  if (!process) return RunResult();
  return process->Wait();
}

std::unique_ptr<ToolProcess> ToolTest::StartDw(const std::vector<std::string>& args,
                                               RunOptions options) {
  // Clearing must precede the start: otherwise WaitForRequest could match a request left by an
  // earlier run.
  sim_->ClearRequests();
  std::vector<std::string> argv = {DW_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string conf = "VAULT_DMCRYPT_CONF=";
  // The rfind call with position 0 is a prefix test, so just an entry that begins with the
  // variable's name and "=" counts as given.
  const bool given = std::any_of(options.env.begin(), options.env.end(),
                                 [&](const std::string& e) { return e.rfind(conf, 0) == 0; });
  if (!given) options.env.insert(options.env.begin(), conf + sim_->config_path());
  return ToolProcess::Start(argv, options);
}

bool ToolTest::WaitForRequest(const std::string& request) {
  // 200 rounds of 50 ms make the ten seconds.
  for (int i = 0; i < 200; ++i) {
    const std::vector<std::string> seen = sim_->Requests();
    if (std::find(seen.begin(), seen.end(), request) != seen.end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace diskwarden::e2e
