/*
 * Opens the volume a command is to work on, locks it, and shapes strings for output. OpenTarget
 * checks the key name before it touches the device; LockAndReload takes an opened volume, locks
 * its UUID and reads it again, so later work starts from the header as it is under the lock.
 */
#include <string>

#include "internal/utils/names.h"
#include "luks/commands.h"

namespace diskwarden::luks {
namespace {

bool NameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Result<Volume> OpenTarget(const Context& ctx, std::string_view device, std::string_view name) {
  if (!IsServerKeyName(name)) {
    return Error("invalid key name '" + std::string(name) +
                 "': letters, digits, '_', '-' and '.' only");
  }
  std::string path(device);
  if (path.empty() || path[0] != '/') path = ctx.cwd + "/" + path;
  return Volume::Open(path);
}

Result<LockedVolume> LockAndReload(const Volume& volume, const RecoveryDir& dir) {
  auto lock = dir.TryLock(volume.uuid());
  if (!lock) return lock.error();
  if (!*lock) return Error("another " + std::string(kProgram) + " is working on " + volume.path());
  auto again = Volume::Open(volume.path());
  if (!again) return again.error();
  // The lock belongs to the UUID read earlier; if another header is there now, the lock does not
  // cover it.
  if (again->uuid() != volume.uuid()) {
    return Error("the LUKS header of " + volume.path() + " changed meanwhile");
  }
  return LockedVolume{std::move(*again), std::move(**lock)};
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
      // A quote cannot stand inside single quotes, so they are closed and reopened around an
      // escaped one: it's becomes 'it'\''s'.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string SystemdEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/') {
      // "/dev/a-b" becomes "-dev-a\x2db"; a real '-' is escaped to stay distinct from a slash.
      escaped += '-';
    } else if ((NameChar(c) || c == ':' || c == '.') && !(c == '.' && i == 0)) {
      escaped += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    }
  }
  return escaped;
}

}  // namespace diskwarden::luks
