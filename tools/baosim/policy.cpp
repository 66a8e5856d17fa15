/*
 * Turns policy text into a list of path rules and decides whether a request path may use a
 * capability. Parse pulls tokens one at a time from a Lexer, checks each glob and capability name
 * as it meets them, and gives up at the first error. Allows asks Governing for the single rule
 * that applies; Governing filters the rules with GlobMatches and orders the survivors by Rank.
 * GlobMatches and Rank count on the glob shape that CheckGlob enforces, so a change to the
 * wildcard rules has to be made in all three.
 */
#include "tools/baosim/policy.h"

#include <algorithm>
#include <tuple>

#include "internal/utils/quote.h"

namespace diskwarden::baosim {
namespace {

// `text` of a string is its content without the quotes and with escapes resolved, so `kind` has to
// be checked as well: the string "{" and the bracket { have the same text.
struct Token {
  enum class Kind { kWord, kString, kPunct, kEnd } kind = Kind::kEnd;
  std::string text;
  int line = 0;
};

// Holds only a view, so the policy text must outlive the lexer. Once the text is used up, Next
// returns kEnd however often it is called.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Result<Token> Next() {
    SkipBlanks();
    Token t;
    t.line = line_;
    if (pos_ >= text_.size()) return t;
    char c = text_[pos_];
    if (c == '"') return String();
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == '=' || c == ',') {
      ++pos_;
      t.kind = Token::Kind::kPunct;
      t.text = std::string(1, c);
      return t;
    }
    if (!IsWordChar(c)) return Error(Where() + "unexpected " + Quote(std::string(1, c)));
    t.kind = Token::Kind::kWord;
    while (pos_ < text_.size() && IsWordChar(text_[pos_])) t.text += text_[pos_++];
    return t;
  }

  std::string Where() const { return "line " + std::to_string(line_) + ": "; }

 private:
  static bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  }

  void SkipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (c == '\n') ++line_;
        ++pos_;
      } else {
        return;
      }
    }
  }

  Result<Token> String() {
    Token t;
    t.kind = Token::Kind::kString;
    // The opening line is kept because both "unterminated string" errors report where the string
    // began.
    t.line = line_;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      // Stopping at a bare newline keeps a forgotten quote from swallowing the blocks that follow.
      if (c == '\n') return Error("line " + std::to_string(t.line) + ": unterminated string");
      // A backslash makes the next character literal, so \" puts a quote into the text and \n
      // gives the letter n.
      if (c == '\\' && pos_ < text_.size()) c = text_[pos_++];
      t.text += c;
    }
    if (pos_ >= text_.size()) {
      return Error("line " + std::to_string(t.line) + ": unterminated string");
    }
    ++pos_;
    return t;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

std::string At(const Token& t) { return "line " + std::to_string(t.line) + ": "; }

std::string Shown(const Token& t) {
  if (t.kind == Token::Kind::kEnd) return "the end of the file";
  if (t.kind == Token::Kind::kString) return Quote(t.text);
  return "\"" + t.text + "\"";
}

Result<unsigned> CapabilityBit(const Token& t) {
  static constexpr std::pair<std::string_view, Capability> kNames[] = {
      {"create", kCreate}, {"read", kRead}, {"update", kUpdate}, {"delete", kDelete},
      {"list", kList},     {"sudo", kSudo}, {"deny", kDeny},
  };
  for (const auto& [name, bit] : kNames) {
    if (t.text == name) return static_cast<unsigned>(bit);
  }
  return Error(At(t) + "unknown capability " + Quote(t.text));
}

// A glob may hold `*` only at its end and `+` only as a whole segment.
Status CheckGlob(const Token& t) {
  const std::string& g = t.text;
  if (g.empty()) return Error(At(t) + "empty path");
  // This finds the first star, so `a**` is refused too: its star at index 1 is not the last of
  // three characters.
  auto star = g.find('*');
  if (star != std::string::npos && star != g.size() - 1) {
    return Error(At(t) + "path " + Quote(g) + ": \"*\" only at the end");
  }
  for (size_t i = 0; i < g.size(); ++i) {
    if (g[i] != '+') continue;
    // Each `+` needs a slash or an end of the glob on both sides. In `a/b+` the `+` at index 3
    // follows `b`, so it fails.
    bool starts = i == 0 || g[i - 1] == '/';
    bool ends = i + 1 == g.size() || g[i + 1] == '/';
    if (!starts || !ends) {
      return Error(At(t) + "path " + Quote(g) + ": \"+\" only as a whole segment");
    }
  }
  return {};
}

// Ranks a glob for Governing(): a larger tuple is more specific.
std::tuple<size_t, bool, long, size_t> Rank(const std::string& glob) {
  size_t first = std::min(glob.find('*'), glob.find('+'));
  long pluses = std::count(glob.begin(), glob.end(), '+');
  return {first, glob.back() != '*', -pluses, glob.size()};
}

bool HasWildcard(const std::string& glob) { return glob.find_first_of("*+") != std::string::npos; }

}  // namespace

