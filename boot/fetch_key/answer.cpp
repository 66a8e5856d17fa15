/*
 * Waits for a passphrase prompt and, while one is there, fetches the key and hands it over.
 * RunAnswer drives one Answerer, whose loop looks at each poll for a signal, then for the open
 * volume, then for a prompt, and starts a try only once next_fetch_ has come. Each try moves
 * next_fetch_ forward unless it was interrupted, so the loop keeps polling at its own pace between
 * fetches. A fetched key is wiped on every path out of a try, and only its digest is remembered.
 */
#include "boot/fetch_key/answer.h"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <array>
#include <set>
#include <variant>

#include "boot/fetch_key/ask_request.h"
#include "internal/utils/bao/openbao.h"
#include "internal/utils/wipe.h"

namespace diskwarden::fetchkey {
namespace {

using std::chrono::steady_clock;
using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// Lets the run recognise a key it has already sent without keeping the key itself in memory.
Digest DigestOf(const std::string& key) {
  Digest d{};
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), d.data());
  return d;
}

// A waiting prompt: systemd's request (its socket) or askpass (its FIFO).
struct Prompt {
  bool systemd = true;
  std::string target;
  std::string Name() const { return systemd ? "the password request" : "askpass"; }
};

class Answerer {
 public:
  // The options, platform, fetch and stream are held by reference, so they must outlive this
  // object.
  Answerer(const AnswerOptions& o, const Platform& platform, const FetchTry& fetch,
           std::ostream& out)
      : o_(o),
        platform_(platform),
        fetch_(fetch),
        out_(out),
        // a fetch just gave up (the key unit's, the keyscript's): a lasting failure waits as long
        next_fetch_(platform.Now() + o.agent_pause) {
    policy_.pause = o.pause;
  }

  Ending Run(const RequestWaiting& waiting) {
    Say("keeps fetching the key to answer the passphrase prompt; a person can answer it too");
    // Starting from now makes the idle limit count from the start of the run when no prompt ever
    // appears.
    steady_clock::time_point last_prompt = platform_.Now();
    bool seen = false;
    for (;;) {
      if (platform_.Interrupted()) return Ending::kInterrupted;
      // Checked before the prompt, so a request still lying around once the volume is open gets no
      // key.
      if (Open()) {
        Say("the volume is open");
        return Ending::kDone;
      }
      const std::optional<Prompt> prompt = FindPrompt();
      // An askpass prompt counts as false here, as does no prompt at all.
      if (waiting) waiting(prompt && prompt->systemd);
      if (!prompt) {
        // between tries a prompt comes back within seconds; the prompt's own end is final
        if (seen && platform_.Now() - last_prompt >= o_.gone) {
          Say("the passphrase prompt has been gone for " + std::to_string(o_.gone.count()) +
              " s; done");
          return Ending::kDone;
        }
        if (platform_.Now() - last_prompt >= o_.idle) {
          Say("no passphrase prompt for " + std::to_string(o_.idle.count()) + " s; done");
          return Ending::kDone;
        }
      } else {
        last_prompt = platform_.Now();
        seen = true;
        if (platform_.Now() >= next_fetch_) TryAnswer();
      }
      platform_.Sleep(o_.poll);
    }
  }

 private:
  void Say(const std::string& line) const {
    out_ << o_.volume << ": " << line << "\n" << std::flush;
  }

  bool Open() const {
    // lstat accepts a symbolic link as it stands, even one whose target is missing. Any error
    // counts as not open.
    struct stat st {};
    return lstat((o_.mapper_dir + "/" + o_.volume).c_str(), &st) == 0;
  }

  std::optional<Prompt> FindPrompt() const {
    // Built anew for each search, since the current time decides whether a request has expired.
    const RequestCheck check{o_.device, o_.request_owner, MonotonicNow()};
    if (std::optional<AskRequest> r = FindRequest(o_.ask_dir, check)) {
      return Prompt{true, r->socket};
    }
    // Reached only when no systemd request fits, so that kind wins if both wait.
    if (FindAskpass(o_.askpass, o_.volume)) return Prompt{false, o_.askpass.fifo};
    return std::nullopt;
  }

  void After(const std::string& line, std::chrono::milliseconds pause) {
    // Counted from the end of the try, so a slow fetch does not shorten the pause.
    next_fetch_ = platform_.Now() + pause;
    Say(line + "; next try in " + SecondsText(pause) + " s");
  }

