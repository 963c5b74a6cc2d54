#include "sheet/snapshot.h"

#include <algorithm>
#include <cstring>

namespace glimro::sheet {
namespace {
// Texts are copied into chunks of this size; a longer text gets a chunk of its own.
constexpr std::size_t kChunkSize = 256 * 1024;
}  // namespace

bool isKnownSheet(std::string_view name) { return name == kMainSheet || name == kSingleSheet; }

std::int64_t sheetID(std::string_view name) {
  return name == kSingleSheet ? kSingleSheetID : kMainSheetID;
}

bool isStored(std::string_view sheetName, int column) {
  if (storedSlot(column) < 0) return false;
  return sheetName != kSingleSheet || column < kSingleSheetColumnLimit;
}

textPool::textPool() { Views.emplace_back(); }

std::uint32_t textPool::add(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() > Left) {
    std::size_t size = std::max(kChunkSize, text.size());
    Chunks.push_back(std::make_unique<char[]>(size));
    Free = Chunks.back().get();
    Left = size;
  }
  std::memcpy(Free, text.data(), text.size());
  Views.emplace_back(Free, text.size());
  Free += text.size();
  Left -= text.size();
  return static_cast<std::uint32_t>(Views.size() - 1);
}

std::string_view snapshot::sourceName() const {
  return SheetName.empty() ? kMainSheet : std::string_view(SheetName);
}

std::int64_t snapshot::diceSides() const { return Filtered ? MatchedCount : MaxID; }

std::span<const sheetRow> snapshot::rows() const {
  if (!Data) return {};
  return Data->Rows;
}

cell snapshot::at(std::size_t row, int column) const {
  int slot = storedSlot(column);
  if (!Data || slot < 0 || row >= Data->Rows.size()) return {};
  return Data->resolve(Data->Rows[row].Cells[static_cast<std::size_t>(slot)]);
}

cell snapshot::header(int column) const {
  int slot = storedSlot(column);
  if (!Data || slot < 0) return {};
  return Data->resolve(Data->Headers[static_cast<std::size_t>(slot)]);
}

std::span<const std::uint32_t> snapshot::target(std::int64_t id) const {
  if (Targets && Targets->Filtered) {
    if (id < 1 || static_cast<std::uint64_t>(id) > Targets->Positions.size()) return {};
    return {&Targets->Positions[static_cast<std::size_t>(id - 1)], 1};
  }
  if (!Data) return {};
  auto it = Data->ByID.find(id);
  if (it == Data->ByID.end()) return {};
  return it->second;
}

std::string_view snapshot::reference(std::string_view address) const {
  if (!Data) return {};
  auto it = Data->References.find(address);
  return it == Data->References.end() ? std::string_view() : it->second;
}

}  // namespace glimro::sheet
