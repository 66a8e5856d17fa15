/*
 * Wraps realpath(3) and readdir(3) in functions that return strings by value and release the C
 * library's buffer and handle themselves.
 */
#include "boot/fetch_key/paths.h"

#include <dirent.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace diskwarden::fetchkey {

std::optional<std::string> ResolvedPath(const std::string& path) {
  // Given a null buffer, realpath allocates one, which must be freed after the copy.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

}  // namespace diskwarden::fetchkey
