#include "internal/utils/bao/settings.h"

#include <gtest/gtest.h>

#include "internal/utils/bao/ca.h"
#include "tests/support/certificates.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::bao {
namespace {

using test::MakeCa;
using test::ReadWholeFile;
using test::TempDir;

config::VaultDmcryptConf Conf(std::optional<std::string> ca, std::optional<bool> skip) {
  config::VaultDmcryptConf conf;
  conf.VaultAddr = "https://127.0.0.1:8200";
  conf.VaultCaCert = std::move(ca);
  conf.SkipTlsVerify = skip;
  return conf;
}

class CaFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(MakeCa(dir_, "ca1"));
    ASSERT_TRUE(MakeCa(dir_, "ca2"));
  }
  std::string Cert(const std::string& name) { return ReadWholeFile(dir_.File(name + ".pem")); }
  std::string Key(const std::string& name) { return ReadWholeFile(dir_.File(name + ".key")); }

  TempDir dir_;
};

TEST(SettingsTest, FixedValuesAndPooledTransport) {
  for (const auto& conf : {Conf(std::nullopt, std::nullopt), Conf("", false)}) {
    auto s = getOpenbaoConf(conf);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s->address, "https://127.0.0.1:8200");
    EXPECT_EQ(s->timeout, std::chrono::seconds(60));
    EXPECT_EQ(s->min_retry_wait, std::chrono::seconds(1));
    EXPECT_EQ(s->max_retry_wait, std::chrono::milliseconds(1500));
    EXPECT_EQ(s->max_retries, 2);
    ASSERT_NE(s->http_client, nullptr);
    EXPECT_EQ(s->http_client->config().kind, TransportConfig::Kind::kPooled);
    EXPECT_FALSE(s->http_client->config().ca_pem.has_value());
  }
}

TEST(SettingsTest, AddressKeptAsWritten) {
  config::VaultDmcryptConf conf;
  for (const char* addr : {"", "127.0.0.1:8200", "HTTP://X/"}) {
    conf.VaultAddr = addr;
    auto s = getOpenbaoConf(conf);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->address, addr);
  }
  conf.VaultAddr.reset();
  auto missing = getOpenbaoConf(conf);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "vault_addr is not set");
}

TEST(SettingsTest, SkipVerifyReadsNoCaFile) {
  TempDir dir;
  std::string missing = dir.File("missing.pem");
  std::string key_only = dir.Write("key.pem",
                                   "-----BEGIN PRIVATE KEY-----\nAAAA\n"
                                   "-----END PRIVATE KEY-----\n");
  for (const std::string& ca : {missing, key_only}) {
    SCOPED_TRACE(ca);
    auto s = getOpenbaoConf(Conf(ca, true));
    ASSERT_TRUE(s.ok()) << s.error().message();
    const TransportConfig& t = s->http_client->config();
    EXPECT_EQ(t.kind, TransportConfig::Kind::kBare);
    EXPECT_FALSE(t.verify);
    EXPECT_FALSE(t.ca_pem.has_value());
  }
}

TEST_F(CaFileTest, GoodCertificatesBecomeTheOnlyRoots) {
  // Junk around the blocks, a key block and a broken certificate block are passed over.
  std::string text = "leading text\n" + Cert("ca1") + Key("ca1") +
                     "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n" +
                     "between\r\n" + Cert("ca2");
  std::string path = dir_.Write("bundle.pem", text);
  auto s = getOpenbaoConf(Conf(path, false));
  ASSERT_TRUE(s.ok()) << s.error().message();
  const TransportConfig& t = s->http_client->config();
  EXPECT_EQ(t.kind, TransportConfig::Kind::kBare);
  EXPECT_TRUE(t.verify);
  ASSERT_TRUE(t.ca_pem.has_value());
  EXPECT_EQ(*t.ca_pem, Cert("ca1") + Cert("ca2"));
}

TEST_F(CaFileTest, Failures) {
  std::string missing = dir_.File("missing.pem");
  const std::pair<std::string, std::string> cases[] = {
      {missing,
       "could not read vault ca cert file: open " + missing + ": no such file or directory"},
      {dir_.path(), "could not read vault ca cert file: read " + dir_.path() + ": is a directory"},
      {dir_.File("ca1.key"), "failed to configure vault ca cert"},
      {dir_.Write("none.pem", "no PEM here\n"), "failed to configure vault ca cert"},
      {dir_.Write("empty.pem", ""), "failed to configure vault ca cert"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    auto s = getOpenbaoConf(Conf(path, std::nullopt));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), message);
  }
  auto read_error = getOpenbaoConf(Conf(missing, false));
  ASSERT_FALSE(read_error.ok());
  ASSERT_NE(read_error.error().cause(), nullptr);  // %w keeps the system's error
  EXPECT_EQ(read_error.error().cause()->message(),
            "open " + missing + ": no such file or directory");
}

TEST_F(CaFileTest, PemBlockRules) {
  std::string cert = Cert("ca1");
  std::string crlf;
  for (char c : cert) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string with_header = cert;
  with_header.insert(with_header.find('\n') + 1, "Proc-Type: 4,ENCRYPTED\n\n");
  std::string trusted = cert;  // another block type
  for (auto pos = trusted.find("CERTIFICATE"); pos != std::string::npos;
       pos = trusted.find("CERTIFICATE", pos + 20)) {
    trusted.replace(pos, 11, "TRUSTED CERTIFICATE");
  }
  std::string unterminated = cert.substr(0, cert.find("-----END"));
  const std::pair<std::string, int> cases[] = {
      {cert, 1},        {crlf, 1},    {"  " + cert, 0},  // BEGIN not at the start of a line
      {with_header, 0}, {trusted, 0}, {unterminated + Cert("ca2"), 1},
      {cert + cert, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Result<PemCertificates> got = ParsePemCertificates(cases[i].first);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->count, cases[i].second);
  }
}

}  // namespace
}  // namespace diskwarden::bao
