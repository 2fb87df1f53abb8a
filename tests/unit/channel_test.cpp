/*
 * Tests for Channel<T>, a bounded queue shared by threads: FIFO order within the capacity,
 * blocking send and receive, the try and timed forms, and close, after which buffered items still
 * drain, sends fail and drained() turns true once empty. Tests with threads sleep for kSettle so
 * the other thread can reach its wait, which makes them timing-based rather than synchronised.
 */
#include "base/channel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace folian {
namespace {

using namespace std::chrono_literals;

// Long enough for a started thread to reach its wait on a loaded machine.
constexpr auto kSettle = 50ms;

TEST(ChannelTest, BufferedSendAndReceiveKeepOrder) {
  Channel<int> ch(3);
  EXPECT_EQ(ch.capacity(), 3u);
  EXPECT_TRUE(ch.send(1));
  EXPECT_TRUE(ch.trySend(2));
  EXPECT_TRUE(ch.send(3));
  EXPECT_EQ(ch.size(), 3u);
  // trySend on a full channel returns false at once instead of waiting.
  EXPECT_FALSE(ch.trySend(4)) << "full";
  EXPECT_EQ(ch.receive(), 1);
  EXPECT_EQ(ch.tryReceive(), 2);
  EXPECT_EQ(ch.receiveFor(10ms), 3);
  EXPECT_EQ(ch.tryReceive(), std::nullopt);
  EXPECT_EQ(ch.size(), 0u);
}

TEST(ChannelTest, BlockedSendResumesAfterReceive) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.send(1));
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.send(2));
    sent = true;
  });
  // The pause lets the sender block on the full channel before the check.
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(sent) << "send must wait while the channel is full";
  EXPECT_EQ(ch.receive(), 1);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ch.receive(), 2);
}

// One empty channel blocks a receiver and one full channel blocks a sender; a single close must
// wake each.
TEST(ChannelTest, CloseWakesBlockedReceiverAndSender) {
  Channel<int> empty(1);
  // Starting at 42 shows that the nullopt seen later came from receive itself.
  std::optional<int> got = 42;
  std::thread receiver([&] { got = empty.receive(); });

  Channel<int> full(1);
  ASSERT_TRUE(full.send(1));
  std::optional<bool> sendResult;
  std::thread sender([&] { sendResult = full.send(2); });

  std::this_thread::sleep_for(kSettle);
  empty.close();
  full.close();
  receiver.join();
  sender.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_EQ(sendResult, false) << "a send cut short by close reports failure";
  // The item buffered before close is still delivered; the dropped one is not.
  EXPECT_EQ(full.receive(), 1);
  EXPECT_EQ(full.receive(), std::nullopt);
}

TEST(ChannelTest, ClosedChannelDrainsThenEnds) {
  Channel<int> ch(4);
  ch.send(1);
  ch.send(2);
  ch.close();
  ch.close();  // closing twice is harmless
  EXPECT_TRUE(ch.closed());
  // Closed but not drained: two items are still buffered.
  EXPECT_FALSE(ch.drained());
  EXPECT_FALSE(ch.send(3));
  EXPECT_FALSE(ch.trySend(3));
  EXPECT_EQ(ch.receive(), 1);
  EXPECT_EQ(ch.receiveFor(1s), 2);
  EXPECT_TRUE(ch.drained());
  auto start = std::chrono::steady_clock::now();
  // With the channel drained, the 5 s wait must end at once.
  EXPECT_EQ(ch.receiveFor(5s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "a drained channel answers at once";
  EXPECT_EQ(ch.receive(), std::nullopt);
  EXPECT_EQ(ch.tryReceive(), std::nullopt);
}

TEST(ChannelTest, ReceiveForTellsTimeoutFromEnd) {
  Channel<int> ch(1);
  auto start = std::chrono::steady_clock::now();
  // On an open empty channel the timeout runs its full length, and drained() stays false to tell
  // it from the end of the channel.
  EXPECT_EQ(ch.receiveFor(30ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(ch.drained()) << "a timeout on an open channel";

  std::thread later([&] {
    std::this_thread::sleep_for(kSettle);
    ch.send(7);
  });
  EXPECT_EQ(ch.receiveFor(5s), 7) << "an item arriving during the wait is returned";
  later.join();
}

TEST(ChannelTest, MoveOnlyItems) {
  Channel<std::unique_ptr<int>> ch(2);
  EXPECT_TRUE(ch.send(std::make_unique<int>(5)));
  EXPECT_TRUE(ch.trySend(std::make_unique<int>(6)));
  auto a = ch.receive();
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(**a, 5);
  ch.close();
  // A buffered item is still handed out by tryReceive after close.
  auto b = ch.tryReceive();
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(**b, 6);
}

TEST(ChannelTest, ManyProducersAndConsumersDeliverEachItemOnce) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 3000;
  Channel<int> ch(8);  // small, so that both sides block often
  std::vector<std::atomic<int>> seen(kProducers * kPerProducer);

  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      for (;;) {
        // Mix the receive forms; each ends only when the channel is drained.
        std::optional<int> v = c % 2 == 0 ? ch.receive() : ch.receiveFor(1ms);
        // A receiveFor timeout also gives nullopt, so only drained() ends a consumer.
        if (!v) {
          if (ch.drained()) return;
          continue;
        }
        seen[*v].fetch_add(1);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        // Each value is unique across producers, 0 to 11999, and indexes seen.
        int v = p * kPerProducer + i;
        // trySend first and blocking send on refusal, so both send paths run under contention.
        if (!ch.trySend(v)) {
          ASSERT_TRUE(ch.send(v));
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  // Close only after every producer has joined, so no send meets a closed channel.
  ch.close();
  for (auto& t : consumers) t.join();

  int wrong = 0;
  // A count other than 1 catches both lost and duplicated items.
  for (auto& n : seen) wrong += n.load() != 1;
  EXPECT_EQ(wrong, 0) << "every item must arrive exactly once";
}

}  // namespace
}  // namespace folian
