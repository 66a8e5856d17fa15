// The command-line rules for flags: "--" ends parsing, flags and positional words mix freely,
// long flags take "=value" or the next word, short groups are read from the left.
#include <string>
#include <vector>

#include "cmd/cli/flag.h"
#include "internal/utils/quote.h"

namespace diskwarden::cli {
namespace {

// A short name as typed, in single quotes; a byte that is not UTF-8 shows as \xHH.
std::string quoteShortName(std::string_view bytes, char32_t c, bool valid) {
  if (valid) return QuoteChar(c);
  std::string quoted = Quote(bytes);
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

}  // namespace

Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& words) {
  std::vector<std::string> positional;
  size_t next = 0;
  while (next < words.size()) {
    const std::string& word = words[next++];
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      positional.insert(positional.end(), words.begin() + static_cast<ptrdiff_t>(next),
                        words.end());
      break;
    }
    Status status =
        word[1] == '-' ? parseLong(word, words, next) : parseShortGroup(word, words, next);
    if (!status) return status.error();
  }
  return positional;
}

Status FlagSet::parseLong(const std::string& word, const std::vector<std::string>& words,
                          size_t& next) {
  std::string_view body = std::string_view(word).substr(2);
  if (body[0] == '-' || body[0] == '=') return Error("bad flag syntax: " + word);

  size_t eq = body.find('=');
  std::string_view name = body.substr(0, eq);
  Flag* flag = Lookup(name);
  if (flag == nullptr) return Error("unknown flag: --" + std::string(name));

  if (eq != std::string_view::npos) return Set(*flag, body.substr(eq + 1));
  if (flag->no_value_default) return Set(*flag, *flag->no_value_default);
  if (next < words.size()) return Set(*flag, words[next++]);
  return Error("flag needs an argument: --" + std::string(name));
}

Status FlagSet::parseShortGroup(const std::string& word, const std::vector<std::string>& words,
                                size_t& next) {
  std::string_view group = std::string_view(word).substr(1);
  // Test binaries pass their own "-test.*" options through; they are not ours.
  if (group.starts_with("test.")) return {};

  size_t pos = 0;
  while (pos < group.size()) {
    char32_t c = 0;
    bool valid = false;
    size_t len = static_cast<size_t>(DecodeUtf8(group.substr(pos), c, valid));
    std::string_view rest = group.substr(pos + len);
    std::string_view name = group.substr(pos, len);
    Flag* flag = LookupShort(name);
    if (flag == nullptr) {
      return Error("unknown shorthand flag: " + quoteShortName(name, c, valid) + " in -" +
                   std::string(group));
    }
    if (rest.size() >= 2 && rest[0] == '=') return Set(*flag, rest.substr(1));
    if (flag->no_value_default) {
      if (Status s = Set(*flag, *flag->no_value_default); !s) return s;
      pos += len;
      continue;
    }
    if (!rest.empty()) return Set(*flag, rest);
    if (next < words.size()) return Set(*flag, words[next++]);
    return Error("flag needs an argument: " + quoteShortName(name, c, valid) + " in -" +
                 std::string(group));
  }
  return {};
}

}  // namespace diskwarden::cli
