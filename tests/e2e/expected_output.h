// What a user sees: the tool's help texts, and the two streams of a failed run, which depend on
// the failing subcommand.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/process.h"

namespace diskwarden::e2e {

using test::RunResult;

inline RunResult Success(std::string out) { return {0, std::move(out), ""}; }

// Whether `text` is exactly `pattern`, where "#" in the pattern stands for one digit and "{d}"
// for one or more; every other character stands for itself.
inline bool MatchesPattern(std::string_view text, std::string_view pattern) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t t = 0;
  for (size_t p = 0; p < pattern.size();) {
    if (pattern.substr(p, 3) == "{d}") {
      const size_t start = t;
      while (t < text.size() && digit(text[t])) ++t;
      if (t == start) return false;
      p += 3;
      continue;
    }
    if (t == text.size()) return false;
    if (pattern[p] == '#' ? !digit(text[t]) : pattern[p] != text[t]) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

// A successful run whose standard output is exactly `key`, with nothing on standard error.
// Key texts stay out of test output: a wrong one is described by its size only.
inline ::testing::AssertionResult PrintedKey(const RunResult& r, const std::string& key) {
  if (key.empty()) return ::testing::AssertionFailure() << "no stored key to compare with";
  if (r.status != 0 || !r.err.empty()) {
    return ::testing::AssertionFailure() << "status " << r.status << ", stderr " << Quote(r.err);
  }
  if (r.out != key) {
    return ::testing::AssertionFailure() << "stdout is not the stored key: " << r.out.size()
                                         << " bytes, the key has " << key.size();
  }
  return ::testing::AssertionSuccess();
}

// The root's texts: its usage text as written without its help flag (after an unknown help
// topic), and its help text.
inline const std::string kRootCommands =
    "Usage:\n"
    "  diskwarden [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion   Generate the autocompletion script for the specified shell\n"
    "  delete-key   Delete a dmcrypt key in vault\n"
    "  get-key      Retrieve a dmcrypt key, generating first if it does not exist.\n"
    "  get-key-info Get key info\n"
    "  help         Help about any command\n"
    "  rotate-key   Rotate an existing key\n";
inline const std::string kRootFooter =
    "\nUse \"diskwarden [command] --help\" for more information about a command.\n";
inline const std::string kRootUsage = kRootCommands + kRootFooter;
inline const std::string kRootHelp = "Vault dmcrypt encryption key management tool\n\n" +
                                     kRootCommands +
                                     "\n"
                                     "Flags:\n"
                                     "  -h, --help   help for diskwarden\n" +
                                     kRootFooter;

inline const std::string kHelpHelp =
    "Help provides help for any command in the application.\n"
    "Simply type diskwarden help [path to command] for full details.\n"
    "\n"
    "Usage:\n"
    "  diskwarden help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n";

// The usage text of a subcommand: its help text without the description.
inline std::string SubcommandUsage(const std::string& name) {
  return "Usage:\n"
         "  diskwarden " +
         name +
         " [flags]\n"
         "\n"
         "Flags:\n"
         "  -h, --help          help for " +
         name +
         "\n"
         "  -n, --name string   The dmcrypt key name\n";
}

inline std::string SubcommandHelp(const std::string& name, const std::string& description) {
  return description + "\n\n" + SubcommandUsage(name);
}

// A failed run of a subcommand: rotate-key shows its usage text and an empty line instead of
// the "Error:" line; standard output gets the message once more either way.
inline RunResult Failure(const std::string& subcommand, const std::string& message) {
  const std::string err =
      subcommand == "rotate-key" ? SubcommandUsage(subcommand) + "\n" : "Error: " + message + "\n";
  return {1, message + "\n", err};
}

}  // namespace diskwarden::e2e
