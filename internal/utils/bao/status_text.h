// Standard reason phrases, for status lines that carry none (HTTP/2 has no reason phrase).
#pragma once

#include <string>

namespace diskwarden::bao {

// "Service Unavailable" for 503; "" for a code without a standard phrase.
std::string StatusText(int code);

}  // namespace diskwarden::bao
