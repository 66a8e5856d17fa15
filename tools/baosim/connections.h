// Connection tracking for the HTTP layer: every accepted connection gets an id and runs on a
// thread of its own, and the simulator can drop one without answering or all of them at stop.
#pragma once

#include <httplib.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace diskwarden::baosim {

struct Connection {
  uint64_t id = 0;
  int fd = -1;      // -1 when the socket could not be identified
  ino_t inode = 0;  // tells a reused descriptor number from ours
};

class ConnectionRegistry {
 public:
  // The listening port, or socket path; accepted sockets are recognised by it.
  void SetListener(int port, std::string unix_path);
  // Registers the socket that was just accepted and not yet registered.
  std::shared_ptr<Connection> Adopt();
  void Release(const std::shared_ptr<Connection>& conn);
  // Shuts down the socket of `conn` (both directions) if it is still ours.
  static void Drop(const Connection& conn);
  // Ends writing on the socket of `conn` after what has been sent, so the peer sees the end
  // of the connection; call once an answer is out.
  static void EndWriting(const Connection& conn);
  // Resets the TCP connection of `conn` (the peer sees ECONNRESET), keeping the descriptor for
  // its owner to close; on a Unix socket it ends the connection like Drop.
  static void Reset(const Connection& conn);
  void DropAll();

 private:
  bool IsAccepted(int fd) const;

  std::mutex mu_;
  int port_ = 0;
  std::string unix_path_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::shared_ptr<Connection>> live_;
};

// The connection being served on the calling thread, or nullptr.
Connection* CurrentConnection();

// Runs each connection on a thread of its own, so that idle keep-alive connections never
// hold up others; finished threads are joined as new ones start and at shutdown.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(ConnectionRegistry& registry) : registry_(registry) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  ConnectionRegistry& registry_;
  std::mutex mu_;
  std::vector<Worker> workers_;
};

}  // namespace diskwarden::baosim
