/*
 * Makes the directory under the first tmpfs that accepts one, and deletes it with its contents on
 * destruction.
 */
#include "luks/testing/tmpfs_dir.h"

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>

#include <filesystem>

namespace diskwarden::luks::test {

TmpfsDir::TmpfsDir() {
  for (const char* parent : {"/run", "/dev/shm"}) {
    struct statfs fs {};
    if (::statfs(parent, &fs) != 0 || fs.f_type != TMPFS_MAGIC) continue;
    std::string templ = std::string(parent) + "/dw-luks-test.XXXXXX";
    // Without write permission, common in /run for ordinary users, mkdtemp fails and the loop
    // tries /dev/shm.
    if (::mkdtemp(templ.data()) == nullptr) continue;
    path_ = templ;
    return;
  }
}

TmpfsDir::~TmpfsDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Owner rights come back first: remove_all cannot empty a directory that a test made read-only.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace diskwarden::luks::test
