#include "sheet/xlsx/cell_parts.h"

#include <algorithm>
#include <bit>

#include "sheet/links.h"
#include "sheet/text.h"
#include "sheet/xlsx/workbook.h"

namespace glimro::sheet {
namespace {

constexpr std::string_view kBadRow = "シートの行番号が正しくありません。";
constexpr std::string_view kBadAddress = "シートのセル番地が正しくありません。";
constexpr std::string_view kBadSharedString = "シートの文字列参照が正しくありません。";

// A decimal integer with an optional sign and nothing else, within 64 bits.
std::optional<std::int64_t> parseSigned(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // magnitude of INT64_MIN
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kLimit) return std::nullopt;
  }
  if (!negative && value == kLimit) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// The row number attribute as the parts are decoded: absent or empty reads as 0, white
// space around the digits is allowed, anything else fails the decoding of the part.
std::optional<std::int64_t> decodeRowNumber(std::string_view text) {
  if (text.empty()) return 0;
  return parseSigned(trimSpace(text));
}

// Whether a text counts as a safe link. Only a text that starts with "https:" after white
// space can be one, which spares the full check for nearly every cell.
bool isSafeLink(std::string_view text) {
  if (text.empty()) return false;
  // Past this first test only texts that start with h or H, or with the first byte of a
  // white-space character (ASCII, or the lead bytes C2, E1, E2 and E3 in UTF-8).
  auto first = static_cast<unsigned char>(text[0]);
  if ((first | 0x20) != 'h' && first != ' ' && (first < 0x09 || first > 0x0D) && first != 0xC2 &&
      (first < 0xE1 || first > 0xE3))
    return false;
  std::string_view t = trimSpace(text);
  if (t.size() < 6) return false;
  constexpr std::string_view kScheme = "https:";
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if ((t[i] | 0x20) != kScheme[i]) return false;
  return isSafeURL(text);
}

// Steps a rich-text element's children: t is collected, r descended into, its t collected.
xmlAction richStart(richText& rich, richAt& at, std::string_view name) {
  if (at == richAt::outside) {
    if (name == "t") {
      at = richAt::text;
      return xmlAction::text;
    }
    if (name == "r") {
      at = richAt::run;
      rich.Run.clear();
      return xmlAction::descend;
    }
  } else if (at == richAt::run && name == "t") {
    at = richAt::runText;
    return xmlAction::text;
  }
  return xmlAction::skip;
}

// Handles an end inside a rich text; false when the end is that of the rich text itself.
// A collected text is taken over rather than copied: one long text is held once.
bool richEnd(richText& rich, richAt& at, std::string& text) {
  switch (at) {
    case richAt::text:
      rich.Text.swap(text);
      at = richAt::outside;
      return true;
    case richAt::runText:
      rich.Run.swap(text);
      at = richAt::run;
      return true;
    case richAt::run:
      rich.Runs += rich.Run;
      at = richAt::outside;
      return true;
    case richAt::outside:
      return false;
  }
  return false;
}

}  // namespace

xmlAction sharedStringsHandler::startElement(std::string_view name, const xmlAttributes&) {
  if (Depth == 0) {
    Depth = 1;
    return xmlAction::descend;
  }
  if (Depth == 1) {
    if (name != "si") return xmlAction::skip;
    Depth = 2;
    Rich.clear();
    At = richAt::outside;
    return xmlAction::descend;
  }
  return richStart(Rich, At, name);
}

bool sharedStringsHandler::endElement(std::string_view, std::string& text) {
  if (Depth == 2 && richEnd(Rich, At, text)) return true;
  if (Depth == 2) {
    std::string_view joined = Rich.text();
    Safe.push_back(isSafeLink(joined));
    Index.push_back(Pool.adopt(std::move(Rich.Text)));
    Rich.release();
  }
  --Depth;
  return true;
}

