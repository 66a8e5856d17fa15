// fetch-key's run: leaves the key of an existing key in KEY_DIR/VOLUME.key, or nothing at all.
// Tries until the key is in place, a failure lasts (told by the error's kind, through the
// server client's own retry decision), or the window closes; pauses between tries, with a
// random extra so machines booting together spread out. Every line it writes names the
// volume; no line holds a secret.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "boot/fetch_key/options.h"
#include "internal/utils/platform.h"
#include "internal/utils/result.h"

namespace diskwarden::fetchkey {

// One try: the key text of the version of the existing key that opens the volume (the latest
// when the volume's device is unknown), with every request of the try (the revocation aside)
// ended by `deadline`.
using FetchTry = std::function<Result<std::string>(std::chrono::steady_clock::time_point deadline)>;

enum class Ending {
  kDone,         // the key is in place, or the run gave up: the passphrase prompt follows
  kInterrupted,  // a signal came; nothing is left in the key directory
};

// The first line of a failed try's error, with the status and first error text of a server's
// refusal.
std::string FailureText(const Error& e);

// A pause as seconds with three decimals, e.g. "5.250".
std::string SecondsText(std::chrono::milliseconds ms);

Ending RunFetch(const Options& options, const Platform& platform, const FetchTry& fetch,
                std::ostream& out);

}  // namespace diskwarden::fetchkey
