// A fresh baosim per test, the certificates of the whole suite, and runs of the built tool
// against it, each with the request log emptied first so that it shows that run alone.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/baosim_process.h"
#include "tests/support/certificates.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::e2e {

// The shared test support, under the names the end-to-end tests use.
using test::Baosim;
using test::kRoleId;
using test::kSecretId;
using test::RunOptions;
using test::RunResult;
using test::RunTool;
using test::ToolProcess;
using test::Transport;
using test::TransportName;

// The requests of one run, as Baosim::Requests lists them.
inline constexpr char kLogin[] = "PUT /v1/auth/approle/login";
inline constexpr char kRevoke[] = "PUT /v1/auth/token/revoke-self";

class ToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  virtual Transport transport() const { return Transport::kTls; }

  // Runs the tool with `args` and VAULT_DMCRYPT_CONF set to `config` (baosim's own when empty).
  RunResult Dw(const std::vector<std::string>& args, const std::string& config = "",
               bool merge_streams = false);
  // The same with more options; VAULT_DMCRYPT_CONF names baosim's configuration unless
  // `options.env` sets it.
  RunResult DwWith(const std::vector<std::string>& args, RunOptions options);
  // The same run started in the background.
  std::unique_ptr<ToolProcess> StartDw(const std::vector<std::string>& args, RunOptions options);
  // Waits until baosim has seen `request` ("METHOD /path") since the run began; false after
  // ten seconds.
  bool WaitForRequest(const std::string& request);

  test::TempDir dir_;
  std::unique_ptr<Baosim> sim_;

  static test::TempDir* cert_dir_;
  static test::TestCertificates certs_;
};

class TransportTest : public ToolTest, public ::testing::WithParamInterface<Transport> {
 protected:
  Transport transport() const override { return GetParam(); }
};

}  // namespace diskwarden::e2e
