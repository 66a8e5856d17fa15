// Request bodies: a JSON object written once as compact JSON.
#pragma once

#include <string>

#include "internal/utils/json_value.h"

namespace diskwarden::bao {

// No white space and no final line feed; members in byte order of their names; numbers as
// their literal text; in strings '"' and '\' escaped, \b \f \n \r \t, other control
// characters and "<", ">", "&" as \u00XX, U+2028 and U+2029 escaped, invalid UTF-8 bytes as
// \ufffd. An empty object is "{}".
std::string EncodeJsonBody(const JsonObject& body);

}  // namespace diskwarden::bao
