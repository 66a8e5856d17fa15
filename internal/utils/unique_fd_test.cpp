#include "internal/utils/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace diskwarden {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Two fresh descriptors (the ends of a pipe), for the holders to own.
std::pair<int, int> TwoFds() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return {ends[0], ends[1]};
}

// Each descriptor is closed exactly once: by its last owner, or by whoever released it.
TEST(UniqueFdTest, ClosesWhatItOwnsOnce) {
  auto [a, b] = TwoFds();
  UniqueFd owner(b);
  {
    UniqueFd first(a);
    UniqueFd second(std::move(first));
    owner = std::move(second);  // closes b, takes a
    EXPECT_FALSE(IsOpen(b));
  }  // the moved-from holders close nothing
  EXPECT_TRUE(IsOpen(a));
  EXPECT_EQ(owner.get(), a);
  owner.reset();
  EXPECT_FALSE(IsOpen(a));

  auto [c, d] = TwoFds();
  UniqueFd held(c);
  held.reset(d);
  EXPECT_FALSE(IsOpen(c));
  EXPECT_EQ(held.release(), d);
  EXPECT_EQ(held.get(), -1);
  held.reset();
  EXPECT_TRUE(IsOpen(d));
  EXPECT_EQ(::close(d), 0);
}

}  // namespace
}  // namespace diskwarden
