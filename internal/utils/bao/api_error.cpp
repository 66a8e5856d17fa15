#include "internal/utils/bao/api_error.h"

#include <optional>
#include <utility>

#include "internal/utils/json_reader.h"

namespace diskwarden::bao {
namespace {

// The error texts of a body, or nullopt when the body is not an error list.
std::optional<std::vector<std::string>> ErrorList(std::string_view body) {
  Result<JsonValue> parsed = ReadFirstJsonValue(body);
  if (!parsed) return std::nullopt;
  const JsonValue& root = *parsed;
  std::vector<std::string> texts;
  if (root.is_null()) return texts;
  if (!root.is_object()) return std::nullopt;
  auto it = root.object.find("errors");
  if (it == root.object.end() || it->second.is_null()) return texts;
  if (it->second.kind != JsonValue::Kind::kArray) return std::nullopt;
  for (const JsonValue& item : it->second.array) {
    if (!item.is_null() && !item.is_string()) return std::nullopt;
    texts.push_back(item.text);
  }
  return texts;
}

}  // namespace

std::string ApiError::Text() const {
  std::string out = "Error making API request.\n\n";
  if (!ns.empty() && ns != "root/") out += "Namespace: " + ns + "\n";
  out += "URL: " + method + " " + url + "\n";
  out += "Code: " + std::to_string(status_code) + ". " + (raw ? "Raw Message" : "Errors") + ":\n\n";
  if (raw) return out + raw_message;
  for (const std::string& e : errors) out += "* " + e;
  return out;
}

ApiError MakeApiError(std::string method, std::string url, int status_code, std::string ns,
                      std::string_view body) {
  ApiError e;
  e.method = std::move(method);
  e.url = std::move(url);
  e.status_code = status_code;
  e.ns = std::move(ns);
  if (auto list = ErrorList(body)) {
    e.errors = std::move(*list);
  } else {
    e.raw = true;
    e.raw_message = std::string(body);
  }
  return e;
}

}  // namespace diskwarden::bao
