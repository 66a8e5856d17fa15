// The server client's one public header: what the layers above use of it. Outside this folder
// only this header is included (tests may add the headers under testing/).
//
// - `Client` (client.h): the OpenBao client, made once per key operation over a Platform;
// - `CreateOpenbaoClient`, `AppRoleLogin` and the revocation guard `TokenRevocation` (login.h);
// - the calls `Read`, `Write`, `Delete`, `RevokeSelf`, and `Send` for one endpoint use
//   (exchange.h), with the secret record they decode (secret.h) and the compact JSON a write
//   sends (json_body.h);
// - the endpoint uses the key operations send, method, path and body together (endpoints.h);
// - the retry decision `Decide` on an error's kind, for callers that try again themselves
//   (retry.h);
#pragma once

#include "internal/utils/bao/client.h"     // IWYU pragma: export
#include "internal/utils/bao/endpoints.h"  // IWYU pragma: export
#include "internal/utils/bao/exchange.h"   // IWYU pragma: export
#include "internal/utils/bao/json_body.h"  // IWYU pragma: export
#include "internal/utils/bao/login.h"      // IWYU pragma: export
#include "internal/utils/bao/retry.h"      // IWYU pragma: export
#include "internal/utils/bao/secret.h"     // IWYU pragma: export
