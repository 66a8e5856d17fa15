/*
 * Runs the proxy choice over tables of environments and targets, each checked for the exact URL or
 * error text. A map stands in for the environment, so the process's own variables have no
 * influence. Successful choices come first, then refusals, then the CGI rule's limits and the
 * single reading of the variables.
 */
#include "internal/utils/bao/proxy.h"

#include <gtest/gtest.h>

#include "internal/utils/testing/map_env.h"

namespace diskwarden::bao {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// One row: the variables, the request's scheme and host with optional port, and the expected
// result.
struct ProxyCase {
  const char* label;
  Vars env;
  const char* scheme;
  const char* host;
  const char* want;  // the proxy URL, "" for direct
};

TEST(ProxyChoiceTest, Choice) {
  const Vars https{{"HTTPS_PROXY", "http://proxy:3128"}};
  // Adds the usual HTTPS proxy to a row's own variables, so that a direct result must come from
  // the rule under test and not from a missing proxy. insert keeps a key that the row already has.
  auto with = [&](Vars extra) {
    extra.insert(https.begin(), https.end());
    return extra;
  };
  const ProxyCase cases[] = {
      {"https proxy", https, "https", "vault.example:8200", "http://proxy:3128"},
      {"no variables", {}, "https", "vault.example:8200", ""},
      {"lower-case fallback", {{"https_proxy", "http://low:1"}}, "https", "h", "http://low:1"},
      {"upper case wins",
       {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
       "https",
       "h",
       "http://up:1"},
      {"empty upper case counts as unset",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}},
       "https",
       "h",
       "http://low:1"},
      {"http address ignores HTTPS_PROXY", https, "http", "vault.example", ""},
      {"http proxy", {{"HTTP_PROXY", "http://p:8080"}}, "http", "vault.example", "http://p:8080"},
      {"http lower case",
       {{"http_proxy", "http://p:8080"}},
       "http",
       "vault.example",
       "http://p:8080"},
      {"https address ignores HTTP_PROXY", {{"HTTP_PROXY", "http://p:8080"}}, "https", "h", ""},
      {"other schemes never", with({{"HTTP_PROXY", "http://p:1"}}), "ftp", "h", ""},
      {"no scheme counts as http",
       {{"HTTPS_PROXY", "proxy:3128"}},
       "https",
       "h",
       "http://proxy:3128"},
      {"no scheme, IP", {{"HTTPS_PROXY", "10.0.0.1:3128"}}, "https", "h", "http://10.0.0.1:3128"},
      {"https proxy URL kept", {{"HTTPS_PROXY", "https://p:443"}}, "https", "h", "https://p:443"},
      {"socks kept", {{"HTTPS_PROXY", "socks5h://p:1080"}}, "https", "h", "socks5h://p:1080"},
      // Loopback and localhost always go direct.
      {"localhost", https, "https", "localhost:8200", ""},
      {"LOCALHOST", https, "https", "LOCALHOST", ""},
      {"127.0.0.1", https, "https", "127.0.0.1:8200", ""},
      {"127.9.9.9", https, "https", "127.9.9.9", ""},
      {"::1", https, "https", "[::1]:8200", ""},
      {"mapped loopback", https, "https", "[::ffff:127.0.0.1]", ""},
      {"not loopback", https, "https", "128.0.0.1", "http://proxy:3128"},
      // The no-proxy list.
      {"domain itself", with({{"NO_PROXY", "example.com"}}), "https", "example.com", ""},
      {"domain sub", with({{"NO_PROXY", "example.com"}}), "https", "a.b.example.com:1", ""},
      {"domain is no mere suffix", with({{"NO_PROXY", "example.com"}}), "https", "badexample.com",
       "http://proxy:3128"},
      {"leading dot: subdomains", with({{"NO_PROXY", ".example.com"}}), "https", "a.example.com",
       ""},
      {"leading dot: not the domain", with({{"NO_PROXY", ".example.com"}}), "https", "example.com",
       "http://proxy:3128"},
      {"star dot", with({{"NO_PROXY", "*.example.com"}}), "https", "a.example.com", ""},
      {"star", with({{"NO_PROXY", "*"}}), "https", "anything", ""},
      {"case and blanks", with({{"NO_PROXY", " other , EXAMPLE.com "}}), "https",
       "Vault.Example.COM", ""},
      {"lower-case no_proxy", with({{"no_proxy", "example.com"}}), "https", "example.com", ""},
      {"port matches", with({{"NO_PROXY", "example.com:8200"}}), "https", "example.com:8200", ""},
      {"port differs", with({{"NO_PROXY", "example.com:8200"}}), "https", "example.com:8201",
       "http://proxy:3128"},
      {"default port", with({{"NO_PROXY", "example.com:443"}}), "https", "example.com", ""},
      {"ip", with({{"NO_PROXY", "10.1.2.3"}}), "https", "10.1.2.3:8200", ""},
      {"other ip", with({{"NO_PROXY", "10.1.2.3"}}), "https", "10.1.2.4", "http://proxy:3128"},
      {"ip and port", with({{"NO_PROXY", "10.1.2.3:443"}}), "https", "10.1.2.3", ""},
      {"cidr", with({{"NO_PROXY", "10.0.0.0/8"}}), "https", "10.200.0.1:8200", ""},
      {"outside cidr", with({{"NO_PROXY", "10.0.0.0/8"}}), "https", "11.0.0.1",
       "http://proxy:3128"},
      {"odd prefix", with({{"NO_PROXY", "192.168.0.0/23"}}), "https", "192.168.1.255", ""},
      {"outside odd prefix", with({{"NO_PROXY", "192.168.0.0/23"}}), "https", "192.168.2.0",
       "http://proxy:3128"},
      {"ipv6", with({{"NO_PROXY", "fd00::1"}}), "https", "[fd00::1]:8200", ""},
      {"ipv6 with port", with({{"NO_PROXY", "[fd00::1]:8200"}}), "https", "[fd00::1]:8200", ""},
      {"ipv6 cidr", with({{"NO_PROXY", "fd00::/8"}}), "https", "[fdab::1]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = ChooseProxy(test::MapEnv(c.env), c.scheme, c.host);
    // Going direct is a success with an empty string, not an error, so rows that expect "" must
    // pass this check too.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// The error names the variable that really supplied the value, in its own case: the last row sets
// the lower-case form and expects "https_proxy" in the text. The CGI text, by contrast, says
// HTTP_PROXY for both spellings. The "bad port" row also fixes that the password in the proxy URL
// appears as *** in the message.
TEST(ProxyChoiceTest, Refusals) {
  const struct {
    const char* label;
    Vars env;
    const char* scheme;
    const char* want;
  } cases[] = {
      {"HTTP_PROXY under CGI",
       {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}},
       "http",
       "refusing to use HTTP_PROXY value in CGI environment"},
      {"http_proxy under CGI",
       {{"http_proxy", "http://p:1"}, {"REQUEST_METHOD", "GET"}},
       "http",
       "refusing to use HTTP_PROXY value in CGI environment"},
      {"bad port",
       {{"HTTPS_PROXY", "http://u:pw@p:x"}},
       "https",
       R"(invalid proxy address in HTTPS_PROXY: parse "http://u:***@p:x": invalid port ":x" after host)"},
      {"no host",
       {{"https_proxy", "http:///x"}},
       "https",
       "invalid proxy address in https_proxy: no host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // This host is neither local nor on a no-proxy list, so the choice gets as far as parsing the
    // proxy value.
    auto got = ChooseProxy(test::MapEnv(c.env), c.scheme, "vault.example");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// REQUEST_METHOD blocks only a proxy value meant for http requests. The https request still gets
// its proxy, and the http request has no value to refuse.
TEST(ProxyChoiceTest, CgiLeavesHttpsAndDirectAlone) {
  test::MapEnv env(Vars{{"HTTPS_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}});
  auto https = ChooseProxy(env, "https", "vault.example");
  ASSERT_TRUE(https.ok());
  EXPECT_EQ(*https, "http://p:1");
  auto http = ChooseProxy(env, "http", "vault.example");  // no HTTP_PROXY: direct
  ASSERT_TRUE(http.ok());
  EXPECT_EQ(*http, "");
}

// The rules keep their own copy of the values, so a change made between FromEnv and For is not
// seen. ChooseProxy, in contrast, reads the environment again at each call.
TEST(ProxyChoiceTest, VariablesReadOnce) {
  test::MapEnv env(Vars{{"HTTPS_PROXY", "http://first:1"}});
  ProxyRules rules = ProxyRules::FromEnv(env);
  env.Set("HTTPS_PROXY", "http://second:1");
  auto got = rules.For("https", "vault.example");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "http://first:1");
}

}  // namespace
}  // namespace diskwarden::bao
