/*
 * Holds one command's flags together with their values. Both kinds of definition go through one
 * helper that guards against duplicate names, and lookups scan the list in definition order. Set
 * is the step that checks a value and marks the flag as given, and the required check later reads
 * that mark. On/off values are stored as "true" or "false" whatever spelling was typed.
 */
#include "cmd/cli/flag.h"

#include <algorithm>
#include <cassert>

#include "internal/utils/quote.h"

namespace diskwarden::cli {
namespace {

Error noSuchFlag(std::string_view name) { return Error("no such flag -" + std::string(name)); }

// How the flag is named in a value error: "-h, --help", or "--name" without a short name.
std::string displayName(const Flag& flag) {
  if (flag.shorthand.empty()) return "--" + flag.name;
  return "-" + flag.shorthand + ", --" + flag.name;
}

}  // namespace

// Only the listed spellings match, so "tRUE" is refused, and out is left untouched then.
bool ParseOnOff(std::string_view text, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    out = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    out = false;
    return true;
  }
  return false;
}

Flag& FlagSet::define(Flag flag) {
  if (Flag* existing = Lookup(flag.name)) {
    // The negated literal is false, so this stops a build with assertions; under NDEBUG the return
    // below takes over.
    assert(!"flag defined twice");
    return *existing;
  }
  if (!flag.shorthand.empty() && LookupShort(flag.shorthand) != nullptr) {
    assert(!"short flag name defined twice");
    flag.shorthand.clear();
  }
  flags_.push_back(std::make_unique<Flag>(std::move(flag)));
  return *flags_.back();
}

Flag& FlagSet::DefineText(std::string name, std::string shorthand, std::string default_value,
                          std::string usage) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = std::move(shorthand);
  flag.kind = FlagKind::kText;
  // Copied before the next line moves the default away.
  flag.value = default_value;
  flag.default_value = std::move(default_value);
  flag.usage = std::move(usage);
  return define(std::move(flag));
}

Flag& FlagSet::DefineOnOff(std::string name, std::string shorthand, bool default_value,
                           std::string usage) {
  Flag flag;
  flag.name = std::move(name);
  flag.shorthand = std::move(shorthand);
  flag.kind = FlagKind::kOnOff;
  flag.value = default_value ? "true" : "false";
  flag.default_value = flag.value;
  flag.usage = std::move(usage);
  // Lets the flag stand alone; without this, parsing would take the next word as its value.
  flag.no_value_default = "true";
  return define(std::move(flag));
}

Status FlagSet::MarkRequired(std::string_view name) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) return noSuchFlag(name);
  flag->required = true;
  return {};
}

Flag* FlagSet::Lookup(std::string_view name) {
  return const_cast<Flag*>(std::as_const(*this).Lookup(name));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& flag : flags_) {
    if (flag->name == name) return flag.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShort(std::string_view shorthand) {
  return const_cast<Flag*>(std::as_const(*this).LookupShort(shorthand));
}

const Flag* FlagSet::LookupShort(std::string_view shorthand) const {
  // Flags without a short name store an empty one, so an empty search would match the first of
  // them.
  if (shorthand.empty()) return nullptr;
  for (const auto& flag : flags_) {
    if (flag->shorthand == shorthand) return flag.get();
  }
  return nullptr;
}

Result<std::string> FlagSet::Value(std::string_view name) const {
  const Flag* flag = Lookup(name);
  if (flag == nullptr) return noSuchFlag(name);
  return flag->value;
}

Result<bool> FlagSet::OnOffValue(std::string_view name) const {
  const Flag* flag = Lookup(name);
  if (flag == nullptr || flag->kind != FlagKind::kOnOff) return noSuchFlag(name);
  // Comparing one spelling is enough, since DefineOnOff and Set store only "true" or "false".
  return flag->value == "true";
}

Status FlagSet::Set(Flag& flag, std::string_view value) {
  if (flag.kind == FlagKind::kText) {
    flag.value = std::string(value);
    flag.given = true;
    return {};
  }
  bool on = false;
  // A refused value leaves the old value and the given mark as they were.
  if (!ParseOnOff(value, on)) {
    return Error("invalid argument " + Quote(value) + " for " + Quote(displayName(flag)) +
                 " flag: expected true or false");
  }
  flag.value = on ? "true" : "false";
  flag.given = true;
  return {};
}

Status FlagSet::CheckRequired() const {
  std::string missing;
  // Going by name keeps the message independent of definition order.
  for (const Flag* flag : Sorted()) {
    if (!flag->required || flag->given) continue;
    // Closes one quoted name and opens the next; the outer quotes are added at the end, so a and b
    // give "a", "b".
    if (!missing.empty()) missing += "\", \"";
    missing += flag->name;
  }
  if (missing.empty()) return {};
  return Error("required flag(s) \"" + missing + "\" not set");
}

bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

std::vector<const Flag*> FlagSet::Sorted() const {
  std::vector<const Flag*> sorted;
  sorted.reserve(flags_.size());
  // The pointers are borrowed and must not outlive this set.
  for (const auto& flag : flags_) sorted.push_back(flag.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  return sorted;
}

}  // namespace diskwarden::cli
