/*
 * Tests the Hub broadcast loop with fake WebSocket connections. SetUp runs the hub on its own
 * thread, and startClient attaches a FakeConn whose reads and writes block or fail according to a
 * shared ConnState. Each test can therefore stall or break a page and watch the hub react. The
 * tests cover the send-queue limit that drops a page that stops reading, removal when either side
 * of a connection fails, ordering of a client's first message, and the active-file callback, while
 * LogCapture counts the hub's log lines.
 */
#include "server/hub.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "logging/logger.h"
#include "support/log_capture.h"

namespace folian {
namespace {

using namespace std::chrono_literals;

// Generous: the machine running the tests may be heavily loaded.
constexpr auto kPatience = 30s;

// What a fake connection saw and how it should behave, shared with the test
// because the connection itself belongs to the hub's client.
struct ConnState {
  // Guards every field below. Each change is followed by notify_all on cv, so waitUntil and the
  // fake's blocked reads and writes check again.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> written;
  // Counted before a write may block, so a test can tell that a write pump is stuck inside
  // writeText.
  int writesStarted = 0;
  bool blockWrites = false;  // a page that stopped reading: writes hang until close
  bool failWrites = false;
  bool readFails = false;  // the page went away
  bool closed = false;
  bool destroyed = false;  // both pumps have let go of the client

  // Waits up to kPatience for pred under mu and returns false on timeout, so callers can assert
  // instead of hanging.
  template <class Pred>
  bool waitUntil(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kPatience, pred);
  }
  // Sets one bool flag through a member pointer and wakes all waiters, so one helper serves
  // readFails, failWrites, closed and destroyed.
  void set(bool ConnState::*flag) {
    std::lock_guard lock(mu);
    this->*flag = true;
    cv.notify_all();
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mu);
    return written;
  }
};

class FakeConn final : public WebSocketConn {
 public:
  explicit FakeConn(std::shared_ptr<ConnState> state) : s_(std::move(state)) {}
  ~FakeConn() override { s_->set(&ConnState::destroyed); }

  // While blockWrites is set, the write waits until close(). A closed connection then fails,
  // failWrites gives a broken-pipe error, and any other write is recorded and announced.
  Status writeText(std::string_view message) override {
    std::unique_lock lock(s_->mu);
    ++s_->writesStarted;
    s_->cv.notify_all();
    s_->cv.wait(lock, [&] { return s_->closed || !s_->blockWrites; });
    if (s_->closed) return fail(Error("use of closed network connection"));
    if (s_->failWrites) return fail(Error("write: broken pipe"));
    s_->written.emplace_back(message);
    s_->cv.notify_all();
    return {};
  }

  // Waits until the connection is closed or readFails is set, then always fails, so the read pump
  // ends only at that point. The message tells which of the two ended it.
  Status readDiscard() override {
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->closed || s_->readFails; });
    return fail(Error(s_->closed ? "use of closed network connection" : "websocket: close 1001"));
  }

  void close() override { s_->set(&ConnState::closed); }

 private:
  std::shared_ptr<ConnState> s_;
};

using folian::testing::LogCapture;

// Like waitUntil, but for state with no condition variable: pred is sampled every millisecond
// until kPatience runs out.
template <class Pred>
bool pollUntil(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::thread([this] { hub_.Run(); });
  }

  // The pumps hold a reference to the hub: end every started client before
  // the hub goes away.
  void TearDown() override {
    // Setting readFails ends each client's read pump. Waiting for destroyed makes sure both pumps
    // have released the client before the hub is stopped and destroyed.
    for (const auto& s : started_) {
      s->set(&ConnState::readFails);
      EXPECT_TRUE(s->waitUntil([&] { return s->destroyed; }));
    }
    hub_.Stop();
    loop_.join();
  }

  // setup runs before startClient, so flags such as blockWrites are already in place when the
  // pumps begin. The state is kept in started_ for TearDown.
  std::shared_ptr<ConnState> start(std::optional<std::string> first = std::nullopt,
                                   const std::function<void(ConnState&)>& setup = {}) {
    auto state = std::make_shared<ConnState>();
    if (setup) setup(*state);
    started_.push_back(state);
    startClient(hub_, std::make_unique<FakeConn>(state), std::move(first));
    return state;
  }

  Hub hub_;
  std::thread loop_;
  std::vector<std::shared_ptr<ConnState>> started_;
};

