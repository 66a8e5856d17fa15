// status and update --all over image files named by a crypttab, against the scripted server:
// every state, the three output forms compared whole, exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "luks/commands.h"
#include "luks/recovery.h"
#include "luks/testing/fake_key_server.h"
#include "luks/testing/image.h"
#include "luks/testing/tmpfs_dir.h"
#include "luks/token.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::luks {
namespace {

using test::FakeKeyServer;
using test::kRecovery;
using Texts = std::vector<std::string>;

// What one run left behind. The two streams are kept apart so that a test can compare one whole
// and still require the other to be empty.
struct LuksRun {
  int status;
  std::string out;
  std::string err;
};

// Images and the crypttab live in dir_, the recovery directory below tmpfs_, and the keys in
// server_. googletest builds a new fixture for each test, so nothing carries over between tests,
// but within one test every run sees what the runs before it changed.
class StatusTest : public ::testing::Test {
 protected:
  // Without a tmpfs its path is empty and run_dir_ would be plain "/run", a directory of the
  // system. Skipping in SetUp keeps the test's body from running at all.
  void SetUp() override {
    if (tmpfs_.path().empty()) GTEST_SKIP() << "no tmpfs in /run or /dev/shm";
  }

  // Runs the command in this process with fresh streams, so each result holds its own output only.
  // The directories and server_ are shared between runs, and server_.calls keeps growing.
  LuksRun Luks(const Texts& args) {
    std::ostringstream out, err;
    // The initialisers go by position and must keep the order of Context's fields. Asking for a
    // passphrase answers with an error, so no test can hang waiting for a terminal; relative
    // device names resolve in dir_.
    const Context ctx{server_,
                      out,
                      err,
                      run_dir_,
                      dir_.path(),
                      false,
                      [] { return Result<std::string>(Error("no terminal")); },
                      {},
                      dir_.File("crypttab")};
    const int status = RunLuks(ctx, args);
    return {status, out.str(), err.str()};
  }

  // An image whose key slots 1, 2, ... hold `versions` of `key`; on LUKS2 its token records
  // the last of them.
  std::string Image(const std::string& file, const std::string& key,
                    const std::vector<std::size_t>& versions, const char* type = "LUKS2") {
    const std::string img = dir_.File(file);
    test::MakeImage(img, type);
    // MakeImage has put the recovery passphrase in slot 0, so the versions take the next free
    // slots in order: {1, 2} puts version 1 in slot 1 and version 2 in slot 2.
    for (std::size_t v : versions) test::AddSlot(img, kRecovery, FakeKeyServer::KeyText(key, v));
    // An image without versions, or a LUKS1 one, gets no token; FourStates uses both as volumes
    // that status leaves out.
    if (versions.empty() || std::string_view(type) != "LUKS2") return img;
    auto volume = Volume::Open(img);
    EXPECT_TRUE(volume);
    // The number of versions is also the slot of the last one, because slot 0 is taken: {1, 2}
    // records version 2 in slot 2.
    const KeyToken token{key, versions.back(), static_cast<int>(versions.size())};
    EXPECT_TRUE(RecordKeyToken(*volume, token));
    return img;
  }

  // One volume in each state, and lines status leaves out or cannot read.
  void FourStates() {
    // Delta and zeta are not added: the server's answer for nokey.img is that its key does not
    // exist.
    server_.Add("alpha", 1);
    server_.Add("beta", 3);
    server_.Add("gamma", 2);
    // Only version 2 of gamma is exported now, while gone.img has a slot for version 1 alone, so
    // no key the server hands out opens it.
    server_.min_decryption["gamma"] = 2;
    Image("cur.img", "alpha", {1});
    // The server is at version 3 of beta: version 2 is the newest that opens this image, which
    // makes it behind, and slot 1 with version 1 is stale.
    const std::string beh = Image("beh.img", "beta", {1, 2});
    Image("gone.img", "gamma", {1});
    Image("nokey.img", "delta", {1});
    Image("plain.img", "plain", {});
    Image("old.img", "zeta", {1}, "LUKS1");
    auto dir = RecoveryDir::Prepare(run_dir_);
    ASSERT_TRUE(dir);
    // An old key kept under the volume's UUID is the trace of a rekey that did not finish; it is
    // what turns rekey=none into rekey=unfinished.
    ASSERT_TRUE(dir->KeepOldKey(Volume::Open(beh)->uuid(), "beta", "old"));
    // The reports come in the order of these lines. The last two fail before any key is known: one
    // source does not resolve, the other names a file that does not exist.
    Crypttab({"cur cur.img", "beh beh.img", "gone gone.img", "nokey nokey.img", "plain plain.img",
              "old old.img", "lost LABEL=a/b", "missing none.img"});
  }

