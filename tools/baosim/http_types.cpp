/*
 * Looks up and replaces headers through one case-blind comparison of names, and builds the shared
 * answers on JsonResponse, so that a change to its fixed headers also reaches the error and
 * no-content answers.
 */
#include "tools/baosim/http_types.h"

#include "tools/baosim/json_writer.h"

namespace diskwarden::baosim {
namespace {

// The result points into `headers`, so it holds only until the list changes, for example when
// SetHeader appends an entry.
const std::string* FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded, whatever the locale; bytes from 0x80 up must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const std::string* HttpRequest::Header(std::string_view name) const {
  return FindHeader(headers, name);
}

std::string HttpRequest::Query() const {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

const std::string* HttpResponse::Header(std::string_view name) const {
  return FindHeader(headers, name);
}

void HttpResponse::SetHeader(std::string name, std::string value) {
  for (auto& [key, v] : headers) {
    // The first match keeps its place and the spelling of its name: setting "content-type" on a
    // JsonResponse answer changes the value under "Content-Type" and adds no second entry.
    if (EqualsIgnoreCase(key, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

HttpResponse JsonResponse(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Cache-Control", "no-store"}, {"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

HttpResponse ErrorResponse(int status, const std::vector<std::string>& errors) {
  JsonWriter w;
  w.BeginObject().Key("errors").StringArray(errors).EndObject();
  return JsonResponse(status, w.Take());
}

HttpResponse NoContentResponse() { return JsonResponse(204, ""); }

std::string MultiError(std::string_view text) {
  return "1 error occurred:\n\t* " + std::string(text) + "\n\n";
}

}  // namespace diskwarden::baosim
