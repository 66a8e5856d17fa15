/*
 * Turns a JSON object into compact text through the shared writer.
 */
#include "internal/utils/bao/json_body.h"

#include "internal/utils/json_writer.h"

namespace diskwarden::bao {

std::string EncodeJsonBody(const JsonObject& body) { return WriteJson(body, JsonLayout::kCompact); }

}  // namespace diskwarden::bao
