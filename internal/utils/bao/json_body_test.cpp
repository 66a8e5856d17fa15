/*
 * Checks the exact text of encoded bodies: first layout, member order and number spelling, then
 * string escaping in names and values.
 */
#include "internal/utils/bao/json_body.h"

#include <gtest/gtest.h>

namespace diskwarden::bao {
namespace {

TEST(JsonBodyTest, CompactInByteOrder) {
  EXPECT_EQ(EncodeJsonBody({}), "{}");
  JsonObject login{{"secret_id", JsonValue::String("")}, {"role_id", JsonValue::Null()}};
  EXPECT_EQ(EncodeJsonBody(login), R"({"role_id":null,"secret_id":""})");

  JsonValue list = JsonValue::Array();
  list.array = {JsonValue::Number("1.50"), JsonValue::Bool(false), JsonValue::Object()};
  JsonObject body{{"type", JsonValue::String("aes256-gcm96")},
                  {"exportable", JsonValue::Bool(true)},
                  {"B", list},
                  {"a", JsonValue::Number("12345678901234567890123")}};
  // Byte order puts "B" (0x42) before "a" (0x61); 1.50 and the 23-digit number keep digits that a
  // double would lose.
  EXPECT_EQ(EncodeJsonBody(body),
            R"({"B":[1.50,false,{}],"a":12345678901234567890123,"exportable":true,)"
            R"("type":"aes256-gcm96"})");
}

TEST(JsonBodyTest, EscapesStrings) {
  JsonObject body{{"k\"\\", JsonValue::String("\b\f\n\r\t\x01<>&/\xc3\xa9\xe2\x80\xa8\xff")}};
  EXPECT_EQ(EncodeJsonBody(body), R"({"k\"\\":"\b\f\n\r\t\u0001\u003c\u003e\u0026/)"
                                  "\xc3\xa9"
                                  R"(\u2028\ufffd"})");
}

}  // namespace
}  // namespace diskwarden::bao
