#include "internal/utils/bao/transfer.h"

#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/utils/ascii.h"
#include "internal/utils/bao/status_text.h"

namespace diskwarden::bao {
namespace {

void OnStatusLine(Transfer& t, std::string_view line) {
  t.response = HttpResponse();
  t.head_done = false;
  t.limit_asked = false;
  const bool h2_or_later = line.substr(0, 7) == "HTTP/2 " || line.substr(0, 7) == "HTTP/3 ";
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  std::string_view rest = line.substr(sp + 1);
  int code = 0;
  size_t i = 0;
  for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    code = code * 10 + (rest[i] - '0');
  }
  t.response.status = code;
  std::string_view reason = i < rest.size() ? TrimHeaderLine(rest.substr(i)) : std::string_view();
  t.response.reason = h2_or_later || reason.empty() ? StatusText(code) : std::string(reason);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line = TrimHeaderLine(std::string_view(data, n));
  if (line.substr(0, 5) == "HTTP/") {
    OnStatusLine(t, line);
  } else if (line.empty()) {
    if (t.response.status >= 200) t.head_done = true;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                    std::string(TrimHeaderLine(line.substr(colon + 1))));
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t.limit_asked) {
    t.limit_asked = true;
    if (t.request->body_limit) t.limit = t.request->body_limit(t.response);
  }
  if (t.limit) {
    const size_t room = *t.limit - std::min(*t.limit, t.response.body.size());
    if (n > room) {
      t.response.body.append(data, room);
      t.response.body_cut = true;
      return 0;  // stops the transfer; the connection is not reused
    }
  }
  t.response.body.append(data, n);
  return n;
}

// True once the sockets of a connection opened by this transfer reached the peer: the TLS
// handshake starts there (after a proxy's CONNECT, which then counts with it).
bool AnyConnected(const std::vector<curl_socket_t>& sockets) {
  for (curl_socket_t fd : sockets) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return true;
  }
  return false;
}

// libcurl counts the handshake inside its connect time-out; this limit is our own clock,
// started when the connection is up and stopped once the handshake is done.
bool HandshakeTooLong(Transfer& t) {
  if (!t.handshake_limit || t.request_written || t.sockets.empty()) return false;
  curl_off_t handshake_done_us = 0;
  t.api->easy_getinfo(t.handle, CURLINFO_APPCONNECT_TIME_T, &handshake_done_us);
  if (handshake_done_us > 0) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!t.connected_at) {
    if (!AnyConnected(t.sockets)) return false;
    t.connected_at = now;
  }
  return now - *t.connected_at >= *t.handshake_limit;
}

// Called about once a second while nothing moves, and at once after each step of the
// connection, so both limits are kept within about a second.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->deadline_passed && t.request->deadline_passed()) {
    t.deadline_hit = true;
    return 1;
  }
  if (t.request->interrupted && t.request->interrupted()) {
    t.interrupted = true;
    return 1;
  }
  if (HandshakeTooLong(t)) {
    t.handshake_timed_out = true;
    return 1;
  }
  return 0;
}

// The guard against hidden resends. When a reused connection dies before any byte of an
// answer, libcurl sends the request again on a new connection within the same perform. A
// request whose bytes already went out may have been acted on, so that second send is refused
// here and the attempt fails like any other closed connection: the retry table and its wait
// decide what follows. Reads are treated alike: every send is an attempt, with the wait before
// it, whatever the method. A request of which nothing was written may still go out again.

int OnDebug(CURL*, curl_infotype type, char*, size_t, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // Also called for a proxy's CONNECT request, before the request itself is started.
  if (type == CURLINFO_HEADER_OUT && t.request_started) t.request_written = true;
  return 0;
}

// Every new connection of the transfer, before it connects.
int OnSocket(void* user, curl_socket_t fd, curlsocktype purpose) {
  auto& t = *static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  if (t.request_written) {
    t.resend_refused = true;
    return CURL_SOCKOPT_ERROR;
  }
  t.sockets.push_back(fd);
  return CURL_SOCKOPT_OK;
}

// Just before a request goes out on a connection, new or reused.
int OnRequest(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request_written) {
    t.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t.request_started = true;
  return CURL_PREREQFUNC_OK;
}

}  // namespace

void WatchTransfer(Transfer& t) {
  const CurlApi& c = *t.api;
  CURL* h = t.handle;
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  c.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  c.easy_setopt(h, CURLOPT_VERBOSE, 1L);
  c.easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
  c.easy_setopt(h, CURLOPT_DEBUGDATA, &t);
  c.easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocket);
  c.easy_setopt(h, CURLOPT_SOCKOPTDATA, &t);
  c.easy_setopt(h, CURLOPT_PREREQFUNCTION, OnRequest);
  c.easy_setopt(h, CURLOPT_PREREQDATA, &t);
}

}  // namespace diskwarden::bao
