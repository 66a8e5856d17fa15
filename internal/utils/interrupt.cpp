#include "internal/utils/interrupt.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace diskwarden {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// Process-wide because a signal handler can reach nothing else: it is the one piece of global
// state in the tool, written only by the handler and read through PendingInterrupt.
volatile sig_atomic_t g_interrupt = 0;

extern "C" void OnInterrupt(int signo) {
  if (g_interrupt != 0) {
    // A second signal: end now. The signal is blocked in its handler and arrives on return.
    signal(signo, SIG_DFL);
    raise(signo);
    return;
  }
  g_interrupt = signo;
}

sigset_t CaughtSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

// One catcher at a time: the previous actions, saved when it was made.
std::array<struct sigaction, kSignals.size()> g_previous;

}  // namespace

InterruptCatcher::InterruptCatcher() {
  g_interrupt = 0;
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_mask = CaughtSet();
  action.sa_flags = 0;  // no SA_RESTART: a blocking call returns with EINTR and looks again
  for (size_t i = 0; i < kSignals.size(); ++i) {
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    sigaction(kSignals[i], &action, nullptr);
  }
}

InterruptCatcher::~InterruptCatcher() {
  for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

void InterruptCatcher::EndIfInterrupted() {
  const int signo = g_interrupt;
  if (signo == 0) return;
  signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signo);
  _exit(128 + signo);  // not reached: the default action of the three signals ends the process
}

SignalsHeld::SignalsHeld() {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

int PendingInterrupt() { return g_interrupt; }

bool SleepUnlessInterrupted(std::chrono::nanoseconds d) {
  using std::chrono::nanoseconds;
  using std::chrono::steady_clock;
  // The signals stay blocked except inside ppoll, so one that comes between the check and the
  // sleep still wakes it.
  const sigset_t caught = CaughtSet();
  sigset_t during;
  sigprocmask(SIG_BLOCK, &caught, &during);
  nanoseconds left = d;
  constexpr nanoseconds kSlice = std::chrono::hours(24);
  while (g_interrupt == 0 && left > nanoseconds::zero()) {
    const nanoseconds slice = left < kSlice ? left : kSlice;
    const timespec ts{static_cast<time_t>(slice.count() / 1000000000),
                      static_cast<long>(slice.count() % 1000000000)};
    const auto start = steady_clock::now();
    ppoll(nullptr, 0, &ts, &during);
    left -= std::min(left, std::chrono::duration_cast<nanoseconds>(steady_clock::now() - start));
  }
  const bool slept = g_interrupt == 0;
  sigprocmask(SIG_SETMASK, &during, nullptr);
  return slept;
}

}  // namespace diskwarden
