// The memory budget of the reads running at once. Each read reserves, before it reads the
// large parts of its workbook, what the snapshot it makes may hold (a multiple of the parts'
// unpacked size), and gives it back when that snapshot is dropped. A read that finds too
// little left waits for others to give some back, for a bounded time, and then fails as a
// busy program does. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"

namespace glimro::sheet {

// The memory that the reads of the program hold at once. A read reserves twice the unpacked
// size of what it reads, at most 256 MiB under the workbook bounds: two of the largest
// workbooks fit at once, and a real one (a few megabytes) leaves room for a hundred readers.
// Half a gigabyte is what a small laptop can spare without swapping.
inline constexpr std::uint64_t kReadBudgetBytes = 512ull << 20;
// How long a read waits for its room before it is answered as busy.
inline constexpr std::chrono::seconds kReadBudgetWait{10};
// What a read reserves per byte of the parts it reads: a snapshot holds at most about twice
// its XML (rows of one cell, texts repeated down a column stored once).
inline constexpr std::uint64_t kReadCostPerByte = 2;
// The failure of a read that found no room in time: the program is busy, not the sheet.
inline constexpr std::string_view kBusyMessage =
    "ただいま混み合っています。しばらく待ってからもう一度お試しください。";

class readBudget {
 public:
  explicit readBudget(std::uint64_t bytes) : Total(bytes), Left(bytes) {}
  readBudget(const readBudget&) = delete;
  readBudget& operator=(const readBudget&) = delete;

  // Room held in the budget; given back when the last copy is destroyed. Must not outlive
  // the budget (the program's lives as long as the process).
  using reservation = std::shared_ptr<const void>;

  // Reserves bytes (at most the whole budget), waiting up to `wait` for others to give room
  // back. Fails with kBusyMessage (errorKind::busy) when the wait runs out, and with
  // `cancelledMessage` (errorKind::cancelled) as soon as ctx ends.
  result<reservation> reserve(const context& ctx, std::uint64_t bytes,
                              std::chrono::steady_clock::duration wait,
                              std::string_view cancelledMessage);

  std::uint64_t left() const;

  // The program's budget of kReadBudgetBytes.
  static readBudget& shared();

 private:
  void giveBack(std::uint64_t bytes);

  const std::uint64_t Total;
  mutable std::mutex Mu;
  std::condition_variable Changed;
  std::uint64_t Left;  // guarded by Mu
};

}  // namespace glimro::sheet
