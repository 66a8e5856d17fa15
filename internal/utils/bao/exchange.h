// The four calls of the OpenBao client. Each sends one request (GET, PUT or DELETE on
// "/v1/" + path) under one deadline (the settings' time-out) with at most max_retries retries,
// follows redirects, judges the answer and decodes its body into a secret record.
//
// Errors, passed to the caller as they are:
// - "configured Vault token contains non-printable characters and cannot be used" (nothing sent);
// - "context deadline exceeded" when the deadline passes, wherever the call is;
// - a transport error: "Get", "Put" or "Delete", the URL in double quotes (password "***"),
//   ": " and the cause, plus advice when a TLS connection met a plain-HTTP server;
// - "unexpected HTTP status 503 Service Unavailable" after retried 5xx answers;
// - "redirect would cause protocol downgrade", "http: no Location header in response";
// - the API error text ("Error making API request. ...") for a status outside 200 to 399;
// - the body's read error, or a decoding error.
// Every error carries its kind (retry.h decides on it): deadline and interrupted for those two
// texts; passing for retried transport failures, the status error, 408, 412, 429 and 5xx API
// errors, read and decoding errors; lasting for everything else. An API error also carries its
// refusal: the status and the first error text.
#pragma once

#include <optional>
#include <string_view>

#include "internal/utils/bao/client.h"
#include "internal/utils/bao/endpoints.h"
#include "internal/utils/bao/secret.h"
#include "internal/utils/json_value.h"
#include "internal/utils/result.h"

namespace diskwarden::bao {

// GET. A 404 answer gives no record and no error unless its body holds warnings or data
// (then the record) or cannot be decoded (then that error).
Result<std::optional<SecretRecord>> Read(Client& client, std::string_view path);

// PUT with `body` as compact JSON. A 404 answer is an error unless its body is only white
// space.
Result<std::optional<SecretRecord>> Write(Client& client, std::string_view path,
                                          const JsonObject& body);

// DELETE. 404 as for Write.
Result<std::optional<SecretRecord>> Delete(Client& client, std::string_view path);

// One endpoint use through the call its method names, with its body. Error, besides the calls':
// "a write call needs a body" for a PUT use without one (nothing sent).
Result<std::optional<SecretRecord>> Send(Client& client, const EndpointUse& use);

// PUT on "/v1/auth/token/revoke-self" with an empty body; the answer's body is not read.
Status RevokeSelf(Client& client);

}  // namespace diskwarden::bao
