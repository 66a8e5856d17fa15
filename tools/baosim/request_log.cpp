/*
 * Keeps the most recent requests in memory and writes them out as JSON. Add stores an entry under
 * a fresh sequence number, and Finish uses that number later to fill in the outcome; until then
 * status and fault read as null. Neither Clear nor dropping old entries resets the counter, so a
 * number names one request for the life of the log. No method takes a lock, so callers on several
 * threads have to serialise their calls.
 */
#include "tools/baosim/request_log.h"

#include <map>
#include <vector>

#include "tools/baosim/json_writer.h"

namespace diskwarden::baosim {

uint64_t RequestLog::Add(const HttpRequest& req, uint64_t connection, int64_t time_ms) {
  LoggedRequest entry;
  entry.seq = next_seq_++;
  entry.connection = connection;
  entry.time_ms = time_ms;
  // Copied field by field so that a large body is never copied whole: 100000 bytes are stored as
  // 65536, with body_size still 100000. Another request field that the log should keep has to be
  // added here.
  entry.request.method = req.method;
  entry.request.path = req.path;
  entry.request.target = req.target;
  entry.request.headers = req.headers;
  entry.request.body = req.body.substr(0, kMaxBody);
  entry.body_size = req.body.size();
  if (entries_.size() >= kMaxEntries) entries_.pop_front();
  entries_.push_back(std::move(entry));
  return entries_.back().seq;
}

void RequestLog::Finish(uint64_t seq, std::optional<int> status, std::optional<uint64_t> fault) {
  // Searches from the newest entry back. If the entry has been dropped or cleared in the meantime,
  // nothing matches and the outcome is discarded.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->seq != seq) continue;
    it->status = status;
    it->fault = fault;
    return;
  }
}

std::string RequestLog::ToJson() const {
  JsonWriter w;
  w.BeginObject().Key("requests").BeginArray();
  for (const auto& e : entries_) {
    // Header names in lower case, values in arrival order.
    std::map<std::string, std::vector<std::string>> headers;
    // Names that differ only in case share one list, and the map writes the names in sorted order.
    for (const auto& [name, value] : e.request.headers) {
      std::string lower = name;
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      headers[lower].push_back(value);
    }
    // clang-format off
    w.BeginObject()
        .Key("seq").Int(static_cast<int64_t>(e.seq))
        .Key("connection").Int(static_cast<int64_t>(e.connection))
        .Key("time_ms").Int(e.time_ms)
        .Key("method").String(e.request.method)
        .Key("path").String(e.request.path)
        .Key("query").String(e.request.Query())
        .Key("headers").BeginObject();
    // clang-format on
    for (const auto& [name, values] : headers) w.Key(name).StringArray(values);
    // clang-format off
    w.EndObject()
        .Key("body").String(e.request.body)
        .Key("body_size").Int(static_cast<int64_t>(e.body_size))
        .Key("status");
    // clang-format on
    if (e.status) {
      w.Int(*e.status);
    } else {
      w.Null();
    }
    // Like status, an absent fault is written as null, so both keys stand in each entry.
    w.Key("fault");
    if (e.fault) {
      w.Int(static_cast<int64_t>(*e.fault));
    } else {
      w.Null();
    }
    w.EndObject();
  }
  w.EndArray().EndObject();
  return w.Take();
}

}  // namespace diskwarden::baosim
