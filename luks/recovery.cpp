/*
 * Keeps per-volume locks and old keys as files in one private directory. Prepare or Existing opens
 * the directory once, and the other methods reach their files relative to that descriptor, so they
 * stay in the same directory even if the path is later renamed; path_ serves for messages and
 * OldKeyPath. An old key is written by KeepOldKey, read back by ReadOldKey and deleted by
 * RemoveOldKey. None of these takes the lock itself: that is for the caller, through TryLock.
 */
#include "luks/recovery.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "internal/utils/system_error.h"
#include "internal/utils/wipe.h"

namespace diskwarden::luks {
namespace {

std::string OldKeyFile(std::string_view uuid, std::string_view name) {
  return std::string(uuid) + "." + std::string(name) + ".old";
}

// A user without a passwd entry is shown by number, so uid 1234 gives "1234".
std::string UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

// mkdir -p: every missing directory 0700; what exists must be a directory (or a link to one).
bool MakeDirs(const std::string& path) {
  // Starts at 1 so that a leading slash does not yield an empty part: "/run/x" tries "/run" at i =
  // 4 and "/run/x" at i = 6.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0700) == 0) continue;
    struct stat st {};
    if (errno != EEXIST || ::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  // write may take fewer bytes than asked: if it takes 4 of 10, the next round offers the other 6.
  // A return of 0 counts as failure, so the loop cannot spin.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<RecoveryDir> RecoveryDir::Prepare(const std::string& path, Storage storage) {
  if (!MakeDirs(path)) return Error("cannot make " + path);
  // O_NOFOLLOW refuses a link as the last component. The checks below use this descriptor, not the
  // path, so they judge the very directory that is used later.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Error(path + " is not a directory");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error(path + " is not a directory");
  }
  const uid_t uid = ::geteuid();
  // The mask includes the setuid, setgid and sticky bits, so 02700 is refused just as 0750 is.
  if ((st.st_mode & 07777) != 0700 || st.st_uid != uid) {
    return Error(path + " must be mode 0700 and owned by " + UserName(uid));
  }
  struct statfs fs {};
  if (storage == Storage::kTmpfs &&
      (::fstatfs(fd.get(), &fs) != 0 ||
       (fs.f_type != TMPFS_MAGIC && fs.f_type != static_cast<decltype(fs.f_type)>(RAMFS_MAGIC)))) {
    return Error(path +
                 " is not on tmpfs: the old key must not reach a disk (set "
                 "DISKWARDEN_LUKS_RUN_DIR)");
  }
  return RecoveryDir(path, std::move(fd));
}

Result<std::optional<RecoveryDir>> RecoveryDir::Existing(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing directory is an empty optional, not an error, and is not created.
    if (errno == ENOENT) return std::optional<RecoveryDir>();
    return Error(path + " is not a directory");
  }
  return std::optional<RecoveryDir>(RecoveryDir(path, std::move(fd)));
}

// The lock lasts as long as the returned descriptor stays open, and the kernel drops it when the
// process ends. The file is left in place: if it were unlinked, a second process could lock a new
// file of the same name while the first still held the old one.
Result<std::optional<UniqueFd>> RecoveryDir::TryLock(std::string_view uuid) const {
  const std::string file = std::string(uuid) + ".lock";
  UniqueFd lock(
      ::openat(fd_.get(), file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) return SystemError("cannot lock", path_ + "/" + file, errno);
  // Does not wait: a lock held elsewhere gives the empty optional. flock belongs to the open file,
  // so a second TryLock in this process finds it held too.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return SystemError("cannot lock", path_ + "/" + file, errno);
  }
  return std::optional<UniqueFd>(std::move(lock));
}

std::string RecoveryDir::OldKeyPath(std::string_view uuid, std::string_view name) const {
  return path_ + "/" + OldKeyFile(uuid, name);
}

Result<std::optional<std::string>> RecoveryDir::ReadOldKey(std::string_view uuid,
                                                           std::string_view name) const {
  const std::string file = OldKeyFile(uuid, name);
  UniqueFd fd(::openat(fd_.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // No file gives nullopt, while an empty file gives an empty string.
    if (errno == ENOENT) return std::optional<std::string>();
    return SystemError("read", path_ + "/" + file, errno);
  }
  std::string key;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since later calls may change errno.
      const int err = errno;
      Wipe(buf, sizeof buf);
      return SystemError("read", path_ + "/" + file, err);
    }
    if (n == 0) break;
    key.append(buf, static_cast<std::size_t>(n));
  }
  Wipe(buf, sizeof buf);
  return std::optional<std::string>(std::move(key));
}

Status RecoveryDir::KeepOldKey(std::string_view uuid, std::string_view name,
                               std::string_view key) const {
  const std::string file = OldKeyFile(uuid, name);
  // For uuid "u1", name "root" and pid 42 this is ".u1.root.old.42"; the pid keeps two processes
  // off each other's file.
  const std::string tmp = "." + file + "." + std::to_string(::getpid());
  const Error failed("cannot keep the old key in " + path_);
  UniqueFd fd(
      ::openat(fd_.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400));
  if (fd.get() < 0) return failed;
  // The rename puts the file in place whole, replacing an earlier one, so a reader never meets
  // half a key. On failure the temporary file goes, as it may hold part of the key.
  if (!WriteAll(fd.get(), key) ||
      ::renameat(fd_.get(), tmp.c_str(), fd_.get(), file.c_str()) != 0) {
    (void)::unlinkat(fd_.get(), tmp.c_str(), 0);
    return failed;
  }
  return {};
}

// The result is ignored, so a file that is already gone is no error.
void RecoveryDir::RemoveOldKey(std::string_view uuid, std::string_view name) const {
  (void)::unlinkat(fd_.get(), OldKeyFile(uuid, name).c_str(), 0);
}

}  // namespace diskwarden::luks
