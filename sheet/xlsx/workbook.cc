#include "sheet/xlsx/workbook.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "sheet/xlsx/cell_parts.h"
#include "sheet/xlsx/read_budget.h"
#include "sheet/xlsx/xml_scanner.h"
#include "sheet/xlsx/zip.h"

namespace glimro::sheet {
namespace {

constexpr std::string_view kBadSheetName = "検索対象のシート名が正しくありません。";
constexpr std::string_view kTooLarge = "スプレッドシートのサイズが上限を超えています。";
constexpr std::string_view kNotWorkbook =
    "シートを取得できません。公開状態とインターネット接続を確認してください。";
constexpr std::string_view kUnpackedTooLarge = "展開後のスプレッドシートが大きすぎます。";
constexpr std::string_view kMissingMember = "シート内のデータが見つかりません：";
constexpr std::string_view kBadTarget = "シートの参照先が正しくありません。";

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
    if (Ctx.done()) return fail(errorKind::cancelled, kReadCancelledMessage);
    auto it = Index.find(name);
    if (it == Index.end()) return fail(std::string(kMissingMember) + std::string(name));
    result<zipReader> reader = zipReader::open(Archive, *it->second, kMemberReadLimit);
    if (!reader) return fail(std::move(reader.error()));
    Scanner.reset(handler, static_cast<std::size_t>(
                               std::min(it->second->UncompressedSize, kMemberReadLimit)));
    return readXML(Scanner, std::span<char>(Piece),
                   [&](std::span<char> out) -> result<std::size_t> {
                     if (Ctx.done()) return fail(errorKind::cancelled, kReadCancelledMessage);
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

// The members of the archive by name. Every member counts towards the bound, read or not,
// repeated name or not.
result<memberIndex> indexMembers(const zipArchive& archive) {
  memberIndex index;
  index.reserve(archive.Entries.size());
  std::uint64_t declared = 0;
  for (const zipEntry& entry : archive.Entries) {
    if (entry.UncompressedSize > kMaxUnpackedBytes ||
        declared + entry.UncompressedSize > kMaxUnpackedBytes)
      return fail(kUnpackedTooLarge);
    index[entry.Name] = &entry;
    declared += entry.UncompressedSize;
  }
  return index;
}

// The path of the sheet part named `name`: the workbook part gives its relationship id, the
// workbook's relationships its target inside xl/.
result<std::string> sheetPartPath(memberReader& members, std::string_view name) {
  workbookHandler workbook(name);
  GLIMRO_RETURN_IF_ERROR(members.read(kWorkbookPart, workbook));
  if (!workbook.Found || workbook.Relation.empty()) return fail(sheetNotFound(name));

  relationshipsHandler relationships;
  GLIMRO_RETURN_IF_ERROR(members.read(kWorkbookRelationships, relationships));
  std::string path;
  for (const relationship& r : relationships.Items) {
    if (r.ID != workbook.Relation || r.Mode == "External") continue;
    path = r.Target.starts_with('/') ? cleanPath(std::string_view(r.Target).substr(1))
                                     : cleanPath("xl/" + r.Target);
  }
  if (path.size() < 3 || !path.starts_with("xl/")) return fail(kBadTarget);
  return path;
}

// The relationships part of the part at path: "dir/_rels/name.rels".
std::string relationshipsPathOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // Built in one buffer: the read counts its allocations.
  std::string out;
  out.reserve(path.size() + 12);
  out.append(path, 0, slash).append("/_rels/").append(path, slash + 1).append(".rels");
  return out;
}

// Room for what the snapshot may hold of the parts that are there among `parts`, reserved
// before the large parts are read.
result<readBudget::reservation> reserveRoom(const context& ctx, const memberIndex& index,
                                            std::initializer_list<std::string_view> parts) {
  std::uint64_t reading = 0;
  for (std::string_view part : parts)
    if (auto it = index.find(part); it != index.end()) reading += it->second->UncompressedSize;
  return readBudget::shared().reserve(ctx, kReadCostPerByte * reading, kReadBudgetWait,
                                      kReadCancelledMessage);
}

// Each cell's link by reference: a view of its relationship's target among the sheet's
// external (or https) relationships, empty when it names none. attachLinks stores each
// target once however many hyperlinks share it.
std::unordered_map<std::string_view, std::string_view> cellLinksOf(
    const worksheetHandler& sheet, const std::vector<relationship>& relationships) {
  std::unordered_map<std::string_view, std::string_view> targets;
  for (const relationship& r : relationships)
    if (r.Mode == "External" || r.Target.starts_with("https://")) targets[r.ID] = r.Target;
  std::unordered_map<std::string_view, std::string_view> cellLinks;
  for (const hyperlink& link : sheet.Links) {
    auto it = targets.find(link.Relation);
    cellLinks[link.Reference] = it == targets.end() ? std::string_view() : it->second;
  }
  return cellLinks;
}

}  // namespace

result<snapshot> parseWorkbook(std::string_view bytes,
                               std::chrono::system_clock::time_point fetchedAt,
                               std::optional<std::string_view> sheetName) {
  return parseWorkbook(context(), bytes, fetchedAt, sheetName);
}

result<snapshot> parseWorkbook(const context& ctx, std::string_view bytes,
                               std::chrono::system_clock::time_point fetchedAt,
                               std::optional<std::string_view> sheetName,
                               const zipInflateAhead* ahead) {
  std::string_view name = sheetName.value_or(kMainSheet);
  std::optional<sheetKind> kind = knownSheet(name);
  if (!kind) return fail(kBadSheetName);
  if (bytes.size() > kMaxWorkbookBytes) return fail(kTooLarge);
  result<zipArchive> archive = openZip(bytes);
  if (!archive) return fail(kNotWorkbook);
  archive->Ahead = ahead;
  result<memberIndex> index = indexMembers(*archive);
  if (!index) return fail(std::move(index.error()));

  memberReader members(ctx, *archive, *index);
  result<std::string> path = sheetPartPath(members, name);
  if (!path) return fail(std::move(path.error()));
  const std::string relationshipsPath = relationshipsPathOf(*path);
  auto held = reserveRoom(ctx, *index, {kSharedStringsPart, *path, relationshipsPath});
  if (!held) return fail(std::move(held.error()));

  auto data = std::make_shared<sheetData>();
  data->Held = std::move(*held);
  sharedStringsHandler shared(data->Texts);
  if (index->contains(kSharedStringsPart))
    GLIMRO_RETURN_IF_ERROR(members.read(kSharedStringsPart, shared));

  worksheetHandler sheet(*data, *kind, shared);
  // Room for the rows of a sheet part with a few hundred bytes a row, and a few tens a cell,
  // which real sheets have: the tables then rarely move while they fill.
  constexpr std::uint64_t kBytesPerRowGuess = 256;
  constexpr std::uint64_t kBytesPerCellGuess = 64;
  if (auto it = index->find(*path); it != index->end())
    sheet.reserve(static_cast<std::size_t>(it->second->UncompressedSize / kBytesPerRowGuess),
                  static_cast<std::size_t>(it->second->UncompressedSize / kBytesPerCellGuess));
  GLIMRO_RETURN_IF_ERROR(members.read(*path, sheet));

  relationshipsHandler sheetRelationships;
  if (index->contains(relationshipsPath))
    GLIMRO_RETURN_IF_ERROR(members.read(relationshipsPath, sheetRelationships));
  if (sheet.RowFailure) return fail(std::move(*sheet.RowFailure));

  GLIMRO_RETURN_IF_ERROR(
      attachLinks(ctx, *data, sheet, cellLinksOf(sheet, sheetRelationships.Items)));
  if (ctx.done()) return fail(errorKind::cancelled, kReadCancelledMessage);

  data->References = referenceIndex(std::move(sheet.References));
  data->ByID = idIndex(std::move(sheet.Numbers));
  if (ctx.done()) return fail(errorKind::cancelled, kReadCancelledMessage);

  snapshot snap;
  snap.SheetName = std::string(name);
  snap.Kind = *kind;
  snap.SheetID = sheetID(*kind);
  snap.MaxID = sheet.MaxID;
  snap.Invalid = sheet.Invalid;
  snap.FetchedAt = fetchedAt;
  snap.Data = std::move(data);
  return snap;
}

}  // namespace glimro::sheet
