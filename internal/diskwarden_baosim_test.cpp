// The key operations end to end against the baosim program over TLS, with certificates
// made by the openssl command: what they return run after run, and that no run leaves a live
// token behind, whether it succeeded or failed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/diskwarden.h"
#include "internal/testing/key_operations.h"
#include "internal/utils/testing/map_env.h"
#include "tests/support/baosim_process.h"
#include "tests/support/certificates.h"
#include "tests/support/temp_dir.h"

namespace diskwarden {
namespace {

using test::CapturingLog;
using test::Op;
using test::OpOutcome;

class BaosimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    certs_ = test::TestCertificates::Make(dir_, "");
    ASSERT_TRUE(certs_.ok()) << test::ReadWholeFile(dir_.File("openssl.log"));
    baosim_ = test::Baosim::Start(dir_, test::Transport::kTls, certs_);
    ASSERT_TRUE(baosim_);
    env_->Set("VAULT_DMCRYPT_CONF", baosim_->config_path());
  }

  Platform platform() { return test::PlatformBuilder().RealTime().Env(env_).Log(log_).Build(); }

  // Runs one operation through its plain form and checks that its token is gone.
  OpOutcome Run(Op op, const std::string& name) {
    OpOutcome got = test::RunPlain(op, name, platform());
    EXPECT_EQ(baosim_->LiveTokens(), 0u) << test::OpName(op) << " " << name;
    EXPECT_TRUE(log_->lines.empty());
    return got;
  }

  std::string Url() const { return baosim_->url(); }

  test::TempDir dir_;
  test::TestCertificates certs_;
  std::unique_ptr<test::Baosim> baosim_;
  std::shared_ptr<test::MapEnv> env_ = std::make_shared<test::MapEnv>();
  std::shared_ptr<CapturingLog> log_ = std::make_shared<CapturingLog>();
};

TEST_F(BaosimTest, GetKeyCreatesOnceThenReturnsTheSameKey) {
  OpOutcome first = Run(Op::kGet, "vol1");
  ASSERT_EQ(first.error, std::nullopt);
  EXPECT_EQ(first.result.size(), 44u);  // base64 of 32 bytes
  EXPECT_EQ(first.result, baosim_->KeyVersion("vol1", "1"));
  OpOutcome second = Run(Op::kGet, "vol1");
  EXPECT_EQ(second.error, std::nullopt);
  EXPECT_EQ(second.result, first.result);
}

TEST_F(BaosimTest, RotateReturnsTheNewVersionThatGetKeyThenReturns) {
  OpOutcome created = Run(Op::kGet, "vol1");
  ASSERT_EQ(created.error, std::nullopt);
  OpOutcome rotated = Run(Op::kRotate, "vol1");
  ASSERT_EQ(rotated.error, std::nullopt);
  EXPECT_NE(rotated.result, created.result);
  EXPECT_EQ(rotated.result, baosim_->KeyVersion("vol1", "2"));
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
  EXPECT_EQ(baosim_->LiveTokens(), 0u);

  OpOutcome deleted = Run(Op::kDelete, "vol1");
  EXPECT_EQ(deleted.error, std::nullopt);
  EXPECT_EQ(baosim_->KeyVersion("vol1", "1"), "");
  EXPECT_EQ(Run(Op::kInfo, "vol1").error, "key vol1 does not exist\n");
  EXPECT_EQ(Run(Op::kRotate, "vol1").error, "key does not exist");
  EXPECT_EQ(Run(Op::kDelete, "vol1").error, "key does not exist");
}

// The fetch of an existing key: four requests on one token, the latest version with its number,
// and a missing key is reported, never created.
TEST_F(BaosimTest, ExistingKeyIsFetchedInOneLoginAndNeverCreated) {
  Result<ExistingKey> missing = GetExistingDmcryptKey("vol1", platform());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "key vol1 does not exist");
  EXPECT_EQ(baosim_->KeyVersion("vol1", "1"), "");
  Result<std::optional<ExistingKey>> none = FindExistingDmcryptKey("vol1", platform());
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(baosim_->KeyVersion("vol1", "1"), "");
  EXPECT_EQ(baosim_->LiveTokens(), 0u);

  ASSERT_EQ(Run(Op::kGet, "vol1").error, std::nullopt);
  ASSERT_EQ(Run(Op::kRotate, "vol1").error, std::nullopt);
  baosim_->ClearRequests();
  Result<ExistingKey> got = GetExistingDmcryptKey("vol1", platform());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->version, 2u);
  EXPECT_TRUE(got->text == baosim_->KeyVersion("vol1", "2"));  // no key text in a failure
  EXPECT_EQ(baosim_->Requests(),
            (std::vector<std::string>{"PUT /v1/auth/approle/login", "GET /v1/transit/keys/vol1",
                                      "GET /v1/transit/export/encryption-key/vol1/latest",
                                      "PUT /v1/auth/token/revoke-self"}));
  EXPECT_EQ(baosim_->LiveTokens(), 0u);
}

