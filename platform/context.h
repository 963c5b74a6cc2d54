// Cancellation contexts: one stop context per run, and every request's context derived from it.
// A context ends once (cancelled itself, or its parent ended) and stays ended.
// Thread-safe: copies share one state and may be used from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace glimro {

class context {
  struct state;

 public:
  // Removes its callback from the context when destroyed (unless it has already run).
  class subscription {
   public:
    subscription() = default;
    subscription(subscription&&) noexcept = default;
    subscription& operator=(subscription&&) noexcept;
    ~subscription();
    void reset();

   private:
    friend class context;
    std::weak_ptr<state> State;
    unsigned long long ID = 0;
  };

  // A fresh root context that nothing cancels but its own cancel().
  context();

  // A context that ends when this one ends, or when it is cancelled itself.
  context child() const;

  // Ends the context and all that derive from it. Harmless when already ended.
  void cancel() const;

  bool done() const;

  // Blocks until the context ends or `timeout` has passed; true when it has ended.
  bool waitFor(std::chrono::steady_clock::duration timeout) const;
  void wait() const;

  // Runs fn once when the context ends: at once, on this thread, when it has already ended,
  // otherwise on the thread that ends it. fn must not block.
  [[nodiscard]] subscription onDone(std::function<void()> fn) const;

 private:
  explicit context(std::shared_ptr<state> s) : State(std::move(s)) {}
  std::shared_ptr<state> State;
};

}  // namespace glimro
