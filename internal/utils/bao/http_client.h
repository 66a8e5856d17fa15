// The HTTP client of the client settings: a transport configuration plus the open connections
// that the requests of a run share.
#pragma once

#include <memory>

#include "internal/utils/bao/transport_config.h"

namespace diskwarden::bao {

class HttpClient {
 public:
  explicit HttpClient(TransportConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const TransportConfig& config() const { return config_; }

  // The request exchange adds the sending side (connection handle, proxy choice, ...).

 private:
  TransportConfig config_;
};

}  // namespace diskwarden::bao
