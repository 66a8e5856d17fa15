// The server address, request URLs and proxy rules. The input is cut at NUL bytes into: an
// address, a user name, a password, the rest of a URL after its user information, a key name,
// a proxy value, a no-proxy list and the bytes that pick a loopback host. Properties: a password
// never survives redaction (the redacted text, parser errors and the URL that errors show are
// those of the password "***");
// loopback is never proxied, whatever the proxy variables say; a key name that passes the check
// stays exactly one escaped path segment of every key endpoint.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "internal/key_steps.h"
#include "internal/utils/bao/address.h"
#include "internal/utils/bao/endpoints.h"
#include "internal/utils/bao/proxy.h"
#include "internal/utils/bao/request_url.h"
#include "internal/utils/testing/map_env.h"

namespace {

using namespace diskwarden;
using diskwarden::fuzz::Check;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding; nullopt for a broken escape.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = Hex(s[i + 1]), lo = Hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Whatever a URL's password is, what the tool shows of the URL is the same as for the password
// "***": redaction, parser errors, and the URL that error texts show.
void CheckRedaction(const std::string& user, const std::string& password, const std::string& rest) {
  // Characters that are valid in user information, so both passwords parse alike.
  static constexpr std::string_view kUserinfo =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:";
  if (password.empty() || password.find_first_not_of(kUserinfo) != std::string::npos) return;
  if (user.find_first_of(":@/?#") != std::string::npos) return;
  const std::string text = "https://" + user + ":" + password + "@" + rest;
  const std::string shown = "https://" + user + ":***@" + rest;

  Check(bao::RedactPassword(text) == bao::RedactPassword(shown),
        "a password survives RedactPassword");
  auto url = bao::ParseUrl(text);
  auto shown_url = bao::ParseUrl(shown);
  Check(url.ok() == shown_url.ok(), "a password changes whether a URL parses");
  if (!url) {
    Check(url.error().message() == shown_url.error().message(),
          "a URL parser error shows the password");
  }
  auto address = bao::ParseServerAddress(text);
  auto shown_address = bao::ParseServerAddress(shown);
  Check(address.ok() == shown_address.ok(), "a password changes whether an address parses");
  if (!address) {
    Check(address.error().message() == shown_address.error().message(),
          "an address error shows the password");
    return;
  }
  Check(bao::BuildRequestUrl(*address, "transit/keys/k").Display() ==
            bao::BuildRequestUrl(*shown_address, "transit/keys/k").Display(),
        "a request URL as shown holds the password");
}

std::string LoopbackHost(std::string_view pick) {
  auto byte = [&](size_t i) { return i < pick.size() ? static_cast<unsigned char>(pick[i]) : 0; };
  std::string host;
  switch (byte(0) % 3) {
    case 0:
      host = "127." + std::to_string(byte(1)) + "." + std::to_string(byte(2)) + "." +
             std::to_string(byte(3));
      break;
    case 1:
      host = "localhost";
      break;
    default:
      host = "[::1]";
      break;
  }
  if (byte(4) % 2 == 1) host += ":" + std::to_string(byte(5) * 256 + byte(6));
  return host;
}

void CheckLoopbackDirect(const std::string& proxy, const std::string& no_proxy,
                         std::string_view pick) {
  test::MapEnv env({{"HTTPS_PROXY", proxy}, {"HTTP_PROXY", proxy}, {"NO_PROXY", no_proxy}});
  const std::string host = LoopbackHost(pick);
  for (const char* scheme : {"http", "https"}) {
    auto chosen = bao::ChooseProxy(env, scheme, host);
    Check(!chosen.ok() || chosen->empty(), "a loopback host goes through a proxy");
  }
}

// The segment between `prefix` and `suffix` of a path, or nullopt when the path has another shape.
std::optional<std::string_view> Segment(std::string_view path, std::string_view prefix,
                                        std::string_view suffix) {
  if (path.size() < prefix.size() + suffix.size() || path.substr(0, prefix.size()) != prefix ||
      path.substr(path.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  return path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
}

void CheckKeyName(const std::string& name) {
  if (!checkKeyName(name)) return;
  bao::ServerAddress address;
  address.scheme = "https";
  address.host = "127.0.0.1:8200";
  struct Use {
    std::string endpoint;
    std::string_view prefix;
    std::string_view suffix;
  };
  const Use uses[] = {
      {bao::KeyReadRequest(name).path, "/v1/transit/keys/", ""},
      {bao::KeyRotateRequest(name).path, "/v1/transit/keys/", "/rotate"},
      {bao::KeyConfigRequest(name).path, "/v1/transit/keys/", "/config"},
      {bao::ExportLatestRequest(name).path, "/v1/transit/export/encryption-key/", "/latest"},
  };
  for (const Use& use : uses) {
    const bao::RequestUrl url = bao::BuildRequestUrl(address, use.endpoint);
    Check(url.query.empty(), "a key name made a query");
    auto segment = Segment(url.path, use.prefix, use.suffix);
    Check(segment.has_value(), "a key name changed the shape of the path");
    Check(segment->find_first_of("/?#") == std::string_view::npos,
          "a key name is more than one segment");
    Check(Unescape(*segment) == name, "a key name does not unescape to itself");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts =
      fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  parts.resize(8);
  if (auto address = bao::ParseServerAddress(parts[0])) {
    const bao::RequestUrl url = bao::BuildRequestUrl(*address, "transit/keys/k");
    (void)bao::ResolveLocation(url, parts[3]);
  }
  CheckRedaction(parts[1], parts[2], parts[3]);
  CheckLoopbackDirect(parts[5], parts[6], parts[7]);
  CheckKeyName(parts[4]);
  return 0;
}
