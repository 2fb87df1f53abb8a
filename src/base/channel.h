#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace folian {

// A bounded, closable queue between threads, used the way buffered channels
// are: senders wait while it is full, receivers wait while it is empty, and
// closing it wakes everyone. Items already buffered stay receivable after
// close; a closed channel never accepts new ones, so "closed and empty" is
// final.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {
    assert(capacity >= 1);
  }

  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Waits while the channel is full. Returns false, dropping v, when the
  // channel is closed, including when it gets closed during the wait.
  bool send(T v) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }

  // Never waits: false when the channel is full or closed.
  bool trySend(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }

  // Waits for an item. nullopt only once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  // Never waits: nullopt when nothing is buffered (drained() tells whether
  // nothing ever will be).
  std::optional<T> tryReceive() {
    std::lock_guard lock(mu_);
    return popLocked();
  }

  // Waits at most `timeout`. nullopt on timeout or when closed and drained;
  // drained() tells the two apart.
  std::optional<T> receiveFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return popLocked();
  }

  // Idempotent: the hub and a client's own unregistration may both close a
  // client's queue.
  void close() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // Closed with nothing left to receive: no receive will ever yield again.
  bool drained() const {
    std::lock_guard lock(mu_);
    return closed_ && items_.empty();
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    notFull_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  // Waiters are notified with mu_ held: a woken thread may destroy the
  // channel as soon as it returns, so no member may be touched after unlock.
  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace folian
