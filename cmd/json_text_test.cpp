/*
 * Pins down the exact text of the JSON renderer: layout and member order, empty and absent values,
 * and string escapes. Expected texts are compared whole, so a changed blank or line break fails a
 * test.
 */
#include "cmd/json_text.h"

#include <gtest/gtest.h>

namespace diskwarden::cmd {
namespace {

// Wraps members into an object value, so that objects can be nested inside other test values.
JsonValue Obj(std::initializer_list<std::pair<const std::string, JsonValue>> members) {
  JsonValue v = JsonValue::Object();
  v.object = JsonObject(members);
  return v;
}

// Members are given out of order on purpose: "type" comes first in the input and last in the
// output, and "2" stands before "1" but prints after it.
TEST(JsonTextTest, KeyDescriptionLayout) {
  JsonObject desc{
      {"type", JsonValue::String("aes256-gcm96")},
      {"exportable", JsonValue::Bool(true)},
      {"deletion_allowed", JsonValue::Bool(false)},
      {"keys", Obj({{"2", JsonValue::Number("34")}, {"1", JsonValue::Number("12")}})},
  };
  EXPECT_EQ(RenderJsonText(desc),
            "{\n"
            " \"deletion_allowed\": false,\n"
            " \"exportable\": true,\n"
            " \"keys\": {\n"
            "  \"1\": 12,\n"
            "  \"2\": 34\n"
            " },\n"
            " \"type\": \"aes256-gcm96\"\n"
            "}");
}

// An absent description and an empty one must differ: "null" against "{}". Numbers are held as
// text and must come out unchanged: 1.50 keeps its zero, -0 its sign, and the 23-digit number
// would lose digits as a double.
TEST(JsonTextTest, EmptyAbsentAndNested) {
  EXPECT_EQ(RenderJsonText(std::optional<JsonObject>()), "null");
  EXPECT_EQ(RenderJsonText(std::optional<JsonObject>(JsonObject{})), "{}");
  JsonValue arr = JsonValue::Array();
  arr.array = {
      JsonValue::Number("1.50"),
      JsonValue::Number("1e3"),
      JsonValue::Null(),
      JsonValue::Array(),
      JsonValue::Object(),
      Obj({{"b", JsonValue::Number("-0")}, {"a", JsonValue::Number("12345678901234567890123")}})};
  EXPECT_EQ(RenderJsonText(JsonObject{{"list", arr}}),
            "{\n"
            " \"list\": [\n"
            "  1.50,\n"
            "  1e3,\n"
            "  null,\n"
            "  [],\n"
            "  {},\n"
            "  {\n"
            "   \"a\": 12345678901234567890123,\n"
            "   \"b\": -0\n"
            "  }\n"
            " ]\n"
            "}");
}

TEST(JsonTextTest, StringEscapes) {
  struct Case {
    const char* label;
    // A std::string rather than a C string, because the control character case holds a NUL byte
    // and passes its length of 3. The literal for the invalid bytes is split since "\xffb" would
    // be read as a single hex escape.
    std::string in;
    std::string want;
  } cases[] = {
      {"html characters", "<a>&", R"("\u003ca\u003e\u0026")"},
      {"quote and backslash", "\"\\", R"("\"\\")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"invalid bytes",
       "a\xff"
       "b\xc3",
       R"("a\ufffdb\ufffd")"},
      {"slash and letters unchanged", "a/\xc3\xa9\x7f", "\"a/\xc3\xa9\x7f\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RenderJsonText(JsonValue::String(c.in)), c.want);
    // Member names follow the same rules.
    EXPECT_EQ(RenderJsonText(JsonObject{{c.in, JsonValue::Null()}}), "{\n " + c.want + ": null\n}");
  }
}

}  // namespace
}  // namespace diskwarden::cmd