  // Crypttab lines "VOLUME FILE" (FILE in the test's directory; a source with '=' as it is).
  void Crypttab(const Texts& lines) {
    std::string text = "# volumes\n";
    for (const std::string& line : lines) {
      // The first blank parts the name from the source: "cur cur.img" becomes "cur DIR/cur.img
      // none _netdev", with DIR the test's directory.
      const std::size_t blank = line.find(' ');
      const std::string source = line.substr(blank + 1);
      text += line.substr(0, blank) + " " +
              (source.find('=') == std::string::npos ? dir_.File(source) : source) +
              " none _netdev\n";
    }
    dir_.Write("crypttab", text);
  }

  std::string D() const { return dir_.path(); }

  diskwarden::test::TempDir dir_;
  test::TmpfsDir tmpfs_;
  // The initialiser reads tmpfs_, so tmpfs_ must stay declared before it: members are initialised
  // in the order of their declaration.
  std::string run_dir_ = tmpfs_.path() + "/run";
  FakeKeyServer server_;
};

// Both forms are compared whole, so a new field, another order or a changed message has to be
// carried into the expected text here.
TEST_F(StatusTest, EveryStateAsTextAndJson) {
  FourStates();
  LuksRun r = Luks({"status"});
  // The unopenable volume gone outweighs the unknown and behind ones.
  EXPECT_EQ(r.status, 1);
  const std::string d = D();
  // plain and old have no line. The recovery passphrase in slot 0 is not counted as stale although
  // no version of the key opens it: stale=1 for beh is the slot of version 1.
  EXPECT_EQ(r.out,
            "cur " + d +
                "/cur.img key=alpha version=1 latest=1 opens=1 slot=1 state=current"
                " stale=none rekey=none\n"
                "beh " +
                d +
                "/beh.img key=beta version=2 latest=3 opens=2 slot=2 state=behind"
                " stale=1 rekey=unfinished\n"
                "gone " +
                d +
                "/gone.img key=gamma version=1 latest=2 opens=- slot=- state=unopenable"
                " stale=none rekey=none reason='no version of key gamma the server exports opens " +
                d +
                "/gone.img'\n"
                "nokey " +
                d +
                "/nokey.img key=delta version=1 latest=- opens=- slot=- state=unknown"
                " stale=none rekey=none reason='key delta does not exist on the server'\n"
                "lost LABEL=a/b key=- version=- latest=- opens=- slot=- state=unknown stale=none"
                " rekey=none reason='cannot resolve source LABEL=a/b'\n"
                "missing " +
                d +
                "/none.img key=- version=- latest=- opens=- slot=- state=unknown"
                " stale=none rekey=none reason='" +
                d + "/none.img: no such device or file'\n");
  // What is wrong with a volume goes into its reason, not to standard error.
  EXPECT_EQ(r.err, "");
  // One call per volume with a key.
  EXPECT_EQ(server_.calls,
            (Texts{"versions alpha", "versions beta", "versions gamma", "versions delta"}));

  // The first run only read, so the second must find the same states and give the same exit
  // status.
  r = Luks({"status", "--json"});
  EXPECT_EQ(r.status, 1);
  // The members stand in alphabetical order. What the text form shows as "-" is null here,
  // stale=none is an empty list, and rekey becomes a boolean.
  EXPECT_EQ(
      r.out,
      R"({"device":")" + d +
          R"(/cur.img","key":"alpha","latest":1,"opens":1,"reason":null,)"
          R"("slot":1,"stale_slots":[],"state":"current","unfinished_rekey":false,"version":1,)"
          R"("volume":"cur"})"
          "\n"
          R"({"device":")" +
          d +
          R"(/beh.img","key":"beta","latest":3,"opens":2,"reason":null,)"
          R"("slot":2,"stale_slots":[1],"state":"behind","unfinished_rekey":true,"version":2,)"
          R"("volume":"beh"})"
          "\n"
          R"({"device":")" +
          d +
          R"(/gone.img","key":"gamma","latest":2,"opens":null,)"
          R"("reason":"no version of key gamma the server exports opens )" +
          d +
          R"(/gone.img","slot":null,"stale_slots":[],"state":"unopenable",)"
          R"("unfinished_rekey":false,"version":1,"volume":"gone"})"
          "\n"
          R"({"device":")" +
          d +
          R"(/nokey.img","key":"delta","latest":null,"opens":null,)"
          R"("reason":"key delta does not exist on the server","slot":null,"stale_slots":[],)"
          R"("state":"unknown","unfinished_rekey":false,"version":1,"volume":"nokey"})"
          "\n"
          R"({"device":"LABEL=a/b","key":null,"latest":null,"opens":null,)"
          R"("reason":"cannot resolve source LABEL=a/b","slot":null,"stale_slots":[],)"
          R"("state":"unknown","unfinished_rekey":false,"version":null,"volume":"lost"})"
          "\n"
          R"({"device":")" +
          d +
          R"(/none.img","key":null,"latest":null,"opens":null,)"
          R"("reason":")" +
          d +
          R"(/none.img: no such device or file","slot":null,)"
          R"("stale_slots":[],"state":"unknown","unfinished_rekey":false,"version":null,)"
          R"("volume":"missing"})"
          "\n");
}

