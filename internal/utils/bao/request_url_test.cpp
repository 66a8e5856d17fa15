#include "internal/utils/bao/request_url.h"

#include <gtest/gtest.h>

namespace diskwarden::bao {
namespace {

TEST(RequestUrlTest, CleanPath) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/v1/transit/keys/a", "/v1/transit/keys/a"},
      {"//v1///transit//keys/a/", "/v1/transit/keys/a"},
      {"/prefix//v1/./a/../b", "/prefix/v1/b"},
      {"/v1/../../..", "/"},
      {"/v1/a/..", "/v1"},
      {"/v1/...", "/v1/..."},
      {"", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.out);
  }
}

TEST(RequestUrlTest, EscapePathKeepsOnlyTheAllowedBytes) {
  EXPECT_EQ(EscapePath("/aZ09-_.~$&+,/:;=@"), "/aZ09-_.~$&+,/:;=@");
  EXPECT_EQ(EscapePath("/a b?c#d%e\"f'g"), "/a%20b%3Fc%23d%25e%22f%27g");
  EXPECT_EQ(EscapePath("/\n\x7f\xc3\xa9[]!*()"), "/%0A%7F%C3%A9%5B%5D%21%2A%28%29");
}

TEST(RequestUrlTest, BuildsFromTheAddress) {
  ServerAddress a;
  a.scheme = "https";
  a.user = "u";
  a.password = "p@ss";
  a.host = "127.0.0.1:8200";
  a.path = "/prefix/";
  RequestUrl u = BuildRequestUrl(a, "transit/keys/my key?/../x/");
  EXPECT_EQ(u.Text(), "https://127.0.0.1:8200/prefix/v1/transit/keys/x");
  EXPECT_EQ(u.Display(), "https://u:***@127.0.0.1:8200/prefix/v1/transit/keys/x");

  a.password.reset();
  EXPECT_EQ(BuildRequestUrl(a, "a").Display(), "https://u@127.0.0.1:8200/prefix/v1/a");
  EXPECT_EQ(BuildRequestUrl(ServerAddress(), "auth/approle/login").Display(),
            "/v1/auth/approle/login");
}

TEST(RequestUrlTest, ResolvesLocations) {
  RequestUrl base;
  base.scheme = "http";
  base.user = "u";
  base.password = "secret";
  base.host = "127.0.0.1:8200";
  base.path = "/v1/transit/keys/a";
  const struct {
    const char* location;
    const char* text;
    const char* display;
  } cases[] = {
      {"/v1/other", "http://127.0.0.1:8200/v1/other", "http://u:***@127.0.0.1:8200/v1/other"},
      {"b?x=1", "http://127.0.0.1:8200/v1/transit/keys/b?x=1",
       "http://u:***@127.0.0.1:8200/v1/transit/keys/b?x=1"},
      {"../../c", "http://127.0.0.1:8200/v1/c", "http://u:***@127.0.0.1:8200/v1/c"},
      {"https://standby:8201/v1/x", "https://standby:8201/v1/x", "https://standby:8201/v1/x"},
      {"//other:1/p", "http://other:1/p", "http://other:1/p"},
      {"ftp://files/x", "ftp://files/x", "ftp://files/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    Result<RequestUrl> r = ResolveLocation(base, c.location);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Text(), c.text);
    EXPECT_EQ(r->Display(), c.display);
  }
  Result<RequestUrl> relative = ResolveLocation(base, "x");
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(relative->password, "secret");  // still sent as Basic authorization
}

}  // namespace
}  // namespace diskwarden::bao
