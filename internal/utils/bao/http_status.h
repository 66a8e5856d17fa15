// What the retry policy reads of an answer: its status code and its Retry-After value. The
// exchange fills it from the transport's answer, so the policy needs none of the transport's
// types.
#pragma once

#include <optional>
#include <string_view>

namespace diskwarden::bao {

struct AnswerStatus {
  int code = 0;
  std::optional<std::string_view> retry_after;  // the Retry-After header's value, if any
};

}  // namespace diskwarden::bao
