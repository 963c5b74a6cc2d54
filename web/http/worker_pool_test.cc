#include "web/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace glimro::web {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;

template <typename Pred>
bool eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

workerPool::job counting(std::atomic<int>& ran, std::atomic<int>& dropped,
                         context ctx = context()) {
  return {ctx, [&ran] { ++ran; }, [&dropped] { ++dropped; }};
}

// Workers and queue are bounded; a job whose context ended while it waited is dropped, and
// the stop drops what is still queued and waits for what runs.
TEST(WorkerPool, BoundedQueueDropsAndStops) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0}, dropped{0}, blockers{0};
  workerPool pool(1, 2);
  workerPool::job blocker{context(),
                          [&] {
                            ++blockers;
                            released.wait_for(kPatience);
                          },
                          nullptr};
  ASSERT_TRUE(pool.submit(blocker));
  ASSERT_TRUE(eventually([&] { return pool.busy() == 1; }));

  context abandoned;
  auto first = counting(ran, dropped, abandoned);
  auto second = counting(ran, dropped);
  auto third = counting(ran, dropped);
  EXPECT_TRUE(pool.submit(first));
  EXPECT_TRUE(pool.submit(second));
  EXPECT_FALSE(pool.submit(third)) << "the queue holds two";
  EXPECT_TRUE(third.Run) << "a refused job stays with its caller";
  abandoned.cancel();
  release.set_value();
  ASSERT_TRUE(eventually([&] { return ran + dropped == 2; }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(dropped, 1);

  // Stopping: the running job is waited for, the queued one dropped, nothing more taken.
  std::promise<void> release2;
  std::shared_future<void> released2 = release2.get_future().share();
  std::atomic<bool> finished{false};
  workerPool::job slow{context(),
                       [&] {
                         released2.wait_for(kPatience);
                         std::this_thread::sleep_for(50ms);
                         finished = true;
                       },
                       nullptr};
  ASSERT_TRUE(pool.submit(slow));
  ASSERT_TRUE(eventually([&] { return pool.busy() == 1; }));
  auto queued = counting(ran, dropped);
  ASSERT_TRUE(pool.submit(queued));
  std::thread stopper([&] { pool.stop(); });
  release2.set_value();
  stopper.join();
  EXPECT_TRUE(finished) << "stop returned while a job ran";
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(dropped, 2);
  auto late = counting(ran, dropped);
  EXPECT_FALSE(pool.submit(late));
  EXPECT_FALSE(pool.runAside([] {}));
}

// Aside threads run whatever the queue holds, and the stop waits for them.
TEST(WorkerPool, AsideRunsAndIsWaitedFor) {
  workerPool pool(1, 1);
  std::atomic<bool> done{false};
  ASSERT_TRUE(pool.runAside([&] {
    std::this_thread::sleep_for(50ms);
    done = true;
  }));
  pool.stop();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace glimro::web
