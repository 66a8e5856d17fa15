#include "internal/utils/bao/request_url.h"

#include <memory>
#include <vector>

#include "internal/utils/bao/curl_api.h"
#include "internal/utils/quote.h"

namespace diskwarden::bao {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string Escape(std::string_view s, std::string_view also_kept) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (IsUnreserved(c) || also_kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

std::string EscapeUserInfo(std::string_view s) { return Escape(s, "$&+,;="); }

std::string Assemble(const RequestUrl& u, bool with_user, bool hide_password) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (!u.scheme.empty() || !u.host.empty() || u.user) {
    out += "//";
    if (with_user && u.user) {
      out += EscapeUserInfo(*u.user);
      if (u.password)
        out += ":" + (hide_password ? std::string("***") : EscapeUserInfo(*u.password));
      out += "@";
    }
    out += u.host;
  }
  out += u.path;
  if (!u.query.empty()) out += "?" + u.query;
  return out;
}

struct UrlDeleter {
  const CurlApi* api;
  void operator()(CURLU* u) const { api->url_cleanup(u); }
};

// One part of a parsed URL; nullopt when the URL has none.
std::optional<std::string> GetPart(const CurlApi& c, CURLU* u, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  if (c.url_get(u, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::string text(raw);
  c.free(raw);
  return text;
}

}  // namespace

std::string RequestUrl::Text() const { return Assemble(*this, false, false); }

std::string RequestUrl::Display() const { return Assemble(*this, true, true); }

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> kept;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (std::string_view seg : kept) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

std::string EscapePath(std::string_view path) { return Escape(path, "$&+,/:;=@"); }

RequestUrl BuildRequestUrl(const ServerAddress& address, std::string_view endpoint) {
  RequestUrl u;
  u.scheme = address.scheme;
  u.user = address.user;
  u.password = address.password;
  u.host = address.host;
  std::string joined = address.path + "/v1/";
  joined += endpoint;
  u.path = EscapePath(CleanPath(joined));
  return u;
}

Result<RequestUrl> ResolveLocation(const RequestUrl& base, std::string_view location) {
  Result<const CurlApi*> api = LoadCurl();
  if (!api) return api.error();
  const CurlApi& c = **api;
  auto fail = [&](CURLUcode code) {
    return Error("failed to parse Location header " + Quote(location) + ": " +
                 c.url_strerror(code));
  };
  std::unique_ptr<CURLU, UrlDeleter> u(c.url(), UrlDeleter{&c});
  if (!u) return Error("failed to parse Location header " + Quote(location) + ": out of memory");
  const unsigned set_flags = CURLU_NON_SUPPORT_SCHEME;
  std::string base_text = Assemble(base, true, false);
  if (CURLUcode rc = c.url_set(u.get(), CURLUPART_URL, base_text.c_str(), set_flags)) {
    return fail(rc);
  }
  std::string loc(location);
  if (CURLUcode rc = c.url_set(u.get(), CURLUPART_URL, loc.c_str(), set_flags)) return fail(rc);

  RequestUrl out;
  out.scheme = GetPart(c, u.get(), CURLUPART_SCHEME, 0).value_or("");
  out.user = GetPart(c, u.get(), CURLUPART_USER, CURLU_URLDECODE);
  out.password = GetPart(c, u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  out.host = GetPart(c, u.get(), CURLUPART_HOST, 0).value_or("");
  if (auto port = GetPart(c, u.get(), CURLUPART_PORT, 0)) out.host += ":" + *port;
  out.path = GetPart(c, u.get(), CURLUPART_PATH, 0).value_or("/");
  out.query = GetPart(c, u.get(), CURLUPART_QUERY, 0).value_or("");
  return out;
}

}  // namespace diskwarden::bao
