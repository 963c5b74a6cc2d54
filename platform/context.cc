/*
 * Each context points at a shared state that holds an ended flag, a condition variable for waiters
 * and a map of callbacks keyed by ID. Ending a state sets the flag once, wakes the waiters and
 * runs the callbacks. A child is a state whose end() is registered as a callback on its parent, so
 * an end travels down the tree and not up.
 */
#include "platform/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace glimro {

struct context::state {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;                                             // guarded by mu
  unsigned long long nextID = 1;                                  // guarded by mu
  std::map<unsigned long long, std::function<void()>> callbacks;  // guarded by mu
  subscription parent;  // keeps a derived context registered with its parent

  void end() {
    std::map<unsigned long long, std::function<void()>> run;
    {
      std::lock_guard lock(mu);
      if (ended) return;
      ended = true;
      // Empties the map under the lock, so a subscription reset from here on finds nothing to
      // erase and does not hold back its callback.
      run.swap(callbacks);
    }
    cv.notify_all();
    // Callbacks run outside the lock: they may end derived contexts or touch other locks.
    for (auto& [id, fn] : run) fn();
  }
};

context::subscription& context::subscription::operator=(subscription&& other) noexcept {
  if (this != &other) {
    reset();
    State = std::move(other.State);
    ID = other.ID;
    other.ID = 0;
  }
  return *this;
}

context::subscription::~subscription() { reset(); }

void context::subscription::reset() {
  if (auto s = State.lock(); s && ID != 0) {
    std::lock_guard lock(s->mu);
    s->callbacks.erase(ID);
  }
  State.reset();
  ID = 0;
}

context::context() : State(std::make_shared<state>()) {}

context context::child() const {
  auto c = std::make_shared<state>();
  // A strong pointer here would let the parent's map keep each dropped child alive until the
  // parent ends.
  std::weak_ptr<state> weak = c;
  c->parent = onDone([weak] {
    if (auto s = weak.lock()) s->end();
  });
  return context(std::move(c));
}

void context::cancel() const { State->end(); }

bool context::done() const {
  std::lock_guard lock(State->mu);
  return State->ended;
}

bool context::waitFor(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(State->mu);
  return State->cv.wait_for(lock, timeout, [&] { return State->ended; });
}

void context::wait() const {
  std::unique_lock lock(State->mu);
  State->cv.wait(lock, [&] { return State->ended; });
}

context::subscription context::onDone(std::function<void()> fn) const {
  subscription sub;
  {
    std::lock_guard lock(State->mu);
    // Checked under the same lock as the registration, so a concurrent end() either finds fn in
    // the map or is noticed here.
    if (!State->ended) {
      sub.State = State;
      sub.ID = State->nextID++;
      State->callbacks.emplace(sub.ID, std::move(fn));
      return sub;
    }
  }
  fn();
  return sub;
}

}  // namespace glimro
