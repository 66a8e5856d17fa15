// Text helpers behind the format directives of our messages:
//   %q of a text   -> Quote          %q of a character -> QuoteChar
//   %#q of a list  -> QuoteList      %v of a list      -> FormatList
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace diskwarden {

// True for letters, marks, numbers, punctuation, symbols and the ASCII blank; false for
// every other character (controls, format characters, other spaces, private use, unassigned).
bool IsPrintable(char32_t c);

// The text in double quotes; '"' and '\' get a backslash, unprintable characters are escaped
// (\a \b \f \n \r \t \v, \xHH below U+0020 and for DEL, \uHHHH, \UHHHHHHHH) and every byte
// that is not part of valid UTF-8 becomes \xHH.
std::string Quote(std::string_view text);

// One character in single quotes, escaped as Quote does ('\'' for the quote itself).
std::string QuoteChar(char32_t c);

// "[" + items separated by one blank + "]"; each item in back quotes when it holds no back
// quote, no control character but the tab, and only valid UTF-8; otherwise as Quote would.
std::string QuoteList(const std::vector<std::string>& items);

// "[" + items separated by one blank + "]", items as they are.
std::string FormatList(const std::vector<std::string>& items);

// Decodes one UTF-8 character at the start of `s`. Returns its length in bytes (1 to 4) and
// stores the character in `out`; an invalid or truncated sequence gives length 1 and
// out = U+FFFD with `valid` false.
int DecodeUtf8(std::string_view s, char32_t& out, bool& valid);

}  // namespace diskwarden
