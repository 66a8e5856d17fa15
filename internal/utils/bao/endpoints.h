// The server endpoints the tool uses, in one place: method, path under "/v1/" and body. The key
// name is put in as it is: the key operations have checked that it is one path segment, and the
// request exchange escapes it when it builds the URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/json_value.h"

namespace diskwarden::bao {

enum class EndpointMethod { kGet, kPut, kDelete };

// One use of an endpoint: what to send where. `body` is empty for requests without one.
struct EndpointUse {
  EndpointMethod method;
  std::string path;  // under "/v1/", no leading slash
  std::optional<JsonObject> body;
};

inline constexpr std::string_view kLoginPath = "auth/approle/login";
inline constexpr std::string_view kRevokeSelfPath = "auth/token/revoke-self";

std::string LoginPath();
std::string KeyPath(std::string_view name);           // transit/keys/<name>
std::string RotatePath(std::string_view name);        // transit/keys/<name>/rotate
std::string ConfigPath(std::string_view name);        // transit/keys/<name>/config
std::string ExportLatestPath(std::string_view name);  // transit/export/encryption-key/<name>/latest

// {"role_id": ..., "secret_id": ...}, each JSON null when absent.
JsonObject LoginBody(const std::optional<std::string>& role_id,
                     const std::optional<std::string>& secret_id);
JsonObject CreateKeyBody();  // {"exportable": true, "type": "aes256-gcm96"}
JsonObject RotateKeyBody();  // {}
JsonObject ConfigKeyBody();  // {"deletion_allowed": true}

// The eight uses.
EndpointUse LoginRequest(const std::optional<std::string>& role_id,
                         const std::optional<std::string>& secret_id);  // PUT
EndpointUse RevokeSelfRequest();                                        // PUT, no body
EndpointUse KeyReadRequest(std::string_view name);                      // GET
EndpointUse KeyCreateRequest(std::string_view name);                    // PUT
EndpointUse KeyRotateRequest(std::string_view name);                    // PUT
EndpointUse KeyConfigRequest(std::string_view name);                    // PUT
EndpointUse KeyDeleteRequest(std::string_view name);                    // DELETE
EndpointUse ExportLatestRequest(std::string_view name);                 // GET

}  // namespace diskwarden::bao
