#include "query/select_query.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "sheet/text.h"

namespace glimro::query {
namespace {

using sheet::snapshot;

constexpr std::size_t kGenderSlot =
    static_cast<std::size_t>(sheet::storedSlot(sheet::kGenderColumn));
constexpr std::size_t kDeviceSlot =
    static_cast<std::size_t>(sheet::storedSlot(sheet::kDeviceColumn));

// Rows walked between two looks at the call's context: a look takes a lock, a row a few
// nanoseconds, so the walk stops within a fraction of a millisecond of the context's end.
constexpr std::size_t kRowsBetweenLooks = 4096;

bool endedAt(const context& ctx, std::size_t row) {
  return row % kRowsBetweenLooks == 0 && ctx.done();
}

auto cancelled() { return fail(errorKind::cancelled, std::string(kSelectionCancelled)); }

}  // namespace

result<selection> selectQuery(const snapshot& snap, std::string_view sheetName,
                              std::string_view gender, std::string_view device) {
  return selectQuery(context(), snap, sheetName, gender, device);
}

result<selection> selectQuery(const context& ctx, const snapshot& snap, std::string_view sheetName,
                              std::string_view gender, std::string_view device) {
  selection out;
  out.Options = {std::string(sheetName), std::string(gender), std::string(device)};
  out.Filtered = !gender.empty() || !device.empty();

  // The callers pass the sheet that snap was read from; only the main sheet has devices.
  const bool collectDevices = snap.Kind == sheet::sheetKind::main;
  // Distinct names in a hash set, sorted once at the end: the bound keeps the set small.
  std::unordered_set<std::string_view> devices;
  std::size_t listBytes = 0;  // of the names in devices
  std::vector<std::uint32_t> matched;
  std::int64_t matchedCount = 0;
  if (snap.Data) {
    const sheet::sheetData& data = *snap.Data;
    if (out.Filtered) matched.reserve(data.Rows.size());
    for (std::size_t i = 0; i < data.Rows.size(); ++i) {
      if (endedAt(ctx, i)) return cancelled();
      const sheet::sheetRow& row = data.Rows[i];
      std::string_view d = sheet::trimSpace(data.Texts[data.cellOf(row, kDeviceSlot).Text]);
      if (collectDevices && !d.empty() && devices.insert(d).second) {
        listBytes += d.size();
        if (devices.size() > kMaxDeviceOptions || listBytes > kMaxDeviceListBytes)
          return fail(kTooManyDevices);
      }
      if (!out.Filtered) continue;
      if (!gender.empty() &&
          sheet::trimSpace(data.Texts[data.cellOf(row, kGenderSlot).Text]) != gender)
        continue;
      if (!device.empty() && d != device) continue;
      matched.push_back(static_cast<std::uint32_t>(i));
    }
    matchedCount = out.Filtered ? static_cast<std::int64_t>(matched.size())
                                : static_cast<std::int64_t>(data.Rows.size());
  }

  out.DeviceMissing = !device.empty() && !devices.contains(device);
  out.DeviceOptions.assign(devices.begin(), devices.end());
  std::ranges::sort(out.DeviceOptions);
  out.MatchedCount = matchedCount;
  if (!out.Filtered) return out;  // numbers are looked up in ByID

  // Order by the row's number, then its sheet row; equal rows keep their sheet order.
  struct key {
    std::int64_t ID;
    std::int32_t SheetRow;
    std::uint32_t Index;
  };
  std::vector<key> keys;
  keys.reserve(matched.size());
  for (std::uint32_t i : matched) {
    if (endedAt(ctx, keys.size())) return cancelled();
    const sheet::sheetRow& row = snap.Data->Rows[i];
    keys.push_back({row.ID, row.SheetRow, i});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const key& a, const key& b) {
    return a.ID != b.ID ? a.ID < b.ID : a.SheetRow < b.SheetRow;
  });
  for (std::size_t k = 0; k < keys.size(); ++k) matched[k] = keys[k].Index;
  out.Positions = std::move(matched);
  return out;
}

std::int64_t diceSides(const snapshot& snap, const selection& sel) {
  return sel.Filtered ? sel.MatchedCount : snap.MaxID;
}

std::span<const std::uint32_t> target(const snapshot& snap, const selection& sel, std::int64_t id) {
  if (!sel.Filtered) return snap.rowsNumbered(id);
  // The lower bound is tested first because a negative id would become a huge unsigned value.
  if (id < 1 || static_cast<std::uint64_t>(id) > sel.Positions.size()) return {};
  // The span points into sel.Positions, so it is valid only while that selection lives unchanged.
  return {&sel.Positions[static_cast<std::size_t>(id - 1)], 1};
}

}  // namespace glimro::query
