#include "boot/fetch_key/fetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "boot/fetch_key/key_dir.h"
#include "internal/utils/bao/openbao.h"
#include "internal/utils/wipe.h"

namespace diskwarden::fetchkey {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

class Say {
 public:
  Say(std::ostream& out, std::string volume) : out_(out), volume_(std::move(volume)) {}
  void operator()(const std::string& line) const {
    out_ << volume_ << ": " << line << "\n" << std::flush;
  }

 private:
  std::ostream& out_;
  std::string volume_;
};

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool ReadableByOthers(const std::string& path) {
  struct stat st {};
  return access(path.c_str(), R_OK) == 0 && stat(path.c_str(), &st) == 0 &&
         (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

// The first line of the error, with the status and first error text of a server's refusal.
std::string Why(const Error& e) {
  std::string why = e.message().substr(0, e.message().find('\n'));
  if (why.empty()) why = "the try failed without a message";
  if (const auto& refusal = e.refusal()) {
    why += " (HTTP " + std::to_string(refusal->status);
    if (refusal->first_error && !refusal->first_error->empty()) {
      why += ": " + *refusal->first_error;
    }
    why += ")";
  }
  return why;
}

std::string SecondsText(milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms.count() / 1000),
                static_cast<long long>(ms.count() % 1000));
  return text;
}

// The pause plus a random extra of up to half of it, in whole milliseconds.
milliseconds PauseOf(seconds pause, const Platform& platform) {
  const auto base = std::chrono::duration_cast<milliseconds>(pause);
  const auto spread = static_cast<double>(base.count() / 2 + 1);
  return base + milliseconds(static_cast<long long>(platform.RandomFraction() * spread));
}

// One try and the key put in place: nullopt, or why it failed.
std::optional<Error> TryOnce(const FetchTry& fetch, steady_clock::time_point deadline,
                             const KeyDir& dir, const std::string& file, const Platform& platform) {
  Result<std::string> key = fetch(deadline);
  if (!key) return key.error();
  if (platform.Interrupted()) {
    Wipe(key->data(), key->size());
    return Error("interrupted", ErrorKind::kInterrupted);
  }
  Status put = dir.Put(file, *key);
  Wipe(key->data(), key->size());
  if (!put) {
    return Error::Wrap("the key could not be put in place: ", put.error()).As(ErrorKind::kPassing);
  }
  return std::nullopt;
}

}  // namespace

Ending RunFetch(const Options& o, const Platform& platform, const FetchTry& fetch,
                std::ostream& out) {
  const Say say(out, o.volume);
  for (const std::string& w : o.warnings) say(w);
  const std::string file = o.volume + ".key";
  const std::string final_path = o.key_dir + "/" + file;
  if (Exists(final_path)) {
    say("key file " + final_path + " already there, left as it is");
    return Ending::kDone;
  }
  if (ReadableByOthers(o.conf)) {
    say("warning: " + o.conf + " can be read by group or others, but it holds the secret ID");
  }
  Result<KeyDir> dir = KeyDir::Open(o.key_dir);
  if (!dir) {
    say("gave up: " + dir.error().message());
    return Ending::kDone;
  }

  const steady_clock::time_point start = platform.Now();
  const steady_clock::time_point window_end = start + o.window;
  for (int n = 1;; ++n) {
    const steady_clock::time_point now = platform.Now();
    const auto left = std::chrono::duration_cast<seconds>(window_end - now);
    const seconds limit = std::max(seconds(1), std::min(o.call, left));
    const steady_clock::time_point try_end = now + limit;
    const std::optional<Error> failure = TryOnce(fetch, try_end, *dir, file, platform);
    const std::string try_n = "try " + std::to_string(n) + ": ";
    if (!failure) {
      say(try_n + "key fetched");
      say("key written to " + final_path);
      return Ending::kDone;
    }
    if (failure->kind() == ErrorKind::kInterrupted || platform.Interrupted()) {
      return Ending::kInterrupted;
    }
    const bool timed_out = failure->kind() == ErrorKind::kDeadline && platform.Now() >= try_end;
    const std::string why =
        timed_out ? "no answer within " + std::to_string(limit.count()) + " s" : Why(*failure);
    const milliseconds pause = PauseOf(o.pause, platform);
    const bool chance = platform.Now() + pause < window_end;
    switch (bao::Decide(failure->kind(), chance)) {
      case bao::Next::kRetry:
        say(try_n + why + "; next try in " + SecondsText(pause) + " s");
        platform.Sleep(pause);
        if (platform.Interrupted()) return Ending::kInterrupted;
        continue;
      case bao::Next::kAnswer:
      case bao::Next::kFail:
        break;
    }
    say(try_n + why);
    if (failure->kind() == ErrorKind::kLasting) {
      say("gave up at once: this failure lasts; the passphrase prompt takes over");
    } else {
      const auto spent = std::chrono::duration_cast<seconds>(platform.Now() - start);
      say("gave up after " + std::to_string(spent.count()) +
          " s: no key; the passphrase prompt takes over");
    }
    return Ending::kDone;
  }
}

}  // namespace diskwarden::fetchkey
