#include "query/draw.h"

#include <algorithm>
#include <optional>
#include <string>

namespace glimro::query {
namespace {

// The numbers a die may show, in ascending order: 1…Size, or the listed ones.
struct facePool {
  std::int64_t Size = 0;
  std::vector<std::int64_t> Listed;  // empty for the plain range
  bool listed = false;

  std::int64_t number(std::int64_t index) const {
    return listed ? Listed[static_cast<std::size_t>(index)] : index + 1;
  }
  // The index of n in the pool, or nothing when the die cannot show it.
  std::optional<std::int64_t> indexOf(std::int64_t n) const {
    if (!listed) {
      if (n < 1 || n > Size) return std::nullopt;
      return n - 1;
    }
    auto it = std::lower_bound(Listed.begin(), Listed.end(), n);
    if (it == Listed.end() || *it != n) return std::nullopt;
    return it - Listed.begin();
  }
};

facePool poolOf(const sheet::snapshot& snap, const selection& sel, bool existingOnly) {
  facePool pool;
  // With conditions every position 1…n names a row; without, only the numbers of ByID do.
  if (!existingOnly || sel.Filtered || snap.Data == nullptr) {
    pool.Size = diceSides(snap, sel);
    return pool;
  }
  pool.listed = true;
  pool.Listed.reserve(snap.Data->ByID.size());
  snap.Data->ByID.forEach(
      [&](std::int64_t number, auto /*rows*/) { pool.Listed.push_back(number); });
  pool.Size = static_cast<std::int64_t>(pool.Listed.size());
  return pool;
}

// Adds the index of n to the sorted set of indexes left out, when the die can show it.
void leaveOut(const facePool& pool, std::vector<std::int64_t>& out, std::int64_t n) {
  auto index = pool.indexOf(n);
  if (!index) return;
  auto at = std::lower_bound(out.begin(), out.end(), *index);
  if (at == out.end() || *at != *index) out.insert(at, *index);
}

std::string tooManyDistinct(std::int64_t possible) {
  return "この条件で重複なしに振れるダイスは" + std::to_string(possible) + "個までです。";
}

}  // namespace

std::int64_t drawFaces(const sheet::snapshot& snap, const selection& sel,
                       const drawOptions& options) {
  const facePool pool = poolOf(snap, sel, options.ExistingOnly);
  std::vector<std::int64_t> out;
  for (std::int64_t n : options.Keep) leaveOut(pool, out, n);
  return pool.Size - static_cast<std::int64_t>(out.size());
}

result<resultRows> drawRows(const sheet::snapshot& snap, const selection& sel, std::int64_t count,
                            const drawOptions& options, const faceFunction& face) {
  if (sel.DeviceMissing) return fail(kDeviceNotFound);
  if (sel.Filtered && sel.MatchedCount == 0) return fail(kNoMatch);
  if (diceSides(snap, sel) <= 0) return fail(kNoValidNumber);

  const facePool pool = poolOf(snap, sel, options.ExistingOnly);
  // The indexes of the numbers left out, ascending and distinct.
  std::vector<std::int64_t> out;
  for (std::int64_t n : options.Keep) leaveOut(pool, out, n);
  const std::int64_t left = pool.Size - static_cast<std::int64_t>(out.size());
  if (left <= 0) return fail(kNoFaceLeft);
  if (options.Distinct && count > left) return fail(tooManyDistinct(left));

  std::vector<requestItem> items;
  items.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, 16)));
  for (std::int64_t die = 0; die < count; ++die) {
    const std::int64_t faces = pool.Size - static_cast<std::int64_t>(out.size());
    auto drawn = face(faces);
    if (!drawn) return fail(std::move(drawn.error()));
    if (*drawn < 1 || *drawn > faces) return fail(kFaceOutOfRange);
    // The drawn-th number that is not left out: each index left out at or below it moves it
    // up by one, so every number left is equally likely.
    std::int64_t index = *drawn - 1;
    for (std::int64_t skipped : out) {
      if (skipped > index) break;
      ++index;
    }
    const std::int64_t number = pool.number(index);
    items.push_back({die, number});
    if (options.Distinct) leaveOut(pool, out, number);
  }
  return searchRows(snap, sel, items, true);
}

}  // namespace glimro::query
