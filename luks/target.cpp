#include <string>

#include "luks/commands.h"

namespace diskwarden::luks {
namespace {

bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Letters, digits, '_', '-' and '.', beginning and ending with a letter, a digit or '_'.
bool ValidKeyName(std::string_view name) {
  if (name.empty() || !NameChar(name.front()) || !NameChar(name.back())) return false;
  for (char c : name) {
    if (!NameChar(c) && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

Result<Volume> OpenTarget(const Context& ctx, std::string_view device, std::string_view name) {
  if (!ValidKeyName(name)) {
    return Error("invalid key name '" + std::string(name) +
                 "': letters, digits, '_', '-' and '.' only");
  }
  std::string path(device);
  if (path.empty() || path[0] != '/') path = ctx.cwd + "/" + path;
  return Volume::Open(path);
}

std::string FirstLine(const Error& error) {
  const std::string& text = error.message();
  return text.substr(0, text.find('\n'));
}

std::string ShellWord(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) {
    if (!NameChar(c) && std::string_view("-./:@%+=,").find(c) == std::string_view::npos) {
      plain = false;
    }
  }
  if (plain) return std::string(text);
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace diskwarden::luks
