#include "internal/utils/bao/address.h"

#include <gtest/gtest.h>

namespace diskwarden::bao {
namespace {

struct AddressCase {
  const char* text;
  const char* scheme;
  const char* user;  // nullptr: none
  const char* password;
  const char* host;
  const char* path;
  const char* socket;
};

TEST(ServerAddressTest, Parts) {
  const AddressCase cases[] = {
      {"https://127.0.0.1:8200/prefix", "https", nullptr, nullptr, "127.0.0.1:8200", "/prefix", ""},
      {"HTTPS://Vault.Example:8200", "https", nullptr, nullptr, "Vault.Example:8200", "", ""},
      {"http://user:p%40ss@host:1/a%20b?x=1#frag", "http", "user", "p@ss", "host:1", "/a b", ""},
      {"http://user@host", "http", "user", nullptr, "host", "", ""},
      {"http://user:@host", "http", "user", "", "host", "", ""},
      {"http://[::1]:8200/", "http", nullptr, nullptr, "[::1]:8200", "/", ""},
      {"http://[fe80::1%25eth0]:8200", "http", nullptr, nullptr, "[fe80::1%eth0]:8200", "", ""},
      {"http://h%C3%A9/", "http", nullptr, nullptr, "h\xC3\xA9", "/", ""},
      {"unix:///run/server.sock", "http", nullptr, nullptr, "localhost", "", "/run/server.sock"},
      {"unix://relative.sock", "http", nullptr, nullptr, "localhost", "", "relative.sock"},
      // Other schemes and the empty text pass here and fail at the first request.
      {"", "", nullptr, nullptr, "", "", ""},
      {"localhost:8200", "localhost", nullptr, nullptr, "", "", ""},
      {"ftp://files/x", "ftp", nullptr, nullptr, "files", "/x", ""},
      {"vault.example/v", "", nullptr, nullptr, "", "vault.example/v", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto addr = ParseServerAddress(c.text);
    ASSERT_TRUE(addr.ok()) << addr.error().message();
    EXPECT_EQ(addr->scheme, c.scheme);
    EXPECT_EQ(addr->user, c.user ? std::optional<std::string>(c.user) : std::nullopt);
    EXPECT_EQ(addr->password, c.password ? std::optional<std::string>(c.password) : std::nullopt);
    EXPECT_EQ(addr->host, c.host);
    EXPECT_EQ(addr->path, c.path);
    EXPECT_EQ(addr->unix_socket, c.socket);
  }
}

TEST(ServerAddressTest, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:8200",
       R"(parse "127.0.0.1:8200": first path segment in URL cannot contain colon)"},
      {":8200", R"(parse ":8200": missing protocol scheme)"},
      {"http://host:port", R"(parse "http://host:port": invalid port ":port" after host)"},
      {"http://[::1]x", R"(parse "http://[::1]x": invalid port "x" after host)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://ho st/", R"(parse "http://ho st/": invalid character " " in host name)"},
      {"http://host/%zz", R"(parse "http://host/%zz": invalid URL escape "%zz")"},
      {"http://host/%4", R"(parse "http://host/%4": invalid URL escape "%4")"},
      {"http://h%41/", R"(parse "http://h%41/": invalid URL escape "%41")"},
      {"http://host/#%g0", R"(parse "http://host/#%g0": invalid URL escape "%g0")"},
      {"http://a b@host", R"(parse "http://a b@host": invalid userinfo)"},
      {"http://host/\n", R"(parse "http://host/\n": invalid control character in URL)"},
      // The password never shows.
      {"https://admin:s3cret@host:x/",
       R"(parse "https://admin:***@host:x/": invalid port ":x" after host)"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto addr = ParseServerAddress(text);
    ASSERT_FALSE(addr.ok());
    EXPECT_EQ(addr.error().message(), message);
  }
}

TEST(ServerAddressTest, QueryAndFragmentKeptApartFromPath) {
  auto url = ParseUrl("https://h/p/?a=b%zz#f%20g");
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(url->path, "/p/");
  EXPECT_EQ(url->query, "a=b%zz");
  EXPECT_EQ(url->fragment, "f g");
}

TEST(ServerAddressTest, RedactPassword) {
  EXPECT_EQ(RedactPassword("http://u:pw@h/x@y"), "http://u:***@h/x@y");
  EXPECT_EQ(RedactPassword("http://u@h"), "http://u@h");
  EXPECT_EQ(RedactPassword("//u:a:b@h"), "//u:***@h");
  EXPECT_EQ(RedactPassword("h:1/u:p@x"), "h:1/u:p@x");
}

}  // namespace
}  // namespace diskwarden::bao
