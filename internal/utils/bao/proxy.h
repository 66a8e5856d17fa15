// Proxy choice of the pooled transport, from HTTPS_PROXY / HTTP_PROXY / NO_PROXY (each else
// its lower-case form) and REQUEST_METHOD. The result is always handed to the HTTP stack
// explicitly, "" meaning direct, so that the stack's own environment rules never apply.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/utils/env.h"
#include "internal/utils/result.h"

namespace diskwarden::bao {

class ProxyRules {
 public:
  // Reads the variables once; the empty text counts as not set.
  static ProxyRules FromEnv(const Env& env);

  // The proxy URL for a request to `scheme`://`host_port` (host_port as in ServerAddress::host,
  // port optional), or "" for a direct connection. Only "http" and "https" are proxied, never
  // "localhost" or a loopback address, nor a host that the no-proxy list names. A proxy value
  // without a scheme counts as http://. Fails with "refusing to use HTTP_PROXY value in CGI
  // environment" for an http request while REQUEST_METHOD is set, and with
  // "invalid proxy address in <VAR>: %w" (the URL parser's error) for a value that is no URL,
  // or "invalid proxy address in <VAR>: no host".
  Result<std::string> For(std::string_view scheme, std::string_view host_port) const;

 private:
  struct Value {
    std::string name;  // the variable it came from
    std::string text;  // empty: none
  };
  // One item of the no-proxy list: an IP address or a network (CIDR), or a domain.
  struct Entry {
    enum class Kind { kIp, kNetwork, kDomain };
    Kind kind = Kind::kDomain;
    std::array<unsigned char, 16> ip{};  // IPv4 as IPv4-mapped IPv6
    bool v4 = false;                     // kNetwork: an IPv4 network
    int prefix = 0;                      // kNetwork: prefix length in bits
    std::string domain;                  // kDomain: with a leading dot
    bool match_host = false;             // kDomain: the domain itself matches too
    std::string port;                    // empty: any port
  };

  bool Bypass(std::string_view host, std::string_view port) const;

  Value http_;
  Value https_;
  bool cgi_ = false;
  bool bypass_all_ = false;
  std::vector<Entry> no_proxy_;
};

// ProxyRules::FromEnv(env).For(scheme, host_port).
Result<std::string> ChooseProxy(const Env& env, std::string_view scheme,
                                std::string_view host_port);

}  // namespace diskwarden::bao
