/*
 * Builds the card of one snapshot row: name, row number and picture first, then one labelled field
 * for each card column that this kind of snapshot stores.
 */
#include "query/character.h"

#include <string>

#include "sheet/layout.h"
#include "sheet/links.h"

namespace glimro::query {
namespace {

// The name shown for a row whose column B is empty.
constexpr std::string_view kUnnamed = "名称未設定";
// Follows a column letter when the header row gives the column no label.
constexpr std::string_view kColumnSuffix = "列";

}  // namespace

// The result views either the snapshot's text or the constant, so it must not outlive the
// snapshot.
std::string_view characterName(const sheet::snapshot& snap, std::size_t index) {
  std::string_view name = snap.at(index, sheet::kNameColumn).Text;
  return name.empty() ? kUnnamed : name;
}

character characterCard(const sheet::snapshot& snap, std::size_t index, std::int64_t id) {
  character card;
  card.ID = id;
  card.Name = characterName(snap, index);
  card.RowNumber = snap.rows()[index].SheetRow;
  card.ImageLink = sheet::cellLink(snap, snap.at(index, sheet::kImageColumn));
  card.ImageURL = sheet::imageURL(card.ImageLink);

  card.Fields.reserve(sheet::kCardColumns.size());
  for (int column : sheet::kCardColumns) {
    // Columns that this kind of sheet does not store get no field at all, rather than an empty
    // one.
    if (!sheet::isStored(snap.Kind, column)) continue;
    field f;
    // Columns count from 0, so 3 gives "D", and with an empty header the label becomes "D列". One
    // letter covers columns 0 to 25 only.
    f.Column = std::string(1, static_cast<char>('A' + column));
    std::string_view label = snap.header(column).Text;
    f.Label = label.empty() ? f.Column + std::string(kColumnSuffix) : std::string(label);
    sheet::cell c = snap.at(index, column);
    f.Text = c.Text;
    f.Link = sheet::cellLink(snap, c);
    card.Fields.push_back(std::move(f));
  }
  return card;
}

character rowCard(const sheet::snapshot& snap, std::size_t index) {
  return characterCard(snap, index, snap.rows()[index].ID);
}

}  // namespace glimro::query
