#include "sheet/workbook.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "sheet/links.h"
#include "sheet/text.h"
#include "sheet/xml_scanner.h"
#include "sheet/zip.h"

namespace glimro::sheet {
namespace {

constexpr std::string_view kBadSheetName = "検索対象のシート名が正しくありません。";
constexpr std::string_view kTooLarge = "スプレッドシートのサイズが上限を超えています。";
constexpr std::string_view kNotWorkbook =
    "シートを取得できません。公開状態とインターネット接続を確認してください。";
constexpr std::string_view kUnpackedTooLarge = "展開後のスプレッドシートが大きすぎます。";
constexpr std::string_view kMissingMember = "シート内のデータが見つかりません：";
constexpr std::string_view kBadTarget = "シートの参照先が正しくありません。";
constexpr std::string_view kBadRow = "シートの行番号が正しくありません。";
constexpr std::string_view kBadAddress = "シートのセル番地が正しくありません。";
constexpr std::string_view kBadSharedString = "シートの文字列参照が正しくありません。";

constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kWorkbookRelationships = "xl/_rels/workbook.xml.rels";
constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";

// Decompressed bytes handed to the XML scanner at a time: large enough to keep the calls
// few, small enough to stay in the processor's cache between inflate and the scanner.
constexpr std::size_t kPieceSize = 64 * 1024;

using memberIndex = std::unordered_map<std::string_view, const zipEntry*>;

std::string sheetNotFound(std::string_view name) {
  return "「" + std::string(name) + "」シートが見つかりません。";
}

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

// Lexical cleaning of a slash-separated path: repeated slashes fold, "." goes, an element
// followed by ".." goes with it, no trailing slash; "." for an empty result.
std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t kept = 0;  // parts that a ".." can remove
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept > 0) {
        parts.pop_back();
        --kept;
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
    ++kept;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Reads members one after another through one scanner and one piece buffer: the memory
// they grow serves every part of the read.
class memberReader {
 public:
  memberReader(const context& ctx, const zipArchive& archive, const memberIndex& index)
      : Ctx(ctx), Archive(archive), Index(index), Scanner(Unused), Piece(kPieceSize) {}

  // Reads one member through `handler`: a missing member, the archive's errors on opening
  // and reading it, and the XML scanner's errors end the read; so does the end of the
  // context, looked at before the member and between its pieces.
  status read(std::string_view name, xmlHandler& handler) {
    if (Ctx.done()) return fail(errorKind::cancelled, std::string(kReadCancelledMessage));
    auto it = Index.find(name);
    if (it == Index.end()) return fail(std::string(kMissingMember) + std::string(name));
    result<zipReader> reader = zipReader::open(Archive, *it->second, kMemberReadLimit);
    if (!reader) return std::unexpected(std::move(reader.error()));
    Scanner.reset(handler, static_cast<std::size_t>(
                               std::min(it->second->UncompressedSize, kMemberReadLimit)));
    return readXML(Scanner, std::span<char>(Piece),
                   [&](std::span<char> out) -> result<std::size_t> {
                     if (Ctx.done())
                       return fail(errorKind::cancelled, std::string(kReadCancelledMessage));
                     return reader->read(out);
                   });
  }

 private:
  // The handler the scanner starts with, before the first member.
  struct noHandler final : xmlHandler {
    xmlAction startElement(std::string_view, const xmlAttributes&) override {
      return xmlAction::skip;
    }
    bool endElement(std::string_view, std::string&) override { return true; }
  };

  const context& Ctx;
  const zipArchive& Archive;
  const memberIndex& Index;
  noHandler Unused;
  xmlScanner Scanner;
  std::vector<char> Piece;
};

// The workbook part: the relationship id of the first sheet entry (sheets > sheet) with
// the wanted name.
class workbookHandler final : public xmlHandler {
 public:
  explicit workbookHandler(std::string_view name) : Name(name) {}
  bool Found = false;
  std::string Relation;

  xmlAction startElement(std::string_view name, const xmlAttributes& attributes) override {
    switch (Depth) {
      case 0:
        ++Depth;
        return xmlAction::descend;
      case 1:
        if (name != "sheets") return xmlAction::skip;
        ++Depth;
        return xmlAction::descend;
      default:
        if (name == "sheet" && !Found && attributes.get("name") == Name) {
          Found = true;
          Relation = attributes.get("id");
        }
        return xmlAction::skip;
    }
  }
  bool endElement(std::string_view, std::string&) override {
    --Depth;
    return true;
  }

 private:
  std::string_view Name;
  int Depth = 0;  // elements descended into
};

struct relationship {
  std::string ID;
  std::string Target;
  std::string Mode;
};

// A relationships part: its Relationship children in document order.
class relationshipsHandler final : public xmlHandler {
 public:
  std::vector<relationship> Items;

  xmlAction startElement(std::string_view name, const xmlAttributes& attributes) override {
    if (!Root) {
      Root = true;
      return xmlAction::descend;
    }
    if (name == "Relationship")
      Items.push_back({std::string(attributes.get("Id")), std::string(attributes.get("Target")),
                       std::string(attributes.get("TargetMode"))});
    return xmlAction::skip;
  }
  bool endElement(std::string_view, std::string&) override { return true; }

 private:
  bool Root = false;
};

// Text and runs of a rich text (a shared string or an inline string): the text of its
// child t followed by the texts of its runs r > t.
struct richText {
  std::string Text;
  std::string Runs;  // run texts joined
  std::string Run;   // text of the run being read

  void clear() {
    Text.clear();
    Runs.clear();
  }
  // Gives back the storage of a long text once it has been stored elsewhere.
  void release() {
    constexpr std::size_t kKept = 1 << 16;
    for (std::string* s : {&Text, &Runs, &Run})
      if (s->capacity() > kKept) std::string().swap(*s);
  }
  // The joined text; may reuse Text as storage.
  std::string_view text() {
    if (Runs.empty()) return Text;
    Text += Runs;
    Runs.clear();
    return Text;
  }
};

// Where a rich-text reader stands.
enum class richAt : std::uint8_t { outside, text, run, runText };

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

// The shared strings part: each si becomes one text in the pool, stored once; cells of
// type "s" point to it by index.
class sharedStringsHandler final : public xmlHandler {
 public:
  explicit sharedStringsHandler(textPool& pool) : Pool(pool) {}
  std::vector<std::uint32_t> Index;  // shared string → pool index
  std::vector<bool> Safe;            // shared string → whether it is a safe link

  xmlAction startElement(std::string_view name, const xmlAttributes&) override {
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
  bool endElement(std::string_view, std::string& text) override {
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

 private:
  textPool& Pool;
  int Depth = 0;
  richText Rich;
  richAt At = richAt::outside;
};

// A hyperlink of the sheet part, with a non-empty relationship id.
struct hyperlink {
  std::string Reference;
  std::string Relation;
};

// The sheet part, read straight into the sheet's data: rows and their cells in document
// order, and the hyperlinks. A failure of the rows (row number, cell address, shared
// string) is kept and reading goes on without building, because a decoding failure later
// in the part, or one of the part's relationships, is reported before it.
class worksheetHandler final : public xmlHandler {
 public:
  worksheetHandler(sheetData& data, std::string_view sheetName, const sharedStringsHandler& shared)
      : Data(data), SlotOf(slotsOf(sheetName)), Shared(shared) {}

  std::optional<error> RowFailure;
  std::vector<hyperlink> Links;
  std::vector<std::int64_t> Numbers;      // the number of each row in Data.Rows
  std::vector<std::uint16_t> RowPresent;  // slots each row in Data.Rows has a cell in
  std::uint16_t HeaderPresent = 0;        // slots the header row has a cell in
  std::int64_t MaxID = 0;
  std::int64_t Invalid = 0;
  // Cells whose text is a safe link, in sheet order.
  std::vector<referenceIndex::entry> References;

  // Room for this many rows.
  void reserve(std::size_t rows) {
    Data.Rows.reserve(rows);
    Numbers.reserve(rows);
    RowPresent.reserve(rows);
  }

  xmlAction startElement(std::string_view name, const xmlAttributes& attributes) override {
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

  bool endElement(std::string_view, std::string& text) override {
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

 private:
  enum class at : std::uint8_t { document, root, sheetData, row, cell, inlineString, hyperlinks };
  enum class collect : std::uint8_t { none, value, formula };
  enum class cellType : std::uint8_t { number, shared, inlineString, other };

  // The slot of each column this sheet stores (-1 for the others), up to the last stored.
  using slotTable = std::array<std::int8_t, kStoredColumns.back() + 1>;
  static slotTable slotsOf(std::string_view sheetName) {
    slotTable slots{};
    for (int column = 0; column < static_cast<int>(slots.size()); ++column)
      slots[static_cast<std::size_t>(column)] =
          static_cast<std::int8_t>(isStored(sheetName, column) ? storedSlot(column) : -1);
    return slots;
  }

  void failRows(std::string_view message) {
    if (!RowFailure) RowFailure = error(std::string(message));
  }

  xmlAction startRow(const xmlAttributes& attributes) {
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

  xmlAction startCell(const xmlAttributes& attributes) {
    if (RowFailure) return xmlAction::skip;
    Position = cellAddress(attributes.get("r"));
    std::string_view type = attributes.get("t");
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

  void finishCell() {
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
    if (!index && (safe || slot >= 0)) index = store(text);
    if (safe) References.push_back({*Position, *index});
    if (slot >= 0) {
      Cells[static_cast<std::size_t>(slot)] = {*index, pool.adopt(std::move(Formula)), 0};
      Present = static_cast<std::uint16_t>(Present | 1u << slot);
    }
  }

  // Puts the cell's text into the pool: a long one is taken over from the cell's own
  // storage rather than copied, so that it is held once.
  std::uint32_t store(std::string_view text) {
    for (std::string* owner : {&Value, &Scratch, &Inline.Text})
      if (text.data() == owner->data() && text.size() == owner->size())
        return Data.Texts.adopt(std::move(*owner));
    return Data.Texts.add(text);
  }

  void finishRow() {
    if (RowFailure) return;
    if (RowNumber == 1) {
      Data.Headers = Cells;
      HeaderPresent = Present;
      return;
    }
    std::string_view number = Data.Texts[Cells[0].Text];
    if (std::optional<std::int64_t> n = positiveInteger(number)) {
      Data.Rows.push_back({RowNumber, Cells});
      Numbers.push_back(*n);
      RowPresent.push_back(Present);
      MaxID = std::max(MaxID, *n);
    } else if (!trimSpace(number).empty()) {
      ++Invalid;
    }
  }

  sheetData& Data;
  const slotTable SlotOf;
  const sharedStringsHandler& Shared;
  at At = at::document;
  collect Collect = collect::none;
  // The row and cell being read.
  std::int64_t RowNumber = 0;
  std::array<cellRef, kStoredColumns.size()> Cells{};
  std::uint16_t Present = 0;
  std::optional<cellPosition> Position;
  cellType Type = cellType::number;
  std::string Value, Formula, Scratch;
  richText Inline;
  richAt InlineAt = richAt::outside;
};

// Gives every stored cell whose address carries a hyperlink that hyperlink's target.
void attachLinks(sheetData& data, const worksheetHandler& sheet,
                 const std::unordered_map<std::string, std::string>& cellLinks) {
  struct linked {
    int Slot;
    std::uint32_t Target;
  };
  std::unordered_map<std::int64_t, std::vector<linked>> byRow;
  for (const auto& [reference, target] : cellLinks) {
    std::optional<cellPosition> position = cellAddress(reference);
    int slot = position ? storedSlot(position->Column) : -1;
    if (target.empty() || slot < 0) continue;
    byRow[position->Row].push_back({slot, data.Texts.add(target)});
  }
  if (byRow.empty()) return;
  auto apply = [](std::array<cellRef, kStoredColumns.size()>& cells, std::uint16_t present,
                  const std::vector<linked>& links) {
    for (const linked& l : links)
      if (present & 1u << l.Slot) cells[static_cast<std::size_t>(l.Slot)].Link = l.Target;
  };
  if (auto it = byRow.find(1); it != byRow.end())
    apply(data.Headers, sheet.HeaderPresent, it->second);
  for (std::size_t i = 0; i < data.Rows.size(); ++i)
    if (auto it = byRow.find(data.Rows[i].Number); it != byRow.end())
      apply(data.Rows[i].Cells, sheet.RowPresent[i], it->second);
}

}  // namespace

result<snapshot> parseWorkbook(std::string_view bytes,
                               std::chrono::system_clock::time_point fetchedAt,
                               std::optional<std::string_view> sheetName) {
  return parseWorkbook(context(), bytes, fetchedAt, sheetName);
}

result<snapshot> parseWorkbook(const context& ctx, std::string_view bytes,
                               std::chrono::system_clock::time_point fetchedAt,
                               std::optional<std::string_view> sheetName) {
  std::string_view name = sheetName.value_or(kMainSheet);
  if (!isKnownSheet(name)) return fail(std::string(kBadSheetName));
  if (bytes.size() > kMaxWorkbookBytes) return fail(std::string(kTooLarge));
  result<zipArchive> archive = openZip(bytes);
  if (!archive) return fail(std::string(kNotWorkbook));

  // Every member counts towards the bound, read or not, repeated name or not.
  memberIndex index;
  index.reserve(archive->Entries.size());
  std::uint64_t declared = 0;
  for (const zipEntry& entry : archive->Entries) {
    if (entry.UncompressedSize > kMaxUnpackedBytes ||
        declared + entry.UncompressedSize > kMaxUnpackedBytes)
      return fail(std::string(kUnpackedTooLarge));
    index[entry.Name] = &entry;
    declared += entry.UncompressedSize;
  }

  memberReader members(ctx, *archive, index);
  workbookHandler workbook(name);
  if (status s = members.read(kWorkbookPart, workbook); !s)
    return std::unexpected(std::move(s.error()));
  if (!workbook.Found || workbook.Relation.empty()) return fail(sheetNotFound(name));

  relationshipsHandler workbookRelationships;
  if (status s = members.read(kWorkbookRelationships, workbookRelationships); !s)
    return std::unexpected(std::move(s.error()));
  std::string path;
  for (const relationship& r : workbookRelationships.Items) {
    if (r.ID != workbook.Relation || r.Mode == "External") continue;
    path = r.Target.starts_with('/') ? cleanPath(std::string_view(r.Target).substr(1))
                                     : cleanPath("xl/" + r.Target);
  }
  if (path.size() < 3 || !path.starts_with("xl/")) return fail(std::string(kBadTarget));

  auto data = std::make_shared<sheetData>();
  sharedStringsHandler shared(data->Texts);
  if (index.contains(kSharedStringsPart)) {
    if (status s = members.read(kSharedStringsPart, shared); !s)
      return std::unexpected(std::move(s.error()));
  }

  worksheetHandler sheet(*data, name, shared);
  // Room for the rows of a sheet part with a few hundred bytes a row, which real sheets
  // have: the row table then rarely moves while it fills.
  constexpr std::uint64_t kBytesPerRowGuess = 256;
  if (auto it = index.find(path); it != index.end())
    sheet.reserve(static_cast<std::size_t>(it->second->UncompressedSize / kBytesPerRowGuess));
  if (status s = members.read(path, sheet); !s) return std::unexpected(std::move(s.error()));

  std::size_t slash = path.rfind('/');
  // Built in one buffer: the read counts its allocations.
  std::string relationshipsPath;
  relationshipsPath.reserve(path.size() + 12);
  relationshipsPath.append(path, 0, slash)
      .append("/_rels/")
      .append(path, slash + 1)
      .append(".rels");
  relationshipsHandler sheetRelationships;
  if (index.contains(relationshipsPath)) {
    if (status s = members.read(relationshipsPath, sheetRelationships); !s)
      return std::unexpected(std::move(s.error()));
  }
  if (sheet.RowFailure) return std::unexpected(std::move(*sheet.RowFailure));

  std::unordered_map<std::string_view, std::string_view> targets;
  for (const relationship& r : sheetRelationships.Items)
    if (r.Mode == "External" || r.Target.starts_with("https://")) targets[r.ID] = r.Target;
  std::unordered_map<std::string, std::string> cellLinks;
  for (const hyperlink& link : sheet.Links) {
    auto it = targets.find(link.Relation);
    cellLinks[link.Reference] = it == targets.end() ? std::string() : std::string(it->second);
  }
  attachLinks(*data, sheet, cellLinks);

  data->References = referenceIndex(std::move(sheet.References));
  data->ByID = idIndex(sheet.Numbers);

  snapshot snap;
  snap.SheetName = std::string(name);
  snap.SheetID = sheetID(name);
  snap.MaxID = sheet.MaxID;
  snap.Invalid = sheet.Invalid;
  snap.FetchedAt = fetchedAt;
  snap.Data = std::move(data);
  return snap;
}

}  // namespace glimro::sheet
