// fetch-key's run with fake time and scripted tries: one row per way a try can end, the
// waits between tries, the bound of each try, and what the key directory holds afterwards.
#include "boot/fetch_key/fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "internal/utils/testing/platform_builder.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::fetchkey {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// What one scripted try does: spends `takes` of fake time (at most up to its deadline, where
// it then fails with the exchange's deadline error), then returns `result`.
struct Try {
  Result<std::string> result;
  nanoseconds takes{milliseconds(100)};
};

Try Key() { return {std::string("k3y-t3xt")}; }
// The kind decides what RunFetch does next: kPassing leads to another try while the window allows
// one, kLasting ends the run at once. A refusal adds the "(HTTP ...)" part to the printed line.
Try Fails(std::string text, ErrorKind kind, std::optional<Refusal> refusal = std::nullopt) {
  Error e(std::move(text), kind);
  if (refusal) e = e.With(*refusal);
  return {e};
}
// The result is never handed out: 1000 s runs past every bound used here, so Fetch returns the
// deadline error instead.
Try Hangs() { return {Error("unused"), seconds(1000)}; }

// What one run printed, slept and allowed its tries. There is one bound per try, so an empty
// `bounds` means that nothing was fetched.
struct Outcome {
  std::string out;
  std::vector<nanoseconds> pauses;
  std::vector<seconds> bounds;  // each try's deadline, from its start
  Ending ending;
};

class FetchTest : public ::testing::Test {
 protected:
  // Numbers small enough to trace by hand: a 10 s window, 1 s between tries, 6 s for one try.
  // `conf` names a file that does not exist, so no warning about its mode joins the output, and
  // `keys` is left for the run to make.
  Options Opts(std::string key = "vol1") const {
    Options o;
    o.volume = "vol1";
    o.key = std::move(key);
    o.window = seconds(10);
    o.pause = seconds(1);
    o.call = seconds(6);
    o.key_dir = dir_.File("keys");
    o.conf = dir_.File("absent.toml");
    return o;
  }

  // Calls RunFetch on a new fake clock, so time, pauses and fractions start over even when one
  // test comes here twice. An empty script is for runs that must end before their first try.
  Outcome Fetch(const Options& o, std::vector<Try> script) {
    auto time = std::make_shared<test::FakeTime>();
    // Each pause adds the next fraction of half its length: 1 s + 0.5 x 0.5 s = 1.25 s, then 1 s
    // flat, then 1 s + 0.999 x 0.5 s, which rounds to 1.5 s.
    time->fractions = {0.5, 0.0, 0.999};
    const Platform platform = test::PlatformBuilder().Time(time).Build();
    Outcome run;
    size_t next = 0;
    FetchTry fetch = [&](steady_clock::time_point deadline) -> Result<std::string> {
      // Measured before the clock moves, and cut to whole seconds.
      run.bounds.push_back(std::chrono::duration_cast<seconds>(deadline - time->now));
      EXPECT_LT(next, script.size()) << "more tries than scripted";
      // EXPECT_LT records a failure but does not stop the run, so one that goes on past its script
      // gets the last try again and can still reach the end of its window.
      const Try& t = script[std::min(next++, script.size() - 1)];
      // A try that would end exactly at its deadline is late too. The clock stops at the deadline,
      // not after `takes`, so a hanging try costs the run its bound and no more.
      if (time->now + t.takes >= deadline) {
        time->now = deadline;
        return Error("context deadline exceeded", ErrorKind::kDeadline);
      }
      time->now += t.takes;
      return t.result;
    };
    std::ostringstream out;
    run.ending = RunFetch(o, platform, fetch, out);
    run.out = out.str();
    run.pauses = time->sleeps;
    return run;
  }

  // Expected to read as empty when there is no key file; the rows without a key compare against
  // that.
  std::string KeyFile() const { return test::ReadWholeFile(dir_.File("keys/vol1.key")); }

  test::TempDir dir_;
};

// The last line for the rows with a kLasting error: they end after one try and no pause, with most
// of the window unused.
const std::string kAtOnce =
    "vol1: gave up at once: this failure lasts; the passphrase prompt takes over\n";

