#include "internal/utils/bao/secret.h"

#include <gtest/gtest.h>

namespace diskwarden::bao {
namespace {

SecretRecord MustDecode(std::string_view body) {
  auto r = DecodeSecret(body);
  EXPECT_TRUE(r.ok()) << r.error().message();
  if (!r.ok() || !*r) {
    ADD_FAILURE() << "no record";
    return {};
  }
  return std::move(**r);
}

TEST(SecretTest, LoginAnswer) {
  SecretRecord r = MustDecode(R"({"request_id":"r1","lease_id":"","renewable":false,
    "lease_duration":0,"data":null,"wrap_info":null,"warnings":null,
    "auth":{"client_token":"tok","accessor":"acc","policies":["default","p"],
      "token_policies":["default"],"metadata":{"role_name":"dw"},"lease_duration":1200,
      "renewable":true,"entity_id":"e","token_type":"service","orphan":true,
      "mfa_requirement":{"mfa_request_id":"m","mfa_constraints":{"c":{"any":[
        {"type":"totp","id":"i","uses_passcode":true,"name":"n"}]}}},"num_uses":0}})");
  EXPECT_EQ(r.request_id, "r1");
  EXPECT_FALSE(r.data);
  EXPECT_FALSE(r.warnings);
  EXPECT_FALSE(r.wrap_info);
  ASSERT_TRUE(r.auth);
  EXPECT_EQ(r.auth->client_token, "tok");
  EXPECT_EQ(r.auth->policies, (std::vector<std::string>{"default", "p"}));
  EXPECT_TRUE(r.auth->identity_policies.empty());
  EXPECT_EQ(r.auth->metadata.at("role_name"), "dw");
  EXPECT_EQ(r.auth->lease_duration, 1200);
  EXPECT_TRUE(r.auth->renewable);
  EXPECT_TRUE(r.auth->orphan);
  ASSERT_TRUE(r.auth->mfa_requirement);
  const MfaMethod& m = r.auth->mfa_requirement->mfa_constraints.at("c").any.at(0);
  EXPECT_EQ(m.type, "totp");
  EXPECT_TRUE(m.uses_passcode);
}

TEST(SecretTest, ValuesAreHeldAsRead) {
  SecretRecord r = MustDecode(
      "{\"data\":{\"big\":12345678901234567890,\"f\":2.50,\"e\":1e3,\"neg\":-0,"
      "\"s\":\"a\\u0000\xff\",\"dup\":1,\"dup\":2,\"list\":[true,null,{}]},"
      "\"warnings\":[\"w\"],\"wrap_info\":{\"ttl\":60,\"creation_time\":"
      "\"2025-03-07T14:05:09.5+01:00\"}} trailing garbage");
  ASSERT_TRUE(r.data);
  const JsonObject& d = *r.data;
  EXPECT_EQ(d.at("big"), JsonValue::Number("12345678901234567890"));
  EXPECT_EQ(d.at("f"), JsonValue::Number("2.50"));
  EXPECT_EQ(d.at("e"), JsonValue::Number("1e3"));
  EXPECT_EQ(d.at("neg"), JsonValue::Number("-0"));
  EXPECT_EQ(d.at("s"), JsonValue::String(std::string("a\0\xff", 3)));
  EXPECT_EQ(d.at("dup"), JsonValue::Number("2"));
  EXPECT_EQ(d.at("list").array.size(), 3u);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"w"});
  ASSERT_TRUE(r.wrap_info);
  EXPECT_EQ(r.wrap_info->ttl, 60);
}

TEST(SecretTest, EmptyRecordsLookedAtAgain) {
  EXPECT_FALSE(*DecodeSecret(""));
  EXPECT_FALSE(*DecodeSecret(R"({"errors":[]})"));
  EXPECT_FALSE(*DecodeSecret(R"({"errors":"not even a list"})"));

  SecretRecord unknown = MustDecode(R"({"other":1,"lease_id":null})");
  ASSERT_TRUE(unknown.data);
  EXPECT_EQ(*unknown.data,
            (JsonObject{{"other", JsonValue::Number("1")}, {"lease_id", JsonValue::Null()}}));

  EXPECT_TRUE(MustDecode("null").IsEmpty());
  EXPECT_TRUE(MustDecode("{}").IsEmpty());
  SecretRecord empty_data = MustDecode(R"({"data":{},"errors":["x"]})");
  ASSERT_TRUE(empty_data.data);  // an empty object counts as present
  EXPECT_TRUE(empty_data.data->empty());

  auto joined = DecodeSecret(R"({"errors":["x","y"],"other":1})");
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error().message(), "x y");
}

TEST(SecretTest, DecodingErrors) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {" \n\t", "invalid JSON at offset 3: the document is empty"},
      {"<html>", "invalid JSON at offset 0: invalid value"},
      {"{\"a\":", "invalid JSON at offset 5: invalid value"},
      {"[1]", "cannot decode the answer: the body holds an array, not an object"},
      {"\"text\"", "cannot decode the answer: the body holds a string, not an object"},
      {R"({"renewable":"true"})",
       "cannot decode the answer: \"renewable\" holds a string, not a boolean"},
      {R"({"lease_duration":1.5})",
       "cannot decode the answer: \"lease_duration\" holds the number 1.5, not a 64-bit integer"},
      {R"({"lease_duration":1e3})",
       "cannot decode the answer: \"lease_duration\" holds the number 1e3, not a 64-bit integer"},
      {R"({"lease_duration":9223372036854775808})",
       "cannot decode the answer: \"lease_duration\" holds the number 9223372036854775808, not "
       "a 64-bit integer"},
      {R"({"data":[]})", "cannot decode the answer: \"data\" holds an array, not an object"},
      {R"({"warnings":["a",1]})",
       "cannot decode the answer: \"warnings[1]\" holds a number, not a string"},
      {R"({"auth":{"policies":"default"}})",
       "cannot decode the answer: \"auth.policies\" holds a string, not an array of strings"},
      {R"({"auth":{"metadata":{"k":true}}})",
       "cannot decode the answer: \"auth.metadata.k\" holds a boolean, not a string"},
      {R"({"wrap_info":{"creation_time":"yesterday"}})",
       "cannot decode the answer: \"wrap_info.creation_time\" is not an RFC 3339 date and time"},
      {R"({"errors":null,"x":1})",
       "cannot decode the answer: \"errors\" holds null, not an array of strings"},
      {R"({"errors":[1],"x":1})",
       "cannot decode the answer: \"errors[0]\" holds a number, not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = DecodeSecret(c.body);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(SecretTest, DeepAndLargeBodies) {
  // The record itself is the first level; data the second.
  auto nested = [](size_t levels) {
    return "{\"data\":{\"x\":" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
  };
  EXPECT_TRUE(DecodeSecret(nested(1000)).ok());
  auto too_deep = DecodeSecret(nested(1001));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().message(),
            "invalid JSON at offset 1011: nesting deeper than 1000 levels");
  EXPECT_FALSE(DecodeSecret(std::string(1000000, '[')).ok());

  std::string big(8 << 20, 'k');
  SecretRecord r = MustDecode("{\"data\":{\"v\":\"" + big + "\"}}");
  EXPECT_EQ(r.data->at("v").text.size(), big.size());
}

}  // namespace
}  // namespace diskwarden::bao
