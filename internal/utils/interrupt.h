// SIGINT, SIGTERM and SIGHUP during a key operation: the operation stops the request under
// way, revokes its token and the process then ends by the same signal.
#pragma once

#include <signal.h>

#include <chrono>

namespace diskwarden {

// Catches the three signals for its lifetime and restores the previous actions after. A
// signal that was ignored when it was made (nohup) stays ignored. The first signal is only
// recorded; a second one ends the process at once by its default action.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // Ends the process by the recorded signal with its default action; returns when none came.
  static void EndIfInterrupted();
};

// Holds back every signal that can be held while it lives, so that a short step that must not
// be cut in two (a key file made under a temporary name and renamed into place) ends before a
// handler or a default action runs; what came meanwhile arrives when it ends.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// The signal a catcher recorded, or 0.
int PendingInterrupt();

// Sleeps for `d` (any length, nanoseconds::max() included); returns false at once when a
// signal is recorded before or during the sleep.
bool SleepUnlessInterrupted(std::chrono::nanoseconds d);

}  // namespace diskwarden
