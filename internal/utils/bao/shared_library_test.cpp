// Libraries opened on first use: the errors that say which library or function is missing.
#include "internal/utils/bao/shared_library.h"

#include <gtest/gtest.h>

#include "internal/utils/bao/curl_api.h"

namespace diskwarden::bao {
namespace {

TEST(SharedLibraryTest, MissingLibraryAndFunction) {
  Result<SharedLibrary> none = SharedLibrary::Open("libdw-nosuch.so.0");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "could not load libdw-nosuch.so.0: libdw-nosuch.so.0: cannot open shared object file: "
            "No such file or directory");

  Result<SharedLibrary> libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error().message();
  int (*entry)(const char*) = nullptr;
  libc->Take(entry, "puts");
  EXPECT_TRUE(entry != nullptr);
  EXPECT_TRUE(libc->status().ok());
  libc->Take(entry, "dw_no_such_function");
  libc->Take(entry, "dw_another_missing_one");
  ASSERT_FALSE(libc->status().ok());
  EXPECT_EQ(libc->status().error().message(), "libc.so.6 has no dw_no_such_function");
}

TEST(SharedLibraryTest, LibcurlLoadsOnceWithEveryEntryPoint) {
  Result<const CurlApi*> first = LoadCurl();
  ASSERT_TRUE(first.ok()) << first.error().message();
  Result<const CurlApi*> again = LoadCurl();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*first, *again);
}

}  // namespace
}  // namespace diskwarden::bao
