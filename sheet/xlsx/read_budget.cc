#include "sheet/xlsx/read_budget.h"

#include <algorithm>
#include <string>

namespace glimro::sheet {

result<readBudget::reservation> readBudget::reserve(const context& ctx, std::uint64_t bytes,
                                                    std::chrono::steady_clock::duration wait,
                                                    std::string_view cancelledMessage) {
  bytes = std::min(bytes, Total);
  const auto until = std::chrono::steady_clock::now() + wait;
  // The end of the context wakes the wait; the callback only takes the lock to notify. It is
  // set before the lock is taken, as it runs at once on a context that has ended already.
  context::subscription woken = ctx.onDone([this] {
    std::lock_guard wake(Mu);
    Changed.notify_all();
  });
  std::unique_lock lock(Mu);
  while (Left < bytes) {
    if (ctx.done()) return fail(errorKind::cancelled, std::string(cancelledMessage));
    if (Changed.wait_until(lock, until) == std::cv_status::timeout && Left < bytes)
      return fail(errorKind::busy, std::string(kBusyMessage));
  }
  if (ctx.done()) return fail(errorKind::cancelled, std::string(cancelledMessage));
  Left -= bytes;
  // A token whose deleter gives the room back; its pointer is never looked at.
  return reservation(this, [bytes](const readBudget* budget) {
    const_cast<readBudget*>(budget)->giveBack(bytes);
  });
}

void readBudget::giveBack(std::uint64_t bytes) {
  {
    std::lock_guard lock(Mu);
    Left += bytes;
  }
  Changed.notify_all();
}

std::uint64_t readBudget::left() const {
  std::lock_guard lock(Mu);
  return Left;
}

readBudget& readBudget::shared() {
  // Never destroyed: a call still running while the program ends gives its room back to a
  // budget that is still there.
  static auto* budget = new readBudget(kReadBudgetBytes);
  return *budget;
}

}  // namespace glimro::sheet
