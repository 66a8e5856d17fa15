#include "tests/e2e/tool_fixture.h"

#ifndef DW_TOOL_PATH
#error "DW_TOOL_PATH must name the diskwarden program"
#endif

namespace diskwarden::e2e {

bao::testing::TempDir* ToolTest::cert_dir_ = nullptr;
bao::testing::TestCertificates ToolTest::certs_;

void ToolTest::SetUpTestSuite() {
  cert_dir_ = new bao::testing::TempDir();
  certs_ = bao::testing::TestCertificates::Make(*cert_dir_, "");
}

void ToolTest::TearDownTestSuite() {
  delete cert_dir_;
  cert_dir_ = nullptr;
  certs_ = {};
}

void ToolTest::SetUp() {
  ASSERT_FALSE(dir_.path().empty());
  ASSERT_TRUE(certs_.ok()) << bao::testing::ReadWholeFile(cert_dir_->File("openssl.log"));
  sim_ = Baosim::Start(dir_, transport(), certs_);
  ASSERT_TRUE(sim_);
}

RunResult ToolTest::Dw(const std::vector<std::string>& args, const std::string& config,
                       bool merge_streams) {
  sim_->ClearRequests();
  std::vector<std::string> argv = {DW_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.env = {"VAULT_DMCRYPT_CONF=" + (config.empty() ? sim_->config_path() : config)};
  options.merge_streams = merge_streams;
  return RunTool(argv, options);
}

std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kTls ? "Tls" : "UnixSocket";
}

void PrintTo(Transport transport, std::ostream* os) {
  *os << (transport == Transport::kTls ? "TLS" : "Unix socket");
}

}  // namespace diskwarden::e2e
