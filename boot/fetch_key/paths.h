// Small file-system reads the answerer makes many of: a path resolved, a directory's names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace diskwarden::fetchkey {

// realpath(3) of `path`; nullopt when it does not resolve.
std::optional<std::string> ResolvedPath(const std::string& path);

// The names in directory `dir` but "." and ".."; empty when it cannot be read.
std::vector<std::string> DirectoryNames(const std::string& dir);

}  // namespace diskwarden::fetchkey
