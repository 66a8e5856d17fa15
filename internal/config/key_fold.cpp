#include "internal/config/key_fold.h"

#include "internal/utils/quote.h"

namespace diskwarden::config {
namespace {

// Simple case folding, restricted to what can fold onto lower-case ASCII.
char32_t foldToAscii(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
  if (c == U'\u212A') return U'k';
  if (c == U'\u017F') return U's';
  return c;
}

}  // namespace

bool FoldEquals(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (char n : name) {
    if (i >= key.size()) return false;
    char32_t c = 0;
    bool valid = false;
    i += static_cast<std::size_t>(DecodeUtf8(key.substr(i), c, valid));
    if (!valid || foldToAscii(c) != static_cast<char32_t>(n)) return false;
  }
  return i == key.size();
}

}  // namespace diskwarden::config
