// The three commands on real image files, against a scripted server: exact outputs, exit
// statuses, what the volume and the server look like afterwards.
#include "luks/commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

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

// What one command line gave back. The two streams are kept apart because the tests check which
// text goes to which.
struct LuksRun {
  int status;
  std::string out;
  std::string err;
};

// Gives each test its own directory for images, a run directory on tmpfs and a scripted server.
// The members below are the knobs: a test sets them, then calls Luks, which hands them to the
// program as its context.
class CommandsTest : public ::testing::Test {
 protected:
  // Without a tmpfs the path is empty and run_dir_ would come out as "/run", the system's own
  // directory. Skipping in SetUp keeps the test body from running there.
  void SetUp() override {
    if (tmpfs_.path().empty()) GTEST_SKIP() << "no tmpfs in /run or /dev/shm";
  }

  // Runs one command line in this process. The streams are new for each call, while the server,
  // the run directory and the images live on, so consecutive calls act like consecutive runs on
  // one machine.
  LuksRun Luks(const Texts& args) {
    std::ostringstream out, err;
    // The values are matched by position. The working directory is dir_, so a relative device name
    // is looked up there, and the crypttab is a file in the same directory.
    Context ctx{server_,  out,         err,
                run_dir_, dir_.path(), terminal_,
                ask_,     holds_root_, dir_.File("crypttab")};
    const int status = RunLuks(ctx, args);
    return {status, out.str(), err.str()};
  }

  // An image of `type` formatted with the recovery passphrase in slot 0.
  std::string Image(const std::string& name, const char* type = "LUKS2") {
    const std::string img = dir_.File(name);
    test::MakeImage(img, type);
    return img;
  }

  // `img` with key `name` enrolled (created on the server).
  void Enrolled(const std::string& img, const std::string& name) {
    // Clears the recorded calls at the end, so a test that uses this lists just the calls of the
    // command it is about. A failed ASSERT returns from this helper only; the test itself goes on.
    dir_.Write("recovery", kRecovery);
    LuksRun r = Luks({"enroll", img, name, "--key-file", dir_.File("recovery")});
    ASSERT_EQ(r.status, 0) << r.err;
    server_.calls.clear();
  }

  // Read from the header at each call, since a remade image need not keep its UUID. A volume that
  // does not open gives an empty string.
  std::string Uuid(const std::string& img) {
    auto v = Volume::Open(img);
    return v ? v->uuid() : "";
  }
  // Gives nullopt both when the volume does not open and when it has no token for `name`. The
  // LUKS1 cases expect nullopt, because that format carries no token.
  std::optional<KeyToken> Token(const std::string& img, const std::string& name) {
    auto v = Volume::Open(img);
    if (!v) return std::nullopt;
    auto found = FindKeyToken(*v, name);
    if (!found) return std::nullopt;
    return found->token;
  }
  // Spells out the recovery file's path by hand: run directory, UUID, key name, ".old". The tests
  // thereby also fix the name that users see in the messages.
  std::string OldFile(const std::string& img, const std::string& name) {
    return run_dir_ + "/" + Uuid(img) + "." + name + ".old";
  }
  // Plants the recovery file through RecoveryDir itself, so it has the place and form a stopped
  // run would leave.
  void KeepOld(const std::string& img, const std::string& name, const std::string& key) {
    auto dir = RecoveryDir::Prepare(run_dir_);
    ASSERT_TRUE(dir);
    ASSERT_TRUE(dir->KeepOldKey(Uuid(img), name, key));
  }

  diskwarden::test::TempDir dir_;
  // Must stay above run_dir_, whose initialiser reads its path: members are initialised in the
  // order they are declared.
  test::TmpfsDir tmpfs_;
  // Not created here. ForgedUuidsAreRefused depends on that when it checks that the directory does
  // not exist.
  std::string run_dir_ = tmpfs_.path() + "/run";
  FakeKeyServer server_;
  bool terminal_ = false;
  // Fails by default, and terminal_ is false. A test of the prompt sets both.
  std::function<Result<std::string>()> ask_ = [] { return Result<std::string>(Error("no")); };
  // Left empty unless a test sets it; enroll then prints the data volume's crypttab line, as
  // EnrollTest expects.
  std::function<bool(const std::string&)> holds_root_;
};

// Any failure of stat counts as absent, not just a missing file.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Builds the expected standard error: each message with the program's prefix and a newline.
// Comparing whole texts this way also catches extra or reordered lines.
std::string Lines(const Texts& lines) {
  std::string text;
  for (const auto& l : lines) text += "diskwarden-luks: " + l + "\n";
  return text;
}

// The parameter is the LUKS format, so that each test runs on an image with tokens and on one
// without.
class EnrollTest : public CommandsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EnrollTest, CreatesTheKeyAddsASlotAndRecordsIt) {
  const std::string img = Image("e.img", GetParam());
  const bool luks2 = std::string_view(GetParam()) == "LUKS2";
  dir_.Write("recovery", kRecovery);
  // This run uses the "--key-file=" form and the second run the two-word form, so both spellings
  // are exercised.
  LuksRun r = Luks({"enroll", img, "data0", "--key-file=" + dir_.File("recovery")});
  EXPECT_EQ(r.status, 0);
  // Slot 1, because Image puts the recovery passphrase in slot 0.
  EXPECT_EQ(r.out, "key slot 1\ndata0 UUID=" + Uuid(img) + " none _netdev\n");
  EXPECT_EQ(r.err, Lines({"fetching key data0 from the server", "created key data0 on the server",
                          "adding key data0 to a new key slot of " + img +
                              " (authorised by an existing passphrase)",
                          "key data0 opens key slot 1 of " + img,
                          "crypttab line for data0 printed; enable with: systemctl enable "
                          "diskwarden-key@data0.service"}));
  // The first lookup finds no key, so enroll creates one and then looks it up again to get its
  // text.
  EXPECT_EQ(server_.calls, (Texts{"versions data0", "create data0", "versions data0"}));
  EXPECT_TRUE(test::Opens(img, server_.Latest("data0")));
  EXPECT_TRUE(test::Opens(img, kRecovery));
  // The fields of a KeyToken are the key's name, its version and the key slot.
  EXPECT_EQ(Token(img, "data0"),
            luks2 ? std::optional<KeyToken>(KeyToken{"data0", 1, 1}) : std::nullopt);

