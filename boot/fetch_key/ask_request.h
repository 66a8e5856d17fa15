// systemd's password requests: the ask.* files that systemd-cryptsetup leaves in
// /run/systemd/ask-password while it waits for a passphrase, and the one datagram that answers
// one. Only a request that root made, for our volume's device, still in time and with a real
// socket is answered.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/utils/result.h"

namespace diskwarden::fetchkey {

struct AskRequest {
  std::string socket;                      // Socket=
  std::string id;                          // Id=, e.g. cryptsetup:/dev/disk/by-uuid/UUID
  std::optional<std::uint64_t> not_after;  // NotAfter=, microseconds of CLOCK_MONOTONIC; 0: none
};

// The [Ask] section of a request file's text, its values C-unescaped (systemd escapes them);
// nullopt when Socket= is missing or a value is not a valid escaped text.
std::optional<AskRequest> ParseAskFile(std::string_view text);

// What a request is checked against: the device systemd names in Id=, the owner of the request
// file (root), and the monotonic clock now.
struct RequestCheck {
  std::string device;
  uid_t owner = 0;
  std::chrono::microseconds now{0};
};

// The request in `path` when it is one to answer: a regular file (not followed through a
// symbolic link) owned by `check.owner`, whose Socket= is a socket, whose Id= is
// "cryptsetup:" followed by the device (the same text, or both resolving to the same file), and
// whose NotAfter= has not passed. Otherwise why not, as "REASON" (no value of the file in it).
Result<AskRequest> ReadRequest(const std::string& path, const RequestCheck& check);

// The first request for our device among the ask.* files of `dir`; nullopt when none waits.
std::optional<AskRequest> FindRequest(const std::string& dir, const RequestCheck& check);

// CLOCK_MONOTONIC now, the clock of NotAfter=.
std::chrono::microseconds MonotonicNow();

// Sends "+KEY" as one datagram to the socket at `socket`; the buffer is wiped after. Error:
// "cannot answer the request: REASON".
Status SendAnswer(const std::string& socket, std::string_view key);

}  // namespace diskwarden::fetchkey
