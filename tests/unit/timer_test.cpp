/*
 * Tests OneShotTimer. reset replaces any pending task, and stop cancels a task that has not begun
 * and reports whether it cancelled one. A task that has already started runs to its end. The first
 * test waits on a promise; the second hands control back and forth through a mutex and a condition
 * variable.
 */
#include "base/timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace folian {
namespace {

using namespace std::chrono_literals;

TEST(OneShotTimerTest, ResetReplacesThePendingTask) {
  std::promise<int> fired;
  std::atomic<int> runs{0};
  OneShotTimer timer;
  timer.reset(50ms, [&] { runs++; });
  timer.reset(50ms, [&] {
    runs++;
    fired.set_value(2);
  });
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 2);
  EXPECT_FALSE(timer.stop());  // nothing pending after it fired
  // Waits well past the delay, so a replaced task that still fired would raise runs to 2.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(runs, 1);
}

TEST(OneShotTimerTest, StopCancelsOnlyWhatHasNotStarted) {
  std::atomic<bool> cancelledRan{false};
  {
    OneShotTimer timer;
    timer.reset(10min, [&] { cancelledRan = true; });
    EXPECT_TRUE(timer.stop());
    EXPECT_FALSE(timer.stop());
    // Destroyed with a task pending: dropped, and the destructor returns at once.
    timer.reset(10min, [&] { cancelledRan = true; });
  }
  EXPECT_FALSE(cancelledRan);

  // A task that has started runs to its end despite stop().
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false, finished = false;
  OneShotTimer timer;
  timer.reset(0ms, [&] {
    std::unique_lock lock(mu);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    finished = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started; }));
  // stop has nothing pending to cancel once the task is running, so it returns false and does not
  // interrupt the task.
  EXPECT_FALSE(timer.stop());
  // Set while holding the lock that wait_for reacquired, so the task's wait cannot miss the
  // change.
  release = true;
  cv.notify_all();
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return finished; }));
}

}  // namespace
}  // namespace folian
