#include "internal/utils/bao/endpoints.h"

namespace diskwarden::bao {
namespace {

constexpr std::string_view kKeys = "transit/keys/";

JsonValue OptionalText(const std::optional<std::string>& text) {
  return text ? JsonValue::String(*text) : JsonValue::Null();
}

}  // namespace

std::string LoginPath() { return std::string(kLoginPath); }
std::string KeyPath(std::string_view name) { return std::string(kKeys) + std::string(name); }
std::string RotatePath(std::string_view name) { return KeyPath(name) + "/rotate"; }
std::string ConfigPath(std::string_view name) { return KeyPath(name) + "/config"; }
std::string ExportLatestPath(std::string_view name) {
  return "transit/export/encryption-key/" + std::string(name) + "/latest";
}

JsonObject LoginBody(const std::optional<std::string>& role_id,
                     const std::optional<std::string>& secret_id) {
  return {{"role_id", OptionalText(role_id)}, {"secret_id", OptionalText(secret_id)}};
}
JsonObject CreateKeyBody() {
  return {{"type", JsonValue::String("aes256-gcm96")}, {"exportable", JsonValue::Bool(true)}};
}
JsonObject RotateKeyBody() { return {}; }
JsonObject ConfigKeyBody() { return {{"deletion_allowed", JsonValue::Bool(true)}}; }

EndpointUse LoginRequest(const std::optional<std::string>& role_id,
                         const std::optional<std::string>& secret_id) {
  return {EndpointMethod::kPut, LoginPath(), LoginBody(role_id, secret_id)};
}
EndpointUse RevokeSelfRequest() {
  return {EndpointMethod::kPut, std::string(kRevokeSelfPath), std::nullopt};
}
EndpointUse KeyReadRequest(std::string_view name) {
  return {EndpointMethod::kGet, KeyPath(name), std::nullopt};
}
EndpointUse KeyCreateRequest(std::string_view name) {
  return {EndpointMethod::kPut, KeyPath(name), CreateKeyBody()};
}
EndpointUse KeyRotateRequest(std::string_view name) {
  return {EndpointMethod::kPut, RotatePath(name), RotateKeyBody()};
}
EndpointUse KeyConfigRequest(std::string_view name) {
  return {EndpointMethod::kPut, ConfigPath(name), ConfigKeyBody()};
}
EndpointUse KeyDeleteRequest(std::string_view name) {
  return {EndpointMethod::kDelete, KeyPath(name), std::nullopt};
}
EndpointUse ExportLatestRequest(std::string_view name) {
  return {EndpointMethod::kGet, ExportLatestPath(name), std::nullopt};
}

}  // namespace diskwarden::bao
