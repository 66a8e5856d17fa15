// The JSON reader, secret decoding and the API error text. A value that was read and written
// again (compact, as request bodies are, or indented, as get-key-info prints) reads again to the
// same value and writes to the same text; decoding never crashes; an API error text always
// begins with its heading and holds a raw body whole.
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/json_text.h"
#include "fuzz/check.h"
#include "internal/utils/bao/api_error.h"
#include "internal/utils/bao/json_body.h"
#include "internal/utils/bao/secret.h"
#include "internal/utils/json_reader.h"

namespace {

using diskwarden::JsonObject;
using diskwarden::JsonValue;
using diskwarden::ReadFirstJsonValue;
using diskwarden::fuzz::Check;

// The writers turn invalid UTF-8 into U+FFFD, so a value may change bytes on its first write and
// read; the value read back must then survive any further write and read unchanged.
JsonValue CheckRendered(const std::string& text, const char* what) {
  auto read = ReadFirstJsonValue(text);
  Check(read.ok(), what);
  auto again = ReadFirstJsonValue(diskwarden::cmd::RenderJsonText(*read));
  Check(again.ok() && *again == *read, what);
  return *read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto value = ReadFirstJsonValue(body)) {
    const JsonValue indented = CheckRendered(diskwarden::cmd::RenderJsonText(*value),
                                             "an indented value does not read back");
    if (value->is_object()) {
      const std::string compact = diskwarden::bao::EncodeJsonBody(value->object);
      auto again = ReadFirstJsonValue(compact);
      Check(again.ok() && *again == indented,
            "compact and indented forms of one value read differently");
      auto twice = ReadFirstJsonValue(diskwarden::bao::EncodeJsonBody(again->object));
      Check(twice.ok() && *twice == *again, "a compact body read and written again changes");
    }
  }

  if (auto secret = diskwarden::bao::DecodeSecret(body);
      secret.ok() && *secret && (*secret)->data) {
    CheckRendered(diskwarden::cmd::RenderJsonText((*secret)->data),
                  "a key description does not read back");
  }

  const auto api =
      diskwarden::bao::MakeApiError("PUT", "https://127.0.0.1:8200/v1/x", 400, "ns1/", body);
  const std::string text = api.Text();
  Check(text.rfind("Error making API request.\n\nNamespace: ns1/\nURL: PUT ", 0) == 0,
        "the API error text does not begin with its heading");
  if (api.raw) {
    Check(api.raw_message == body, "a raw message is not the whole body");
    Check(text.size() >= body.size() &&
              text.compare(text.size() - body.size(), body.size(), body) == 0,
          "the API error text does not end with the raw body");
  }
  return 0;
}
