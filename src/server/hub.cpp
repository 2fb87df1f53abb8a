#include "server/hub.h"

#include <system_error>
#include <thread>
#include <utility>

#include "logging/logger.h"

namespace folian {

namespace {

constexpr std::size_t kQueueSize = 256;

// The only writer on the connection. Stops at the first failed write or once
// the hub has closed the queue and everything in it has been written.
void writePump(const std::shared_ptr<Client>& client) {
  while (auto message = client->send.receive()) {
    if (!client->conn->writeText(**message)) break;
  }
  client->conn->close();
}

// The only reader. The page never sends anything that matters; a failed
// read is how a closed page, a broken connection or a finished write pump
// shows up here.
void readPump(Hub& hub, const std::shared_ptr<Client>& client) {
  while (client->conn->readDiscard()) {
  }
  hub.Unregister(client);
  client->conn->close();
}

}  // namespace

Hub::Hub() : broadcast_(kQueueSize) {}

void Hub::Run() {
  while (auto message = broadcast_.receive()) fanOut(*message);
}

void Hub::Stop() { broadcast_.close(); }

bool Hub::Broadcast(std::string message) {
  return broadcast_.send(std::make_shared<const std::string>(std::move(message)));
}

void Hub::fanOut(const HubMessage& message) {
  std::lock_guard lock(clientsMu_);
  logging::Debug("[Hub] 브로드캐스트: {} bytes → {} clients", message->size(), clients_.size());
  for (auto it = clients_.begin(); it != clients_.end();) {
    const auto& client = *it;
    if (client->send.trySend(message)) {
      ++it;
      continue;
    }
    client->send.close();
    logging::Warn("[Hub] 송신 버퍼 포화로 클라이언트 강제 해제");
    // A page that lets 256 messages pile up is not reading; its write pump
    // may sit in a write that never ends, so cut the connection as well
    // instead of leaving both pumps and the socket behind.
    client->conn->close();
    it = clients_.erase(it);
  }
}

void Hub::Register(const std::shared_ptr<Client>& client) {
  std::lock_guard lock(clientsMu_);
  clients_.insert(client);
  logging::Debug("[Hub] 클라이언트 등록 (총 {})", clients_.size());
}

void Hub::Unregister(const std::shared_ptr<Client>& client) {
  std::lock_guard lock(clientsMu_);
  // Membership decides who closes the queue: whoever removes the client.
  if (clients_.erase(client) == 0) return;
  client->send.close();
  logging::Debug("[Hub] 클라이언트 해제 (총 {})", clients_.size());
}

std::size_t Hub::ClientCount() const {
  std::lock_guard lock(clientsMu_);
  return clients_.size();
}

void Hub::SetActiveFile(const std::string& path) {
  std::function<void(const std::string&)> callback;
  {
    std::unique_lock lock(mu_);
    activeFile_ = path;
    callback = onActiveChange_;
  }
  logging::Debug("[Hub] 활성 파일 변경: {}", path);
  // Outside the lock: the callback takes locks of its own.
  if (callback) callback(path);
}

std::string Hub::ActiveFile() const {
  std::shared_lock lock(mu_);
  return activeFile_;
}

void Hub::SetOnActiveChange(std::function<void(const std::string&)> callback) {
  std::unique_lock lock(mu_);
  onActiveChange_ = std::move(callback);
}

void startClient(Hub& hub, std::unique_ptr<WebSocketConn> conn, std::optional<std::string> first) {
  auto client = std::make_shared<Client>(std::move(conn));
  // Queued before the client joins the hub, so no broadcast can overtake it.
  if (first) client->send.trySend(std::make_shared<const std::string>(std::move(*first)));
  hub.Register(client);
  // Each thread holds the client, so it lives until both have ended.
  try {
    std::thread([client] { writePump(client); }).detach();
    std::thread([&hub, client] { readPump(hub, client); }).detach();
  } catch (const std::system_error& e) {
    // Out of threads: let the page go; it reconnects. A write pump that did
    // start ends once the queue is closed here.
    logging::Warn("[Hub] 클라이언트 스레드 시작 실패: {}", e.what());
    hub.Unregister(client);
    client->conn->close();
  }
}

}  // namespace folian
