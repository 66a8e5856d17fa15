/*
 * Finds the descriptor behind a connection by searching the process's own open sockets, and keeps
 * the connection listed while its work runs. ConnectionThreads::enqueue adopts the socket first,
 * then starts a thread that publishes it through t_connection, runs the library's work and
 * releases the entry. SetListener has to run before sockets can be recognised. The registry's
 * mutex guards the listener settings, the id counter and the live map, while ending a single
 * connection takes no lock.
 */
#include "tools/baosim/connections.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <system_error>

namespace diskwarden::baosim {
namespace {

// The HTTP library gives handlers no socket; the connection thread carries it instead.
thread_local Connection* t_connection = nullptr;

}  // namespace

Connection* CurrentConnection() { return t_connection; }

void ConnectionRegistry::SetListener(int port, std::string unix_path) {
  std::lock_guard<std::mutex> lock(mu_);
  port_ = port;
  unix_path_ = std::move(unix_path);
}

// Reads port_ and unix_path_ without locking, so the caller must hold mu_, as Adopt does; locking
// again here would deadlock.
bool ConnectionRegistry::IsAccepted(int fd) const {
  sockaddr_storage local{};
  socklen_t len = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
  if (local.ss_family == AF_UNIX) {
    if (unix_path_.empty()) return false;
    const auto& un = reinterpret_cast<const sockaddr_un&>(local);
    // The returned length bounds the search because sun_path need not end in a NUL; an unnamed
    // socket leaves zero bytes to compare.
    size_t max = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
    if (std::string(un.sun_path, strnlen(un.sun_path, max)) != unix_path_) return false;
  } else if (local.ss_family == AF_INET) {
    if (ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port) != port_) return false;
  } else if (local.ss_family == AF_INET6) {
    if (ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port) != port_) return false;
  } else {
    return false;
  }
  // The listening socket has the same local address, but it has no peer, so getpeername fails and
  // rules it out.
  sockaddr_storage peer{};
  socklen_t plen = sizeof(peer);
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0;
}

std::shared_ptr<Connection> ConnectionRegistry::Adopt() {
  std::lock_guard<std::mutex> lock(mu_);
  auto conn = std::make_shared<Connection>();
  conn->id = next_id_++;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return conn;
  int dir_fd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    int fd = std::atoi(entry->d_name);
    if (fd == dir_fd) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    bool known = false;
    // A socket already in live_ belongs to another connection; skipping those leaves the newly
    // accepted one.
    for (const auto& [id, other] : live_) known = known || other->inode == st.st_ino;
    if (known || !IsAccepted(fd)) continue;
    conn->fd = fd;
    conn->inode = st.st_ino;
  }
  closedir(dir);
  // Registered even when no socket matched: fd is then still -1, and Drop, EndWriting and Reset
  // return at once.
  live_[conn->id] = conn;
  return conn;
}

void ConnectionRegistry::Release(const std::shared_ptr<Connection>& conn) {
  std::lock_guard<std::mutex> lock(mu_);
  live_.erase(conn->id);
}

void ConnectionRegistry::Drop(const Connection& conn) {
  if (conn.fd < 0) return;
  struct stat st {};
  if (fstat(conn.fd, &st) != 0 || st.st_ino != conn.inode) return;
  ::shutdown(conn.fd, SHUT_RDWR);
}

void ConnectionRegistry::EndWriting(const Connection& conn) {
  if (conn.fd < 0) return;
  struct stat st {};
  if (fstat(conn.fd, &st) != 0 || st.st_ino != conn.inode) return;
  ::shutdown(conn.fd, SHUT_WR);
}

void ConnectionRegistry::Reset(const Connection& conn) {
  if (conn.fd < 0) return;
  struct stat st {};
  if (fstat(conn.fd, &st) != 0 || st.st_ino != conn.inode) return;
  // Disconnecting a TCP socket with AF_UNSPEC aborts the connection with a reset.
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  if (::connect(conn.fd, &unspec, sizeof unspec) != 0) ::shutdown(conn.fd, SHUT_RDWR);
}

// Drop takes no lock, so it can be called with mu_ held. Entries stay in live_ until their own
// threads call Release.
void ConnectionRegistry::DropAll() {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [id, conn] : live_) Drop(*conn);
}

void ConnectionThreads::enqueue(std::function<void()> fn) {
  std::shared_ptr<Connection> conn = registry_.Adopt();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    // The flag is set as the last step of the work, so this join does not wait for a connection
    // still being served.
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto run = [this, conn, done, fn = std::move(fn)] {
    t_connection = conn.get();
    fn();
    // Cleared because run can also execute on the accepting thread, which goes on after this
    // connection.
    t_connection = nullptr;
    registry_.Release(conn);
    done->store(true);
  };
  try {
    // The thread gets a copy of run, so the original is still intact for the catch branch.
    workers_.push_back(Worker{std::thread(run), done});
  } catch (const std::system_error&) {
    run();  // out of threads: serve this connection on the accepting thread
  }
}

void ConnectionThreads::shutdown() {
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Joining happens outside the lock, and a second call, such as the destructor's, finds an
    // empty list.
    workers.swap(workers_);
  }
  for (auto& w : workers) {
    if (w.thread.joinable()) w.thread.join();
  }
}

}  // namespace diskwarden::baosim
