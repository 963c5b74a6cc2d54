// A fixed set of worker threads with a bounded queue: the work of API calls runs here, so
// that a burst of calls costs a known number of threads and a known amount of memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/context.h"

namespace glimro::web {

// Workers for a machine: one per processor, at least two, at most eight.
int workersForMachine();

class workerPool {
 public:
  struct job {
    // The call's context; a job whose context has ended when a worker takes it is dropped.
    context Context;
    // The work itself, on a worker thread.
    std::function<void()> Run;
    // Runs instead of Run when the job is dropped (its context ended while it waited, or
    // the pool stopped); on the worker, or on the thread that stops the pool.
    std::function<void()> Drop;
  };

  // workers threads, and at most queueLimit jobs waiting for one.
  workerPool(int workers, std::size_t queueLimit);
  // Stops the pool (see stop).
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // Queues j; false (and j untouched) when the queue is full or the pool has stopped.
  bool submit(job& j);

  // Runs fn on a thread of its own that stop() waits for; for short tasks that must run
  // whatever the load (the stop action after the quit call's answer). False when the
  // pool has stopped or no thread could be had.
  bool runAside(std::function<void()> fn);

  // Takes no more jobs, drops the queued ones and waits until every worker and every
  // aside thread has ended. Idempotent; not to be called from a worker.
  void stop();

  // What the pool holds now (for tests and benchmarks).
  std::size_t queued() const;
  std::size_t busy() const;
  int workers() const { return static_cast<int>(Threads.size()); }

 private:
  void work();

  const std::size_t QueueLimit;
  std::mutex StopMu;  // one stop at a time
  mutable std::mutex Mu;
  std::condition_variable Ready;
  std::deque<job> Queue;             // guarded by Mu
  std::size_t Busy = 0;              // guarded by Mu
  bool Stopping = false;             // guarded by Mu
  std::vector<std::thread> Aside;    // guarded by Mu
  std::vector<std::thread> Threads;  // written before the workers start and by stop()
};

}  // namespace glimro::web
