// The one log line of the tool: a local date-and-time prefix and the message, written to
// standard error in one write.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace diskwarden {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Writes one whole line (already ended by its own line feed) in one write; failures ignored.
  virtual void Write(std::string_view line) = 0;
};

// Standard error, one write(2) per line.
class StderrLogSink final : public LogSink {
 public:
  void Write(std::string_view line) override;
};

// "YYYY/MM/DD hh:mm:ss " in local time, followed by `message` unchanged.
std::string FormatLogLine(std::chrono::system_clock::time_point when, std::string_view message);

}  // namespace diskwarden
