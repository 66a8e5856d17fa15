#include "internal/utils/error.h"

#include <gtest/gtest.h>

#include "internal/utils/result.h"

namespace diskwarden {
namespace {

TEST(ErrorTest, WrapKeepsCauseAndPrefixesText) {
  Error inner("open /x: no such file or directory");
  Error outer = Error::Wrap("could not read vault ca cert file: ", inner);
  EXPECT_EQ(outer.message(), "could not read vault ca cert file: open /x: no such file or directory");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), inner.message());
  EXPECT_EQ(Error("plain " + inner.message()).cause(), nullptr);
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> good = 3;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  Result<int> bad = Error("boom");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "boom");
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Error("no");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "no");
}

}  // namespace
}  // namespace diskwarden
