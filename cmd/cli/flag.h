// Flags of one command: definition, lookup, values, the required marks and parsing of the
// command-line words.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/error.h"
#include "internal/utils/result.h"

namespace diskwarden::cli {

enum class FlagKind { kText, kOnOff };

struct Flag {
  std::string name;       // long name, used as --name
  std::string shorthand;  // one character (UTF-8), or empty
  FlagKind kind = FlagKind::kText;
  std::string value;          // current value; "true" or "false" for on/off flags
  std::string default_value;  // the value's text when the flag was defined
  std::string usage;
  bool given = false;  // stood on the command line, whatever its value
  bool required = false;
  bool hidden = false;  // left out of help texts and completion
  // Taken when the flag stands without a value ("true" for on/off flags).
  std::optional<std::string> no_value_default;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines a flag and returns it. Names are fixed by the program: defining a long name twice
  // returns the first flag unchanged, and a short name already taken is left off the new flag.
  Flag& DefineText(std::string name, std::string shorthand, std::string default_value,
                   std::string usage);
  Flag& DefineOnOff(std::string name, std::string shorthand, bool default_value, std::string usage);

  // Fails with "no such flag -<name>" when no flag has that long name.
  Status MarkRequired(std::string_view name);

  Flag* Lookup(std::string_view name);
  const Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(std::string_view shorthand);
  const Flag* LookupShort(std::string_view shorthand) const;

  // The current value; fails with "no such flag -<name>" when no flag has that long name.
  Result<std::string> Value(std::string_view name) const;
  // The value of an on/off flag; also fails with "no such flag -<name>" for a text flag.
  Result<bool> OnOffValue(std::string_view name) const;

  // Gives the flag a value as the command line does and sets its given mark. An on/off flag
  // refuses anything but the usual true/false spellings with
  // "invalid argument %q for %q flag: %v".
  Status Set(Flag& flag, std::string_view value);

  // Parses the words with the command-line rules, setting values and given marks, and returns
  // the positional words in order. Writes nothing; the first error stops parsing.
  Result<std::vector<std::string>> Parse(const std::vector<std::string>& words);

  // Fails with "required flag(s) \"a\", \"b\" not set" for required flags never given.
  Status CheckRequired() const;

  bool Empty() const { return flags_.empty(); }
  bool HasVisible() const;
  // All flags in byte order of their long names.
  std::vector<const Flag*> Sorted() const;

 private:
  Flag& define(Flag flag);
  Status parseLong(const std::string& word, const std::vector<std::string>& words, size_t& next);
  Status parseShortGroup(const std::string& word, const std::vector<std::string>& words,
                         size_t& next);

  std::vector<std::unique_ptr<Flag>> flags_;  // definition order; pointers stay valid
};

// Whether `text` is one of the accepted spellings of an on/off value; the result in `out`.
bool ParseOnOff(std::string_view text, bool& out);

}  // namespace diskwarden::cli