// The versions of a key: one export of all of them or of one, still four requests on one token;
// a version the read shows is not there costs no export.
TEST_F(BaosimTest, KeyVersionsComeInOneExport) {
  Result<std::optional<KeyVersions>> none =
      FindDmcryptKeyVersions("vol1", std::nullopt, platform());
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(baosim_->KeyVersion("vol1", "1"), "");

  ASSERT_EQ(Run(Op::kGet, "vol1").error, std::nullopt);
  ASSERT_EQ(Run(Op::kRotate, "vol1").error, std::nullopt);
  ASSERT_EQ(Run(Op::kRotate, "vol1").error, std::nullopt);
  const std::string login = "PUT /v1/auth/approle/login", read = "GET /v1/transit/keys/vol1",
                    revoke = "PUT /v1/auth/token/revoke-self";
  const struct {
    std::optional<std::uint64_t> version;
    std::vector<std::uint64_t> exported;
    std::vector<std::string> requests;
  } cases[] = {
      {std::nullopt,
       {1, 2, 3},
       {login, read, "GET /v1/transit/export/encryption-key/vol1", revoke}},
      {2, {2}, {login, read, "GET /v1/transit/export/encryption-key/vol1/2", revoke}},
      {4, {}, {login, read, revoke}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.value_or(0));
    baosim_->ClearRequests();
    Result<std::optional<KeyVersions>> got = FindDmcryptKeyVersions("vol1", c.version, platform());
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->latest, 3u);
    EXPECT_EQ((*got)->min_decryption, 1u);
    std::vector<std::uint64_t> exported;
    for (const auto& [version, text] : (*got)->texts) {
      exported.push_back(version);
      EXPECT_TRUE(text == baosim_->KeyVersion("vol1", std::to_string(version)));  // no key text
    }
    EXPECT_EQ(exported, c.exported);
    EXPECT_EQ(baosim_->Requests(), c.requests);
    EXPECT_EQ(baosim_->LiveTokens(), 0u);
  }
}

// The creation without an export: the read and the creation on one token, and nothing but the
// read once the key exists; the key made is the exportable one the fetch then gets.
TEST_F(BaosimTest, CreateMakesTheKeyWithoutExportingIt) {
  const std::string login = "PUT /v1/auth/approle/login", read = "GET /v1/transit/keys/vol1",
                    revoke = "PUT /v1/auth/token/revoke-self";
  const std::vector<std::vector<std::string>> runs = {
      {login, read, "PUT /v1/transit/keys/vol1", revoke}, {login, read, revoke}};
  for (const auto& requests : runs) {
    baosim_->ClearRequests();
    Status made = CreateDmcryptKey("vol1", platform());
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_EQ(baosim_->Requests(), requests);
    EXPECT_EQ(baosim_->LiveTokens(), 0u);
  }
  EXPECT_EQ(baosim_->KeyVersion("vol1", "2"), "");
  Result<ExistingKey> got = GetExistingDmcryptKey("vol1", platform());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->version, 1u);
  EXPECT_TRUE(got->text == baosim_->KeyVersion("vol1", "1"));  // no key text in a failure
}

// Failures at the server's hands still end with the token revoked; a refused login leaves none.
TEST_F(BaosimTest, FailedRunsLeaveNoToken) {
  baosim_->AddKey("locked", /*exportable=*/false);
  EXPECT_EQ(Run(Op::kGet, "locked").error,
            "could not get key. Err: Error making API request.\n\nURL: GET " + Url() +
                "/v1/transit/export/encryption-key/locked/latest\nCode: 400. Errors:\n\n"
                "* private key material is not exportable");
  // The read of a name the server refuses yields no record, so the creation meets the refusal.
  EXPECT_EQ(Run(Op::kGet, "bad~name").error,
            "could not create key. Err: Error making API request.\n\nURL: PUT " + Url() +
                "/v1/transit/keys/bad~name\nCode: 404. Errors:\n\n"
                "* 1 error occurred:\n\t* unsupported path\n\n");

  env_->Set("VAULT_DMCRYPT_CONF", baosim_->WriteConfig("wrong.toml", "wrong"));
  EXPECT_EQ(Run(Op::kGet, "vol1").error,
            "approle login failed: Error making API request.\n\nURL: PUT " + Url() +
                "/v1/auth/approle/login\nCode: 400. Errors:\n\n* invalid role or secret ID");
}

}  // namespace
}  // namespace diskwarden
