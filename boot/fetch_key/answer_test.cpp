// The answerer's run against stand-ins: systemd-cryptsetup's request (a real datagram socket
// and ask file, re-asking after each answer until the test opens the volume) and askpass (a
// copy of a small program holding a FIFO), with the key checked on a LUKS image file. A key
// that opens nothing is never sent, a key is sent once, a lasting failure waits the long pause.
#include "boot/fetch_key/answer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "boot/fetch_key/askpass.h"
#include "boot/fetch_key/version_choice.h"
#include "internal/utils/testing/platform_builder.h"
#include "internal/utils/unique_fd.h"
#include "luks/testing/image.h"
#include "tests/support/temp_dir.h"

namespace diskwarden::fetchkey {
namespace {

using std::chrono::seconds;

const std::string kGood(32, 'g');
const std::string kWrong(32, 'w');

// The key server: the versions it exports now (the test changes them between polls).
struct Server {
  std::map<std::uint64_t, std::string> versions;
  bool down = false;
  int exports = 0;
  FindVersionsBy Find() {
    return [this](std::optional<std::uint64_t>,
                  std::chrono::steady_clock::time_point) -> Result<std::optional<KeyVersions>> {
      ++exports;
      if (down) return Error("connection refused", ErrorKind::kPassing);
      if (versions.empty()) return std::optional<KeyVersions>();
      return std::optional<KeyVersions>(KeyVersions{versions.rbegin()->first, 1, versions});
    };
  }
};

// A LUKS2 image whose slot 1 holds kGood, the volume's device.
struct Volume {
  test::TempDir dir;
  std::string image = dir.File("vol.img");
  Volume() {
    luks::test::MakeImage(image, "LUKS2");
    luks::test::AddSlot(image, luks::test::kRecovery, kGood);
    mkdir(dir.File("asks").c_str(), 0700);
    mkdir(dir.File("mapper").c_str(), 0700);
  }
  AnswerOptions Options() const {
    AnswerOptions o;
    o.volume = "vol1";
    o.device = image;
    o.ask_dir = dir.File("asks");
    o.request_owner = getuid();
    o.askpass = {"/proc", dir.File("askpass"), dir.File("passfifo")};
    o.mapper_dir = dir.File("mapper");
    o.idle = seconds(60);
    return o;
  }
  void Open() const { dir.Write("mapper/vol1", ""); }
};

// systemd-cryptsetup's stand-in: its socket and request; every datagram received.
struct Cryptsetup {
  UniqueFd sock;
  std::vector<std::string> received;
  explicit Cryptsetup(const Volume& s) {
    const std::string path = s.dir.File("sck");
    unlink(path.c_str());  // an earlier stand-in's
    sock = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    s.dir.Write("asks/ask.a1",
                "[Ask]\nSocket=" + path + "\nNotAfter=0\nId=cryptsetup:" + s.image + "\n");
  }
  void Receive() {
    char buf[512];
    for (ssize_t n; (n = recv(sock.get(), buf, sizeof buf, 0)) > 0;) {
      received.emplace_back(buf, static_cast<size_t>(n));
    }
  }
};

struct Answerer {
  std::ostringstream out;
  std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
  Server server;
  std::optional<seconds> stop_after;  // a signal comes then

