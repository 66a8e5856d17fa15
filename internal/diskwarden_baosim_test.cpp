// The four key operations end to end against the baosim program over TLS, with certificates
// made by the openssl command: what they return run after run, and that no run leaves a live
// token behind, whether it succeeded or failed.
#include "internal/diskwarden.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "internal/diskwarden_testing.h"
#include "internal/utils/json_reader.h"
#include "tests/support/test_tools.h"
#include "internal/utils/testing/map_env.h"

#ifndef DW_BAOSIM_PATH
#error "DW_BAOSIM_PATH must name the baosim program"
#endif

namespace diskwarden {
namespace {

using test::ChildProcess;
using test::TempDir;
using test::TestCertificates;
using ops_testing::CapturingLog;
using ops_testing::Op;
using ops_testing::Outcome;

constexpr char kAdmin[] = "admin-7c1e";

class BaosimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    certs_ = TestCertificates::Make(dir_, "");
    ASSERT_TRUE(certs_.ok()) << test::ReadWholeFile(dir_.File("openssl.log"));
    {
      std::ofstream roles(dir_.File("roles"));
      roles << "role-e2e sid-e2e-31d9\n";
      std::ofstream admin(dir_.File("admin"));
      admin << kAdmin << "\n";
    }
    baosim_ = ChildProcess::Start(
        {DW_BAOSIM_PATH, "--port", "0", "--port-file", dir_.File("port"), "--tls-cert",
         certs_.server_pem, "--tls-key", certs_.server_key, "--ca-cert", certs_.ca_pem,
         "--roles-file", dir_.File("roles"), "--admin-token-file", dir_.File("admin"),
         "--write-config", dir_.File("dw.toml")},
        dir_.File("baosim.log"));
    ASSERT_TRUE(baosim_);
    // The port file appears once the server listens; give up after ten seconds.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      const std::string text = test::ReadWholeFile(dir_.File("port"));
      if (!text.empty()) port_ = std::stoi(text);
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(port_, 0) << test::ReadWholeFile(dir_.File("baosim.log"));
    env_->Set("VAULT_DMCRYPT_CONF", dir_.File("dw.toml"));
    admin_ = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    admin_->set_ca_cert_path(certs_.ca_pem.c_str());
    admin_->enable_server_certificate_verification(true);
  }

  Platform platform() { return test::PlatformBuilder().RealTime().Env(env_).Log(log_).Build(); }

  // Runs one operation through its plain form and checks that its token is gone.
  Outcome Run(Op op, const std::string& name) {
    Outcome got = ops_testing::RunPlain(op, name, platform());
    EXPECT_EQ(LiveTokens(), 0u) << ops_testing::OpName(op) << " " << name;
    EXPECT_TRUE(log_->lines.empty());
    return got;
  }

  JsonValue AdminGet(const std::string& path) {
    auto res = admin_->Get(path.c_str(), httplib::Headers{{"X-Baosim-Admin", kAdmin}});
    if (!res || res->status != 200) {
      ADD_FAILURE() << "admin GET " << path << " failed";
      return {};
    }
    auto value = ReadFirstJsonValue(res->body);
    if (!value) {
      ADD_FAILURE() << value.error().message();
      return {};
    }
    return *value;
  }

  size_t LiveTokens() { return AdminGet("/_baosim/tokens").object["tokens"].array.size(); }

  // The text of one version of a key as baosim holds it.
  std::string StoredVersion(const std::string& name, const std::string& version) {
    JsonValue keys = AdminGet("/_baosim/keys");
    for (JsonValue& key : keys.object["keys"].array) {
      if (key.object["name"].text == name) return key.object["versions"].object[version].text;
    }
    return "";
  }

  void AdminPost(const std::string& path, const std::string& body) {
    auto res = admin_->Post(path.c_str(), httplib::Headers{{"X-Baosim-Admin", kAdmin}}, body,
                            "application/json");
    ASSERT_TRUE(res && res->status == 200) << "admin POST " << path;
  }

  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  TempDir dir_;
  TestCertificates certs_;
  std::unique_ptr<ChildProcess> baosim_;
  int port_ = 0;
  std::unique_ptr<httplib::SSLClient> admin_;
  std::shared_ptr<test::MapEnv> env_ = std::make_shared<test::MapEnv>();
  std::shared_ptr<CapturingLog> log_ = std::make_shared<CapturingLog>();
};

