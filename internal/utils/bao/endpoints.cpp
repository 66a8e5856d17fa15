/*
 * Builds the method, path and body of each server request as plain values; nothing is sent or
 * checked here. The key requests share one path prefix, while the exports spell out their own. A
 * missing body and an empty JSON object are different values, and the requests below rely on that
 * difference.
 */
#include "internal/utils/bao/endpoints.h"

#include <cstddef>

namespace diskwarden::bao {
namespace {

constexpr std::string_view kKeys = "transit/keys/";

std::string KeyPath(std::string_view name) { return std::string(kKeys) + std::string(name); }

// Keeps absent and empty apart: no value gives JSON null, "" gives an empty JSON string.
JsonValue OptionalText(const std::optional<std::string>& text) {
  return text ? JsonValue::String(*text) : JsonValue::Null();
}

}  // namespace

EndpointUse LoginRequest(const std::optional<std::string>& role_id,
                         const std::optional<std::string>& secret_id) {
  return {EndpointMethod::kPut, "auth/approle/login",
          JsonObject{{"role_id", OptionalText(role_id)}, {"secret_id", OptionalText(secret_id)}}};
}
EndpointUse RevokeSelfRequest() {
  return {EndpointMethod::kPut, "auth/token/revoke-self", std::nullopt};
}
EndpointUse KeyReadRequest(std::string_view name) {
  return {EndpointMethod::kGet, KeyPath(name), std::nullopt};
}
// Same path as the read and the delete; only the method and body tell them apart. The key is made
// exportable, which the export requests below depend on.
EndpointUse KeyCreateRequest(std::string_view name) {
  return {EndpointMethod::kPut, KeyPath(name),
          JsonObject{{"type", JsonValue::String("aes256-gcm96")},
                     {"exportable", JsonValue::Bool(true)}}};
}
// The body is an empty object, not std::nullopt: this request has a body without fields.
EndpointUse KeyRotateRequest(std::string_view name) {
  return {EndpointMethod::kPut, KeyPath(name) + "/rotate", JsonObject{}};
}
EndpointUse KeyConfigRequest(std::string_view name) {
  return {EndpointMethod::kPut, KeyPath(name) + "/config",
          JsonObject{{"deletion_allowed", JsonValue::Bool(true)}}};
}
EndpointUse KeyDeleteRequest(std::string_view name) {
  return {EndpointMethod::kDelete, KeyPath(name), std::nullopt};
}
EndpointUse ExportLatestRequest(std::string_view name) {
  return {EndpointMethod::kGet, "transit/export/encryption-key/" + std::string(name) + "/latest",
          std::nullopt};
}
// Name "data0" with version 12 gives "transit/export/encryption-key/data0/12".
EndpointUse ExportVersionRequest(std::string_view name, std::uint64_t version) {
  return {EndpointMethod::kGet,
          "transit/export/encryption-key/" + std::string(name) + "/" + std::to_string(version),
          std::nullopt};
}
// With no version segment after the name, the path stands for all versions.
EndpointUse ExportAllRequest(std::string_view name) {
  return {EndpointMethod::kGet, "transit/export/encryption-key/" + std::string(name), std::nullopt};
}

}  // namespace diskwarden::bao