TEST_F(FetchTest, Rows) {
  const std::string keys = dir_.File("keys");
  const std::string written = "vol1: key written to " + keys + "/vol1.key\n";
  const Try sealed = Fails("approle login failed: unexpected HTTP status 503 Service Unavailable",
                           ErrorKind::kPassing);
  const Try down = Fails(
      "approle login failed: Put \"https://127.0.0.1:1/v1/auth/approle/login\": Failed to "
      "connect\nsecond line",
      ErrorKind::kPassing);
  // Each row has one pause fewer than it has tries. In "never answers" the first try takes its
  // full 6 s and the pause 1.25 s, which leaves 2.75 s; the second try gets 2 s, as bounds are
  // whole seconds, and the run ends at 9.25 s, printed as 9.
  const struct {
    const char* label;
    std::vector<Try> script;
    std::string out;
    std::vector<nanoseconds> pauses;
    bool key_left;
  } rows[] = {
      {"present", {Key()}, "vol1: try 1: key fetched\n" + written, {}, true},
      {"missing",
       {Fails("key absent does not exist\n", ErrorKind::kLasting)},
       "vol1: try 1: key absent does not exist\n" + kAtOnce,
       {},
       false},
      {"sealed, then unsealed",
       {sealed, Key()},
       "vol1: try 1: approle login failed: unexpected HTTP status 503 Service Unavailable; next "
       "try in 1.250 s\nvol1: try 2: key fetched\n" +
           written,
       {milliseconds(1250)},
       true},
      {"wrong secret ID",
       {Fails("approle login failed: Error making API request.\n\nURL: PUT x\nCode: 400. "
              "Errors:\n\n* invalid role or secret ID",
              ErrorKind::kLasting, Refusal{400, "invalid role or secret ID"})},
       "vol1: try 1: approle login failed: Error making API request. (HTTP 400: invalid role or "
       "secret ID)\n" +
           kAtOnce,
       {},
       false},
      {"permission denied",
       {Fails("could not get key. Err: Error making API request.\n\n...", ErrorKind::kLasting,
              Refusal{403, "permission denied"})},
       "vol1: try 1: could not get key. Err: Error making API request. (HTTP 403: permission "
       "denied)\n" +
           kAtOnce,
       {},
       false},
      {"a refusal without error texts",
       {Fails("could not get key. Err: Error making API request.\n\n...", ErrorKind::kLasting,
              Refusal{400, std::nullopt})},
       "vol1: try 1: could not get key. Err: Error making API request. (HTTP 400)\n" + kAtOnce,
       {},
       false},
      {"rate limited, then fine",
       {Fails("could not get key. Err: Error making API request.", ErrorKind::kPassing,
              Refusal{429, "slow down"}),
        Key()},
       "vol1: try 1: could not get key. Err: Error making API request. (HTTP 429: slow down); "
       "next try in 1.250 s\nvol1: try 2: key fetched\n" +
           written,
       {milliseconds(1250)},
       true},
      {"never answers",
       {Hangs(), Hangs()},
       "vol1: try 1: no answer within 6 s; next try in 1.250 s\n"
       "vol1: try 2: no answer within 2 s\n"
       "vol1: gave up after 9 s: no key; the passphrase prompt takes over\n",
       {milliseconds(1250)},
       false},
      {"no configuration",
       {Fails("could not load config: open /x.toml: no such file or directory",
              ErrorKind::kLasting)},
       "vol1: try 1: could not load config: open /x.toml: no such file or directory\n" + kAtOnce,
       {},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The rows share one fixture directory, and a key file left by an earlier row would end the
    // next run before its first try.
    std::filesystem::remove_all(keys);
    const Outcome run = Fetch(Opts(), row.script);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.pauses, row.pauses);
    // Giving up counts as kDone as well; kInterrupted is kept for a signal.
    EXPECT_EQ(run.ending, Ending::kDone);
    EXPECT_EQ(KeyFile(), row.key_left ? "k3y-t3xt" : "");
    // Nothing else in the directory: no temporary file stays.
    size_t entries = 0;
    // The iterator throws when the directory is missing, so this also shows that the run makes it
    // even where no key comes.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(keys)) ++entries;
    EXPECT_EQ(entries, row.key_left ? 1u : 0u);
  }
}

