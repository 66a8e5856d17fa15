#include "internal/config/key_depth.h"

#include <cstddef>
#include <vector>

namespace diskwarden::config {
namespace {

class DepthScanner {
 public:
  DepthScanner(std::string_view text, int max_depth) : s_(text), max_(max_depth) {}

  // Offset of the first part that goes past the limit, or npos.
  std::size_t Run() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      switch (mode_) {
        case Mode::kStatement:
          statement(c);
          break;
        case Mode::kHeader:
          header(c);
          break;
        case Mode::kKey:
          key(c);
          break;
        case Mode::kValue:
          value(c);
          break;
        case Mode::kRestOfLine:
          if (c == '\n') mode_ = Mode::kStatement;
          ++i_;
          break;
      }
      if (fault_ != std::string_view::npos) return fault_;
      // Deeper inline nesting is refused by the parser long before it matters here.
      if (stack_.size() > 4096) return std::string_view::npos;
    }
    return std::string_view::npos;
  }

 private:
  enum class Mode { kStatement, kHeader, kKey, kValue, kRestOfLine };
  // An open '[' or '{' and the depth of the value it belongs to.
  struct Frame {
    char open;
    int depth;
  };

  // Start of a line at the top level: a comment, a table header or a key.
  void statement(char c) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i_;
    } else if (c == '#') {
      skipComment();
    } else if (c == '[') {
      ++i_;
      if (i_ < s_.size() && s_[i_] == '[') ++i_;
      beginKey(Mode::kHeader, 0);
    } else {
      beginKey(Mode::kKey, header_depth_);
    }
  }

  void header(char c) {
    if (c == ']') {
      header_depth_ = depth_;
      mode_ = Mode::kRestOfLine;
      ++i_;
    } else if (c == '\n') {
      mode_ = Mode::kStatement;
    } else {
      keyPart(c);
    }
  }

  void key(char c) {
    if (c == '=') {
      mode_ = Mode::kValue;
      ++i_;
    } else if (c == '\n') {
      if (stack_.empty()) mode_ = Mode::kStatement;
      ++i_;
    } else if (c == '#') {
      skipComment();
    } else if (c == '}') {  // empty inline table, or one closed after a trailing comma
      close();
    } else {
      keyPart(c);
    }
  }

  void keyPart(char c) {
    if (c == '"' || c == '\'') {
      skipString();
      return;
    }
    if (c == '.' && ++depth_ > max_) fault_ = i_;
    ++i_;
  }

  void value(char c) {
    switch (c) {
      case '"':
      case '\'':
        skipString();
        return;
      case '#':
        skipComment();
        return;
      case '\n':
        if (stack_.empty()) mode_ = Mode::kStatement;
        break;
      case '[':
        stack_.push_back({'[', depth_});
        break;
      case '{':
        stack_.push_back({'{', depth_});
        ++i_;
        beginKey(Mode::kKey, depth_);
        return;
      case ',':
        if (!stack_.empty() && stack_.back().open == '{') {
          ++i_;
          beginKey(Mode::kKey, stack_.back().depth);
          return;
        }
        break;
      case ']':
      case '}':
        close();
        return;
      default:
        break;
    }
    ++i_;
  }

  void beginKey(Mode mode, int base) {
    mode_ = mode;
    depth_ = base + 1;
    if (depth_ > max_) fault_ = i_;
  }

  void close() {
    if (!stack_.empty()) {
      depth_ = stack_.back().depth;
      stack_.pop_back();
    }
    mode_ = Mode::kValue;
    ++i_;
  }

  void skipComment() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }

  // Skips a basic or literal string, single- or multi-line, from its opening quote.
  void skipString() {
    const char q = s_[i_];
    const bool basic = q == '"';
    if (s_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
      i_ += 3;
      while (i_ < s_.size()) {
        if (basic && s_[i_] == '\\') {
          i_ += 2;
        } else if (s_.substr(i_, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
          i_ += 3;
          // Up to two more quotes belong to the content.
          for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] == q; ++k) ++i_;
          return;
        } else {
          ++i_;
        }
      }
      return;
    }
    ++i_;
    while (i_ < s_.size() && s_[i_] != '\n') {
      char c = s_[i_++];
      if (c == q) return;
      if (basic && c == '\\' && i_ < s_.size() && s_[i_] != '\n') ++i_;
    }
  }

  std::string_view s_;
  int max_;
  std::size_t i_ = 0;
  std::size_t fault_ = std::string_view::npos;
  Mode mode_ = Mode::kStatement;
  int header_depth_ = 0;
  int depth_ = 0;  // parts of the key being read, with the tables it sits in
  std::vector<Frame> stack_;
};

}  // namespace

std::optional<TextPosition> FindTooDeepKey(std::string_view text, int max_depth) {
  std::size_t at = DepthScanner(text, max_depth).Run();
  if (at == std::string_view::npos) return std::nullopt;
  TextPosition pos{1, 1};
  for (std::size_t i = 0; i < at; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++pos.line;
      pos.column = 1;
    } else if ((c & 0xC0) != 0x80) {  // UTF-8 continuation bytes add no character
      ++pos.column;
    }
  }
  return pos;
}

}  // namespace diskwarden::config
