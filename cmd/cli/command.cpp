/*
 * Keeps a tree of commands in which a parent owns its children and each child points back to the
 * parent. Paths and usage lines are built by walking up the parent links, while lookup, padding
 * and availability look down at the children. AddChild and RemoveChild keep both directions in
 * step. SortedChildren reorders the owned list itself, so later calls to Children and FindChild
 * see the new order. Flag parsing and the argument rule work on one command alone.
 */
#include "cmd/cli/command.h"

#include <algorithm>

#include "internal/utils/quote.h"

namespace diskwarden::cli {
namespace {

constexpr size_t kMinNamePadding = 11;

}  // namespace

// Without a blank, find gives npos and substr keeps the whole line; "help [command]" gives "help".
std::string Command::Name() const { return options_.use.substr(0, options_.use.find(' ')); }

bool Command::HasAlias(std::string_view word) const {
  return std::find(options_.aliases.begin(), options_.aliases.end(), word) !=
         options_.aliases.end();
}

Command& Command::Root() {
  Command* node = this;
  while (node->parent_ != nullptr) node = node->parent_;
  return *node;
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line =
      parent_ == nullptr ? options_.use : parent_->CommandPath() + " " + options_.use;
  if (options_.disable_flags_in_use_line) return line;
  if (flags_.HasVisible() && options_.use.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

Command& Command::AddChild(std::unique_ptr<Command> child) {
  // The parent link is set before the move empties `child`. The node lives on the heap, so the
  // returned reference stays valid when the vector grows.
  child->parent_ = this;
  children_.push_back(std::move(child));
  children_sorted_ = false;
  return *children_.back();
}

std::unique_ptr<Command> Command::RemoveChild(const Command& child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& c) { return c.get() == &child; });
  if (it == children_.end()) return nullptr;
  // Ownership must leave the slot before erase destroys it. Erasing keeps the order of the rest,
  // so a sorted list stays sorted and the flag needs no reset.
  std::unique_ptr<Command> removed = std::move(*it);
  children_.erase(it);
  removed->parent_ = nullptr;
  return removed;
}

std::vector<Command*> Command::Children() const {
  std::vector<Command*> list;
  list.reserve(children_.size());
  for (const auto& child : children_) list.push_back(child.get());
  return list;
}

std::vector<Command*> Command::SortedChildren() {
  if (!children_sorted_) {
    // The sort is stable, so children of equal name keep their relative order.
    std::stable_sort(children_.begin(), children_.end(),
                     [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
    children_sorted_ = true;
  }
  return Children();
}

Command* Command::FindChild(std::string_view word) const {
  for (const auto& child : children_) {
    if (child->Name() == word || child->HasAlias(word)) return child.get();
  }
  return nullptr;
}

size_t Command::NamePadding() const {
  size_t width = kMinNamePadding;
  for (const auto& child : children_) width = std::max(width, child->Name().size());
  return width;
}

bool Command::IsAvailable() const {
  if (options_.hidden || generated_help_) return false;
  // A command that only groups others counts through its descendants: with no run action and no
  // available child it is not available either.
  return Runnable() || HasAvailableChildren();
}

bool Command::HasAvailableChildren() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailable(); });
}

void Command::EnsureHelpFlag() {
  if (flags_.Lookup("help") != nullptr) return;
  std::string name = Name();
  std::string usage = "help for " + (name.empty() ? std::string("this command") : name);
  // A program that gave -h to a flag of its own keeps it; --help then has no short name.
  std::string shorthand = flags_.LookupShort("h") == nullptr ? "h" : "";
  flags_.DefineOnOff("help", shorthand, false, std::move(usage));
}

Result<std::vector<std::string>> Command::ParseFlags(const std::vector<std::string>& words) {
  if (options_.disable_flag_parsing) return words;
  return flags_.Parse(words);
}

Status Command::CheckArgs(const std::vector<std::string>& args) const {
  switch (options_.args.kind) {
    case ArgRule::Kind::kNotSet:
      return {};
    case ArgRule::Kind::kNoArgs:
      if (args.empty()) return {};
      return Error("unknown command " + Quote(args[0]) + " for " + Quote(CommandPath()));
    case ArgRule::Kind::kAtLeast:
      if (args.size() >= options_.args.minimum) return {};
      return Error("requires at least " + std::to_string(options_.args.minimum) +
                   " arg(s), only received " + std::to_string(args.size()));
  }
  return {};
}

}  // namespace diskwarden::cli