// The slow page is stuck writing m0, and m1 to m256 wait in its queue, which still fits. m257
// overflows the queue, so the hub drops that page while the fast page keeps every message.
TEST_F(HubTest, PageThatStopsReadingIsDroppedAtThe257thWaitingMessage) {
  LogCapture log;
  auto fast = start();
  auto slow = start(std::nullopt, [](ConnState& s) { s.blockWrites = true; });
  std::vector<std::string> sent;
  auto broadcast = [&](std::string m) {
    sent.push_back(m);
    ASSERT_TRUE(hub_.Broadcast(std::move(m)));
  };

  // m0 goes out alone first, so the slow write pump is known to be blocked on it before the queue
  // is filled.
  broadcast("m0");
  // The slow page's write pump now hangs in the write of m0.
  ASSERT_TRUE(slow->waitUntil([&] { return slow->writesStarted == 1; }));
  for (int i = 1; i <= 256; ++i) broadcast("m" + std::to_string(i));
  ASSERT_TRUE(fast->waitUntil([&] { return fast->written.size() == 257; }));
  EXPECT_EQ(hub_.ClientCount(), 2u) << "256 waiting messages still fit";

  broadcast("m257");
  ASSERT_TRUE(fast->waitUntil([&] { return fast->written.size() == 258; }));
  EXPECT_EQ(hub_.ClientCount(), 1u);
  EXPECT_EQ(fast->messages(), sent) << "the other page gets every message, in order";

  // Dropping cuts the hung connection, so both of the slow page's pumps end.
  ASSERT_TRUE(slow->waitUntil([&] { return slow->destroyed; }));
  EXPECT_TRUE(slow->closed);
  EXPECT_TRUE(slow->messages().empty());
  EXPECT_EQ(hub_.ClientCount(), 1u);

  // Expects exactly one forced-release warning and no release line, because the dropped client's
  // later unregistration finds it already gone.
  EXPECT_EQ(log.count("WARN  [Hub] 송신 버퍼 포화로 클라이언트 강제 해제\n"), 1) << log.text();
  EXPECT_EQ(log.count("[Hub] 클라이언트 해제"), 0) << "the dropped page's own unregistration is ignored";
  EXPECT_EQ(log.count("DEBUG [Hub] 클라이언트 등록 (총 2)\n"), 1);
  // m100 to m257, all sent while both pages were in the set.
  EXPECT_EQ(log.count("DEBUG [Hub] 브로드캐스트: 4 bytes → 2 clients\n"), 158);
}

TEST_F(HubTest, UnregisterClosesOnlyAMembersQueueAndAllShareOneMessage) {
  LogCapture log;
  // These clients are never given pumps, so their send queues can be inspected directly.
  auto bare = [] { return std::make_shared<Client>(std::make_unique<FakeConn>(std::make_shared<ConnState>())); };
  auto gone = bare();
  auto b = bare();
  auto c = bare();
  hub_.Register(gone);
  hub_.Register(b);
  hub_.Register(c);

  // The second Unregister finds no member, so the count stays at 2 and only one release is logged.
  hub_.Unregister(gone);
  hub_.Unregister(gone);
  EXPECT_EQ(hub_.ClientCount(), 2u);
  EXPECT_TRUE(gone->send.drained());

  ASSERT_TRUE(hub_.Broadcast("x"));
  ASSERT_TRUE(pollUntil([&] { return b->send.size() == 1 && c->send.size() == 1; }));
  auto gotB = b->send.tryReceive();
  auto gotC = c->send.tryReceive();
  ASSERT_TRUE(gotB && gotC);
  EXPECT_EQ(**gotB, "x");
  // Both queues hold the same pointer, so the broadcast bytes are shared rather than copied per
  // client.
  EXPECT_EQ(gotB->get(), gotC->get()) << "one copy of the bytes for all clients";
  EXPECT_FALSE(b->send.closed());
  EXPECT_TRUE(gone->send.drained());

  EXPECT_EQ(log.count("[Hub] 클라이언트 해제"), 1) << log.text();
  EXPECT_EQ(log.count("DEBUG [Hub] 클라이언트 해제 (총 2)\n"), 1);
}