// Consumes both views from the front, one character or one `+` segment at a time, without
// backtracking. That is enough because `+` stops at the next slash and `*` stands last.
bool GlobMatches(std::string_view glob, std::string_view path) {
  while (!glob.empty()) {
    if (glob == "*") return true;
    if (glob.front() == '+') {
      size_t seg = path.find('/');
      // With no slash left, seg is npos and substr takes the whole rest as the segment.
      std::string_view segment = path.substr(0, seg);
      if (segment.empty()) return false;
      glob.remove_prefix(1);
      path.remove_prefix(segment.size());
      continue;
    }
    if (path.empty() || glob.front() != path.front()) return false;
    glob.remove_prefix(1);
    path.remove_prefix(1);
  }
  // The glob is used up, so leftover path means no match: `vol1` does not match `vol10`.
  return path.empty();
}

Result<Policy> Policy::Parse(std::string_view text) {
  Policy policy;
  Lexer lex(text);
  // Reads one token and fails unless it is the given punctuation.
  auto expect = [&](std::string_view what) -> Result<Token> {
    auto t = lex.Next();
    if (!t) return t.error();
    if (t->kind != Token::Kind::kPunct || t->text != what) {
      return Error(At(*t) + "want \"" + std::string(what) + "\", found " + Shown(*t));
    }
    return t;
  };
  for (;;) {
    auto t = lex.Next();
    if (!t) return t.error();
    if (t->kind == Token::Kind::kEnd) break;
    if (t->kind != Token::Kind::kWord || t->text != "path") {
      return Error(At(*t) + "want \"path\", found " + Shown(*t));
    }
    auto glob = lex.Next();
    if (!glob) return glob.error();
    if (glob->kind != Token::Kind::kString) {
      return Error(At(*glob) + "want a quoted path, found " + Shown(*glob));
    }
    if (Status s = CheckGlob(*glob); !s) return s.error();
    if (auto b = expect("{"); !b) return b.error();
    // Stays empty until a capabilities line is read, which tells a block without one (an error)
    // from `capabilities = []` (a rule that grants nothing).
    std::optional<unsigned> caps;
    for (;;) {
      auto member = lex.Next();
      if (!member) return member.error();
      if (member->kind == Token::Kind::kPunct && member->text == "}") break;
      if (member->kind != Token::Kind::kWord || member->text != "capabilities") {
        return Error(At(*member) + "want \"capabilities\", found " + Shown(*member));
      }
      if (auto e = expect("="); !e) return e.error();
      if (auto e = expect("["); !e) return e.error();
      unsigned bits = 0;
      for (;;) {
        auto item = lex.Next();
        if (!item) return item.error();
        // Testing for the bracket before each item lets both an empty list and a final comma
        // through.
        if (item->kind == Token::Kind::kPunct && item->text == "]") break;
        if (item->kind != Token::Kind::kString) {
          return Error(At(*item) + "want a quoted capability, found " + Shown(*item));
        }
        auto bit = CapabilityBit(*item);
        if (!bit) return bit.error();
        bits |= *bit;
        auto sep = lex.Next();
        if (!sep) return sep.error();
        if (sep->kind == Token::Kind::kPunct && sep->text == "]") break;
        if (sep->kind != Token::Kind::kPunct || sep->text != ",") {
          return Error(At(*sep) + "want \",\" or \"]\", found " + Shown(*sep));
        }
      }
      // A second capabilities line in the same block adds to the first.
      caps = caps.value_or(0) | bits;
    }
    if (!caps) return Error(At(*glob) + "path " + Quote(glob->text) + " has no capabilities");
    // Rules merge by the exact text of the glob, and the first one keeps its place in the list. A
    // deny in either block therefore ends up in the merged rule.
    auto same = std::find_if(policy.rules_.begin(), policy.rules_.end(),
                             [&](const PolicyRule& r) { return r.path == glob->text; });
    if (same != policy.rules_.end()) {
      same->capabilities |= *caps;
    } else {
      policy.rules_.push_back({glob->text, *caps});
    }
  }
  return policy;
}

// The pointer refers into rules_, so it lasts no longer than this policy.
const PolicyRule* Policy::Governing(std::string_view path) const {
  const PolicyRule* best = nullptr;
  for (const auto& rule : rules_) {
    if (!HasWildcard(rule.path)) {
      // An exact match can return at once, wherever it stands in the list, since paths are
      // distinct and no glob may beat it.
      if (rule.path == path) return &rule;
      continue;
    }
    if (!GlobMatches(rule.path, path)) continue;
    // The strict comparison keeps the earlier rule on a tie. `+/a/+` and `+/+/a` both match
    // `x/a/a` and rank equal, so the one written first governs.
    if (best == nullptr || Rank(rule.path) > Rank(best->path)) best = &rule;
  }
  return best;
}

bool Policy::Allows(std::string_view path, Capability capability) const {
  const PolicyRule* rule = Governing(path);
  // Deny wins over the other bits of the same rule, and a path that no rule matches is refused.
  if (rule == nullptr || (rule->capabilities & kDeny) != 0) return false;
  return (rule->capabilities & capability) != 0;
}

}  // namespace diskwarden::baosim
