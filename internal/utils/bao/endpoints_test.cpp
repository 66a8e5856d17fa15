/*
 * Pins down the exact requests the endpoint builders give and the texts of the request methods.
 * Both tests walk a table of cases and compare each field with literals written out in full, so a
 * change to a shared path prefix in the builders shows up here. A new endpoint or method needs a
 * new row to be covered.
 */
#include "internal/utils/bao/endpoints.h"

#include <gtest/gtest.h>

namespace diskwarden::bao {
namespace {

TEST(EndpointsTest, Uses) {
  using M = EndpointMethod;
  const JsonValue t = JsonValue::Bool(true);
  // Each row holds the built request first and then the expected parts. The second login row has
  // an absent role and an empty secret, which must come out as null and "" respectively.
  const struct {
    EndpointUse use;
    M method;
    const char* path;
    std::optional<JsonObject> body;
  } cases[] = {
      {LoginRequest("role", "secret"), M::kPut, "auth/approle/login",
       JsonObject{{"role_id", JsonValue::String("role")},
                  {"secret_id", JsonValue::String("secret")}}},
      {LoginRequest(std::nullopt, ""), M::kPut, "auth/approle/login",
       JsonObject{{"role_id", JsonValue::Null()}, {"secret_id", JsonValue::String("")}}},
      {RevokeSelfRequest(), M::kPut, "auth/token/revoke-self", std::nullopt},
      {KeyReadRequest("data0"), M::kGet, "transit/keys/data0", std::nullopt},
      {KeyCreateRequest("data0"), M::kPut, "transit/keys/data0",
       JsonObject{{"type", JsonValue::String("aes256-gcm96")}, {"exportable", t}}},
      {KeyRotateRequest("data0"), M::kPut, "transit/keys/data0/rotate", JsonObject{}},
      {KeyConfigRequest("data0"), M::kPut, "transit/keys/data0/config",
       JsonObject{{"deletion_allowed", t}}},
      {KeyDeleteRequest("data0"), M::kDelete, "transit/keys/data0", std::nullopt},
      {ExportLatestRequest("data0"), M::kGet, "transit/export/encryption-key/data0/latest",
       std::nullopt},
      {ExportVersionRequest("data0", 12), M::kGet, "transit/export/encryption-key/data0/12",
       std::nullopt},
      {ExportAllRequest("data0"), M::kGet, "transit/export/encryption-key/data0", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; rows with the same path, such as key read and delete,
    // are told apart by the method.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.use.method, c.method);
    EXPECT_EQ(c.use.path, c.path);
    EXPECT_EQ(c.use.body, c.body);
  }
}

// Checks two spellings of each method, the upper-case one and the capitalised one.
TEST(EndpointsTest, MethodTexts) {
  const struct {
    EndpointMethod method;
    const char* text;
    const char* verb;
  } cases[] = {
      {EndpointMethod::kGet, "GET", "Get"},
      {EndpointMethod::kPut, "PUT", "Put"},
      {EndpointMethod::kDelete, "DELETE", "Delete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MethodText(c.method), c.text);
    EXPECT_EQ(MethodVerb(c.method), c.verb);
  }
}

}  // namespace
}  // namespace diskwarden::bao