  // The run, `each_poll` called at every sleep with the seconds since the start.
  Ending Go(const AnswerOptions& o, const std::function<void(long)>& each_poll) {
    const auto start = time->now;
    const Platform platform =
        test::PlatformBuilder()
            .Time(time)
            .Sleep([&](std::chrono::nanoseconds d, const test::PlatformBuilder::SleepFn& inner) {
              inner(d);
              each_poll(std::chrono::duration_cast<seconds>(time->now - start).count());
            })
            .Interrupted([&] { return stop_after && time->now - start >= *stop_after; })
            .Build();
    const FetchTry fetch =
        VersionedFetch(o.volume, "vol1", o.device, platform, FetchLatest(), server.Find(), out);
    return RunAnswer(o, platform, fetch, out);
  }
  // The lines, with the run's wording; none may hold a key.
  std::string Lines() const {
    const std::string text = out.str();
    EXPECT_EQ(text.find(kGood), std::string::npos) << "a key in the log";
    EXPECT_EQ(text.find(kWrong), std::string::npos) << "a key in the log";
    return text;
  }
};

TEST(RunAnswer, AnswersTheRequestOnceTheServerHasTheKeyThatOpensTheVolume) {
  const Volume s;
  Cryptsetup cs(s);
  Answerer run;
  run.server.down = true;
  int answered_at = -1;
  const Ending ending = run.Go(s.Options(), [&](long t) {
    if (t == 31) run.server.down = false;  // the server is back, with a key that opens nothing
    if (t == 31) run.server.versions = {{1, kWrong}};
    if (t == 40) run.server.versions = {{1, kWrong}, {2, kGood}};  // a later one opens it
    cs.Receive();
    if (!cs.received.empty() && answered_at < 0) answered_at = static_cast<int>(t);
    if (t == 200) s.Open();  // systemd-cryptsetup re-asked all along; now a person opened it
  });
  EXPECT_EQ(ending, Ending::kDone);
  ASSERT_EQ(cs.received.size(), 1u) << "the key was not sent exactly once";
  EXPECT_TRUE(cs.received[0] == "+" + kGood) << "the datagram is not + and the key";
  EXPECT_EQ(run.Lines(),
            "vol1: keeps fetching the key to answer the passphrase prompt; a person can answer it "
            "too\n"
            "vol1: try 1: connection refused; next try in 6.250 s\n"
            "vol1: try 2: no version of key vol1 (1 to 1) opens a key slot of " +
                s.image +
                "; next try in 30.000 s\n"
                "vol1: try 3: answered the password request with the key\n"
                "vol1: try 4: this key was answered before and the prompt asks again: it is left "
                "to a person; next try in 30.000 s\n"
                "vol1: try 5: this key was answered before and the prompt asks again: it is left "
                "to a person; next try in 30.000 s\n"
                "vol1: try 6: this key was answered before and the prompt asks again: it is left "
                "to a person; next try in 30.000 s\n"
                "vol1: try 7: this key was answered before and the prompt asks again: it is left "
                "to a person; next try in 30.000 s\n"
                "vol1: the volume is open\n");
}

TEST(RunAnswer, EndsWithoutAPromptAndOnASignal) {
  const Volume s;
  Answerer idle;
  EXPECT_EQ(idle.Go(s.Options(), [](long) {}), Ending::kDone);
  EXPECT_EQ(idle.server.exports, 0) << "fetched with no prompt waiting";
  EXPECT_EQ(idle.Lines(),
            "vol1: keeps fetching the key to answer the passphrase prompt; a person can answer it "
            "too\n"
            "vol1: no passphrase prompt for 60 s; done\n");

  // a prompt that goes without the volume opening (its tries used up) ends the run 30 s later
  {
    Cryptsetup cs(s);
    Answerer gone;
    gone.server.versions = {{1, kWrong}};
    EXPECT_EQ(gone.Go(s.Options(),
                      [&](long t) {
                        if (t == 40) std::remove(s.dir.File("asks/ask.a1").c_str());
                      }),
              Ending::kDone);
    EXPECT_EQ(gone.Lines(),
              "vol1: keeps fetching the key to answer the passphrase prompt; a person can answer "
              "it too\n"
              "vol1: try 1: no version of key vol1 (1 to 1) opens a key slot of " +
                  s.image +
                  "; next try in 30.000 s\n"
                  "vol1: the passphrase prompt has been gone for 30 s; done\n");
  }

  // a signal while the wrong key is all there is: nothing sent, the run says so
  Cryptsetup cs(s);
  Answerer stopped;
  stopped.server.versions = {{1, kWrong}};
  stopped.stop_after = seconds(40);  // after one try, at 30 s
  EXPECT_EQ(stopped.Go(s.Options(), [&](long) { cs.Receive(); }), Ending::kInterrupted);
  EXPECT_TRUE(cs.received.empty()) << "a key that opens nothing was sent";
}

// askpass's stand-in: a copy of a small program at the test's askpass path, holding the FIFO,
// with CRYPTTAB_NAME in its environment; killed at the end.
class Askpass {
 public:
  Askpass(const Volume& s, const std::string& volume) {
    std::filesystem::copy_file("/bin/sleep", s.dir.File("askpass"),
                               std::filesystem::copy_options::overwrite_existing);
    chmod(s.dir.File("askpass").c_str(), 0755);
    mkfifo(s.dir.File("passfifo").c_str(), 0600);
    // ours reads the FIFO too, to see what was written
    reader_ = UniqueFd(open(s.dir.File("passfifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const std::string exe = s.dir.File("askpass");
    const std::string fifo = s.dir.File("passfifo");
    const std::string env = "CRYPTTAB_NAME=" + volume;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(fifo.c_str(), O_RDWR);
      if (fd < 0 || dup2(fd, 3) < 0) _exit(127);
      char* const argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("60"), nullptr};
      char* const envp[] = {const_cast<char*>(env.c_str()), nullptr};
      execve(exe.c_str(), argv, envp);
      _exit(127);
    }
    // bounded: until the child runs the copy
    for (int i = 0; i < 500 && !Running(exe); ++i) usleep(10000);
  }
  ~Askpass() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  std::string Read() const {
    char buf[256];
    const ssize_t n = read(reader_.get(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  // the copy runs and its environment is in place (exec sets it after the executable)
  bool Running(const std::string& exe) const {
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::error_code ec;
    return std::filesystem::read_symlink(proc + "/exe", ec) == exe &&
           !test::ReadWholeFile(proc + "/environ").empty();
  }
  UniqueFd reader_;
  pid_t pid_ = -1;
};

TEST(FindAskpass, FindsTheAskpassOfOurVolumeHoldingTheFifo) {
  const Volume s;
  const AnswerOptions o = s.Options();
  {
    const Askpass other(s, "other");
    EXPECT_EQ(FindAskpass(o.askpass, "vol1"), std::nullopt);
  }
  const Askpass ours(s, "vol1");
  EXPECT_EQ(FindAskpass(o.askpass, "vol1"), std::optional<pid_t>(ours.pid()));
  AskpassPaths elsewhere = o.askpass;
  elsewhere.askpass = "/bin/sleep";  // another program
  EXPECT_EQ(FindAskpass(elsewhere, "vol1"), std::nullopt);
}

TEST(RunAnswer, WritesTheKeyIntoAskpassFifo) {
  const Volume s;
  const Askpass askpass(s, "vol1");
  Answerer run;
  run.server.versions = {{1, kGood}};
  std::string written;
  const Ending ending = run.Go(s.Options(), [&](long) {
    written += askpass.Read();
    if (!written.empty()) s.Open();
  });
  EXPECT_EQ(ending, Ending::kDone);
  EXPECT_TRUE(written == kGood) << "the FIFO did not get exactly the key";
  EXPECT_EQ(run.Lines(),
            "vol1: keeps fetching the key to answer the passphrase prompt; a person can answer it "
            "too\n"
            "vol1: try 1: answered askpass with the key\n"
            "vol1: the volume is open\n");
}

TEST(WriteFifo, NeverBlocksOnAFifoWithoutReader) {
  const test::TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  Status w = WriteFifo(dir.File("fifo"), kGood);
  EXPECT_EQ(w ? "" : w.error().message(),
            "cannot answer askpass: open " + dir.File("fifo") + ": no such device or address");
  const std::string plain = dir.Write("plain", "");
  w = WriteFifo(plain, kGood);
  EXPECT_EQ(w ? "" : w.error().message(), "cannot answer askpass: " + plain + " is not a FIFO");
  EXPECT_EQ(test::ReadWholeFile(plain), "");
}

}  // namespace
}  // namespace diskwarden::fetchkey