  void TryAnswer() {
    ++tries_;
    const std::string try_n = "try " + std::to_string(tries_) + ": ";
    // The fetch takes a point in time as its limit, not a duration.
    Result<std::string> key = fetch_(platform_.Now() + o_.call);
    // a try may take up to the call bound: the prompt waiting now, which may be another
    const std::optional<Prompt> prompt = key ? FindPrompt() : std::nullopt;
    // The digest is not recorded here, so the same key can still answer the next prompt.
    if (key && !prompt) {
      Wipe(key->data(), key->size());
      After(try_n + "key fetched, but the prompt has gone", policy_.PauseBetweenTries(platform_));
      return;
    }
    if (!key) {
      // No line and no new pause: the Interrupted check in Run is left to end the run.
      if (key.error().kind() == ErrorKind::kInterrupted) return;
      // Anything Decide would not retry waits agent_pause, 30 s by default, in place of the
      // shorter pause between tries.
      const bool lasting = bao::Decide(key.error().kind(), true) != bao::Next::kRetry;
      After(try_n + FailureText(key.error()), lasting ? std::chrono::milliseconds(o_.agent_pause)
                                                      : policy_.PauseBetweenTries(platform_));
      return;
    }
    const Digest digest = DigestOf(*key);
    // The prompt asking again after this key means that it did not help, and sending it once more
    // could use up another of the prompt's tries.
    if (answered_.count(digest) != 0) {
      Wipe(key->data(), key->size());
      After(
          try_n + "this key was answered before and the prompt asks again: it is left to a person",
          o_.agent_pause);
      return;
    }
    // The prompt is set here, because a key without one has returned above.
    const Status sent =
        prompt->systemd ? SendAnswer(prompt->target, *key) : WriteFifo(prompt->target, *key);
    // Wiped before the result is looked at, so a failed send leaves no key behind either.
    Wipe(key->data(), key->size());
    if (!sent) {
      After(try_n + sent.error().message(), policy_.PauseBetweenTries(platform_));
      return;
    }
    // Recorded only after a successful send. After a failed one the same key may be tried again.
    answered_.insert(digest);
    Say(try_n + "answered " + prompt->Name() + " with the key");
    // the prompt goes once the volume opens; until then the same key is not sent again
    next_fetch_ = platform_.Now() + o_.agent_pause;
  }

  const AnswerOptions& o_;
  const Platform& platform_;
  const FetchTry& fetch_;
  std::ostream& out_;
  bao::RetryPolicy policy_;
  steady_clock::time_point next_fetch_;
  std::set<Digest> answered_;
  int tries_ = 0;
};

// A variable that is unset or empty leaves the default in place.
void SetFrom(const Env& env, const char* name, std::string& value) {
  if (std::optional<std::string> v = env.Get(name); v && !v->empty()) value = *v;
}

}  // namespace

AnswerOptions AnswerSettings(const Options& options, const std::string& device, const Env& env) {
  // The request owner, the idle and gone limits and the poll interval keep their defaults from
  // AnswerOptions.
  AnswerOptions o;
  o.volume = options.volume;
  o.device = device;
  o.pause = options.pause;
  o.agent_pause = options.agent_pause;
  o.call = options.call;
  SetFrom(env, "DISKWARDEN_ASK_DIR", o.ask_dir);
  SetFrom(env, "DISKWARDEN_ASKPASS", o.askpass.askpass);
  SetFrom(env, "DISKWARDEN_PASSFIFO", o.askpass.fifo);
  SetFrom(env, "DISKWARDEN_PROC", o.askpass.proc);
  SetFrom(env, "DISKWARDEN_MAPPER_DIR", o.mapper_dir);
  return o;
}

Ending RunAnswer(const AnswerOptions& o, const Platform& platform, const FetchTry& fetch,
                 std::ostream& out, const RequestWaiting& waiting) {
  Answerer answerer(o, platform, fetch, out);
  const Ending ending = answerer.Run(waiting);
  // Run can return right after a poll that reported true, so the callback is told here that
  // nothing waits any more. The test guards against an empty std::function, which would throw when
  // called.
  if (waiting) waiting(false);
  return ending;
}

}  // namespace diskwarden::fetchkey
