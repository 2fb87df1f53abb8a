#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "base/channel.h"
#include "http/http.h"

namespace folian {

// A message as every client's queue shares it.
using HubMessage = std::shared_ptr<const std::string>;

// One connected page.
struct Client {
  explicit Client(std::unique_ptr<WebSocketConn> c) : conn(std::move(c)), send(256) {}
  std::unique_ptr<WebSocketConn> conn;
  Channel<HubMessage> send;  // closed by the hub, exactly once, when the client leaves
};

// Fans live-update messages out to every connected page and holds the page's
// active file in folder mode.
class Hub {
 public:
  Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The fan-out loop; returns once Stop() was called and the queue drained.
  void Run();
  void Stop();

  // Waits while 256 messages are queued. False once the hub has stopped.
  bool Broadcast(std::string message);

  void Register(const std::shared_ptr<Client>& client);
  // Ignored for a client the hub has already dropped.
  void Unregister(const std::shared_ptr<Client>& client);
  std::size_t ClientCount() const;

  void SetActiveFile(const std::string& path);
  std::string ActiveFile() const;
  void SetOnActiveChange(std::function<void(const std::string&)> callback);

 private:
  void fanOut(const HubMessage& message);

  Channel<HubMessage> broadcast_;
  mutable std::mutex clientsMu_;
  std::unordered_set<std::shared_ptr<Client>> clients_;  // guarded by clientsMu_
  mutable std::shared_mutex mu_;                          // guards the two below
  std::string activeFile_;
  std::function<void(const std::string&)> onActiveChange_;
};

// Runs a connected client: the write pump and the read pump on their own
// threads. `first`, when set, is queued before anything else. The pumps keep
// a reference to `hub`, which must outlive them.
void startClient(Hub& hub, std::unique_ptr<WebSocketConn> conn, std::optional<std::string> first);

}  // namespace folian
