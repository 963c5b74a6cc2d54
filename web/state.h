// What a player keeps across launches: the sheet, the conditions, the dice and their options,
// and the last results, as one small JSON record. This is the record, its strict reading
// (from the state file and from a save call alike) and its writing; where it is kept is the
// keeper's business (app/ owns the file, tests may pass their own). Pure apart from the
// keeper, whose operations must be safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "web/json/json_value.h"

namespace glimro::web {

// Results kept, newest first.
inline constexpr std::size_t kMaxKeptResults = 20;
// The state as written never exceeds this; a larger file is not one this program wrote.
// Twenty results of ten numbers with their names take some 40 KB at the most.
inline constexpr std::size_t kMaxStateBytes = 65'536;
// The record's format; a file of another version is ignored.
inline constexpr std::int64_t kStateVersion = 1;

// The controls as the player left them.
struct savedSettings {
  std::string SheetName;   // a known sheet
  std::string Gender;      // empty, 男 or 女
  std::string Device;      // empty or a device name
  std::int64_t Count = 1;  // 1…10
  bool Distinct = false;
  bool ExistingOnly = false;
  bool operator==(const savedSettings&) const = default;
};

// One result as the page lists it; the texts are the page's own, shown as text.
struct savedResult {
  std::string At;                     // RFC 3339 in UTC: 2027-01-03T05:49:16Z, milliseconds allowed
  std::string Kind;                   // "search", "roll" or "reroll"
  std::string Conditions;             // the sheet and its conditions
  std::string Dice;                   // the dice in notation with their options; empty for a search
  std::vector<std::int64_t> Numbers;  // the numbers searched or drawn, at most ten
  std::string Names;                  // the characters found
  bool operator==(const savedResult&) const = default;
};

struct savedState {
  std::optional<savedSettings> Settings;
  std::vector<savedResult> Results;  // newest first, at most kMaxKeptResults
  bool operator==(const savedState&) const = default;
};

// What one save changes: the settings replace the kept ones; a result goes first, and the
// oldest beyond kMaxKeptResults (or beyond kMaxStateBytes) drop out.
struct stateUpdate {
  std::optional<savedSettings> Settings;
  std::optional<savedResult> Result;
};

// The state file's text: strictly the record that encodeState writes (at most kMaxStateBytes
// of valid UTF-8, nesting no deeper than the record's, every member present and of its type,
// nothing undeclared). Fails on anything else.
result<savedState> decodeState(std::string_view bytes);
// {"version":1,"settings":{…}|null,"results":[…]}, compact.
std::string encodeState(const savedState& state);

// The argument of a save: {"settings": …, "result": …}, either or both, each read as in the
// file. Fails with a Japanese message.
result<stateUpdate> decodeUpdate(const std::optional<json::value>& argument);
// The state after update, within its bounds.
savedState applyUpdate(savedState state, const stateUpdate& update);

// The answer of loadState: {"settings": …, "results": […], "notice": text}, where notice is
// empty or says that a kept file could not be used.
std::string loadedStateJSON(const savedState& state, bool ignored);

// Where the state is kept. Saves and clears are made one at a time: of two saves the later
// wins, and neither leaves a mixed or broken state behind.
class stateKeeper {
 public:
  struct loaded {
    savedState State;
    bool Ignored = false;  // a kept state was there but could not be used
  };
  virtual loaded load() = 0;
  virtual status save(const stateUpdate& update) = 0;
  virtual status clear() = 0;

 protected:
  stateKeeper() = default;
  stateKeeper(const stateKeeper&) = default;
  stateKeeper& operator=(const stateKeeper&) = default;
  // Never deleted through this interface: the owner holds the keeper itself.
  ~stateKeeper() = default;
};

}  // namespace glimro::web
