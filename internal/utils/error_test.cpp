/*
 * Pins down what an Error keeps when it is wrapped, copied with another kind or reduced to its
 * text, and how Result and Status tell success from failure.
 */
#include "internal/utils/error.h"

#include <gtest/gtest.h>

#include "internal/utils/result.h"

namespace diskwarden {
namespace {

TEST(ErrorTest, WrapKeepsCauseAndPrefixesText) {
  Error inner("open /x: no such file or directory");
  Error outer = Error::Wrap("could not read vault ca cert file: ", inner);
  EXPECT_EQ(outer.message(),
            "could not read vault ca cert file: open /x: no such file or directory");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), inner.message());
  // Pasting the text into a new Error keeps the words but loses the link to the cause.
  EXPECT_EQ(Error("plain " + inner.message()).cause(), nullptr);
}

TEST(ErrorTest, KindAndRefusalSurviveWrapping) {
  EXPECT_EQ(Error("no config").kind(), ErrorKind::kLasting);
  // Both the kind and the refusal differ from those of a fresh Error, so the checks on `outer`
  // cannot pass by default.
  const Error refused = Error("Error making API request.", ErrorKind::kPassing).With({429, "slow"});
  const Error outer = Error::Wrap("approle login failed: ", refused);
  EXPECT_EQ(outer.kind(), ErrorKind::kPassing);
  ASSERT_TRUE(outer.refusal());
  EXPECT_EQ(outer.refusal()->status, 429);
  EXPECT_EQ(outer.refusal()->first_error, "slow");
  // Embedding copies only the text.
  EXPECT_EQ(Error(outer.message()).kind(), ErrorKind::kLasting);
  EXPECT_FALSE(Error(outer.message()).refusal());
  // As returns a changed copy, so `outer` itself stays kPassing.
  EXPECT_EQ(outer.As(ErrorKind::kDeadline).kind(), ErrorKind::kDeadline);
  EXPECT_EQ(outer.As(ErrorKind::kDeadline).message(), outer.message());
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  // A plain value and an Error both convert implicitly, so a function can return either one
  // directly.
  Result<int> good = 3;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  Result<int> bad = Error("boom");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "boom");
  // A Status made without an Error stands for success.
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Error("no");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "no");
}

}  // namespace
}  // namespace diskwarden
