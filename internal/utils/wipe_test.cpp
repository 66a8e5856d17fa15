#include "internal/utils/wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace diskwarden {
namespace {

// What a block held must survive a move: libcurl, OpenSSL and the JSON reader rely on it.
TEST(WipeTest, ReallocKeepsTheContent) {
  const std::string text = "0123456789abcdef";
  for (std::size_t grown : {std::size_t{8}, std::size_t{17}, std::size_t{4096}}) {
    SCOPED_TRACE(grown);
    void* p = std::malloc(text.size());
    ASSERT_NE(p, nullptr);
    std::memcpy(p, text.data(), text.size());
    p = WipingRealloc(p, grown);
    ASSERT_NE(p, nullptr);
    const std::size_t kept = std::min(grown, text.size());
    EXPECT_EQ(std::string(static_cast<char*>(p), kept), text.substr(0, kept));
    WipingFree(p);
  }
  void* fresh = WipingRealloc(nullptr, 4);
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(WipingRealloc(fresh, 0), nullptr);  // freed
  WipingFree(nullptr);
}

TEST(WipeTest, WipeZeroes) {
  char bytes[5] = {'a', 'b', 'c', 'd', 'e'};
  Wipe(bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, sizeof bytes), std::string(5, '\0'));
}

}  // namespace
}  // namespace diskwarden