// Each trigger must end the client completely: the connection is closed, both pumps are gone, the
// hub is empty and only the first message was written.
TEST_F(HubTest, ClientEndsWhenEitherSideOfTheConnectionFails) {
  struct Case {
    const char* name;
    std::function<void(Hub&, ConnState&)> trigger;
  };
  const Case cases[] = {
      {"page closes", [](Hub&, ConnState& s) { s.set(&ConnState::readFails); }},
      {"write fails",
       [](Hub& hub, ConnState& s) {
         s.set(&ConnState::failWrites);
         ASSERT_TRUE(hub.Broadcast("change"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = start("hello");
    // Once the first message is written, the write pump is known to be running before the failure
    // is injected.
    ASSERT_TRUE(s->waitUntil([&] { return s->written.size() == 1; }));
    EXPECT_EQ(hub_.ClientCount(), 1u);

    c.trigger(hub_, *s);
    ASSERT_TRUE(s->waitUntil([&] { return s->destroyed; }));
    EXPECT_TRUE(s->closed);
    EXPECT_EQ(hub_.ClientCount(), 0u);
    EXPECT_EQ(s->messages(), std::vector<std::string>{"hello"});
  }
}

// The first message given to startClient comes before any broadcast, and a client started without
// one gets only the broadcasts. An empty broadcast arrives as an empty message.
TEST_F(HubTest, FirstMessageComesBeforeLaterBroadcasts) {
  auto withFirst = start("# current content");
  auto without = start();
  ASSERT_TRUE(hub_.Broadcast("b1"));
  ASSERT_TRUE(hub_.Broadcast(""));  // a PDF's change signal
  ASSERT_TRUE(withFirst->waitUntil([&] { return withFirst->written.size() == 3; }));
  ASSERT_TRUE(without->waitUntil([&] { return without->written.size() == 2; }));
  EXPECT_EQ(withFirst->messages(), (std::vector<std::string>{"# current content", "b1", ""}));
  EXPECT_EQ(without->messages(), (std::vector<std::string>{"b1", ""}));
}

TEST_F(HubTest, ActiveFileCallbackRunsOutsideTheLockAndSeesRepeats) {
  LogCapture log;
  // With no callback set, SetActiveFile only stores the path.
  hub_.SetActiveFile("/early.md");  // no callback yet: only recorded
  EXPECT_EQ(hub_.ActiveFile(), "/early.md");

  std::vector<std::pair<std::string, std::string>> calls;
  // The callback records the path it received and what ActiveFile reports at that moment, which
  // shows the new value is stored before the callback runs.
  hub_.SetOnActiveChange([&](const std::string& path) {
    // Would deadlock (or throw) if the hub still held its lock.
    calls.emplace_back(path, hub_.ActiveFile());
  });
  // Setting the same path twice calls back and logs twice, so repeats are not filtered out; the
  // empty path also reaches the callback.
  hub_.SetActiveFile("/docs/a.md");
  hub_.SetActiveFile("/docs/a.md");
  hub_.SetActiveFile("");

  const std::vector<std::pair<std::string, std::string>> want = {
      {"/docs/a.md", "/docs/a.md"}, {"/docs/a.md", "/docs/a.md"}, {"", ""}};
  EXPECT_EQ(calls, want);
  EXPECT_EQ(hub_.ActiveFile(), "");
  EXPECT_EQ(log.count("DEBUG [Hub] 활성 파일 변경: /docs/a.md\n"), 2) << log.text();
}

}  // namespace
}  // namespace folian
