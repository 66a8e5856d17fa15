// The whole simulator behind the HTTP layer: fault rules, the request log, the admin API
// under /_baosim/ and the model. Thread-safe; one lock serialises all state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tools/baosim/faults.h"
#include "tools/baosim/http_types.h"
#include "tools/baosim/model.h"
#include "tools/baosim/request_log.h"
#include "tools/baosim/seams.h"

namespace diskwarden::baosim {

struct SimulatorConfig {
  ModelConfig model;
  // Secret for the admin API; empty turns the admin API off (its paths then get 404).
  std::string admin_token;
};

struct Outcome {
  HttpResponse response;
  bool close = false;  // drop the connection without answering
  // Send the status, the headers (with the whole body's length) and only this many bytes of
  // the body, then end the connection: closed, or reset when `reset`.
  std::optional<size_t> cut_bytes;
  bool reset = false;
};

// Waits for a fault's delay; returns false when the server is stopping.
using Waiter = std::function<bool(std::chrono::milliseconds)>;

class Simulator {
 public:
  Simulator(SimulatorConfig config, RandomSource& random, const Clock& clock);

  // Answers one request that arrived on connection `connection`.
  Outcome Handle(const HttpRequest& req, uint64_t connection, const Waiter& wait);
  // Logs a request that the HTTP layer refused before it was read whole (e.g. 413).
  void RecordRejected(const HttpRequest& req, uint64_t connection, int status);

  // For in-process tests.
  std::vector<TokenEntry> LiveTokens();

 private:
  HttpResponse Admin(const HttpRequest& req);
  // One handler per admin path, looked up in a table.
  HttpResponse AdminLocked(const HttpRequest& req, const std::string& path);
  HttpResponse AdminRequests(const HttpRequest& req);
  HttpResponse AdminTokens(const HttpRequest& req);
  HttpResponse AdminKeys(const HttpRequest& req);
  HttpResponse AdminFaults(const HttpRequest& req);
  HttpResponse AdminFaultRule(const HttpRequest& req, const std::string& digits);
  HttpResponse AdminState(const HttpRequest& req);
  HttpResponse AdminReset(const HttpRequest& req);
  HttpResponse AdminClock(const HttpRequest& req);
  std::string StateJson() const;
  std::string ClockJson() const;
  std::string KeyJson(const std::string& ns, const TransitKey& key) const;
  int64_t NowMs() const;

  std::mutex mu_;
  OffsetClock clock_;  // the model's clock too, so that tests can move it
  std::string admin_token_;
  Model model_;
  FaultSet faults_;
  RequestLog log_;
};

}  // namespace diskwarden::baosim
