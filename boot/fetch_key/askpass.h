// The initramfs's askpass: while it shows the prompt it also reads the passphrase from a FIFO,
// so writing the key there answers it as if typed. Only an askpass process of our volume that
// holds the FIFO is answered, and the FIFO is opened without blocking, so a FIFO that nobody
// reads never holds us.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/result.h"

namespace diskwarden::fetchkey {

struct AskpassPaths {
  std::string proc = "/proc";
  std::string askpass = "/lib/cryptsetup/askpass";  // compared resolved: merged /usr
  std::string fifo = "/lib/cryptsetup/passfifo";
};

// A process whose executable resolves to askpass's, that holds the FIFO open, and whose
// CRYPTTAB_NAME (its own, else its parent's, the cryptsetup script's) is `volume`; nullopt
// when none waits.
std::optional<pid_t> FindAskpass(const AskpassPaths& paths, std::string_view volume);

// Writes `key` into the FIFO at `fifo` (O_WRONLY | O_NONBLOCK: it fails at once when nobody
// reads) and closes it. Error: "cannot answer askpass: REASON".
Status WriteFifo(const std::string& fifo, std::string_view key);

}  // namespace diskwarden::fetchkey
