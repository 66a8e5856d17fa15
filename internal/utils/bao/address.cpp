#include "internal/utils/bao/address.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "internal/utils/ascii.h"
#include "internal/utils/quote.h"

namespace diskwarden::bao {
namespace {

// Parsing goes part by part; a failure carries only the reason, the caller adds the text.
struct Reason {
  std::string text;
};
template <typename T>
using Parsed = std::variant<T, Reason>;

enum class Part { kPath, kUserinfo, kHost, kZone, kFragment };

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}
bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters that a host (or an IPv6 zone) may hold as they are.
bool HostChar(unsigned char c) {
  if (IsAlnum(c) || c >= 0x80) return true;
  return std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

Parsed<std::string> Unescape(std::string_view s, Part part) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '%') {
      if ((part == Part::kHost || part == Part::kZone) && !HostChar(s[i])) {
        return Reason{"invalid character " + Quote(s.substr(i, 1)) + " in host name"};
      }
      ++i;
      continue;
    }
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return Reason{"invalid URL escape " + Quote(s.substr(i, 3))};
    }
    std::string_view esc = s.substr(i, 3);
    // A host may escape only bytes beyond ASCII, and "%25" (the zone separator).
    if (part == Part::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") {
      return Reason{"invalid URL escape " + Quote(esc)};
    }
    if (part == Part::kZone) {
      auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      if (esc != "%25" && v != ' ' && !HostChar(v)) {
        return Reason{"invalid URL escape " + Quote(esc)};
      }
    }
    i += 3;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits "scheme:rest". No scheme when the text starts with a character other than a letter,
// or holds a character outside the scheme set before the first colon.
Parsed<std::pair<std::string, std::string_view>> SplitScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Reason{"missing protocol scheme"};
      return std::pair{std::string(text.substr(0, i)), text.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string(), text};
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

Parsed<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Reason{"missing ']' in host"};
    std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) return Reason{"invalid port " + Quote(port) + " after host"};
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string out;
      for (auto [piece, part] : {std::pair{host.substr(0, zone), Part::kHost},
                                 std::pair{host.substr(zone, close - zone), Part::kZone},
                                 std::pair{host.substr(close), Part::kHost}}) {
        auto u = Unescape(piece, part);
        if (auto* r = std::get_if<Reason>(&u)) return *r;
        out += std::get<std::string>(u);
      }
      return out;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) return Reason{"invalid port " + Quote(port) + " after host"};
  }
  return Unescape(host, Part::kHost);
}

bool ValidUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return IsAlnum(c) || std::string_view("-._:~!$&'()*+,;=%@").find(ch) != std::string_view::npos;
  });
}

std::optional<Reason> ParseAuthority(std::string_view authority, Url& url) {
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (auto* r = std::get_if<Reason>(&host)) return *r;
  url.host = std::move(std::get<std::string>(host));
  if (at == std::string_view::npos) return std::nullopt;

  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Reason{"invalid userinfo"};
  size_t colon = userinfo.find(':');
  auto user = Unescape(userinfo.substr(0, colon), Part::kUserinfo);
  if (auto* r = std::get_if<Reason>(&user)) return *r;
  url.user = std::move(std::get<std::string>(user));
  if (colon == std::string_view::npos) return std::nullopt;
  auto password = Unescape(userinfo.substr(colon + 1), Part::kUserinfo);
  if (auto* r = std::get_if<Reason>(&password)) return *r;
  url.password = std::move(std::get<std::string>(password));
  return std::nullopt;
}

// Everything before the fragment.
std::optional<Reason> ParseReference(std::string_view rest, Url& url) {
  auto scheme = SplitScheme(rest);
  if (auto* r = std::get_if<Reason>(&scheme)) return *r;
  url.scheme = AsciiLower(std::get<0>(scheme).first);
  rest = std::get<0>(scheme).second;

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return std::nullopt;
    }
    // "host:port" without a scheme would read as a scheme of its own.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Reason{"first path segment in URL cannot contain colon"};
    }
  }
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (auto r = ParseAuthority(authority, url)) return r;
  }
  auto path = Unescape(rest, Part::kPath);
  if (auto* r = std::get_if<Reason>(&path)) return *r;
  url.path = std::move(std::get<std::string>(path));
  return std::nullopt;
}

Parsed<Url> ParseParts(std::string_view text) {
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return Reason{"invalid control character in URL"};
  }
  Url url;
  size_t hash = text.find('#');
  if (auto r = ParseReference(text.substr(0, hash), url)) return *r;
  if (hash != std::string_view::npos) {
    auto fragment = Unescape(text.substr(hash + 1), Part::kFragment);
    if (auto* r = std::get_if<Reason>(&fragment)) return *r;
    url.fragment = std::move(std::get<std::string>(fragment));
  }
  return url;
}

}  // namespace

std::string RedactPassword(std::string_view url) {
  size_t start = 0;
  auto scheme = SplitScheme(url);
  if (auto* s = std::get_if<0>(&scheme); s && !s->first.empty()) start = s->first.size() + 1;
  if (url.substr(start, 2) != "//") return std::string(url);
  start += 2;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  size_t colon = url.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

Result<Url> ParseUrl(std::string_view text) {
  auto parsed = ParseParts(text);
  if (auto* r = std::get_if<Reason>(&parsed)) {
    return Error("parse " + Quote(RedactPassword(text)) + ": " + r->text);
  }
  return std::move(std::get<Url>(parsed));
}

Result<ServerAddress> ParseServerAddress(std::string_view text) {
  auto url = ParseUrl(text);
  if (!url) return url.error();
  ServerAddress addr;
  constexpr std::string_view kUnix = "unix://";
  if (text.starts_with(kUnix)) {
    addr.scheme = "http";
    addr.host = "localhost";
    addr.unix_socket = std::string(text.substr(kUnix.size()));
    return addr;
  }
  addr.scheme = std::move(url->scheme);
  addr.user = std::move(url->user);
  addr.password = std::move(url->password);
  addr.host = std::move(url->host);
  addr.path = std::move(url->path);
  return addr;
}

}  // namespace diskwarden::bao