// The worst state decides: unopenable, then unknown, then behind.
TEST_F(StatusTest, ExitStatusIsTheWorstState) {
  FourStates();
  struct Case {
    const char* label;
    Texts crypttab;
    int status;
  };
  // The exit statuses do not grow with severity: behind is 4, unknown 2 and unopenable 1. A behind
  // volume next to an unknown one must give 2, so taking the highest number would fail, and so
  // would taking the last volume's, as the worst is not last in these mixed cases.
  const Case cases[] = {
      {"none", {}, 0},
      {"current", {"cur cur.img", "plain plain.img"}, 0},
      {"behind", {"cur cur.img", "beh beh.img"}, 4},
      {"unknown", {"beh beh.img", "nokey nokey.img", "cur cur.img"}, 2},
      {"unopenable", {"nokey nokey.img", "gone gone.img", "beh beh.img"}, 1},
  };
  // The images are made once; each case only names a different selection of them in a new
  // crypttab.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Crypttab(c.crypttab);
    LuksRun r = Luks({"status"});
    EXPECT_EQ(r.status, c.status) << r.out;
  }
  // No crypttab at all: no volumes.
  std::filesystem::remove(dir_.File("crypttab"));
  LuksRun r = Luks({"status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(StatusTest, AServerThatFailsAndNoRecoveryDirectory) {
  server_.Add("alpha", 1);
  Image("cur.img", "alpha", {1});
  Crypttab({"cur cur.img"});
  // One failure is enough, because status makes a single call for the one volume.
  server_.existing_failures = 1;
  LuksRun r = Luks({"status"});
  EXPECT_EQ(r.status, 2);
  // The token still supplies key and version; only what depends on the server is unknown. The
  // fake's error has a second line, "more", which must not reach the report, as each volume has
  // one line.
  EXPECT_EQ(r.out, "cur " + D() +
                       "/cur.img key=alpha version=1 latest=- opens=- slot=- state=unknown"
                       " stale=none rekey=none reason='approle login failed: unexpected HTTP"
                       " status 503 Service Unavailable'\n");
  // Reading never makes the recovery directory.
  struct stat st {};
  EXPECT_NE(::stat(run_dir_.c_str(), &st), 0);
}

// Devices on the command line: reported beside the crypttab's, once each; without a token
// the crypttab's name is the key, and a device the crypttab does not name has none.
TEST_F(StatusTest, DevicesGivenOnTheCommandLine) {
  server_.Add("alpha", 1);
  server_.Add("plain", 1);
  Image("cur.img", "alpha", {1});
  Image("plain.img", "plain", {});
  // The slot is added without a token, so the version is unknown while the key still opens the
  // volume: version=- beside opens=1 slot=1.
  test::AddSlot(dir_.File("plain.img"), kRecovery, FakeKeyServer::KeyText("plain", 1));
  Image("stray.img", "stray", {});
  Crypttab({"cur cur.img", "plain plain.img"});
  // The first two devices are also in the crypttab, one given by absolute path and one by relative
  // name. Both must be matched to their entries and keep the crypttab's names; stray.img is
  // reported under the name as typed.
  LuksRun r = Luks({"status", dir_.File("cur.img"), "plain.img", "stray.img"});
  // stray.img has no key to check, so it counts as unknown and decides the exit status.
  EXPECT_EQ(r.status, 2);
  const std::string d = D();
  EXPECT_EQ(r.out, "cur " + d +
                       "/cur.img key=alpha version=1 latest=1 opens=1 slot=1 state=current"
                       " stale=none rekey=none\n"
                       "plain " +
                       d +
                       "/plain.img key=plain version=- latest=1 opens=1 slot=1 state=current"
                       " stale=none rekey=none\n"
                       "stray.img " +
                       d +
                       "/stray.img key=- version=- latest=- opens=- slot=- state=unknown"
                       " stale=none rekey=none reason='" +
                       d + "/stray.img has no diskwarden token'\n");
  // No call for stray.img: without a token or a crypttab name there is no key to ask for.
  EXPECT_EQ(server_.calls, (Texts{"versions alpha", "versions plain"}));

  r = Luks({"status", "--bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "diskwarden-luks: unknown option --bogus\n");
}

TEST_F(StatusTest, Textfile) {
  FourStates();
  server_.Add("omega", 1);
  // A quote and a backslash in the file name test the escaping of label values: the file is
  // we"ird\.img and its label must read we\"ird\\.img.
  Image("we\"ird\\.img", "omega", {1});
  // A directory of its own, so that the count of its entries further down sees nothing but what
  // the run wrote.
  std::filesystem::create_directory(dir_.File("metrics"));
  const std::string prom = dir_.File("metrics/diskwarden.prom");
  Crypttab({"beh beh.img", "gone gone.img", "lost LABEL=a/b"});
  // The fourth volume comes from the command line and follows those of the crypttab.
  LuksRun r = Luks({"status", "--textfile", prom, "we\"ird\\.img"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  const std::string d = D();
  const std::string beh = "volume=\"beh\",device=\"" + d + "/beh.img\",key=\"beta\"";
  const std::string gone = "volume=\"gone\",device=\"" + d + "/gone.img\",key=\"gamma\"";
  // The key of this volume is not known, which gives an empty label rather than a missing one.
  const std::string lost = "volume=\"lost\",device=\"LABEL=a/b\",key=\"\"";
  const std::string weird =
      "volume=\"we\\\"ird\\\\.img\",device=\"" + d + "/we\\\"ird\\\\.img\",key=\"omega\"";
  // Every volume has four samples, one for each state, and just one of them is 1: beh has 0 for
  // current, 1 for behind, and 0 for unopenable and unknown.
  std::string states;
  for (const auto& [labels, state] : std::vector<std::pair<std::string, std::string>>{
           {beh, "behind"}, {gone, "unopenable"}, {lost, "unknown"}, {weird, "current"}}) {
    for (const char* s : {"current", "behind", "unopenable", "unknown"}) {
      states += "diskwarden_volume_state{" + labels + ",state=\"" + s + "\"} " +
                (state == s ? "1" : "0") + "\n";
    }
  }
  // The samples are grouped by metric, not by volume. lost appears among the states only, since it
  // has no version, slots or key to report, and the latest version is labelled by key alone.
  EXPECT_EQ(
      diskwarden::test::ReadWholeFile(prom),
      "# HELP diskwarden_volume_state The volume's state: 1 for the state it is in.\n"
      "# TYPE diskwarden_volume_state gauge\n" +
          states +
          "# HELP diskwarden_volume_key_version The key version the volume's token records.\n"
          "# TYPE diskwarden_volume_key_version gauge\n"
          "diskwarden_volume_key_version{" +
          beh +
          "} 2\n"
          "diskwarden_volume_key_version{" +
          gone +
          "} 1\n"
          "diskwarden_volume_key_version{" +
          weird +
          "} 1\n"
          "# HELP diskwarden_volume_stale_slots Key slots an older version of the key opens"
          " beside the newest that opens the volume.\n"
          "# TYPE diskwarden_volume_stale_slots gauge\n"
          "diskwarden_volume_stale_slots{" +
          beh +
          "} 1\n"
          "diskwarden_volume_stale_slots{" +
          gone +
          "} 0\n"
          "diskwarden_volume_stale_slots{" +
          weird +
          "} 0\n"
          "# HELP diskwarden_volume_unfinished_rekey 1 when a rekey of the volume left its old"
          " key in the recovery directory.\n"
          "# TYPE diskwarden_volume_unfinished_rekey gauge\n"
          "diskwarden_volume_unfinished_rekey{" +
          beh +
          "} 1\n"
          "diskwarden_volume_unfinished_rekey{" +
          gone +
          "} 0\n"
          "diskwarden_volume_unfinished_rekey{" +
          weird +
          "} 0\n"
          "# HELP diskwarden_key_latest_version The server's latest version of the key.\n"
          "# TYPE diskwarden_key_latest_version gauge\n"
          "diskwarden_key_latest_version{key=\"beta\"} 3\n"
          "diskwarden_key_latest_version{key=\"gamma\"} 2\n"
          "diskwarden_key_latest_version{key=\"omega\"} 1\n");
  struct stat st {};
  ASSERT_EQ(::stat(prom.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Nothing but the file is left in its directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("metrics")),
                          std::filesystem::directory_iterator()),
            1);

  // A file that cannot be written fails the run, with every line still printed.
  Crypttab({"cur cur.img"});
  // The directory nodir does not exist. The volume itself is current, so the exit status 1 can
  // only come from the failed write.
  r = Luks({"status", "--textfile", dir_.File("nodir/diskwarden.prom")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "cur " + d +
                       "/cur.img key=alpha version=1 latest=1 opens=1 slot=1 state=current"
                       " stale=none rekey=none\n");
  EXPECT_EQ(r.err, "diskwarden-luks: cannot write " + d +
                       "/nodir/diskwarden.prom: no such file or directory\n");
}

// update --all: each crypttab volume with our token, by the key its token names; a volume
// without one is left out, one that cannot be read is said and counts as unknown.
TEST_F(StatusTest, UpdateAll) {
  // Both keys are one version ahead of their images, so each update has something to do.
  server_.Add("alpha", 2);
  server_.Add("beta", 3);
  Image("a.img", "alpha", {1});
  Image("b.img", "beta", {2});
  Image("plain.img", "plain", {});
  Crypttab({"a a.img", "plain plain.img", "b b.img", "lost LABEL=a/b"});
  LuksRun r = Luks({"update", "--all"});
  // The two updates succeed; the unknown volume lost alone makes this 2.
  EXPECT_EQ(r.status, 2);
  // The volumes' own lines, without the steps of each update.
  std::string summary;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    // A volume's own line has its device in parentheses before a colon, as in "a (DIR/a.img):
    // update", and that is what the filter looks for.
    if (line.find("): ") != std::string::npos) summary += line + "\n";
  }
  const std::string d = D();
  EXPECT_EQ(summary,
            "diskwarden-luks: a (" + d +
                "/a.img): update to the latest version of key alpha: exit status 0\n"
                "diskwarden-luks: b (" +
                d +
                "/b.img): update to the latest version of key beta: exit status 0\n"
                "diskwarden-luks: lost (LABEL=a/b): cannot resolve source LABEL=a/b: skipped\n");
  EXPECT_EQ(r.out, "");
  // Each moved to its key's latest version.
  EXPECT_TRUE(test::Opens(dir_.File("a.img"), server_.Latest("alpha")));
  EXPECT_TRUE(test::Opens(dir_.File("b.img"), server_.Latest("beta")));
}

}  // namespace
}  // namespace diskwarden::luks
