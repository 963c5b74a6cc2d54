#include "query/character.h"

#include <array>
#include <span>
#include <string>

#include "sheet/links.h"
#include "sheet/text.h"

namespace glimro::query {
namespace {

// The name shown for a row whose column B is empty.
constexpr std::string_view kUnnamed = "名称未設定";
// Follows a column letter when the header row gives the column no label.
constexpr std::string_view kColumnSuffix = "列";

// The detail columns of a card: E, F, G, H on the single sheet; E, F, G, H, I, L elsewhere.
constexpr std::array<int, 4> kSingleSheetFields = {4, 5, 6, 7};
constexpr std::array<int, 6> kMainSheetFields = {4, 5, 6, 7, 8, 11};

}  // namespace

character characterCard(const sheet::snapshot& snap, std::size_t index, std::int64_t id) {
  character card;
  card.ID = id;
  std::string_view name = snap.at(index, sheet::kNameColumn).Text;
  card.Name = name.empty() ? kUnnamed : name;
  card.RowNumber = snap.rows()[index].Number;
  card.ImageLink = sheet::cellLink(snap, snap.at(index, sheet::kImageColumn));
  card.ImageURL = sheet::imageURL(card.ImageLink);

  std::span<const int> columns = kMainSheetFields;
  if (snap.sourceName() == sheet::kSingleSheet) columns = kSingleSheetFields;
  card.Fields.reserve(columns.size());
  for (int column : columns) {
    field f;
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
  const std::int64_t id =
      sheet::positiveInteger(snap.at(index, sheet::kNumberColumn).Text).value_or(0);
  return characterCard(snap, index, id);
}

}  // namespace glimro::query
