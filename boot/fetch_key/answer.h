// fetch-key --answer: for one volume, keeps fetching the key (window-less) and answers the
// passphrase prompt waiting for it, systemd's password request or the initramfs's askpass,
// until the volume is open, no prompt has waited for a while, or a signal stops it. A key is
// answered only when the fetch checked that it opens the volume, and a given key at most once,
// so a wrong one can never use up the prompt's tries; the prompt stays for a person meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "boot/fetch_key/askpass.h"
#include "boot/fetch_key/fetch.h"
#include "boot/fetch_key/options.h"
#include "internal/utils/env.h"
#include "internal/utils/platform.h"

namespace diskwarden::fetchkey {

struct AnswerOptions {
  std::string volume;
  std::string device;  // as the request's Id= names it
  std::string ask_dir = "/run/systemd/ask-password";
  uid_t request_owner = 0;
  AskpassPaths askpass;
  std::string mapper_dir = "/dev/mapper";  // the volume is open once MAPPER/VOLUME exists
  std::chrono::seconds pause{5};           // after a passing failure, plus a random extra
  std::chrono::seconds agent_pause{30};    // first, and after a lasting failure or a key sent
  std::chrono::seconds call{20};           // one try's bound
  std::chrono::seconds idle{300};          // ends after this long without a prompt
  std::chrono::seconds gone{30};           // or this long after one went (tries used up)
  std::chrono::seconds poll{1};
};

// The run's settings from fetch-key's options, for `device`; the paths from the environment
// for tests: DISKWARDEN_ASK_DIR, DISKWARDEN_ASKPASS, DISKWARDEN_PASSFIFO, DISKWARDEN_PROC,
// DISKWARDEN_MAPPER_DIR.
AnswerOptions AnswerSettings(const Options& options, const std::string& device, const Env& env);

// Called at each poll while one of our systemd requests waits (the console prompt's keeper),
// and once at the end with false.
using RequestWaiting = std::function<void(bool waiting)>;

// The run; kInterrupted when a signal stopped it. Every line on `out` names the volume and
// none holds the key.
Ending RunAnswer(const AnswerOptions& o, const Platform& platform, const FetchTry& fetch,
                 std::ostream& out, const RequestWaiting& waiting = {});

}  // namespace diskwarden::fetchkey
