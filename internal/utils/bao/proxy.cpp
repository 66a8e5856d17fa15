/*
 * Decides whether a request goes through a proxy and which one. FromEnv reads the environment once
 * and turns the no-proxy list into typed entries; For then picks the value for the scheme, splits
 * host and port, and asks Bypass whether to go direct. Addresses are compared as 16 bytes in one
 * common form, domains as lower-case text with a leading dot. A proxy value is parsed only when it
 * is about to be used, so a bad one does no harm to direct connections.
 */
#include "internal/utils/bao/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <tuple>

#include "internal/utils/ascii.h"
#include "internal/utils/bao/address.h"

namespace diskwarden::bao {
namespace {

using Ip = std::array<unsigned char, 16>;

// IPv4 addresses come back IPv4-mapped, so that 10.0.0.1 and ::ffff:10.0.0.1 are equal.
std::optional<Ip> ParseIp(std::string_view s, bool* v4_syntax = nullptr) {
  std::string text(s);
  Ip ip{};
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(&ip[12], &a4, 4);
    if (v4_syntax) *v4_syntax = true;
    return ip;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    std::memcpy(ip.data(), &a6, 16);
    if (v4_syntax) *v4_syntax = false;
    return ip;
  }
  return std::nullopt;
}

bool IsV4(const Ip& ip) {
  return std::all_of(ip.begin(), ip.begin() + 10, [](unsigned char b) { return b == 0; }) &&
         ip[10] == 0xff && ip[11] == 0xff;
}

bool IsLoopback(const Ip& ip) {
  if (IsV4(ip)) return ip[12] == 127;
  Ip one{};
  one[15] = 1;
  return ip == one;
}

// "host:port" or "[host]:port"; nothing when there is no port part or too many colons.
std::optional<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view s) {
  std::string_view host;
  std::string_view port;
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      return std::nullopt;
    }
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else {
    size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    // A bare IPv6 address such as fd00::1 ends up here: cut at its last colon, the host part still
    // holds colons, so it is not taken for host and port.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  auto bracket = [](std::string_view p) { return p.find_first_of("[]") != std::string_view::npos; };
  if (bracket(host) || bracket(port)) return std::nullopt;
  return std::pair{host, port};
}

// "address/bits" with the address in either family.
std::optional<std::tuple<Ip, bool, int>> ParseCidr(std::string_view s) {
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  bool v4 = false;
  auto ip = ParseIp(s.substr(0, slash), &v4);
  std::string_view bits_text = s.substr(slash + 1);
  int bits = -1;
  auto [end, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  // Requiring the number to end where the text ends refuses "8x"; an empty length fails in
  // from_chars.
  if (!ip || ec != std::errc() || end != bits_text.data() + bits_text.size() || bits < 0 ||
      bits > (v4 ? 32 : 128)) {
    return std::nullopt;
  }
  return std::tuple{*ip, v4, bits};
}

bool InNetwork(const Ip& net, bool net_v4, int bits, const Ip& ip) {
  if (net_v4 != IsV4(ip)) return false;
  size_t offset = net_v4 ? 12 : 0;
  for (size_t i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((net[offset + i] & mask) != (ip[offset + i] & mask)) return false;
  }
  return true;
}

// An empty value falls through to the next name. The name that supplied the value is kept for
// error texts and is not written when neither is set.
std::string FirstSet(const Env& env, std::string_view upper, std::string_view lower,
                     std::string* name) {
  for (std::string_view n : {upper, lower}) {
    auto v = env.Get(n);
    if (v && !v->empty()) {
      *name = std::string(n);
      return *v;
    }
  }
  return {};
}

// A proxy value as a URL for the HTTP stack; without a scheme it counts as http://.
Result<std::string> ProxyUrl(const std::string& name, const std::string& text) {
  std::string prefix = "invalid proxy address in " + name + ": ";
  std::string url = text.find("://") == std::string::npos ? "http://" + text : text;
  auto parsed = ParseUrl(url);
  if (!parsed) return Error::Wrap(prefix, parsed.error());
  if (parsed->host.empty()) return Error(prefix + "no host");
  return url;
}

}  // namespace