xmlAction worksheetHandler::startElement(std::string_view name, const xmlAttributes& attributes) {
  switch (At) {
    case at::document:
      At = at::root;
      return xmlAction::descend;
    case at::root:
      if (name == "sheetData") {
        At = at::sheetData;
        return xmlAction::descend;
      }
      if (name == "hyperlinks") {
        At = at::hyperlinks;
        return xmlAction::descend;
      }
      return xmlAction::skip;
    case at::sheetData:
      return name == "row" ? startRow(attributes) : xmlAction::skip;
    case at::row:
      return name == "c" ? startCell(attributes) : xmlAction::skip;
    case at::cell:
      if (name == "v") {
        Collect = collect::value;
        return xmlAction::text;
      }
      if (name == "f") {
        Collect = collect::formula;
        return xmlAction::text;
      }
      if (name == "is") {
        At = at::inlineString;
        InlineAt = richAt::outside;
        return xmlAction::descend;
      }
      return xmlAction::skip;
    case at::inlineString:
      return richStart(Inline, InlineAt, name);
    case at::hyperlinks:
      if (name == "hyperlink") {
        std::string_view relation = attributes.get("id");
        if (!relation.empty())
          Links.push_back({std::string(attributes.get("ref")), std::string(relation)});
      }
      return xmlAction::skip;
  }
  return xmlAction::skip;
}

bool worksheetHandler::endElement(std::string_view, std::string& text) {
  switch (At) {
    case at::cell:
      if (Collect == collect::value) {
        Value.swap(text);
      } else if (Collect == collect::formula) {
        Formula.swap(text);
      } else {
        finishCell();
        At = at::row;
      }
      Collect = collect::none;
      return true;
    case at::inlineString:
      if (!richEnd(Inline, InlineAt, text)) At = at::cell;
      return true;
    case at::row:
      finishRow();
      At = at::sheetData;
      return true;
    case at::sheetData:
    case at::hyperlinks:
      At = at::root;
      return true;
    default:
      At = at::document;
      return true;
  }
}

worksheetHandler::slotTable worksheetHandler::slotsOf(sheetKind kind) {
  slotTable slots{};
  for (int column = 0; column < static_cast<int>(slots.size()); ++column)
    slots[static_cast<std::size_t>(column)] =
        static_cast<std::int8_t>(isStored(kind, column) ? storedSlot(column) : -1);
  return slots;
}

xmlAction worksheetHandler::startRow(const xmlAttributes& attributes) {
  std::optional<std::int64_t> number = decodeRowNumber(attributes.get("r"));
  if (!number) {
    Failure = error("xml: the row number of a row element is not an integer");
    return xmlAction::stop;
  }
  if (RowFailure) return xmlAction::skip;
  if (*number < 1 || *number > kMaxRowNumber) {
    failRows(kBadRow);
    return xmlAction::skip;
  }
  RowNumber = *number;
  Cells = {};
  Present = 0;
  At = at::row;
  return xmlAction::descend;
}

xmlAction worksheetHandler::startCell(const xmlAttributes& attributes) {
  if (RowFailure) return xmlAction::skip;
  const auto [address, type] = attributes.get<2>({"r", "t"});
  Position = cellAddress(address);
  Type = type.empty() || type == "n" ? cellType::number
         : type == "s"               ? cellType::shared
         : type == "inlineStr"       ? cellType::inlineString
                                     : cellType::other;
  Value.clear();
  Formula.clear();
  Inline.clear();
  At = at::cell;
  return xmlAction::descend;
}

void worksheetHandler::finishCell() {
  if (!Position || Position->Row != RowNumber) return failRows(kBadAddress);
  textPool& pool = Data.Texts;
  std::string_view text;
  std::optional<std::uint32_t> index;  // the text's place in the pool, once it has one
  bool safe = false;
  if (Type == cellType::number) {
    if (Position->Column == kNumberColumn) {
      Scratch = normaliseWholeNumber(Value);
      text = Scratch;
    } else {
      text = Value;
    }
  } else if (Type == cellType::shared) {
    std::optional<std::int64_t> i = parseSigned(Value);
    if (!i || *i < 0 || static_cast<std::uint64_t>(*i) >= Shared.Index.size())
      return failRows(kBadSharedString);
    index = Shared.Index[static_cast<std::size_t>(*i)];
    text = pool[*index];
    safe = Shared.Safe[static_cast<std::size_t>(*i)];
  } else if (Type == cellType::inlineString) {
    text = Inline.text();
  } else {
    text = Value;
  }
  if (!index) safe = isSafeLink(text);
  int slot = Position->Column < static_cast<int>(SlotOf.size())
                 ? SlotOf[static_cast<std::size_t>(Position->Column)]
                 : -1;
  if (!index && slot >= 0) {
    const std::uint32_t last = Last[static_cast<std::size_t>(slot)];
    if (last != 0 && pool[last] == text) index = last;
  }
  if (!index && (safe || slot >= 0)) index = store(text);
  if (slot >= 0) Last[static_cast<std::size_t>(slot)] = *index;
  if (safe) References.push_back({*Position, *index});
  if (slot >= 0) {
    Cells[static_cast<std::size_t>(slot)] = {*index, pool.adopt(std::move(Formula)), 0};
    Present = static_cast<std::uint16_t>(Present | 1u << slot);
  }
}

