// A text written as a JSON string, the same way in request bodies and in printed JSON:
// '"' and '\' escaped, \b \f \n \r \t, other control characters and "<", ">", "&" as \u00XX,
// U+2028 and U+2029 escaped, every byte that is not valid UTF-8 as \ufffd.
#pragma once

#include <string>
#include <string_view>

namespace diskwarden {

void AppendJsonString(std::string& out, std::string_view text);

}  // namespace diskwarden
