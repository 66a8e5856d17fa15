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

// Before the first try: the warnings, a key file already in place, a configuration others can
// read, the key directory. nullopt when the run ends here (the reason said).
std::optional<KeyDir> Prepare(const Options& o, const Say& say, const std::string& final_path) {
  for (const std::string& w : o.warnings) say(w);
  if (Exists(final_path)) {
    say("key file " + final_path + " already there, left as it is");
    return std::nullopt;
  }
  if (ReadableByOthers(o.conf)) {
    say("warning: " + o.conf + " can be read by group or others, but it holds the secret ID");
  }
  Result<KeyDir> dir = KeyDir::Open(o.key_dir);
  if (!dir) {
    say("gave up: " + dir.error().message());
    return std::nullopt;
  }
  return std::move(*dir);
}

// A try's bound: the call bound, cut to what is left of the window, but at least 1 s.
seconds TryLimit(seconds call, steady_clock::time_point now, steady_clock::time_point window_end) {
  const auto left = std::chrono::duration_cast<seconds>(window_end - now);
  return std::max(seconds(1), std::min(call, left));
}

// The line's reason for a failed try: its bound when that ended it, else the error's.
std::string WhyTryFailed(const Error& failure, bool timed_out, seconds limit) {
  if (timed_out) return "no answer within " + std::to_string(limit.count()) + " s";
  return FailureText(failure);
}

// The last line of a run that gets no key.
std::string GaveUp(ErrorKind kind, seconds spent) {
  if (kind == ErrorKind::kLasting) {
    return "gave up at once: this failure lasts; the passphrase prompt takes over";
  }
  return "gave up after " + std::to_string(spent.count()) +
         " s: no key; the passphrase prompt takes over";
}

// The tries of one run, within the window that starts with them.
class Tries {
 public:
  Tries(const Options& o, const Platform& platform, const FetchTry& fetch, const Say& say,
        const KeyDir& dir)
      : o_(o),
        platform_(platform),
        fetch_(fetch),
        say_(say),
        dir_(dir),
        start_(platform.Now()),
        window_end_(start_ + o.window) {
    policy_.pause = o.pause;
  }

  // Try n and what follows it: the run's ending, or nullopt when another try follows (the
  // pause before it slept).
  std::optional<Ending> Run(int n) {
    const steady_clock::time_point now = platform_.Now();
    const seconds limit = TryLimit(o_.call, now, window_end_);
    const steady_clock::time_point try_end = now + limit;
    const std::optional<Error> failure = TryOnce(fetch_, try_end, dir_, File(), platform_);
    const std::string try_n = "try " + std::to_string(n) + ": ";
    if (!failure) {
      say_(try_n + "key fetched");
      say_("key written to " + o_.key_dir + "/" + File());
      return Ending::kDone;
    }
    if (failure->kind() == ErrorKind::kInterrupted || platform_.Interrupted()) {
      return Ending::kInterrupted;
    }
    const bool timed_out = failure->kind() == ErrorKind::kDeadline && platform_.Now() >= try_end;
    return AfterFailure(try_n + WhyTryFailed(*failure, timed_out, limit), failure->kind());
  }

 private:
  std::string File() const { return o_.volume + ".key"; }

  // After a failed try (`line` says which and why): the pause when the policy tries again and
  // the pause ends within the window, else the run's end.
  std::optional<Ending> AfterFailure(const std::string& line, ErrorKind kind) {
    const milliseconds pause = policy_.PauseBetweenTries(platform_);
    const bool chance = platform_.Now() + pause < window_end_;
    if (bao::Decide(kind, chance) != bao::Next::kRetry) {
      say_(line);
      say_(GaveUp(kind, std::chrono::duration_cast<seconds>(platform_.Now() - start_)));
      return Ending::kDone;
    }
    say_(line + "; next try in " + SecondsText(pause) + " s");
    platform_.Sleep(pause);
    if (platform_.Interrupted()) return Ending::kInterrupted;
    return std::nullopt;
  }

  const Options& o_;
  const Platform& platform_;
  const FetchTry& fetch_;
  const Say& say_;
  const KeyDir& dir_;
  bao::RetryPolicy policy_;
  const steady_clock::time_point start_;
  const steady_clock::time_point window_end_;
};

}  // namespace

std::string FailureText(const Error& e) {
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

Ending RunFetch(const Options& o, const Platform& platform, const FetchTry& fetch,
                std::ostream& out) {
  const Say say(out, o.volume);
  const std::optional<KeyDir> dir = Prepare(o, say, o.key_dir + "/" + o.volume + ".key");
  if (!dir) return Ending::kDone;
  Tries tries(o, platform, fetch, say, *dir);
  for (int n = 1;; ++n) {
    if (const std::optional<Ending> ending = tries.Run(n)) return *ending;
  }
}

}  // namespace diskwarden::fetchkey