ProxyRules ProxyRules::FromEnv(const Env& env) {
  ProxyRules rules;
  rules.http_.text = FirstSet(env, "HTTP_PROXY", "http_proxy", &rules.http_.name);
  rules.https_.text = FirstSet(env, "HTTPS_PROXY", "https_proxy", &rules.https_.name);
  auto method = env.Get("REQUEST_METHOD");
  rules.cgi_ = method && !method->empty();

  std::string ignored;
  std::string list = FirstSet(env, "NO_PROXY", "no_proxy", &ignored);
  // The last item ends at list.size(), which sets start one past it and stops the loop; an empty
  // list gives one empty item, which is skipped.
  for (size_t start = 0; start <= list.size();) {
    size_t comma = std::min(list.find(',', start), list.size());
    std::string item =
        AsciiLower(TrimAsciiSpace(std::string_view(list).substr(start, comma - start)));
    start = comma + 1;
    if (item.empty()) continue;
    if (item == "*") {
      rules.bypass_all_ = true;
      // Later items no longer matter, since Bypass looks at this flag before the entries.
      break;
    }
    Entry entry;
    // Networks are tried first, on the whole item, and carry no port.
    if (auto cidr = ParseCidr(item)) {
      entry.kind = Entry::Kind::kNetwork;
      std::tie(entry.ip, entry.v4, entry.prefix) = *cidr;
      rules.no_proxy_.push_back(std::move(entry));
      continue;
    }
    std::string_view host = item;
    if (auto hp = SplitHostPort(item)) {
      // An item such as ":8200" would otherwise become a domain of a single dot.
      if (hp->first.empty()) continue;
      host = hp->first;
      entry.port = std::string(hp->second);
    }
    if (auto ip = ParseIp(host)) {
      entry.kind = Entry::Kind::kIp;
      entry.ip = *ip;
      rules.no_proxy_.push_back(std::move(entry));
      continue;
    }
    // "example.com" also matches its subdomains; ".example.com" and "*.example.com" only those.
    if (host.starts_with("*.")) host.remove_prefix(1);
    entry.kind = Entry::Kind::kDomain;
    entry.match_host = !host.starts_with('.');
    // "example.com" is stored as ".example.com" with match_host set; "*.example.com" gives the
    // same text without it.
    entry.domain = entry.match_host ? "." + std::string(host) : std::string(host);
    rules.no_proxy_.push_back(std::move(entry));
  }
  return rules;
}

bool ProxyRules::Bypass(std::string_view host, std::string_view port) const {
  std::string name = AsciiLower(TrimAsciiSpace(host));
  // Local names and addresses are settled before the list, so they go direct even when it is
  // empty.
  if (name == "localhost") return true;
  auto ip = ParseIp(host);
  if (ip && IsLoopback(*ip)) return true;
  if (bypass_all_) return true;
  for (const Entry& e : no_proxy_) {
    bool port_ok = e.port.empty() || e.port == port;
    switch (e.kind) {
      case Entry::Kind::kIp:
        if (ip && *ip == e.ip && port_ok) return true;
        break;
      case Entry::Kind::kNetwork:
        if (ip && InNetwork(e.ip, e.v4, e.prefix, *ip)) return true;
        break;
      case Entry::Kind::kDomain:
        // The stored leading dot keeps "badexample.com" from matching ".example.com"; substr(1)
        // drops it to compare the domain itself.
        if ((name.ends_with(e.domain) || (e.match_host && name == e.domain.substr(1))) && port_ok) {
          return true;
        }
        break;
    }
  }
  return false;
}

Result<std::string> ProxyRules::For(std::string_view scheme_in, std::string_view host_port) const {
  std::string scheme = AsciiLower(scheme_in);
  const Value* value = scheme == "https" ? &https_ : scheme == "http" ? &http_ : nullptr;
  if (value == nullptr || value->text.empty()) return std::string();
  // Comes after the check for an empty value, so a CGI environment without an HTTP proxy still
  // connects directly.
  if (scheme == "http" && cgi_) {
    return Error("refusing to use HTTP_PROXY value in CGI environment");
  }

  std::string_view host = host_port;
  std::string_view port;
  if (size_t colon = host_port.rfind(':'); colon != std::string_view::npos) {
    std::string_view tail = host_port.substr(colon + 1);
    // For "[::1]" the text after the last colon is "1]", not a number, so the address stays whole
    // and loses its brackets below.
    if (std::all_of(tail.begin(), tail.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      host = host_port.substr(0, colon);
      port = tail;
    }
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Fills in the default so that a list entry "example.com:443" also matches an https host given
  // without a port.
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  if (Bypass(host, port)) return std::string();
  return ProxyUrl(value->name, value->text);
}

Result<std::string> ChooseProxy(const Env& env, std::string_view scheme,
                                std::string_view host_port) {
  return ProxyRules::FromEnv(env).For(scheme, host_port);
}

}  // namespace diskwarden::bao
