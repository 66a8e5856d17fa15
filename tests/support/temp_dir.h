// A private temporary directory for a test's files, removed with everything in it.
#pragma once

#include <string>
#include <string_view>

namespace diskwarden::test {

class TempDir {
 public:
  TempDir();   // a fresh directory under $TMPDIR (or /tmp); fails the test when it cannot
  ~TempDir();  // removes it, even when a test took its own access away
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes `bytes` as they are to `name` and returns the file's path.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// The whole content of a file, or "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace diskwarden::test
