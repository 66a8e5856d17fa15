// The request method, kept as this enum from the endpoint table down to the transfer, where
// libcurl and the error texts need it as a word.
#pragma once

#include <string_view>

namespace diskwarden::bao {

// Which of the calls sends a use: read (GET), write (PUT) or delete (DELETE).
enum class EndpointMethod { kGet, kPut, kDelete };

// "GET", "PUT" or "DELETE": the word on the wire and in API error texts.
constexpr std::string_view MethodText(EndpointMethod method) {
  switch (method) {
    case EndpointMethod::kGet:
      return "GET";
    case EndpointMethod::kPut:
      return "PUT";
    case EndpointMethod::kDelete:
      return "DELETE";
  }
  return "GET";
}

// "Get", "Put" or "Delete", as transport error texts begin.
constexpr std::string_view MethodVerb(EndpointMethod method) {
  switch (method) {
    case EndpointMethod::kGet:
      return "Get";
    case EndpointMethod::kPut:
      return "Put";
    case EndpointMethod::kDelete:
      return "Delete";
  }
  return "Get";
}

}  // namespace diskwarden::bao
