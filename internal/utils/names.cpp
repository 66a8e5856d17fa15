/*
 * Checks names byte by byte against fixed ASCII sets, independent of the locale, so the bytes of a
 * non-ASCII UTF-8 character are refused.
 */
#include "internal/utils/names.h"

#include <algorithm>

namespace diskwarden {
namespace {

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsWordChar(char c) { return IsAsciiAlnum(c) || c == '_'; }

}  // namespace

bool IsServerKeyName(std::string_view name) {
  // The empty test comes first because front() and back() are undefined on an empty view.
  if (name.empty() || !IsWordChar(name.front()) || !IsWordChar(name.back())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsWordChar(c) || c == '-' || c == '.'; });
}

bool IsVolumeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxVolumeName || name == "." || name == ".." ||
      name.front() == '-') {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return IsAsciiAlnum(c) || std::string_view("._:+@-").find(c) != std::string_view::npos;
  });
}

}  // namespace diskwarden
