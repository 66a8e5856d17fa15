// Trimming and case helpers for protocol text (header names, proxy rules, environment values),
// each with one exact rule. They look at ASCII only and never depend on the locale.
#pragma once

#include <string>
#include <string_view>

namespace diskwarden {

// Space, tab, line feed, vertical tab, form feed and carriage return.
bool IsAsciiSpace(char c);

// `s` without the IsAsciiSpace characters at either end.
std::string_view TrimAsciiSpace(std::string_view s);

// An HTTP header line without its blanks (space, tab) at either end and the line end (carriage
// return, line feed) after them.
std::string_view TrimHeaderLine(std::string_view s);

// `s` with 'A' to 'Z' turned into 'a' to 'z'; every other byte as it is.
std::string AsciiLower(std::string_view s);

// Whether `a` and `b` are equal once 'A' to 'Z' are taken as 'a' to 'z'.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace diskwarden
