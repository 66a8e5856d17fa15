// The directory the key file goes to, opened once and trusted only when no other user can
// reach into it: a real directory (not a symbolic link) owned by this user, mode 0700. The key
// file is made, written and renamed through that one open directory, never by path.
#pragma once

#include <string>
#include <string_view>

#include "internal/utils/result.h"
#include "internal/utils/unique_fd.h"

namespace diskwarden::fetchkey {

class KeyDir {
 public:
  // Opens `path`, making it (and missing parents) with mode 0700 when it does not exist.
  // Errors: "cannot make the key directory PATH: REASON", "cannot trust the key directory PATH:
  // it is a symbolic link" (or "it is not a directory", "it belongs to uid N, not to uid M",
  // "its mode is 0755, not 0700"), "cannot open the key directory PATH: REASON".
  static Result<KeyDir> Open(const std::string& path);

  KeyDir(KeyDir&& other) noexcept = default;
  KeyDir& operator=(KeyDir&&) = delete;
  KeyDir(const KeyDir&) = delete;

  // Writes `key` into a new file of mode 0400 under a temporary name and renames it to `name`
  // (replacing what was there); on failure nothing is left behind. Error: "REASON".
  Status Put(std::string_view name, std::string_view key) const;

 private:
  explicit KeyDir(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

}  // namespace diskwarden::fetchkey
