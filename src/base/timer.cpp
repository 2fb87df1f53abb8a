#include "base/timer.h"

#include <utility>

namespace folian {

OneShotTimer::OneShotTimer() : worker_([this] { loop(); }) {}

OneShotTimer::~OneShotTimer() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
    deadline_.reset();
    task_ = nullptr;
  }
  cv_.notify_all();
  worker_.join();
}

void OneShotTimer::reset(Clock::duration delay, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    deadline_ = Clock::now() + delay;
    task_ = std::move(task);
  }
  cv_.notify_all();
}

bool OneShotTimer::stop() {
  std::lock_guard lock(mu_);
  bool pending = deadline_.has_value();
  deadline_.reset();
  task_ = nullptr;
  return pending;
}

void OneShotTimer::loop() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (!deadline_) {
      cv_.wait(lock);
      continue;
    }
    if (Clock::now() < *deadline_) {
      // A reset or stop while waiting moves or clears the deadline; re-check.
      cv_.wait_until(lock, *deadline_);
      continue;
    }
    std::function<void()> task = std::move(task_);
    task_ = nullptr;
    deadline_.reset();
    // The task may block for long (a full broadcast queue); never hold the lock.
    lock.unlock();
    if (task) task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace folian
