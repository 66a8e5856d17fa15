// The requests the simulator has seen, for tests to inspect through the admin API.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tools/baosim/http_types.h"

namespace diskwarden::baosim {

struct LoggedRequest {
  uint64_t seq = 0;
  uint64_t connection = 0;
  int64_t time_ms = 0;  // wall clock, milliseconds since the epoch
  HttpRequest request;  // body cut to kMaxBody bytes
  size_t body_size = 0;
  std::optional<int> status;  // nullopt: no answer (closed, or still running)
  std::optional<uint64_t> fault;
};

class RequestLog {
 public:
  static constexpr size_t kMaxEntries = 10000;
  static constexpr size_t kMaxBody = 65536;

  // Appends `req`; the oldest entry goes once kMaxEntries are kept. Returns its sequence number.
  uint64_t Add(const HttpRequest& req, uint64_t connection, int64_t time_ms);
  void Finish(uint64_t seq, std::optional<int> status, std::optional<uint64_t> fault);
  void Clear() { entries_.clear(); }
  // {"requests":[...]} as the admin API shows it.
  std::string ToJson() const;

 private:
  std::deque<LoggedRequest> entries_;
  uint64_t next_seq_ = 1;
};

}  // namespace diskwarden::baosim
