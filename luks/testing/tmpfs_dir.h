// A private directory on tmpfs (/run or /dev/shm), removed with its files: the recovery
// directory must be on tmpfs.
#pragma once

#include <string>

namespace diskwarden::luks::test {

class TmpfsDir {
 public:
  TmpfsDir();  // path() is empty when no tmpfs was found; the test is skipped then
  ~TmpfsDir();
  TmpfsDir(const TmpfsDir&) = delete;
  TmpfsDir& operator=(const TmpfsDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace diskwarden::luks::test
