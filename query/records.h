// The answer records of the queries: the summary of a selection (metadata) and the groups of
// character cards found by a search or a roll (results). Plain values that own their texts;
// a card may be shared, read-only, by several groups of one answer. resultRows is the same
// answer before its cards are made: it views the snapshot and selection it came from.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "query/query_options.h"

namespace glimro::query {

struct metadata {
  queryOptions Filters;  // the conditions exactly as selected
  bool Filtered = false;
  std::int64_t DiceSides = 0;  // faces of the die; 0 means nothing can be rolled
  std::int64_t MatchedCount = 0;
  std::vector<std::string> DeviceOptions;  // sorted byte-wise; empty off the main sheet
  bool DeviceMissing = false;
  std::string SheetName;
  std::string SheetURL;  // the sheet's tab in the spreadsheet service's editor
  std::int64_t MaxID = 0;
  std::int64_t CharacterCount = 0;  // data rows
  std::int64_t UniqueCount = 0;     // distinct numbers
  std::int64_t MissingCount = 0;    // numbers 1…MaxID that no row carries
  std::int64_t DuplicateCount = 0;  // rows beyond the first of their number
  std::int64_t InvalidCount = 0;    // rows whose column A is neither blank nor a number
  std::string FetchedAt;            // RFC 3339 in UTC, whole seconds: 2024-05-01T09:30:00Z
  bool operator==(const metadata&) const = default;
};

// One detail column of a card.
struct field {
  std::string Column;  // one capital letter, such as "E"
  std::string Label;   // the header row's text, or the letter followed by "列"
  std::string Text;    // as stored, not trimmed
  std::string Link;    // the cell's safe https link, or empty
  bool operator==(const field&) const = default;
};

// The card of one row.
struct character {
  std::int64_t ID = 0;  // the row's own number from column A, also when filtered
  std::string Name;     // column B, or "名称未設定" when empty
  std::int64_t RowNumber = 0;
  std::string ImageURL;       // thumbnail or image address; empty without an image link
  std::string ImageLink;      // the safe link of column D, or empty
  std::vector<field> Fields;  // all detail columns of the sheet, in their fixed order
  bool operator==(const character&) const = default;
};

// The rows found for one requested or rolled number.
struct resultGroup {
  std::int64_t Slot = 0;
  std::int64_t ID = 0;  // the number looked up: sheet number unfiltered, position filtered
  // In sheet order; a card that several groups name is the same object in each.
  std::vector<std::shared_ptr<const character>> Characters;
};

struct results {
  metadata Metadata;
  bool Rolled = false;
  std::vector<resultGroup> Groups;  // in request or roll order
};

// One group of an answer as the rows whose cards it holds: what an answer is written from
// without holding every card at once.
struct groupRows {
  std::int64_t Slot = 0;
  std::int64_t ID = 0;
  // Row indexes in sheet order; a view into the snapshot or the selection, which must
  // outlive it. Groups that name the same number view the same rows.
  std::span<const std::uint32_t> Rows;
};

struct resultRows {
  metadata Metadata;
  bool Rolled = false;
  std::vector<groupRows> Groups;  // in request or roll order
};

}  // namespace glimro::query
