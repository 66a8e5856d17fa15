#include "internal/utils/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/utils/system_error.h"
#include "internal/utils/unique_fd.h"
#include "internal/utils/wipe.h"

namespace diskwarden {

Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_size) {
  // The system call would silently cut the path at a NUL byte and open another file.
  if (path.find('\0') != std::string::npos) return SystemError("open", path, EINVAL);

  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return SystemError("open", path, errno);

  std::string data;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(std::min(static_cast<std::size_t>(st.st_size), max_size) + 1);
  }

  // A configuration file holds the secret ID: the stack copy is wiped on every way out.
  struct Buffer {
    char bytes[64 * 1024];
    ~Buffer() { Wipe(bytes, sizeof bytes); }
  } buf;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.bytes, sizeof buf.bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", path, errno);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_size - data.size()) {
      return SystemError("read", path, EFBIG);
    }
    data.append(buf.bytes, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace diskwarden
