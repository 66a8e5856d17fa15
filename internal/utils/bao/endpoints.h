// The server endpoints the tool uses, in one place: method, path under "/v1/" and body. The key
// name is put in as it is: the key operations have checked that it is one path segment, and the
// request exchange escapes it when it builds the URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/bao/method.h"
#include "internal/utils/json_value.h"

namespace diskwarden::bao {

// One use of an endpoint: what to send where. `body` is empty for requests without one.
struct EndpointUse {
  EndpointMethod method;
  std::string path;  // under "/v1/", no leading slash
  std::optional<JsonObject> body;
};

// The uses. Login fields are JSON null when absent.
EndpointUse LoginRequest(const std::optional<std::string>& role_id,
                         const std::optional<std::string>& secret_id);  // PUT
EndpointUse RevokeSelfRequest();                                        // PUT, no body
EndpointUse KeyReadRequest(std::string_view name);                      // GET
EndpointUse KeyCreateRequest(std::string_view name);                    // PUT
EndpointUse KeyRotateRequest(std::string_view name);                    // PUT
EndpointUse KeyConfigRequest(std::string_view name);                    // PUT
EndpointUse KeyDeleteRequest(std::string_view name);                    // DELETE
EndpointUse ExportLatestRequest(std::string_view name);                 // GET
// The export of one version by its number, and of every version the server still exports.
EndpointUse ExportVersionRequest(std::string_view name, std::uint64_t version);  // GET
EndpointUse ExportAllRequest(std::string_view name);                             // GET

}  // namespace diskwarden::bao
