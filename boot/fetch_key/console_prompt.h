// Late boot's console prompt: once multi-user.target stops systemd's console agent, a waiting
// password request shows nowhere on the console. While one of ours waits and neither plymouth
// nor systemd's console agent runs, a console agent of our own shows it, a child that ends with
// us.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <string>

namespace diskwarden::fetchkey {

class ConsolePrompt {
 public:
  ConsolePrompt(std::string volume, std::ostream& out) : volume_(std::move(volume)), out_(out) {}
  ~ConsolePrompt() { Stop(); }
  ConsolePrompt(const ConsolePrompt&) = delete;
  ConsolePrompt& operator=(const ConsolePrompt&) = delete;

  // While `waiting`, starts the agent when none of ours lives and none of systemd's shows the
  // request; otherwise stops ours.
  void Keep(bool waiting);

 private:
  void Stop();
  bool Alive();

  std::string volume_;
  std::ostream& out_;
  pid_t child_ = -1;
  std::chrono::steady_clock::time_point next_check_{};
};

}  // namespace diskwarden::fetchkey
