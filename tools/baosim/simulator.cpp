/*
 * Takes a request through the fault rules and then the model, and logs it. Admin paths branch off
 * first, so they reach neither the log nor the rules. For the rest, one locked step adds the log
 * entry and picks a fault, a delay runs unlocked, and a later locked step finishes the entry under
 * the same seq.
 */
#include "tools/baosim/simulator.h"

namespace diskwarden::baosim {
namespace {

Outcome Answer(HttpResponse resp) {
  Outcome out;
  out.response = std::move(resp);
  return out;
}

Outcome Dropped() {
  Outcome out;
  out.close = true;
  return out;
}

}  // namespace

// clock_ is declared before model_, so the model is built on the simulator's own movable clock,
// not the caller's.
Simulator::Simulator(SimulatorConfig config, RandomSource& random, const Clock& clock)
    : clock_(clock),
      admin_token_(std::move(config.admin_token)),
      model_(std::move(config.model), random, clock_) {}

int64_t Simulator::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch())
      .count();
}

Outcome Simulator::Handle(const HttpRequest& req, uint64_t connection, const Waiter& wait) {
  // Needs the exact name or a slash after it, so /_baosimx goes on to the model.
  if (req.path == "/_baosim" || req.path.rfind("/_baosim/", 0) == 0) return Answer(Admin(req));
  uint64_t seq = 0;
  std::optional<FaultRule> fault;
  {
    std::lock_guard<std::mutex> lock(mu_);
    seq = log_.Add(req, connection, NowMs());
    fault = faults_.Take(req);
  }
  std::optional<uint64_t> fault_id;
  if (fault) {
    fault_id = fault->id;
    // Waits with mu_ free, so that a delayed request does not hold up others.
    if (fault->delay_ms > 0 && !wait(std::chrono::milliseconds(fault->delay_ms))) {
      return Dropped();
    }
    if (fault->action == FaultRule::Action::kClose) {
      std::lock_guard<std::mutex> lock(mu_);
      log_.Finish(seq, std::nullopt, fault_id);
      return Dropped();
    }
    if (fault->action == FaultRule::Action::kRespond) {
      HttpResponse resp = JsonResponse(fault->status, fault->body);
      for (const auto& [name, value] : fault->headers) resp.SetHeader(name, value);
      std::lock_guard<std::mutex> lock(mu_);
      log_.Finish(seq, resp.status, fault_id);
      return Answer(std::move(resp));
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  Outcome out = Answer(model_.Handle(req));
  log_.Finish(seq, out.response.status, fault_id);
  // The model has already handled a cut request, so its effects stand and the log holds the full
  // answer's status.
  if (fault && fault->action == FaultRule::Action::kCut) {
    out.cut_bytes = static_cast<size_t>(fault->cut_bytes);
    out.reset = fault->reset;
  }
  return out;
}

void Simulator::RecordRejected(const HttpRequest& req, uint64_t connection, int status) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t seq = log_.Add(req, connection, NowMs());
  log_.Finish(seq, status, std::nullopt);
}

std::vector<TokenEntry> Simulator::LiveTokens() {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.LiveTokens();
}

}  // namespace diskwarden::baosim
