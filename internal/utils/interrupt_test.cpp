/*
 * Raises real signals against the catcher, the sleep and the signal hold. Cases the process
 * survives run in the test process itself, each under its own catcher, whose constructor clears
 * the recorded signal and whose destructor puts the previous actions back. Cases that end by a
 * signal run in the child process of EXPECT_EXIT, which checks the signal that killed it.
 */
#include "internal/utils/interrupt.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace diskwarden {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

TEST(InterruptTest, FirstSignalIsRecordedAndStopsSleeps) {
  for (int signo : kSignals) {
    SCOPED_TRACE(signo);
    InterruptCatcher catcher;
    EXPECT_EQ(PendingInterrupt(), 0);
    EXPECT_TRUE(SleepUnlessInterrupted(milliseconds(1)));
    raise(signo);
    EXPECT_EQ(PendingInterrupt(), signo);
    // A sleep of this length would last for centuries, so the test finishes only if the recorded
    // signal is seen before the first wait.
    EXPECT_FALSE(SleepUnlessInterrupted(nanoseconds::max()));
  }
}

TEST(InterruptTest, SignalDuringASleepEndsIt) {
  InterruptCatcher catcher;
  const pthread_t sleeper = pthread_self();
  std::thread sender([sleeper] {
    std::this_thread::sleep_for(milliseconds(100));
    // Aimed at the sleeping thread: a signal to the whole process could be handled on the sender
    // thread, where it would not interrupt ppoll.
    pthread_kill(sleeper, SIGTERM);
  });
  EXPECT_FALSE(SleepUnlessInterrupted(hours(1)));
  sender.join();
  EXPECT_EQ(PendingInterrupt(), SIGTERM);
}

TEST(InterruptTest, IgnoredSignalStaysIgnored) {
  // Set before the catcher is made, because its constructor is what looks for an ignored signal.
  signal(SIGHUP, SIG_IGN);
  {
    InterruptCatcher catcher;
    raise(SIGHUP);
    EXPECT_EQ(PendingInterrupt(), 0);
    InterruptCatcher::EndIfInterrupted();  // returns: nothing to end by
  }
  signal(SIGHUP, SIG_DFL);
}

TEST(InterruptDeathTest, EndsByTheSameSignal) {
  for (int signo : kSignals) {
    SCOPED_TRACE(signo);
    EXPECT_EXIT(
        {
          InterruptCatcher catcher;
          raise(signo);
          InterruptCatcher::EndIfInterrupted();
          _exit(0);
        },
        ::testing::KilledBySignal(signo), "");
    // A second signal does not wait for the operation to finish.
    EXPECT_EXIT(
        {
          InterruptCatcher catcher;
          raise(signo);
          raise(signo);
          _exit(0);
        },
        ::testing::KilledBySignal(signo), "");
  }
}

TEST(InterruptDeathTest, HeldSignalsWaitForTheStepToEnd) {
  // A first signal ends by its default action, a second one under a catcher at once: either
  // way only after the held step has run to its end.
  EXPECT_EXIT(
      {
        {
          const SignalsHeld held;
          raise(SIGTERM);
          std::fputs("step ended", stderr);
        }
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "step ended");
  // The first signal is only recorded. The second stays pending until the inner scope ends; its
  // handler then restores the default action and raises it again, so _exit(0) is not reached.
  EXPECT_EXIT(
      {
        InterruptCatcher catcher;
        raise(SIGTERM);
        {
          const SignalsHeld held;
          raise(SIGTERM);
          std::fputs("step ended", stderr);
        }
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "step ended");
}

}  // namespace
}  // namespace diskwarden
