// An open file descriptor owned by one object and closed with it, so that every early return
// closes what was opened.
#pragma once

#include <unistd.h>

namespace diskwarden {

class UniqueFd {
 public:
  // Takes `fd`; a negative one (a failed open) holds nothing.
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  // The descriptor, or -1; still owned here.
  int get() const { return fd_; }
  // The descriptor, or -1, which the caller now owns.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace diskwarden