std::uint32_t worksheetHandler::store(std::string_view text) {
  for (std::string* owner : {&Value, &Scratch, &Inline.Text})
    if (text.data() == owner->data() && text.size() == owner->size())
      return Data.Texts.adopt(std::move(*owner));
  return Data.Texts.add(text);
}

void worksheetHandler::finishRow() {
  if (RowFailure) return;
  if (RowNumber == 1) {
    Data.Headers = Cells;
    HeaderPresent = Present;
    return;
  }
  // Column A is read here, once: the queries take the row's number from the row.
  std::string_view number =
      Data.Texts[Cells[static_cast<std::size_t>(storedSlot(kNumberColumn))].Text];
  if (std::optional<std::int64_t> n = positiveInteger(number)) {
    // startRow has bounded the row number by kMaxRowNumber.
    Data.addRow(*n, static_cast<std::int32_t>(RowNumber), Cells, Present);
    Numbers.push_back(*n);
    MaxID = std::max(MaxID, *n);
  } else if (!trimSpace(number).empty()) {
    ++Invalid;
  }
}

status attachLinks(const context& ctx, sheetData& data, const worksheetHandler& sheet,
                   const std::unordered_map<std::string_view, std::string_view>& cellLinks) {
  struct linked {
    int Slot;
    std::uint32_t Target;
  };
  // Rows walked between two looks at the context, which take a lock each.
  constexpr std::size_t kRowsBetweenLooks = 4096;
  auto cancelled = [] { return fail(errorKind::cancelled, std::string(kReadCancelledMessage)); };
  // The pool index of each target stored so far, by where its text lies: the hyperlinks of
  // one relationship view the same text, which is stored once.
  std::unordered_map<const char*, std::uint32_t> stored;
  std::unordered_map<std::int64_t, std::vector<linked>> byRow;
  std::size_t walked = 0;
  for (const auto& [reference, target] : cellLinks) {
    if (++walked % kRowsBetweenLooks == 0 && ctx.done()) return cancelled();
    std::optional<cellPosition> position = cellAddress(reference);
    int slot = position ? storedSlot(position->Column) : -1;
    if (target.empty() || slot < 0) continue;
    auto [at, fresh] = stored.try_emplace(target.data(), 0);
    if (fresh) at->second = data.Texts.add(target);
    byRow[position->Row].push_back({slot, at->second});
  }
  if (byRow.empty()) return {};
  if (auto it = byRow.find(1); it != byRow.end())
    for (const linked& l : it->second)
      if (sheet.HeaderPresent & 1u << l.Slot)
        data.Headers[static_cast<std::size_t>(l.Slot)].Link = l.Target;
  for (std::size_t i = 0; i < data.Rows.size(); ++i) {
    if (i % kRowsBetweenLooks == 0 && ctx.done()) return cancelled();
    const sheetRow& row = data.Rows[i];
    auto it = byRow.find(row.SheetRow);
    if (it == byRow.end()) continue;
    for (const linked& l : it->second) {
      const unsigned bit = 1u << l.Slot;
      if (row.Present & bit)
        data.Cells[row.First + static_cast<std::size_t>(std::popcount(row.Present & (bit - 1)))]
            .Link = l.Target;
    }
  }
  return {};
}

}  // namespace glimro::sheet
