// The tool's main job against baosim, over TLS with a CA of its own and over a Unix socket:
// get a key (created once), rotate it, describe it and delete it, each run leaving no token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/expected_output.h"
#include "tests/e2e/tool_fixture.h"

namespace diskwarden::e2e {
namespace {

using Requests = std::vector<std::string>;

// In each request list here this read follows the login directly; whether get-key goes on to
// create the key depends on its answer.
constexpr char kRead[] = "GET /v1/transit/keys/data0";
constexpr char kExport[] = "GET /v1/transit/export/encryption-key/data0/latest";

// SetUp asks transport() which server to start, and TransportTest answers with the test's
// parameter, so one test body serves both transports.
class E2eKeyCommandsTest : public TransportTest {};

TEST_P(E2eKeyCommandsTest, GetKeyCreatesTheKeyOnceAndPrintsTheSameTextAfterwards) {
  const RunResult first = Dw({"get-key", "--name", "data0"});
  // KeyVersion goes through the admin API, whose calls do not show up in the log compared below,
  // so looking the key up first is harmless.
  const std::string key = sim_->KeyVersion("data0", "1");
  EXPECT_TRUE(PrintedKey(first, key));
  // The whole vector is compared, so an extra, missing or reordered request fails the test as
  // well.
  EXPECT_EQ(sim_->Requests(),
            (Requests{kLogin, kRead, "PUT /v1/transit/keys/data0", kExport, kRevoke}));
  EXPECT_EQ(sim_->LiveTokens(), 0u);

  EXPECT_TRUE(PrintedKey(Dw({"get-key", "-n", "data0"}), key));
  // Starting this second run emptied the log, so the list holds four requests, now without the
  // creating PUT.
  EXPECT_EQ(sim_->Requests(), (Requests{kLogin, kRead, kExport, kRevoke}));
  EXPECT_EQ(sim_->LiveTokens(), 0u);
  EXPECT_EQ(sim_->KeyCount(), 1u);
  // KeyVersion gives an empty text for a version that does not exist: the second get-key did not
  // rotate the key.
  EXPECT_EQ(sim_->KeyVersion("data0", "2"), "");
}

TEST_P(E2eKeyCommandsTest, RotateKeyPrintsTheNewVersionThatGetKeyThenReturns) {
  ASSERT_EQ(Dw({"get-key", "-n", "data0"}).status, 0);
  const RunResult rotated = Dw({"rotate-key", "-n", "data0"});
  const std::string second = sim_->KeyVersion("data0", "2");
  EXPECT_TRUE(PrintedKey(rotated, second));
  // EXPECT_TRUE reports just the expression when it fails, where EXPECT_NE would print both key
  // texts.
  EXPECT_TRUE(second != sim_->KeyVersion("data0", "1"));
  EXPECT_EQ(sim_->Requests(),
            (Requests{kLogin, kRead, "PUT /v1/transit/keys/data0/rotate", kExport, kRevoke}));
  EXPECT_EQ(sim_->LiveTokens(), 0u);

  // The export path ends in "latest", so after one rotation get-key prints version 2 and not
  // version 1.
  EXPECT_TRUE(PrintedKey(Dw({"get-key", "-n", "data0"}), second));
}

// The description is the server's data map, members in byte order, one blank per level, and
// the version times exactly as the server wrote them.
TEST_P(E2eKeyCommandsTest, GetKeyInfoPrintsTheDescriptionAsIndentedJson) {
  ASSERT_EQ(Dw({"get-key", "-n", "data0"}).status, 0);
  ASSERT_EQ(Dw({"rotate-key", "-n", "data0"}).status, 0);
  const RunResult info = Dw({"get-key-info", "-n", "data0"});
  EXPECT_EQ(sim_->Requests(), (Requests{kLogin, kRead, kRead, kRevoke}));
  EXPECT_EQ(sim_->LiveTokens(), 0u);

  // ReadKeyData logs in, reads and revokes on the same server, so it must come after the check of
  // the request log, which would otherwise hold its requests too.
  JsonValue data = sim_->ReadKeyData("data0");
  const std::string time1 = data.object["keys"].object["1"].text;
  const std::string time2 = data.object["keys"].object["2"].text;
  // A member missing from the answer reads as empty text. Stopping here keeps such a gap from
  // slipping into the expected JSON below.
  ASSERT_FALSE(time1.empty());
  ASSERT_FALSE(time2.empty());
  EXPECT_EQ(info, Success("{\n"
                          " \"allow_plaintext_backup\": false,\n"
                          " \"auto_rotate_period\": 0,\n"
                          " \"deletion_allowed\": false,\n"
                          " \"derived\": false,\n"
                          " \"exportable\": true,\n"
                          " \"imported_key\": false,\n"
                          " \"keys\": {\n"
                          "  \"1\": " +
                          time1 +
                          ",\n"
                          "  \"2\": " +
                          time2 +
                          "\n"
                          " },\n"
                          " \"latest_version\": 2,\n"
                          " \"min_available_version\": 0,\n"
                          " \"min_decryption_version\": 1,\n"
                          " \"min_encryption_version\": 0,\n"
                          " \"name\": \"data0\",\n"
                          " \"soft_deleted\": false,\n"
                          " \"supports_decryption\": true,\n"
                          " \"supports_derivation\": true,\n"
                          " \"supports_encryption\": true,\n"
                          " \"supports_signing\": false,\n"
                          " \"type\": \"aes256-gcm96\"\n"
                          "}\n"));
}

TEST_P(E2eKeyCommandsTest, DeleteKeyAllowsTheDeletionAndDeletes) {
  ASSERT_EQ(Dw({"get-key", "-n", "data0"}).status, 0);
  EXPECT_EQ(Dw({"delete-key", "--name", "data0"}), Success("Deleted key:  data0\n"));
  // A new key is described with deletion_allowed false, as the test above shows, so the config
  // request has to come before the DELETE.
  EXPECT_EQ(sim_->Requests(), (Requests{kLogin, kRead, "PUT /v1/transit/keys/data0/config",
                                        "DELETE /v1/transit/keys/data0", kRevoke}));
  EXPECT_EQ(sim_->LiveTokens(), 0u);
  EXPECT_EQ(sim_->KeyCount(), 0u);
}

// Each of the four tests runs once per transport, eight runs in all, with TransportName supplying
// the suffix.
INSTANTIATE_TEST_SUITE_P(Transports, E2eKeyCommandsTest,
                         ::testing::Values(Transport::kTls, Transport::kUnix), TransportName);

}  // namespace
}  // namespace diskwarden::e2e
