// A cheap look at how deeply the keys of a TOML text nest, taken before the real parse: the
// parser walks and frees tables recursively, and a dotted key with a million parts (only
// two bytes each) would overflow the stack.
#pragma once

#include <optional>
#include <string_view>

namespace diskwarden::config {

inline constexpr int kMaxKeyDepth = 512;

struct TextPosition {
  int line = 0;    // 1-based
  int column = 0;  // 1-based, in characters
};

// The position of the first key (dotted key, table header, or key of an inline table, counting
// the tables it sits in) with more than `max_depth` parts; nullopt when there is none.
// Arrays are not counted: the parser limits their nesting itself. Only tracks the token
// structure (strings, comments, brackets); syntax faults are left to the parser.
std::optional<TextPosition> FindTooDeepKey(std::string_view text, int max_depth = kMaxKeyDepth);

}  // namespace diskwarden::config
