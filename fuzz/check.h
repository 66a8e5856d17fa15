// The one way a fuzz target reports a broken property: a message on standard error, then
// abort(), which libFuzzer records as a crash with the input that caused it. Messages never
// quote secrets (fuzz inputs are not secrets, but the texts under test may hold a password).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace diskwarden::fuzz {

inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// The input cut at NUL bytes: the words of a command line, or the pieces of a composite input.
inline std::vector<std::string> SplitAtNul(std::string_view data) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i <= data.size(); ++i) {
    if (i == data.size() || data[i] == '\0') {
      words.emplace_back(data.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

}  // namespace diskwarden::fuzz
