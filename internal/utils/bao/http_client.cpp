#include "internal/utils/bao/http_client.h"

#include <utility>

namespace diskwarden::bao {

HttpClient::HttpClient(TransportConfig config) : config_(std::move(config)) {}
HttpClient::~HttpClient() = default;

}  // namespace diskwarden::bao