  // Again: nothing changes, not a byte.
  const std::string before = test::Digest(img);
  // Without this the list checked below would still hold the first run's calls.
  server_.calls.clear();
  r = Luks({"enroll", img, "data0", "--key-file", dir_.File("recovery")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "key slot 1\ndata0 UUID=" + Uuid(img) + " none _netdev\n");
  EXPECT_EQ(r.err, Lines({"fetching key data0 from the server",
                          "key data0 already opens key slot 1 of " + img + ": nothing changed",
                          "crypttab line for data0 printed; enable with: systemctl enable "
                          "diskwarden-key@data0.service"}));
  // No "create" this time: the key exists and already opens the volume.
  EXPECT_EQ(server_.calls, (Texts{"versions data0"}));
  // The digest also shows that the header was not rewritten with the same content under a new
  // sequence or token.
  EXPECT_EQ(test::Digest(img), before);
}

INSTANTIATE_TEST_SUITE_P(Types, EnrollTest, ::testing::Values("LUKS2", "LUKS1"));

TEST_F(CommandsTest, EnrollOfAnExistingKeyFromTheTerminal) {
  const std::string img = Image("t.img");
  // Gives the key three versions on the server. None of them opens the volume yet, which is why
  // the command needs --adopt.
  server_.Add("data0", 3);
  terminal_ = true;
  ask_ = [] { return Result<std::string>(std::string(kRecovery)); };
  // Relative to the working directory; the key exists, made for this volume elsewhere.
  LuksRun r = Luks({"enroll", "t.img", "data0", "--adopt"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An existing key is looked up once and nothing is created.
  EXPECT_EQ(server_.calls, (Texts{"versions data0"}));
  EXPECT_TRUE(test::Opens(img, server_.Latest("data0")));
  // The token records the adopted version, 3, in the first free slot, 1.
  EXPECT_EQ(Token(img, "data0"), (KeyToken{"data0", 3, 1}));
}

TEST_F(CommandsTest, EnrollRecordsTheTokenOfAVolumeEnrolledWithoutOne) {
  const std::string img = Image("t.img");
  server_.Add("data0", 2);
  // Puts the server's key in a slot directly, without the token that enroll would write. The run
  // below must then find the slot and add only the record.
  test::AddSlot(img, kRecovery, server_.Latest("data0"));
  dir_.Write("recovery", kRecovery);
  LuksRun r = Luks({"enroll", img, "data0", "--key-file", dir_.File("recovery")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, Lines({"fetching key data0 from the server",
                          "key data0 already opens key slot 1 of " + img +
                              ": recorded it in the volume's token",
                          "crypttab line for data0 printed; enable with: systemctl enable "
                          "diskwarden-key@data0.service"}));
  // Version 2 in slot 1: the slot made by hand was taken over, not a second one added.
  EXPECT_EQ(Token(img, "data0"), (KeyToken{"data0", 2, 1}));
}

TEST_F(CommandsTest, EnrollRefusalsChangeNothing) {
  const std::string img = Image("r.img");
  const std::string wrong = dir_.Write("wrong", "wrong");
  const std::string recovery = dir_.Write("recovery", kRecovery);
  // Large enough to read a header from, but with no LUKS signature in it.
  const std::string plain = dir_.Write("plain", std::string(4096, 'x'));
  const std::string full = Image("full.img", "LUKS1");
  // LUKS1 has eight key slots. The recovery passphrase holds slot 0 and the seven fillers, 1 to 7,
  // take the rest.
  for (int i = 1; i < 8; ++i) test::AddSlot(full, kRecovery, "filler" + std::to_string(i));
  const std::string before = test::Digest(img);
  const std::string full_before = test::Digest(full);
  // The rows with "--key-file -" expect a refusal that concerns the name or the device, so they
  // must be turned down before standard input is read.
  const struct {
    const char* label;
    Texts args;
    // How many of the server's next lookups fail before it answers again.
    int existing_failures;
    std::string message;
  } cases[] = {
      {"no terminal",
       {img, "refuse"},
       0,
       "no terminal to ask for an existing passphrase: give --key-file FILE (- for standard "
       "input)"},
      {"wrong passphrase",
       {img, "refuse", "--key-file", wrong},
       0,
       "no key slot of " + img + " opens with the passphrase given; nothing changed"},
      {"unreadable key file",
       {img, "refuse", "--key-file", dir_.File("none")},
       0,
       "cannot read key file " + dir_.File("none")},
      {"not a name for the server",
       {img, "../x", "--key-file", "-"},
       0,
       "invalid key name '../x': letters, digits, '_', '-' and '.' only"},
      {"not a LUKS image",
       {plain, "refuse", "--key-file", "-"},
       0,
       plain + " is not a LUKS device"},
      {"no such file",
       {dir_.File("nothing"), "refuse", "--key-file", "-"},
       0,
       dir_.File("nothing") + ": no such device or file"},
      {"server down",
       {img, "refuse", "--key-file", recovery},
       1,
       "could not fetch key refuse: approle login failed: unexpected HTTP status 503 Service "
       "Unavailable; nothing changed"},
      {"every slot used",
       {full, "refuse", "--key-file", recovery},
       0,
       "every key slot of " + full + " is in use: free one first; nothing changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server_.existing_failures = c.existing_failures;
    Texts args{"enroll"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    LuksRun r = Luks(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Picks the last line. The search starts at size - 2 to step over the final newline: for
    // "a\nb\n" it starts at index 2, finds the newline at 1 and leaves "b\n". With a single line
    // rfind gives npos, and adding 1 wraps to 0, the whole text.
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), Lines({c.message}));
  }
  // Compared once after the loop, so a change made by any of the rows shows here.
  EXPECT_EQ(test::Digest(img), before);
  EXPECT_EQ(test::Digest(full), full_before);
  // No refusal left a key behind on the server.
  EXPECT_EQ(server_.Versions("refuse"), 0u);
}

// A wrong passphrase or an answer that never came (Ctrl-C) is found before the server is asked.
TEST_F(CommandsTest, EnrollChecksThePassphraseBeforeTheServer) {
  const std::string img = Image("p.img");
  const std::string before = test::Digest(img);
  // With a terminal and no --key-file, enroll takes the passphrase from ask_.
  terminal_ = true;
  const struct {
    const char* label;
    std::function<Result<std::string>()> ask;
    std::string message;
  } cases[] = {
      {"interrupted",
       [] { return Result<std::string>(Error("cannot read a passphrase from the terminal")); },
       "cannot read a passphrase from the terminal; nothing changed"},
      {"wrong", [] { return Result<std::string>(std::string("wrong")); },
       "no key slot of " + img + " opens with the passphrase given; nothing changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ask_ = c.ask;
    LuksRun r = Luks({"enroll", img, "data0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, not just its last line: there must be no "fetching
    // key" line before the refusal.
    EXPECT_EQ(r.err, Lines({c.message}));
    EXPECT_EQ(server_.calls, Texts{});
  }
  EXPECT_EQ(test::Digest(img), before);
}

// Two machines that call their volumes alike: the second does not silently share the key.
TEST_F(CommandsTest, EnrollAdoptsAKeyThatDoesNotOpenTheVolumeOnlyWhenTold) {
  const std::string img = Image("a.img");
  const std::string recovery = dir_.Write("recovery", kRecovery);
  // The key exists with two versions and the image has only its recovery passphrase, which is how
  // another machine's key looks from here.
  server_.Add("root", 2);
  const std::string before = test::Digest(img);
  LuksRun r = Luks({"enroll", img, "root", "--key-file", recovery});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Lines({"fetching key root from the server",
                          "key root already exists on the server and does not open " + img +
                              ": it is probably another machine's; choose another key name, or "
                              "give --adopt to use it for this volume too; nothing changed"}));
  EXPECT_EQ(test::Digest(img), before);

  server_.calls.clear();
  r = Luks({"enroll", img, "root", "--adopt", "--data", "--key-file", recovery});
  EXPECT_EQ(r.status, 0) << r.err;
  // The text is cut at the word "adding", which leaves that line's prefix behind; hence the bare
  // prefix added to the expected text.
  EXPECT_EQ(r.err.substr(0, r.err.find("adding")),
            Lines({"fetching key root from the server",
                   "key root already exists on the server and does not open " + img +
                       ": adopting it (--adopt)"}) +
                "diskwarden-luks: ");
  // Adopting creates nothing: the key found by the single lookup is used as it is.
  EXPECT_EQ(server_.calls, Texts{"versions root"});
  EXPECT_TRUE(test::Opens(img, server_.Latest("root")));
  // The newest version, 2, is the one adopted and recorded.
  EXPECT_EQ(Token(img, "root"), (KeyToken{"root", 2, 1}));
}

// The crypttab line for the volume the system runs from, or for a data volume; the unit's
// instance as systemd reads it back.
TEST_F(CommandsTest, EnrollPrintsTheCrypttabLineThatFits) {
  const std::string recovery = dir_.Write("recovery", kRecovery);
  const std::string root_line =
      " none luks,initramfs,noauto,keyscript=/usr/lib/diskwarden/keyscript";
  // The first two rows let the program find out which form fits; the last two force a form, the
  // final one against what holds_root says.
  const struct {
    const char* label;
    std::string name;
    Texts options;
    bool holds_root;
    std::string line;
    std::string said;
  } cases[] = {
      {"data volume",
       "data-1",
       {},
       false,
       " none _netdev",
       "crypttab line for data-1 printed; enable with: systemctl enable "
       "diskwarden-key@data\\x2d1.service"},
      {"the running root",
       "root",
       {},
       true,
       root_line,
       "crypttab line for the root volume root printed; then run update-initramfs -u "
       "(initramfs-tools), or with dracut: systemctl enable diskwarden-key@root.service"},
      {"root named",
       "sys.root",
       {"--root"},
       false,
       root_line,
       "crypttab line for the root volume sys.root printed; then run update-initramfs -u "
       "(initramfs-tools), or with dracut: systemctl enable diskwarden-key@sys.root.service"},
      {"data named",
       "root",
       {"--data"},
       true,
       " none _netdev",
       "crypttab line for root printed; enable with: systemctl enable "
       "diskwarden-key@root.service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string img = Image("f.img");
    std::vector<std::string> asked;
    // Records each path it is asked about. It refers to locals of this round of the loop, so it
    // must be set anew in each round.
    holds_root_ = [&](const std::string& path) {
      asked.push_back(path);
      return c.holds_root;
    };
    // Two rows use the key name "root". A key left from the earlier row would not open the remade
    // image, and enroll would refuse it without --adopt.
    server_ = FakeKeyServer();
    Texts args{"enroll", img, c.name, "--key-file", recovery};
    args.insert(args.end(), c.options.begin(), c.options.end());
    LuksRun r = Luks(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "key slot 1\n" + c.name + " UUID=" + Uuid(img) + c.line + "\n");
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), Lines({c.said}));
    // The root check is made once, on the image, and only when neither --root nor --data settles
    // the form.
    EXPECT_EQ(asked, c.options.empty() ? Texts{img} : Texts{});
  }
}

// The escape works byte by byte: the two UTF-8 bytes of an accented letter give two escapes. Since
// "/" turns into a plain "-", a "-" in the text has to be escaped to stay distinct, and a dot only
// when it comes first.
TEST(SystemdEscapeTest, AsSystemdReadsIt) {
  // What systemd-escape prints for each (the shell test compares with the program itself).
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"data0", "data0"},         {"data-1", "data\\x2d1"}, {"a.b_c:d", "a.b_c:d"},
      {".hidden", "\\x2ehidden"}, {"a/b", "a-b"},           {"sp ace", "sp\\x20ace"},
      {"\xc3\xa9", "\\xc3\\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SystemdEscape(c.text), c.escaped);
  }
}

// The header's UUID names files and crypttab lines: a forged one is refused before anything.
TEST_F(CommandsTest, ForgedUuidsAreRefused) {
  const std::string recovery = dir_.Write("recovery", kRecovery);
  for (const char* type : {"LUKS2", "LUKS1"}) {
    // Four ways to be malformed: a path, a well-formed UUID with a newline and more text after it,
    // the right length with a dash one place off (8-4-4-5-11), and the right shape with a "g"
    // among the hex digits.
    for (const std::string uuid :
         {"./../../../../tmp/x", "0a1b2c3d-0a1b-0a1b-0a1b-0a1b2c3d4e5f\nx",
          "0a1b2c3d-0a1b-0a1b-0a1b0-a1b2c3d4e5f", "0a1b2c3d-0a1b-0a1b-0a1b-0a1b2c3d4e5g"}) {
      SCOPED_TRACE(std::string(type) + " " + uuid);
      const std::string img = Image("u.img", type);
      test::ForgeUuid(img, uuid);
      {
        // Opened in a block of its own, so that the volume is closed before the commands below
        // open the same image.
        auto v = Volume::Open(img);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().message(),
                  img +
                      " has a malformed LUKS UUID (not hex digits in cryptsetup's 8-4-4-4-12 "
                      "shape): refusing it");
      }
      // The key exists on the server, so a missing key cannot be the reason for the refusal. The
      // calls are cleared to show that the server is not asked.
      server_.Add("k", 1);
      server_.calls.clear();
      for (const Texts& args : {Texts{"enroll", img, "k", "--key-file", recovery},
                                Texts{"rekey", img, "k"}, Texts{"check", img, "k"}}) {
        LuksRun r = Luks(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, Lines({img + " has a malformed LUKS UUID (not hex digits in "
                                      "cryptsetup's 8-4-4-4-12 shape): refusing it"}));
      }
      EXPECT_EQ(server_.calls, Texts{});
      // Nothing was prepared under a name taken from the header: not even the run directory was
      // made.
      EXPECT_FALSE(Exists(run_dir_));
    }
  }
}

// Parameterised by LUKS format, as EnrollTest is, for the same difference in tokens.
class RekeyTest : public CommandsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RekeyTest, MovesTheVolumeToTheNewVersion) {
  const std::string img = Image("k.img", GetParam());
  const bool luks2 = std::string_view(GetParam()) == "LUKS2";
  Enrolled(img, "data0");
  // Taken before the rotation, because Latest gives the new text afterwards.
  const std::string old = server_.Latest("data0");
  LuksRun r = Luks({"rekey", img, "data0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::string file = OldFile(img, "data0");
  EXPECT_EQ(
      r.err,
      Lines({"reading key data0 on the server", "key data0 (version 1) opens key slot 1",
             "kept the old key in " + file + " until the new one is in place",
             "rotating key data0 on the server",
             "adding the new key to a new key slot of " + img + " (authorised by the old key)",
             "the new key opens key slot 2", "removing key slot 1 of the old key",
             "done: key data0 opens key slot 2 of " + img + ", the old key none"}));
  // The rotation's answer brings the new key with it, so no second lookup is needed.
  EXPECT_EQ(server_.calls, (Texts{"versions data0", "rotate data0"}));
  EXPECT_EQ(server_.Versions("data0"), 2u);
  EXPECT_TRUE(test::Opens(img, server_.Latest("data0")));
  EXPECT_FALSE(test::Opens(img, old));
  EXPECT_TRUE(test::Opens(img, kRecovery));
  // The recovery passphrase in slot 0 and the new key in slot 2; slot 1 has been freed.
  EXPECT_EQ(test::UsedSlots(img), 2);
  EXPECT_EQ(Token(img, "data0"),
            luks2 ? std::optional<KeyToken>(KeyToken{"data0", 2, 2}) : std::nullopt);
  // The kept copy of the old key goes once the move is complete.
  EXPECT_FALSE(Exists(file));
}

INSTANTIATE_TEST_SUITE_P(Types, RekeyTest, ::testing::Values("LUKS2", "LUKS1"));

// Failures before the rotation, or a rotation the server refused: status 1, the volume and
// the server's key as they were, no recovery file.
TEST_F(CommandsTest, RekeyRefusalsChangeNothing) {
  const std::string img = Image("k.img");
  // Creates the key, which the rows for the server's failures need in a slot, so that rekey gets
  // as far as the lookup or the rotation.
  Enrolled(img, "data0");
  server_.Add("stranger", 1);
  const std::string full = Image("full.img", "LUKS1");
  Enrolled(full, "full");
  // Enrolled has already taken slot 1 here, so six fillers, 2 to 7, complete the eight slots of
  // LUKS1.
  for (int i = 2; i < 8; ++i) test::AddSlot(full, kRecovery, "filler" + std::to_string(i));
  const struct {
    const char* label;
    std::string img;
    std::string name;
    bool refuse_rotation;
    int existing_failures;
    std::string message;
  } cases[] = {
      {"a key that does not open the volume", img, "stranger", false, 0,
       "key stranger (version 1) does not open " + img + ": enroll it first; nothing changed"},
      {"a key that does not exist", img, "missing", false, 0,
       "could not read key missing: key missing does not exist; nothing changed"},
      {"server down", img, "data0", false, 1,
       "could not read key data0: approle login failed: unexpected HTTP status 503 Service "
       "Unavailable; nothing changed"},
      {"rotation refused", img, "data0", true, 0,
       "the server did not rotate key data0: could not rotate key. Err: permission denied; "
       "nothing changed"},
      {"every LUKS1 slot used", full, "full", false, 0,
       "every key slot of " + full + " is in use: free one first; nothing changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken in each round, because the last row works on another image than the others.
    const std::string before = test::Digest(c.img);
    const std::size_t versions = server_.Versions(c.name);
    server_.refuse_rotation = c.refuse_rotation;
    server_.existing_failures = c.existing_failures;
    LuksRun r = Luks({"rekey", c.img, c.name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), Lines({c.message}));
    EXPECT_EQ(test::Digest(c.img), before);
    // With every slot used, the refusal has to come before the rotation; otherwise the server
    // would have a new version that the volume cannot take. For the missing key the count is 0
    // before and after.
    EXPECT_EQ(server_.Versions(c.name), versions);
    // The refused rotation comes after the point where a normal run keeps the old key, so this
    // also shows that the file is taken away again.
    EXPECT_FALSE(Exists(OldFile(c.img, c.name)));
  }
}

TEST_F(CommandsTest, RekeyFetchesARotatedKeyWhoseExportFailed) {
  const std::string img = Image("k.img");
  Enrolled(img, "data0");
  // The server makes version 2 but answers with an error in place of its text.
  server_.rotate_without_export = true;
  LuksRun r = Luks({"rekey", img, "data0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(Lines({"key data0 was rotated to version 2 but not exported (could not "
                              "get key. Err: permission denied): fetching it"})),
            std::string::npos)
      << r.err;
  // The second lookup both shows that the rotation took place and brings the new key's text.
  EXPECT_EQ(server_.calls, (Texts{"versions data0", "rotate data0", "versions data0"}));
  EXPECT_TRUE(test::Opens(img, server_.Latest("data0")));
  EXPECT_EQ(Token(img, "data0"), (KeyToken{"data0", 2, 2}));
}

// After the rotation every failure leaves the old key (slot and file) and says how to finish.
TEST_F(CommandsTest, RekeyStoppedAfterTheRotationIsFinishedByTheNextRun) {
  const std::string img = dir_.File("small.img");
  test::MakeImage(img, "LUKS2", 774144);  // room for three key slots
  Enrolled(img, "data0");
  // Takes the last of the three slots, after the recovery passphrase in 0 and data0 in 1. The new
  // key will find no room, and only once the rotation is done.
  test::AddSlot(img, kRecovery, "filler");
  const std::string old = server_.Latest("data0");
  const std::string file = OldFile(img, "data0");
  LuksRun r = Luks({"rekey", img, "data0"});
  // Status 3 and not 1, because the server's key has already changed.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.substr(r.err.find("diskwarden-luks: cryptsetup could not add")),
            Lines({"cryptsetup could not add the new key: no room for a new key slot",
                   img + " still opens with the old key of data0 (kept in " + file +
                       ") and with its other passphrases",
                   "to finish, run: diskwarden-luks rekey " + img + " data0"}));
  EXPECT_TRUE(test::Opens(img, old));
  EXPECT_EQ(diskwarden::test::ReadWholeFile(file), old);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Readable by its owner alone, since the file holds key text that still opens the volume.
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  // The token must go on naming version 1 in slot 1, which is what opens the volume at this point.
  EXPECT_EQ(Token(img, "data0"), (KeyToken{"data0", 1, 1}));

  // A slot freed: the next run resumes without rotating again.
  {
    // In a block, so the volume is closed before the next run opens the image.
    auto v = Volume::Open(img);
    ASSERT_TRUE(v);
    auto filler = v->SlotOf("filler");
    // The outer test is for an error, the inner for a text that opens no slot.
    ASSERT_TRUE(filler && *filler);
    ASSERT_TRUE(v->DestroySlot(**filler));
  }
  server_.calls.clear();
  r = Luks({"rekey", img, "data0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            Lines({"an earlier rekey of " + img + " left the old key of data0 in " + file +
                   ": resuming"}));
  // One lookup and no rotation. Rotating again would leave the volume a further version behind.
  EXPECT_EQ(server_.calls, (Texts{"versions data0"}));
  EXPECT_EQ(server_.Versions("data0"), 2u);
  EXPECT_TRUE(test::Opens(img, server_.Latest("data0")));
  EXPECT_FALSE(test::Opens(img, old));
  // Slot 2 is the one the filler gave up.
  EXPECT_EQ(Token(img, "data0"), (KeyToken{"data0", 2, 2}));
  EXPECT_FALSE(Exists(file));
}

// Runs stopped at some point leave the recovery file; the next rekey resumes from there.
TEST_F(CommandsTest, RekeyResumesWhereARunStopped) {
  const struct {
    const char* label;
    bool rotated;
    bool added;
    // In the first row the file is there but the server's latest is still the kept key. The first
    // lookup finds that out; the second lookup and the rotation belong to the rekey that then
    // starts from the beginning.
    Texts calls;
  } cases[] = {
      {"before the rotation: starts over", false, false, {"versions k", "versions k", "rotate k"}},
      {"after the rotation", true, false, {"versions k"}},
      {"after adding the new slot", true, true, {"versions k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string img = Image("s.img");
    server_ = FakeKeyServer();
    Enrolled(img, "k");
    const std::string old = server_.Latest("k");
    // Standing in for a run that got as far as keeping the old key.
    KeepOld(img, "k", old);
    if (c.rotated) server_.Add("k", 2);
    // Authorised by the old key, as rekey does it: the volume then has both versions in slots.
    if (c.added) test::AddSlot(img, old, server_.Latest("k"));
    LuksRun r = Luks({"rekey", img, "k"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server_.calls, c.calls);
    // Two versions in each row: the rotation is made by this run or by the stopped one, not by
    // both.
    EXPECT_EQ(server_.Versions("k"), 2u);
    EXPECT_TRUE(test::Opens(img, server_.Latest("k")));
    EXPECT_FALSE(test::Opens(img, old));
    EXPECT_EQ(test::UsedSlots(img), 2);
    EXPECT_FALSE(Exists(OldFile(img, "k")));
  }
}

TEST_F(CommandsTest, RekeyFailuresAfterTheRotation) {
  // In both rows the run cannot be sure of a new key, so it must keep the old one. In the second
  // the rotation reports an error and the lookup that would settle the matter fails as well, so
  // the program may not claim that nothing changed.
  const struct {
    const char* label;
    bool returns_old;
    bool refuse;
    int existing_failures_after;  // Existing fails after the rotation
    std::string reason;
  } cases[] = {
      {"the server hands back the old key", true, false, 0,
       "the server returned the old key after the rotation"},
      {"rotation failed and the server cannot say", false, true, 1,
       "the rotation failed (could not rotate key. Err: permission denied) and the server "
       "cannot say whether key k was rotated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string img = Image("f.img");
    server_ = FakeKeyServer();
    Enrolled(img, "k");
    const std::string old = server_.Latest("k");
    server_.rotate_returns_old = c.returns_old;
    server_.refuse_rotation = c.refuse;
    server_.existing_failures_after_rotation = c.existing_failures_after;
    LuksRun r = Luks({"rekey", img, "k"});
    EXPECT_EQ(r.status, 3);
    const std::string& text = r.err;
    const std::string file = OldFile(img, "k");
    // Compares from the reason to the end, leaving out the steps before it, which are checked in
    // RekeyTest.
    EXPECT_EQ(text.substr(text.find("diskwarden-luks: " + c.reason)),
              Lines({c.reason,
                     img + " still opens with the old key of k (kept in " + file +
                         ") and with its other passphrases",
                     "to finish, run: diskwarden-luks rekey " + img + " k"}));
    EXPECT_TRUE(test::Opens(img, old));
    // The file must hold the old key's text itself, since the next run resumes with it.
    EXPECT_EQ(diskwarden::test::ReadWholeFile(file), old);
    auto dir = RecoveryDir::Prepare(run_dir_);
    ASSERT_TRUE(dir);
    // Clears what the failed run left on purpose, so the next row starts without a kept key.
    dir->RemoveOldKey(Uuid(img), "k");
  }
}

TEST_F(CommandsTest, RekeyNeitherKeyOpens) {
  const std::string img = Image("n.img");
  Enrolled(img, "k");
  // The slot holds version 1, the file this other text, and the server's latest is about to be 2.
  // Neither text that rekey can work with opens the volume, so it ends with status 3 and points to
  // the recovery passphrase.
  KeepOld(img, "k", "not the old key");
  server_.Add("k", 2);
  LuksRun r = Luks({"rekey", img, "k"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(
      r.err.substr(r.err.find("diskwarden-luks: neither")),
      Lines({"neither the server's key k nor the old key kept in " + OldFile(img, "k") + " opens " +
                 img,
             "open it with a recovery passphrase, then: diskwarden-luks enroll " + img + " k"}));
}

TEST_F(CommandsTest, RekeyAndUpdateAreRefusedWhileAnotherRuns) {
  const std::string img = Image("l.img");
  Enrolled(img, "k");
  auto dir = RecoveryDir::Prepare(run_dir_);
  ASSERT_TRUE(dir);
  // The test holds the lock in this same process, so the lock has to shut out a second attempt
  // within one process as well as from another.
  auto lock = dir->TryLock(Uuid(img));
  // The Result says whether the attempt worked, the optional inside it whether the lock was free.
  ASSERT_TRUE(lock && *lock);
  for (const char* command : {"rekey", "update"}) {
    SCOPED_TRACE(command);
    LuksRun r = Luks({command, img, "k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Lines({"another diskwarden-luks is working on " + img}));
    // The refusal comes before the server is asked; a rotation at this point would change the key
    // under the run that holds the lock.
    EXPECT_EQ(server_.calls, Texts{});
  }
}

// Parameterised by LUKS format. Without a token, update has to find the version in use by trying
// the exported ones.
class UpdateTest : public CommandsTest, public ::testing::WithParamInterface<const char*> {};

// Rotated twice on the server: the volume moves from version 1 to 3; a second run has
// nothing to do.
TEST_P(UpdateTest, MovesTheVolumeToTheLatestVersion) {
  const std::string img = Image("u.img", GetParam());
  const bool luks2 = std::string_view(GetParam()) == "LUKS2";
  Enrolled(img, "data0");
  const std::string old = server_.Latest("data0");
  server_.Add("data0", 3);
  LuksRun r = Luks({"update", img, "data0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::string file = OldFile(img, "data0");
  EXPECT_EQ(
      r.err,
      Lines({"key data0 version 1 opens key slot 1 of " + img + "; the server's latest is 3",
             "kept the old key in " + file + " until the new one is in place",
             "adding the new key to a new key slot of " + img + " (authorised by the old key)",
             "the new key opens key slot 2", "removing key slot 1 of the old key",
             "done: key data0 opens key slot 2 of " + img + ", the old key none"}));
  // One lookup is enough: its answer holds the text of version 1, which authorises the new slot,
  // and of version 3, which fills it.
  EXPECT_EQ(server_.calls, (Texts{"versions data0"}));
  // Still three: update does not rotate.
  EXPECT_EQ(server_.Versions("data0"), 3u);
  EXPECT_TRUE(test::Opens(img, server_.Latest("data0")));
  EXPECT_FALSE(test::Opens(img, old));
  EXPECT_TRUE(test::Opens(img, kRecovery));
  EXPECT_EQ(test::UsedSlots(img), 2);
  // Version 3 in slot 2. Version 2 was skipped, as it never had a slot here.
  EXPECT_EQ(Token(img, "data0"),
            luks2 ? std::optional<KeyToken>(KeyToken{"data0", 3, 2}) : std::nullopt);
  EXPECT_FALSE(Exists(file));

  const std::string before = test::Digest(img);
  r = Luks({"update", img, "data0"});
  EXPECT_EQ(r.status, 0);
  // With nothing to move, the result is a line on standard output and standard error stays empty.
  EXPECT_EQ(r.out, "current: key data0 version 3 opens key slot 2 of " + img + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test::Digest(img), before);
}

INSTANTIATE_TEST_SUITE_P(Types, UpdateTest, ::testing::Values("LUKS2", "LUKS1"));

// A volume with slots for versions 1 and 2 of its key beside the recovery passphrase: rekey
// and update leave the latest's slot and the passphrase's only.
TEST_F(CommandsTest, NoStaleSlotAfterRekeyOrUpdate) {
  // The rows differ in which slot counts as the old key's. Rekey starts from the server's latest,
  // version 2 in slot 2. Update on LUKS2 starts from version 1 in slot 1, the one in the token,
  // and removes slot 2 afterwards. The LUKS1 row already has the latest and only loses slot 1.
  const struct {
    const char* label;
    const char* type;
    const char* command;
    std::size_t server_versions;
    std::string out;
    Texts err;  // IMG and FILE stand for the image and the recovery file
  } cases[] = {
      {"rekey",
       "LUKS2",
       "rekey",
       2,
       "",
       {"reading key k on the server", "key k (version 2) opens key slot 2",
        "kept the old key in FILE until the new one is in place", "rotating key k on the server",
        "adding the new key to a new key slot of IMG (authorised by the old key)",
        "the new key opens key slot 3", "removing key slot 2 of the old key",
        "removing key slot 1 of key k version 1",
        "done: key k opens key slot 3 of IMG, the old key none"}},
      {"update",
       "LUKS2",
       "update",
       3,
       "",
       {"key k version 1 opens key slot 1 of IMG; the server's latest is 3",
        "kept the old key in FILE until the new one is in place",
        "adding the new key to a new key slot of IMG (authorised by the old key)",
        "the new key opens key slot 3", "removing key slot 1 of the old key",
        "removing key slot 2 of key k version 2",
        "done: key k opens key slot 3 of IMG, the old key none"}},
      {"update on the latest already (no token)",
       "LUKS1",
       "update",
       2,
       "current: key k version 2 opens key slot 2 of IMG\n",
       {"removing key slot 1 of key k version 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string img = Image("st.img", c.type);
    server_ = FakeKeyServer();
    Enrolled(img, "k");
    // Slot 2 gets version 2 without the token being changed: on LUKS2 it still names version 1 in
    // slot 1.
    test::AddSlot(img, kRecovery, FakeKeyServer::KeyText("k", 2));
    server_.Add("k", c.server_versions);
    LuksRun r = Luks({c.command, img, "k"});
    EXPECT_EQ(r.status, 0);
    // Fills in the paths, which are known only once the image exists.
    auto replace = [&](std::string text) {
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"IMG", img}, {"FILE", OldFile(img, "k")}}) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
          text.replace(at, from.size(), to);
          // Steps past the text just put in, so a path that itself contained the word would not be
          // replaced again without end.
          at += to.size();
        }
      }
      return text;
    };
    EXPECT_EQ(r.out, replace(c.out));
    EXPECT_EQ(r.err, replace(Lines(c.err)));
    EXPECT_EQ(test::UsedSlots(img), 2);
    EXPECT_TRUE(test::Opens(img, server_.Latest("k")));
    EXPECT_TRUE(test::Opens(img, kRecovery));
    // Tries each version below the latest, including one that had no slot before the run.
    for (std::size_t v = 1; v < server_.Versions("k"); ++v) {
      EXPECT_FALSE(test::Opens(img, FakeKeyServer::KeyText("k", v))) << "version " << v;
    }
  }
}

// Runs stopped at each point (the server failing, or the recovery file left at each step of
// the move): the next update finishes the move, and never strands the volume meanwhile.
TEST_F(CommandsTest, UpdateResumesWhereARunStopped) {
  const struct {
    const char* label;
    // Lookups that fail before the server answers again. With 1, the first run fails and the
    // second gets through.
    int failures;
    std::uint64_t kept;                // the version in the recovery file; 0: none
    std::vector<std::uint64_t> slots;  // versions in key slots beside the recovery passphrase
    int status;                        // of the first run
    std::string last_line;             // of the first run's standard error
  } cases[] = {
      {"the server fails before anything began",
       1,
       0,
       {1},
       1,
       "could not read key k: approle login failed: unexpected HTTP status 503 Service "
       "Unavailable; nothing changed"},
      {"the server fails on resuming",
       1,
       1,
       {1},
       3,
       "to finish, run: diskwarden-luks update IMG k"},
      {"stopped after keeping the old key",
       0,
       1,
       {1},
       0,
       "done: key k opens key slot 2 of IMG, the old key none"},
      {"stopped after adding the new slot",
       0,
       1,
       {1, 3},
       0,
       "done: key k opens key slot 2 of IMG, the old key none"},
      {"stopped after removing the old slot",
       0,
       1,
       {3},
       0,
       "done: key k opens key slot 1 of IMG, the old key none"},
      {"stopped before removing a stale slot",
       0,
       1,
       {3, 2},
       0,
       "done: key k opens key slot 1 of IMG, the old key none"},
      {"a file of the latest version",
       0,
       3,
       {1},
       0,
       "done: key k opens key slot 2 of IMG, the old key none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string img = Image("ur.img");
    server_ = FakeKeyServer();
    server_.Add("k", 3);
    // Slots are taken in order from 1, so {1, 3} puts version 1 in slot 1 and version 3 in slot 2.
    // That is why the rows where version 3 comes first end on slot 1. No token is written here.
    for (std::uint64_t v : c.slots) test::AddSlot(img, kRecovery, FakeKeyServer::KeyText("k", v));
    // In the last row the kept text is version 3, which opens no slot. Update must not stop at it
    // but move on from version 1, which does.
    if (c.kept != 0) KeepOld(img, "k", FakeKeyServer::KeyText("k", c.kept));
    server_.existing_failures = c.failures;
    const std::string before = test::Digest(img);
    LuksRun r = Luks({"update", img, "k"});
    EXPECT_EQ(r.status, c.status);
    std::string last = c.last_line;
    if (auto at = last.find("IMG"); at != std::string::npos) last.replace(at, 3, img);
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), Lines({last}));
    if (c.status != 0) {
      // A failed run leaves the volume byte for byte as it was, so what opened it before still
      // does.
      EXPECT_EQ(test::Digest(img), before);
      // The single failure has been used up, so the same command now finishes the move.
      r = Luks({"update", img, "k"});
      EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(test::UsedSlots(img), 2);
    EXPECT_TRUE(test::Opens(img, server_.Latest("k")));
    EXPECT_TRUE(test::Opens(img, kRecovery));
    EXPECT_FALSE(Exists(OldFile(img, "k")));
    auto v = Volume::Open(img);
    ASSERT_TRUE(v);
    auto slot = v->SlotOf(server_.Latest("k"));
    ASSERT_TRUE(slot && *slot);
    // The images began without a token, so this also shows that a resumed update writes one, with
    // the slot that really opens.
    EXPECT_EQ(Token(img, "k"), (KeyToken{"k", 3, **slot}));
  }
}

// A version below the server's minimum decryption version cannot be fetched: nothing changes.
TEST_F(CommandsTest, UpdateOfARetiredVersion) {
  // The messages differ because the LUKS2 token names the version in use, while on LUKS1 the
  // program can only say that no exported version opens the volume.
  const struct {
    const char* type;
    std::string message;  // IMG stands for the image
  } cases[] = {
      {"LUKS2",
       "version 1 of key gone (the volume's token) is retired (below the server's minimum "
       "decryption version 2) and cannot be fetched: open the volume with its recovery "
       "passphrase, then: diskwarden-luks enroll IMG gone"},
      {"LUKS1",
       "no version of key gone the server exports opens IMG; the older versions are retired "
       "(below the server's minimum decryption version 2) and cannot be fetched: open the volume "
       "with its recovery passphrase, then: diskwarden-luks enroll IMG gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string img = Image("old.img", c.type);
    server_ = FakeKeyServer();
    Enrolled(img, "gone");
    server_.Add("gone", 3);
    // The volume was enrolled with version 1. A minimum of 2 leaves versions 2 and 3 for export,
    // and neither has a slot.
    server_.min_decryption["gone"] = 2;
    const std::string before = test::Digest(img);
    LuksRun r = Luks({"update", img, "gone"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string message = c.message;
    // A loop, because the LUKS1 message names the image twice.
    for (auto at = message.find("IMG"); at != std::string::npos; at = message.find("IMG")) {
      message.replace(at, 3, img);
    }
    EXPECT_EQ(r.err, Lines({message}));
    EXPECT_EQ(test::Digest(img), before);
    // With no old key in hand there is nothing to keep, so no recovery file may appear.
    EXPECT_FALSE(Exists(OldFile(img, "gone")));
  }
}

TEST_F(CommandsTest, EnrollIsRefusedWhileAnotherRuns) {
  const std::string img = Image("l.img");
  const std::string before = test::Digest(img);
  auto dir = RecoveryDir::Prepare(run_dir_);
  ASSERT_TRUE(dir);
  auto lock = dir->TryLock(Uuid(img));
  ASSERT_TRUE(lock && *lock);
  LuksRun r = Luks({"enroll", img, "k", "--key-file", dir_.Write("recovery", kRecovery)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Lines({"another diskwarden-luks is working on " + img}));
  // The lock is taken before the lookup, so a refused enroll cannot leave a new key on the server.
  EXPECT_EQ(server_.calls, Texts{});
  EXPECT_EQ(test::Digest(img), before);
}

// An enroll waiting for its passphrase (a FIFO) holds the volume: a rekey or a second enroll
// meanwhile is refused at once, and the waiting one then works on the header as it is. On
// LUKS1 a header read before the other's write would be written back over it.
TEST_F(CommandsTest, EnrollHoldsTheVolumeWhileItWaitsForThePassphrase) {
  for (const char* type : {"LUKS2", "LUKS1"}) {
    SCOPED_TRACE(type);
    const std::string img = Image("w.img", type);
    server_ = FakeKeyServer();
    Enrolled(img, "k");
    const std::string fifo = dir_.File("fifo");
    (void)::unlink(fifo.c_str());
    // A FIFO makes the wait controllable: a reader that opens it blocks until a writer does, which
    // holds the enroll at its passphrase.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The thread has a server of its own, so the two runs do not touch the same fake at once, and
    // server_.calls shows only what the refused commands asked.
    FakeKeyServer waiting_server;
    std::ostringstream out, err;
    int status = -1;
    // Captures locals by reference, so it must be joined before they go out of scope.
    std::thread waiting([&] {
      Context ctx{waiting_server,       out, err, run_dir_, dir_.path(), false, ask_, holds_root_,
                  dir_.File("crypttab")};
      status = RunLuks(ctx, {"enroll", img, "second", "--key-file", fifo});
    });
    // Bounded: the other enroll takes the lock before it opens the FIFO.
    bool held = false;
    // Up to 1000 rounds of 10 ms, about ten seconds, for the thread to get as far as its lock.
    for (int i = 0; i < 1000 && !held; ++i) {
      auto dir = RecoveryDir::Prepare(run_dir_);
      if (dir) {
        auto lock = dir->TryLock(Uuid(img));
        // The attempt worked but gave no lock: the other enroll has it.
        held = lock && !*lock;
      }
      if (!held) ::usleep(10000);
    }
    // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
    // ends the whole program.
    EXPECT_TRUE(held);
    const std::string busy = Lines({"another diskwarden-luks is working on " + img});
    LuksRun r = Luks({"rekey", img, "k"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, busy);
    r = Luks({"enroll", img, "third", "--key-file", dir_.Write("recovery", kRecovery)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, busy);
    // Neither the refused rekey nor the refused enroll reached the server.
    EXPECT_EQ(server_.calls, Texts{});
    // The waiting one gets its passphrase (when it is still waiting for it).
    for (int i = 0; i < 100; ++i) {
      // With O_NONBLOCK, opening a FIFO for writing fails at once while nobody reads it, so the
      // loop can try again and not hang if the enroll has already ended.
      UniqueFd w(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (w.get() >= 0) {
        // The size without the terminating NUL, which is not part of the passphrase. Closing the
        // descriptor at the end of the block gives the reader its end of file.
        EXPECT_EQ(::write(w.get(), kRecovery, sizeof kRecovery - 1),
                  static_cast<ssize_t>(sizeof kRecovery - 1));
        break;
      }
      // When the lock was never seen held, one attempt is enough.
      if (!held) break;
      ::usleep(10000);
    }
    // Only after the join may `status` and `err` be read, since the thread writes them.
    waiting.join();
    EXPECT_EQ(status, 0) << err.str();
    // The lock is free again, so the rekey refused before now goes through.
    r = Luks({"rekey", img, "k"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::Opens(img, server_.Latest("k")));
    // The enroll's key and the rekey's key both open the volume, so neither run wrote back a
    // header that lacked the other's slot.
    EXPECT_TRUE(test::Opens(img, waiting_server.Latest("second")));
    EXPECT_TRUE(test::Opens(img, kRecovery));
  }
}

TEST_F(CommandsTest, Check) {
  const std::string img = Image("c.img");
  Enrolled(img, "checked");
  // Exists on the server but has no slot, unlike "missing", which the server does not know: status
  // 1 against status 2.
  server_.Add("other", 1);
  const std::string luks1 = Image("c1.img", "LUKS1");
  Enrolled(luks1, "checked1");
  const std::string token =
      "diskwarden-luks: token 0 of " + img + ": key checked version 1 in key slot 1\n";
  // Rotated twice on the server since enrolled.
  const std::string behind = Image("b.img");
  Enrolled(behind, "lag");
  // The slot stays at version 1 while the server goes to 3, which gives "behind" and status 4.
  server_.Add("lag", 3);
  // Moved to version 2 by hand, the slot of version 1 left beside it.
  const std::string stale = Image("s.img");
  Enrolled(stale, "stale");
  server_.Add("stale", 2);
  // The slot is added directly, so the token still names version 1 in slot 1. The expected text
  // shows check reporting that token as it stands, beside an "ok" for slot 2.
  test::AddSlot(stale, kRecovery, FakeKeyServer::KeyText("stale", 2));
  // The enrolled version no longer exported.
  const std::string retired = Image("r.img");
  Enrolled(retired, "gone");
  server_.Add("gone", 3);
  // Version 1, the only one with a slot, is no longer exported, so check cannot tell it from a key
  // that does not open the volume: status 1, with the token line as the clue.
  server_.min_decryption["gone"] = 2;
  // The token each of these volumes got when it was enrolled; the later changes on the server or
  // to the slots do not touch it.
  auto token_of = [](const std::string& dev, const std::string& name) {
    return "diskwarden-luks: token 0 of " + dev + ": key " + name + " version 1 in key slot 1\n";
  };
  const struct {
    const char* label;
    std::string img;
    std::string name;
    int failures;
    LuksRun want;
  } cases[] = {
      {"the key opens",
       img,
       "checked",
       0,
       {0, "ok: key checked opens key slot 1 of " + img + "\n",
        "diskwarden-luks: the server's latest version of key checked is 1\n" + token}},
      {"another key",
       img,
       "other",
       0,
       {1, "failed: key other does not open " + img + "\n",
        "diskwarden-luks: " + img + " has no token for key other\n"}},
      {"no such key",
       img,
       "missing",
       0,
       {2, "unknown: key missing could not be fetched: key missing does not exist\n",
        "diskwarden-luks: " + img + " has no token for key missing\n"}},
      {"server down",
       img,
       "checked",
       1,
       {2,
        "unknown: key checked could not be fetched: approle login failed: unexpected HTTP "
        "status 503 Service Unavailable\n",
        token}},
      {"LUKS1: no token",
       luks1,
       "checked1",
       0,
       {0, "ok: key checked1 opens key slot 1 of " + luks1 + "\n",
        "diskwarden-luks: the server's latest version of key checked1 is 1\n"}},
      {"behind the server's latest",
       behind,
       "lag",
       0,
       {4,
        "behind: key lag version 1 opens key slot 1 of " + behind + "; the server's latest is 3\n",
        token_of(behind, "lag")}},
      {"a stale slot beside the latest's",
       stale,
       "stale",
       0,
       {0, "ok: key stale opens key slot 2 of " + stale + "\n",
        "diskwarden-luks: the server's latest version of key stale is 2\n"
        "diskwarden-luks: stale key slot 1 of " +
            stale + ": key stale version 1 opens it beside key slot 2\n" +
            token_of(stale, "stale")}},
      {"only a retired version opens",
       retired,
       "gone",
       0,
       {1, "failed: key gone does not open " + retired + "\n", token_of(retired, "gone")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server_.existing_failures = c.failures;
    server_.calls.clear();
    LuksRun r = Luks({"check", c.img, c.name});
    EXPECT_EQ(r.status, c.want.status);
    EXPECT_EQ(r.out, c.want.out);
    EXPECT_EQ(r.err, c.want.err);
    // One lookup in each row, also when it fails: check does not try again.
    EXPECT_EQ(server_.calls, Texts{"versions " + c.name});
  }
  // Unlike enroll, check must not create the key it cannot find.
  EXPECT_EQ(server_.Versions("missing"), 0u);
}

TEST_F(CommandsTest, CommandLine) {
  const std::string usage = UsageText();
  // The device names here do not exist. The messages expected are about the command line, so it
  // has to be judged before a device is opened.
  const struct {
    const char* label;
    Texts args;
    LuksRun want;
  } cases[] = {
      {"help", {"--help"}, {0, usage, ""}},
      {"help word", {"help"}, {0, usage, ""}},
      {"nothing", {}, {1, "", usage}},
      {"unknown command", {"open"}, {1, "", "diskwarden-luks: unknown command 'open'\n" + usage}},
      {"enroll with one word", {"enroll", "dev"}, {1, "", usage}},
      {"rekey with three words", {"rekey", "a", "b", "c"}, {1, "", usage}},
      {"check with one word", {"check", "a"}, {1, "", usage}},
      {"update with one word", {"update", "a"}, {1, "", usage}},
      {"unknown option",
       {"enroll", "a", "b", "--force"},
       {1, "", "diskwarden-luks: unknown option --force\n"}},
      {"key file without a file",
       {"enroll", "a", "b", "--key-file"},
       {1, "", "diskwarden-luks: --key-file needs a FILE\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LuksRun r = Luks(c.args);
    EXPECT_EQ(r.status, c.want.status);
    EXPECT_EQ(r.out, c.want.out);
    EXPECT_EQ(r.err, c.want.err);
  }
  // The other rows compare with UsageText itself, so they would accept any wording; this pins the
  // first line.
  EXPECT_EQ(usage.substr(0, usage.find('\n')),
            "Usage: diskwarden-luks enroll DEVICE KEYNAME [--key-file FILE] [--adopt] "
            "[--root|--data]");
}

// The recovery instructions name the device as a word the shell reads back unchanged.
TEST(ShellWordTest, ReadsBackAsTheText) {
  // An apostrophe cannot stand inside single quotes, so the word closes them, adds an escaped one
  // and opens them again. The empty text needs '' because it would otherwise vanish from the
  // command line, and "$" and ";" must be quoted to lose their meaning.
  const struct {
    const char* text;
    const char* word;
  } cases[] = {
      {"/dev/sdb1", "/dev/sdb1"},
      {"/dev/disk/by-id/ata-X_1:2", "/dev/disk/by-id/ata-X_1:2"},
      {"/srv/my image.img", "'/srv/my image.img'"},
      {"/srv/it's", "'/srv/it'\\''s'"},
      {"/srv/$HOME;x", "'/srv/$HOME;x'"},
      {"", "''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShellWord(c.text), c.word);
  }
}

}  // namespace
}  // namespace diskwarden::luks
