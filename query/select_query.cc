#include "query/select_query.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sheet/text.h"

namespace glimro::query {
namespace {

using sheet::snapshot;

constexpr std::size_t kGenderSlot =
    static_cast<std::size_t>(sheet::storedSlot(sheet::kGenderColumn));
constexpr std::size_t kDeviceSlot =
    static_cast<std::size_t>(sheet::storedSlot(sheet::kDeviceColumn));

// Adds name to the sorted set unless it is there already. Devices are few, so a sorted vector
// beats a hash set and yields the sorted list directly.
void addDevice(std::vector<std::string_view>& set, std::string_view name) {
  auto it = std::lower_bound(set.begin(), set.end(), name);
  if (it == set.end() || *it != name) set.insert(it, name);
}

}  // namespace

selection selectQuery(const snapshot& snap, std::string_view sheetName, std::string_view gender,
                      std::string_view device) {
  selection out;
  out.Options = {std::string(sheetName), std::string(gender), std::string(device)};
  out.Filtered = !gender.empty() || !device.empty();

  // The callers pass the sheet that snap was read from; only the main sheet has devices.
  const bool collectDevices = snap.Kind == sheet::sheetKind::main;
  std::vector<std::string_view> devices;
  std::vector<std::uint32_t> matched;
  std::int64_t matchedCount = 0;
  if (snap.Data) {
    const sheet::sheetData& data = *snap.Data;
    if (out.Filtered) matched.reserve(data.Rows.size());
    for (std::size_t i = 0; i < data.Rows.size(); ++i) {
      const sheet::sheetRow& row = data.Rows[i];
      std::string_view d = sheet::trimSpace(data.Texts[row.Cells[kDeviceSlot].Text]);
      if (collectDevices && !d.empty()) addDevice(devices, d);
      if (!out.Filtered) continue;
      if (!gender.empty() && sheet::trimSpace(data.Texts[row.Cells[kGenderSlot].Text]) != gender)
        continue;
      if (!device.empty() && d != device) continue;
      matched.push_back(static_cast<std::uint32_t>(i));
    }
    matchedCount = out.Filtered ? static_cast<std::int64_t>(matched.size())
                                : static_cast<std::int64_t>(data.Rows.size());
  }

  out.DeviceMissing =
      !device.empty() && !std::binary_search(devices.begin(), devices.end(), device);
  out.DeviceOptions.assign(devices.begin(), devices.end());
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
  if (id < 1 || static_cast<std::uint64_t>(id) > sel.Positions.size()) return {};
  return {&sel.Positions[static_cast<std::size_t>(id - 1)], 1};
}

}  // namespace glimro::query
