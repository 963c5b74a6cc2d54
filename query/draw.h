// A draw of characters with options: dice that never show a number twice in one draw, dice
// that show only numbers naming a row, and numbers that a draw must leave out (the other dice
// when one die of a draw is thrown again). Every die is uniform over the numbers it may show.
// Pure apart from the face function; the snapshot and its selection belong to the caller.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "query/records.h"
#include "query/search.h"
#include "query/select_query.h"
#include "sheet/snapshot.h"

namespace glimro::query {

// The message of a draw whose dice have no number left to show.
inline constexpr std::string_view kNoFaceLeft = "この条件で出せる出目が残っていません。";

struct drawOptions {
  // No number comes up twice in one draw.
  bool Distinct = false;
  // Only numbers that name a row: without conditions the gaps in column A are left out, and a
  // number that several rows carry is as likely as any other. With conditions every number
  // names a row already.
  bool ExistingOnly = false;
  // Numbers this draw must not show (duplicates and numbers beyond the die change nothing).
  std::vector<std::int64_t> Keep;
};

// Draws count dice over the selection with face, slot i for die i. Refuses what rollRows
// refuses, in the same order, then a draw that cannot be made: more distinct dice than
// numbers left, or no number left at all. A failing or out-of-range die ends the whole draw.
// With every option off the dice are those of rollRows.
result<resultRows> drawRows(const sheet::snapshot& snap, const selection& sel, std::int64_t count,
                            const drawOptions& options, const faceFunction& face);

// How many numbers a die of this draw may show before any die is thrown: the faces, or the
// numbers that name a row, less those to leave out.
std::int64_t drawFaces(const sheet::snapshot& snap, const selection& sel,
                       const drawOptions& options);

}  // namespace glimro::query
