#include "web/http/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/platform.h"

namespace glimro::web {
namespace {

constexpr int kFewestWorkers = 2;
constexpr int kMostWorkers = 8;
// How long the pool stays idle before the memory of its calls goes back to the system.
constexpr std::chrono::seconds kGiveBackAfter{3};

// The pool's one barrier: its tasks come from other modules (a call's work and its answer,
// the stop action), and whatever one throws must not end a worker, since an exception that
// leaves a thread ends the program.
void runQuietly(const std::function<void()>& fn) {
  if (!fn) return;
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

int workersForMachine() {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors, kFewestWorkers, kMostWorkers);
}

workerPool::workerPool(int workers, std::size_t queueLimit) : QueueLimit(queueLimit) {
  Threads.reserve(static_cast<std::size_t>(std::max(1, workers)));
  for (int i = 0; i < std::max(1, workers); ++i) {
    // A thread the system will not give (std::thread throws) becomes a value here: fewer
    // workers than asked for, and at least the ones started serve.
    try {
      Threads.emplace_back([this] { work(); });
    } catch (...) {
      break;
    }
  }
}

workerPool::~workerPool() { stop(); }

bool workerPool::submit(job& j) {
  std::lock_guard lock(Mu);
  if (Stopping || Threads.empty() || Queue.size() >= QueueLimit) return false;
  Queue.push_back(std::move(j));
  Ready.notify_one();
  return true;
}

bool workerPool::runAside(std::function<void()> fn) {
  std::lock_guard lock(Mu);
  if (Stopping) return false;
  // As in the constructor: a thread the system will not give is told as false.
  try {
    Aside.emplace_back([fn = std::move(fn)] { runQuietly(fn); });
  } catch (...) {
    return false;
  }
  return true;
}

void workerPool::work() {
  // Reading workbooks gives way to answering requests: health and event streams stay quick
  // while every worker is busy.
  platform::lowerThreadPriority();
  bool madeIdle = false;
  for (;;) {
    job next;
    {
      std::unique_lock lock(Mu);
      auto ready = [&] { return Stopping || !Queue.empty(); };
      // The memory of finished calls goes back to the system once the pool has stayed idle
      // a while: a user's next click, seconds later, reads into the memory of the last one
      // rather than faulting it in afresh.
      if (madeIdle && !Ready.wait_for(lock, kGiveBackAfter, ready) && Busy == 0) {
        lock.unlock();
        platform::returnFreeMemory();
        lock.lock();
      }
      madeIdle = false;
      Ready.wait(lock, ready);
      if (Queue.empty()) return;  // stopping, and nothing left to hand back
      next = std::move(Queue.front());
      Queue.pop_front();
      ++Busy;
    }
    // Nobody waits for a call whose context has ended: it is never started.
    if (next.Context.done()) {
      runQuietly(next.Drop);
    } else {
      runQuietly(next.Run);
    }
    next = {};  // what the job captured goes before the pool counts it done
    std::lock_guard lock(Mu);
    --Busy;
    madeIdle = Busy == 0 && Queue.empty();
  }
}

void workerPool::stop() {
  std::lock_guard once(StopMu);
  std::deque<job> dropped;
  std::vector<std::thread> aside;
  {
    std::lock_guard lock(Mu);
    Stopping = true;
    dropped.swap(Queue);
    aside.swap(Aside);
    Ready.notify_all();
  }
  for (auto& j : dropped) runQuietly(j.Drop);
  dropped.clear();
  // A thread of the pool cannot wait for itself; should it be the one that stops the pool,
  // it ends on its own right after.
  auto end = [](std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  };
  for (auto& t : Threads) end(t);
  for (auto& t : aside) end(t);
}

std::size_t workerPool::queued() const {
  std::lock_guard lock(Mu);
  return Queue.size();
}

std::size_t workerPool::busy() const {
  std::lock_guard lock(Mu);
  return Busy;
}

}  // namespace glimro::web