TEST_F(BaosimTest, GetKeyCreatesOnceThenReturnsTheSameKey) {
  Outcome first = Run(Op::kGet, "vol1");
  ASSERT_EQ(first.error, std::nullopt);
  EXPECT_EQ(first.result.size(), 44u);  // base64 of 32 bytes
  EXPECT_EQ(first.result, StoredVersion("vol1", "1"));
  Outcome second = Run(Op::kGet, "vol1");
  EXPECT_EQ(second.error, std::nullopt);
  EXPECT_EQ(second.result, first.result);
}

TEST_F(BaosimTest, RotateReturnsTheNewVersionThatGetKeyThenReturns) {
  Outcome created = Run(Op::kGet, "vol1");
  ASSERT_EQ(created.error, std::nullopt);
  Outcome rotated = Run(Op::kRotate, "vol1");
  ASSERT_EQ(rotated.error, std::nullopt);
  EXPECT_NE(rotated.result, created.result);
  EXPECT_EQ(rotated.result, StoredVersion("vol1", "2"));
  EXPECT_EQ(Run(Op::kGet, "vol1").result, rotated.result);
}

TEST_F(BaosimTest, InfoDescribesAndDeleteRemoves) {
  ASSERT_EQ(Run(Op::kGet, "vol1").error, std::nullopt);
  Result<KeyDescription> info = GetDmcryptKeyInfo("vol1", platform());
  ASSERT_TRUE(info.ok()) << info.error().message();
  ASSERT_TRUE(info->has_value());
  JsonObject& description = **info;
  EXPECT_EQ(description["name"], JsonValue::String("vol1"));
  EXPECT_EQ(description["type"], JsonValue::String("aes256-gcm96"));
  EXPECT_EQ(description["exportable"], JsonValue::Bool(true));
  EXPECT_EQ(description["deletion_allowed"], JsonValue::Bool(false));
  EXPECT_EQ(description["latest_version"], JsonValue::Number("1"));
  EXPECT_EQ(LiveTokens(), 0u);

  Outcome deleted = Run(Op::kDelete, "vol1");
  EXPECT_EQ(deleted.error, std::nullopt);
  EXPECT_EQ(StoredVersion("vol1", "1"), "");
  EXPECT_EQ(Run(Op::kInfo, "vol1").error, "key vol1 does not exist\n");
  EXPECT_EQ(Run(Op::kRotate, "vol1").error, "key does not exist");
  EXPECT_EQ(Run(Op::kDelete, "vol1").error, "key does not exist");
}

// Failures at the server's hands still end with the token revoked; a refused login leaves none.
TEST_F(BaosimTest, FailedRunsLeaveNoToken) {
  AdminPost("/_baosim/keys", R"({"name":"locked","exportable":false})");
  EXPECT_EQ(Run(Op::kGet, "locked").error,
            "could not get key. Err: Error making API request.\n\nURL: GET " + Url() +
                "/v1/transit/export/encryption-key/locked/latest\nCode: 400. Errors:\n\n"
                "* private key material is not exportable");
  // The read of a name the server refuses yields no record, so the creation meets the refusal.
  EXPECT_EQ(Run(Op::kGet, "bad~name").error,
            "could not create key. Err: Error making API request.\n\nURL: PUT " + Url() +
                "/v1/transit/keys/bad~name\nCode: 404. Errors:\n\n"
                "* 1 error occurred:\n\t* unsupported path\n\n");

  {
    std::ofstream conf(dir_.File("wrong.toml"));
    conf << "vault_addr = \"" << Url() << "\"\nvault_ca_cert = \"" << certs_.ca_pem
         << "\"\napp_role_id = \"role-e2e\"\napp_role_secret_id = \"wrong\"\n";
  }
  env_->Set("VAULT_DMCRYPT_CONF", dir_.File("wrong.toml"));
  EXPECT_EQ(Run(Op::kGet, "vol1").error,
            "approle login failed: Error making API request.\n\nURL: PUT " + Url() +
                "/v1/auth/approle/login\nCode: 400. Errors:\n\n* invalid role or secret ID");
}

}  // namespace
}  // namespace diskwarden
