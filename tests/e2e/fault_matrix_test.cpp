// The fault matrix: one table of faults injected through baosim (its admin API, its command line,
// its certificates) or the tool's surroundings, each run through the built tool. Every row checks
// the exit status, both streams (a failure's whole message on standard output and as the
// "Error:" line on standard error), the tokens the run left live, and that no secret (the secret
// ID, a token, a key text) appears in either stream except the key text printed by a success.
// Rows that wait for the 60 s deadline run only with DW_E2E_SLOW=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/expected_output.h"
#include "tests/support/baosim_process.h"
#include "tests/support/certificates.h"
#include "tests/support/ports.h"
#include "tests/support/process.h"

#ifndef DW_TOOL_PATH
#error "DW_TOOL_PATH must name the diskwarden program"
#endif

namespace diskwarden::e2e {
namespace {

using test::Baosim;
using test::kSecretId;
using test::ReadWholeFile;
using test::RunResult;
using test::RunTool;
using test::TempDir;
using test::TestCertificates;
using test::Transport;

// The server's certificate, or how the tool is pointed at the server.
enum class Setting {
  kNormal,
  kGzip,         // baosim compresses its answers
  kWrongSecret,  // the configuration holds another secret ID
  kWrongCa,      // the configuration trusts an unrelated CA
  kWrongName,    // the certificate names another host
  kExpired,      // the certificate expired in 2020
  kRefused,      // the configuration names a port where nothing listens
  kDeadProxy,    // no CA file (pooled transport), HTTPS_PROXY names a port where nothing listens
};

struct Row {
  const char* label;
  // Admin steps before the run: a fault rule (JSON), "state:" + a state body, or "key" for an
  // existing key data0. "{url}" stands for the server's base URL, "{date+1}" for an HTTP date a
  // second from now.
  std::vector<std::string> steps;
  // The whole message of a failure ("#" one digit, "{d}" one or more, "{url}" the base URL);
  // empty for a success, whose standard output must be the key text.
  std::string message;
  size_t tokens_left = 0;
  const char* subcommand = "get-key";
  Setting setting = Setting::kNormal;
  Transport transport = Transport::kTls;
  // For a success: standard error, as a pattern (empty: nothing at all).
  std::string err = "";
  bool slow = false;
};

constexpr char kLoginPath[] = "/v1/auth/approle/login";
constexpr char kReadPath[] = "/v1/transit/keys/data0";
constexpr char kExportPath[] = "/v1/transit/export/encryption-key/data0/latest";
constexpr char kRevokePath[] = "/v1/auth/token/revoke-self";
const std::string kNoErrors = R"("body":"{\"errors\":[]}\n")";

std::string Rule(const std::string& method, const std::string& path, const std::string& rest) {
  return "{" + (method.empty() ? "" : "\"method\":\"" + method + "\",") + "\"path\":\"" + path +
         "\"," + rest + "}";
}

std::string ApiError(const std::string& prefix, const std::string& method, const std::string& path,
                     int code) {
  return prefix + "Error making API request.\n\nURL: " + method + " {url}" + path +
         "\nCode: " + std::to_string(code) + ". Errors:\n\n";
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"refused",
       {},
       R"(approle login failed: Put "https://127.0.0.1:{d}/v1/auth/approle/login": )"
       "Failed to connect to 127.0.0.1 port {d} after {d} ms: Couldn't connect to server",
       0,
       "get-key",
       Setting::kRefused},
      {"reset mid-answer",
       {Rule("", kExportPath, R"("action":"cut","cut_bytes":10,"reset":true)")},
       "could not get key. Err: Recv failure: Connection reset by peer"},
      {"login answer cut after the token was issued",
       {Rule("", kLoginPath, R"("action":"cut","cut_bytes":30,"reset":true)")},
       "approle login failed: Recv failure: Connection reset by peer",
       1},
      {"5xx once", {Rule("PUT", kLoginPath, R"("status":503,)" + kNoErrors)}, ""},
      {"5xx to the end",
       {Rule("", kExportPath, R"("status":503,"count":0,)" + kNoErrors)},
       "could not get key. Err: unexpected HTTP status 503 Service Unavailable"},
      {"429 with Retry-After seconds",
       {Rule("GET", kReadPath, R"("status":429,"headers":{"Retry-After":"1"},)" + kNoErrors)},
       ""},
      {"429 with Retry-After date",
       {Rule("GET", kReadPath,
             R"("status":429,"headers":{"Retry-After":"{date+1}"},)" + kNoErrors)},
       ""},
      {"429 to the end",
       {Rule("GET", kReadPath,
             R"("status":429,"count":0,"headers":{"Retry-After":"0"},)" + kNoErrors)},
       ApiError("could not get key. Err: ", "GET", kReadPath, 429)},
      {"412 once", {Rule("PUT", kReadPath, R"("status":412,)" + kNoErrors)}, ""},
      {"truncated body",
       {Rule("", kExportPath, R"("action":"cut","cut_bytes":10)")},
       "could not get key. Err: transfer closed with {d} bytes remaining to read"},
      {"gzip", {}, "", 0, "get-key", Setting::kGzip},
      {"broken gzip",
       {Rule("", kExportPath, R"("status":200,"headers":{"Content-Encoding":"gzip"},"body":"{}")")},
       "could not get key. Err: Error while processing content unencoding: incorrect header check"},
      {"invalid JSON",
       {Rule("", kExportPath, R"("status":200,"body":"{\"data\":{\"keys\":")")},
       "could not get key. Err: invalid JSON at offset 16: invalid value"},
      {"empty body", {Rule("", kExportPath, R"("status":200)")}, "unexpected key data format"},
      {"404 at the login",
       {Rule("", kLoginPath, R"("status":404,)" + kNoErrors)},
       ApiError("approle login failed: ", "PUT", kLoginPath, 404)},
      // A 404 without data means "no such key": get-key creates it (the server keeps the one it
      // has) and goes on.
      {"404 at the key read", {"key", Rule("GET", kReadPath, R"("status":404,)" + kNoErrors)}, ""},
      {"404 at the key creation",
       {Rule("PUT", kReadPath, R"("status":404,)" + kNoErrors)},
       ApiError("could not create key. Err: ", "PUT", kReadPath, 404)},
      {"404 at the export",
       {Rule("", kExportPath, R"("status":404,)" + kNoErrors)},
       "unexpected key data format"},
      {"404 at the rotation",
       {"key", Rule("", "/v1/transit/keys/data0/rotate", R"("status":404,)" + kNoErrors)},
       ApiError("could not rotate key. Err: ", "PUT", "/v1/transit/keys/data0/rotate", 404),
       0,
       "rotate-key"},
      {"404 at the deletion's configuration",
       {"key", Rule("", "/v1/transit/keys/data0/config", R"("status":404,)" + kNoErrors)},
       ApiError("could not delete key. Err: ", "PUT", "/v1/transit/keys/data0/config", 404),
       0,
       "delete-key"},
      {"404 at the deletion",
       {"key", Rule("DELETE", kReadPath, R"("status":404,)" + kNoErrors)},
       ApiError("could not delete key. Err: ", "DELETE", kReadPath, 404),
       0,
       "delete-key"},
      {"404 at the revocation",
       {Rule("", kRevokePath, R"("status":404,)" + kNoErrors)},
       "",
       1,
       "get-key",
       Setting::kNormal,
       Transport::kTls,
       "####/##/## ##:##:## Could not revoke auth token: " + ApiError("", "PUT", kRevokePath, 404) +
           "\n"},
      {"standby 307 to the active server",
       {Rule("", kLoginPath,
             R"("status":307,"headers":{"Location":"{url}/v1/auth/approle/login"})")},
       ""},
      {"redirect loop (a standby naming itself)",
       {"state:{\"standby\":\"{url}\"}"},
       R"(approle login failed: Put "{url}/v1/auth/approle/login": stopped after 10 redirects)"},
      {"downgrade (a standby naming an http address)",
       {"state:{\"standby\":\"http://127.0.0.1:1\"}"},
       "approle login failed: redirect would cause protocol downgrade"},
      {"307 without Location",
       {Rule("", kLoginPath, R"("status":307)")},
       "approle login failed: http: no Location header in response"},
      {"sealed",
       {"state:{\"sealed\":true}"},
       "approle login failed: unexpected HTTP status 503 Service Unavailable"},
      {"failed revocation",
       {Rule("", kRevokePath, R"("status":403,"body":"{\"errors\":[\"permission denied\"]}\n")")},
       "",
       1,
       "get-key",
       Setting::kNormal,
       Transport::kTls,
       "####/##/## ##:##:## Could not revoke auth token: " + ApiError("", "PUT", kRevokePath, 403) +
           "* permission denied\n"},
      {"wrong CA",
       {},
       R"(approle login failed: Put "{url}/v1/auth/approle/login": SSL certificate problem: )"
       "unable to get local issuer certificate",
       0,
       "get-key",
       Setting::kWrongCa},
      {"wrong host name",
       {},
       R"(approle login failed: Put "{url}/v1/auth/approle/login": SSL: no alternative )"
       "certificate subject name matches target host name '127.0.0.1'",
       0,
       "get-key",
       Setting::kWrongName},
      {"expired certificate",
       {},
       R"(approle login failed: Put "{url}/v1/auth/approle/login": SSL certificate problem: )"
       "certificate has expired",
       0,
       "get-key",
       Setting::kExpired},
      {"dead proxy",
       {},
       R"(approle login failed: Put "https://vault.invalid:8200/v1/auth/approle/login": Failed )"
       "to connect to 127.0.0.1 port {d} after {d} ms: Couldn't connect to server",
       0,
       "get-key",
       Setting::kDeadProxy},
      {"Unix socket, 5xx once",
       {Rule("PUT", kLoginPath, R"("status":502,)" + kNoErrors)},
       "",
       0,
       "get-key",
       Setting::kNormal,
       Transport::kUnix},
      {"Unix socket, answer cut",
       {Rule("", kExportPath, R"("action":"cut","cut_bytes":10)")},
       "could not get key. Err: transfer closed with {d} bytes remaining to read",
       0,
       "get-key",
       Setting::kNormal,
       Transport::kUnix},
      {"wrong secret ID",
       {},
       ApiError("approle login failed: ", "PUT", kLoginPath, 400) + "* invalid role or secret ID",
       0,
       "get-key",
       Setting::kWrongSecret},
      // get-key-info reads the key twice; it is gone at the second read.
      {"key vanishing between steps",
       {"key", Rule("GET", kReadPath, R"("skip":1,"status":404,)" + kNoErrors)},
       "key data0 does not exist\n",
       0,
       "get-key-info"},
      {"key vanishing before the export",
       {"key", Rule("", kExportPath, R"("status":404,)" + kNoErrors)},
       "unexpected key data format"},
      {"server stops answering",
       {Rule("", kExportPath, R"("action":"delay","delay_ms":600000)")},
       "could not get key. Err: context deadline exceeded",
       0,
       "get-key",
       Setting::kNormal,
       Transport::kTls,
       "",
       /*slow=*/true},
  };
  return rows;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string HttpDateFromNow(int seconds) {
  const std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The secrets found in a stream, by kind only.
std::string Leaks(const std::string& stream, const Baosim::Secrets& secrets) {
  std::string found;
  if (stream.find(kSecretId) != std::string::npos) found += " secret-ID";
  for (const std::string& t : secrets.tokens) {
    if (!t.empty() && stream.find(t) != std::string::npos) found += " token";
  }
  for (const std::string& k : secrets.keys) {
    if (!k.empty() && stream.find(k) != std::string::npos) found += " key";
  }
  return found;
}

class E2eFaultMatrixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    certs_ = TestCertificates::Make(*dir_, "");
    if (!certs_.ok()) return;
    wrong_name_ = Variant("wrong-name", "subjectAltName=DNS:elsewhere.test\n", false);
    expired_ = Variant("expired", "subjectAltName=DNS:localhost,IP:127.0.0.1\n", true);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The suite's certificates with another server certificate signed by the same CA: for other
  // names, or valid only during one day of 2020 (made by `openssl ca`, which takes dates).
  static TestCertificates Variant(const std::string& name, const std::string& ext, bool expired) {
    const std::string base = dir_->File(name);
    TestCertificates c = certs_;
    c.server_key = base + ".key";
    c.server_pem = base + ".pem";
    bool ok = test::MakeRequest(*dir_, name, name);
    if (ok && !expired) {
      ok = test::SignRequest(*dir_, name, "ca", ext);
    } else if (ok) {
      dir_->Write(name + ".ext", ext);
      dir_->Write(name + ".index", "");
      dir_->Write(name + ".serial", "01\n");
      dir_->Write(name + ".cnf", "[ca]\ndefault_ca = old\n[old]\ndatabase = " + base +
                                     ".index\nnew_certs_dir = " + dir_->path() +
                                     "\nserial = " + base +
                                     ".serial\ndefault_md = sha256\npolicy = any\n"
                                     "[any]\ncommonName = supplied\n");
      ok = test::Openssl(*dir_, {"ca", "-batch", "-config", base + ".cnf", "-cert", certs_.ca_pem,
                                 "-keyfile", dir_->File("ca.key"), "-in", base + ".csr", "-out",
                                 c.server_pem, "-startdate", "20200101000000Z", "-enddate",
                                 "20200102000000Z", "-extfile", base + ".ext", "-notext"});
    }
    if (!ok) c.server_pem.clear();
    return c;
  }

  void RunRow(const Row& row);

  static TempDir* dir_;
  static TestCertificates certs_;
  static TestCertificates wrong_name_;
  static TestCertificates expired_;
};

TempDir* E2eFaultMatrixTest::dir_ = nullptr;
TestCertificates E2eFaultMatrixTest::certs_;
TestCertificates E2eFaultMatrixTest::wrong_name_;
TestCertificates E2eFaultMatrixTest::expired_;

void E2eFaultMatrixTest::RunRow(const Row& row) {
  TempDir dir;
  const TestCertificates& certs = row.setting == Setting::kWrongName ? wrong_name_
                                  : row.setting == Setting::kExpired ? expired_
                                                                     : certs_;
  ASSERT_FALSE(certs.server_pem.empty()) << ReadWholeFile(dir_->File("openssl.log"));
  std::vector<std::string> args;
  if (row.setting == Setting::kGzip) args.push_back("--gzip");
  // The admin client cannot verify a certificate made to fail the tool's checks.
  const bool verify = &certs == &certs_;
  std::unique_ptr<Baosim> sim = Baosim::Start(dir, row.transport, certs, args, verify);
  ASSERT_TRUE(sim);

  for (const std::string& step : row.steps) {
    const std::string text =
        Replace(Replace(step, "{url}", sim->url()), "{date+1}", HttpDateFromNow(1));
    if (text == "key") {
      sim->AddKey("data0");
    } else if (text.rfind("state:", 0) == 0) {
      sim->SetState(text.substr(6));
    } else {
      sim->AddFault(text);
    }
  }

  std::string config = sim->config_path();
  std::vector<std::string> env;
  const std::string free_port = std::to_string(test::FreeLoopbackPort());
  switch (row.setting) {
    case Setting::kWrongSecret:
      config = sim->WriteConfig("wrong.toml", "not-the-secret");
      break;
    case Setting::kWrongCa:
      config =
          test::WriteToolConfig(dir.File("row.toml"), sim->url(), certs_.other_ca_pem, kSecretId);
      break;
    case Setting::kRefused:
      config = test::WriteToolConfig(dir.File("row.toml"), "https://127.0.0.1:" + free_port,
                                     certs_.ca_pem, kSecretId);
      break;
    case Setting::kDeadProxy:
      config =
          test::WriteToolConfig(dir.File("row.toml"), "https://vault.invalid:8200", "", kSecretId);
      env.push_back("HTTPS_PROXY=http://127.0.0.1:" + free_port);
      break;
    default:
      break;
  }
  sim->ClearRequests();
  env.push_back("VAULT_DMCRYPT_CONF=" + config);
  const RunResult got = RunTool({DW_TOOL_PATH, row.subcommand, "--name", "data0"}, {env});

  if (row.message.empty()) {
    const std::string key = sim->KeyVersion("data0", "1");
    EXPECT_TRUE(PrintedKey({got.status, got.out, ""}, key));
    EXPECT_TRUE(MatchesPattern(got.err, Replace(row.err, "{url}", sim->url()))) << Quote(got.err);
  } else {
    const std::string message = Replace(row.message, "{url}", sim->url());
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(MatchesPattern(got.out, message + "\n")) << Quote(got.out);
    // rotate-key shows its usage text in place of the "Error:" line.
    const std::string err_first =
        std::string(row.subcommand) == "rotate-key" ? "Usage:" : "Error: " + FirstLine(message);
    EXPECT_TRUE(MatchesPattern(FirstLine(got.err), err_first)) << Quote(FirstLine(got.err));
  }
  EXPECT_EQ(sim->LiveTokens(), row.tokens_left);

  const Baosim::Secrets secrets = sim->KnownSecrets();
  EXPECT_EQ(Leaks(got.err, secrets), "") << "secrets on standard error";
  // A success prints exactly the key text, which the size and status checks above confirm.
  const std::string out = got.status == 0 ? "" : got.out;
  EXPECT_EQ(Leaks(out, secrets), "") << "secrets on standard output";
}

TEST_F(E2eFaultMatrixTest, EachFaultEndsAsTheTableSays) {
  ASSERT_TRUE(certs_.ok()) << ReadWholeFile(dir_->File("openssl.log"));
  const bool slow = std::getenv("DW_E2E_SLOW") != nullptr;
  for (const Row& row : Rows()) {
    if (row.slow && !slow) continue;
    SCOPED_TRACE(row.label);
    RunRow(row);
  }
}

}  // namespace
}  // namespace diskwarden::e2e
