#include "boot/fetch_key/key_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal/utils/interrupt.h"
#include "internal/utils/system_error.h"

namespace diskwarden::fetchkey {
namespace {

// Like mkdir -p: the missing directories along `path`, each with mode 0700.
Status MakeDirs(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return SystemError("mkdir", prefix, errno);
    }
    if (slash == std::string::npos) return {};
  }
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why a directory with these attributes cannot be trusted with a key, or "" when it can.
std::string Distrust(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (st.st_uid != geteuid()) {
    return "it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
           std::to_string(geteuid());
  }
  if ((st.st_mode & 07777) != 0700) return "its mode is " + Octal(st.st_mode) + ", not 0700";
  return "";
}

Status WriteAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("write", name, errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Result<KeyDir> KeyDir::Open(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT)
      return Error("cannot open the key directory " + path + ": " +
                   SystemError("lstat", path, errno).message());
    if (Status made = MakeDirs(path); !made) {
      return Error::Wrap("cannot make the key directory " + path + ": ", made.error());
    }
    if (lstat(path.c_str(), &st) != 0) {
      return Error("cannot make the key directory " + path + ": " +
                   SystemError("lstat", path, errno).message());
    }
  }
  if (std::string why = Distrust(st); !why.empty()) {
    return Error("cannot trust the key directory " + path + ": " + why);
  }
  // O_NOFOLLOW: the path checked above may have been swapped for a link since; what counts is
  // what the descriptor holds, checked again.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return Error("cannot open the key directory " + path + ": " +
                 SystemError("open", path, errno).message());
  }
  KeyDir dir(fd);
  if (fstat(fd, &st) != 0) {
    return Error("cannot open the key directory " + path + ": " +
                 SystemError("fstat", path, errno).message());
  }
  if (std::string why = Distrust(st); !why.empty()) {
    return Error("cannot trust the key directory " + path + ": " + why);
  }
  return dir;
}

Status KeyDir::Put(std::string_view name, std::string_view key) const {
  // a signal between the file's making and its rename would leave the key under its
  // temporary name: it waits until the step is over
  const SignalsHeld held;
  // short, whatever the name: the temporary name must fit where the final one does
  const std::string base = ".dw" + std::to_string(getpid()) + ".";
  std::string tmp;
  int fd = -1;
  // O_EXCL and O_NOFOLLOW: never a file or link that was there before.
  for (int n = 0; fd < 0 && n < 100; ++n) {
    tmp = base + std::to_string(n) + ".tmp";
    fd = openat(fd_.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (fd < 0 && errno != EEXIST) return SystemError("open", tmp, errno);
  }
  if (fd < 0) return SystemError("open", tmp, EEXIST);
  Status written = WriteAll(fd, key, tmp);
  if (close(fd) != 0 && written) written = SystemError("close", tmp, errno);
  if (written && renameat(fd_.get(), tmp.c_str(), fd_.get(), std::string(name).c_str()) != 0) {
    written = SystemError("rename", tmp, errno);
  }
  if (!written) (void)unlinkat(fd_.get(), tmp.c_str(), 0);
  return written;
}

}  // namespace diskwarden::fetchkey
