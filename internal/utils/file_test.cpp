/*
 * Writes a 100-byte file and reads it with limits of 100 and 99, which pins the limit as inclusive
 * and the error past it word for word.
 */
#include "internal/utils/file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace diskwarden {
namespace {

TEST(ReadWholeFileTest, ExactLimitIsAccepted) {
  test::TempDir dir;
  std::string path = dir.Write("f", std::string(100, 'x'));
  auto at = ReadWholeFile(path, 100);
  ASSERT_TRUE(at) << at.error().message();
  EXPECT_EQ(at->size(), 100u);
  auto over = ReadWholeFile(path, 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "read " + path + ": file too large");
}

}  // namespace
}  // namespace diskwarden