// A passing failure every time: tries until the next pause would end past the window.
TEST_F(FetchTest, DownForTheWholeWindow) {
  const std::string why =
      "approle login failed: Put \"https://127.0.0.1:1/v1/auth/approle/login\": Failed to connect";
  const Try down = Fails(why + "\nsecond line", ErrorKind::kPassing);
  // Eight tries are exactly what fits; a ninth would trip the script check in Fetch.
  const Outcome run = Fetch(Opts(), std::vector<Try>(8, down));
  // Tries of 0.1 s; pauses of 1 s plus 0.5, 0 and 0.999 of the extra, then 0.5 of it.
  const std::vector<nanoseconds> pauses = {
      milliseconds(1250), milliseconds(1000), milliseconds(1500), milliseconds(1250),
      milliseconds(1250), milliseconds(1250), milliseconds(1250)};
  std::string out;
  for (size_t n = 0; n < pauses.size(); ++n) {
    char seconds_text[16];
    std::snprintf(seconds_text, sizeof seconds_text, "%.3f",
                  static_cast<double>(pauses[n].count()) / 1e9);
    out += "vol1: try " + std::to_string(n + 1) + ": " + why + "; next try in " + seconds_text +
           " s\n";
  }
  // The last try announces no next one. Eight tries of 0.1 s and 8.75 s of pauses make 9.55 s,
  // printed as 9; one more pause of 1.25 s would end at 10.8 s, past the 10 s window.
  out += "vol1: try 8: " + why +
         "\nvol1: gave up after 9 s: no key; the passphrase prompt takes over\n";
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.pauses, pauses);
  EXPECT_EQ(run.bounds.size(), 8u);
}

// Each try is bounded by the call time-out, and by what is left of the window.
TEST_F(FetchTest, TryBounds) {
  Options o = Opts();
  // Even a window of nothing gets one try, bounded by 1 s rather than 0.
  o.window = seconds(0);
  Outcome run = Fetch(o, {Hangs()});
  EXPECT_EQ(run.bounds, (std::vector<seconds>{seconds(1)}));
  EXPECT_EQ(run.out,
            "vol1: try 1: no answer within 1 s\n"
            "vol1: gave up after 1 s: no key; the passphrase prompt takes over\n");
  o.window = seconds(10);
  o.call = seconds(3);
  run = Fetch(o, {Hangs(), Hangs(), Hangs()});
  // 3 s, a pause of 1.25 s, 3 s, a pause of 1 s: 1.75 s of the window left, so 1 s.
  EXPECT_EQ(run.bounds, (std::vector<seconds>{seconds(3), seconds(3), seconds(1)}));
}

// The key file is looked for before the directory is judged: create_directory leaves a mode that
// depends on the umask, often 0755, which would be refused otherwise.
TEST_F(FetchTest, KeyAlreadyThere) {
  std::filesystem::create_directory(dir_.File("keys"));
  dir_.Write("keys/vol1.key", "earlier");
  const Outcome run = Fetch(Opts(), {});
  EXPECT_EQ(run.out,
            "vol1: key file " + dir_.File("keys/vol1.key") + " already there, left as it is\n");
  EXPECT_TRUE(run.bounds.empty());
  EXPECT_EQ(KeyFile(), "earlier");
}

// Warnings gathered with the options come first, then the one about the mode of `conf`, then the
// tries. None of them stops the run.
TEST_F(FetchTest, WarningsComeFirst) {
  Options o = Opts();
  o.conf = dir_.Write("open.toml", "x");
  chmod(o.conf.c_str(), 0644);
  o.warnings = {
      "warning: DISKWARDEN_FETCH_PAUSE is not a whole number of seconds below a "
      "million; using 5"};
  const Outcome run = Fetch(o, {Key()});
  EXPECT_EQ(run.out,
            "vol1: warning: DISKWARDEN_FETCH_PAUSE is not a whole number of seconds below a "
            "million; using 5\n"
            "vol1: warning: " +
                o.conf +
                " can be read by group or others, but it holds the secret ID\n"
                "vol1: try 1: key fetched\n"
                "vol1: key written to " +
                dir_.File("keys/vol1.key") + "\n");
}

TEST_F(FetchTest, UntrustedKeyDirectory) {
  const std::string keys = dir_.File("keys");
  std::filesystem::create_directory(keys);
  // Set with chmod because the umask could narrow the mode that create_directory gives. The
  // directory is checked before the first try, so refusing it costs no request.
  chmod(keys.c_str(), 0755);
  const Outcome run = Fetch(Opts(), {});
  EXPECT_EQ(run.out, "vol1: gave up: cannot trust the key directory " + keys +
                         ": its mode is 0755, not 0700\n");
  EXPECT_TRUE(run.bounds.empty());
}

// A signal ends the run without a line of output and without a second try; main turns this ending
// into 128 + the signal.
TEST_F(FetchTest, Interrupted) {
  Try interrupted = Fails("interrupted", ErrorKind::kInterrupted);
  const Outcome run = Fetch(Opts(), {interrupted});
  EXPECT_EQ(run.ending, Ending::kInterrupted);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(KeyFile(), "");
}

}  // namespace
}  // namespace diskwarden::fetchkey
