#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace folian {

// A stoppable one-shot timer with a single worker thread. Each reset()
// replaces the pending task, so a burst of resets runs one task, `delay`
// after the last of them. Tasks run one at a time on the worker thread, in
// the order they fire; stopping the timer never interrupts a task that has
// already started.
class OneShotTimer {
 public:
  using Clock = std::chrono::steady_clock;

  OneShotTimer();
  // Drops a pending task and waits for a running one to return.
  ~OneShotTimer();

  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Cancels the pending task, if any, and schedules `task` to run `delay` from now.
  void reset(Clock::duration delay, std::function<void()> task);

  // Cancels the pending task; false when none was pending.
  bool stop();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> deadline_;  // set while a task is pending
  std::function<void()> task_;
  bool quit_ = false;
  std::thread worker_;  // last: started after the state above exists
};

}  // namespace folian
