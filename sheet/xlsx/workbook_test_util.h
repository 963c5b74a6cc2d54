// What the workbook reader's tests share: small workbooks written part by part, and the
// outcome of reading one as text. Used by tests only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/xlsx/workbook.h"
#include "sheet/xlsx/zip_writer_test_util.h"

namespace glimro::sheet::testing {

// These names are written out again in the workbook part of `book` below; both places have to
// change together.
constexpr std::string_view kMain = "テイマーとペルキア";
constexpr std::string_view kSingle = "ペルキア単体";
const auto kFetched = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// Starts with a space so that it can follow an element's name directly. The r prefix is needed by
// the r:id attributes of the workbook part.
constexpr std::string_view kNS =
    R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// The value goes in unescaped, so a caller must escape '<' and '&' itself. With type "s" the value
// is an index into the shared strings.
inline std::string cellXML(std::string_view address, std::string_view value,
                           std::string_view type = "") {
  std::string c = "<c r=\"" + std::string(address) + "\"";
  if (!type.empty()) c += " t=\"" + std::string(type) + "\"";
  return c + "><v>" + std::string(value) + "</v></c>";
}

inline std::string rowXML(std::string_view number, std::string_view cells) {
  return "<row r=\"" + std::string(number) + "\">" + std::string(cells) + "</row>";
}

// `after` lands between the end of sheetData and the end of the worksheet, where a sheet keeps its
// hyperlinks.
inline std::string sheetXML(std::string_view rows, std::string_view after = "") {
  return "<worksheet" + std::string(kNS) + "><sheetData>" + std::string(rows) + "</sheetData>" +
         std::string(after) + "</worksheet>";
}

// Each item is the inside of one si element and brings its own t or r elements. Its position, from
// 0, is the index cells use.
inline std::string sharedStringsXML(std::initializer_list<std::string_view> items) {
  std::string s = "<sst" + std::string(kNS) + ">";
  for (std::string_view i : items) s += "<si>" + std::string(i) + "</si>";
  return s + "</sst>";
}

inline std::string relationshipsXML(std::string_view items) {
  return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         std::string(items) + "</Relationships>";
}

// The parts of a workbook by member name, in archive order. The main sheet is
// xl/worksheets/sheet1.xml, the single sheet xl/worksheets/sheet2.xml.
struct book {
  // A vector keeps the archive order. The two sheets are targeted in different ways, one relative
  // to xl and one absolute, so the default workbook covers both forms.
  std::vector<std::pair<std::string, std::string>> Parts = {
      {"xl/workbook.xml", "<workbook" + std::string(kNS) + "><sheets>" +
                              R"(<sheet name="テイマーとペルキア" sheetId="1" r:id="rId1"/>)" +
                              R"(<sheet name="ペルキア単体" sheetId="2" r:id="rId2"/>)" +
                              "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       relationshipsXML(R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
                        R"(<Relationship Id="rId2" Target="/xl/worksheets/sheet2.xml"/>)")},
      {"xl/sharedStrings.xml", sharedStringsXML({"<t>zero</t>", "<t>one</t>"})},
      {"xl/worksheets/sheet1.xml",
       sheetXML(rowXML("2", cellXML("A2", "1") + cellXML("B2", "main")))},
      {"xl/worksheets/sheet2.xml",
       sheetXML(rowXML("2", cellXML("A2", "1") + cellXML("B2", "single")))},
  };

  // Replaces the part in its place or appends a new one. It works on a temporary and returns a
  // reference to it, so a chain such as book().set(…).zip() must end within the same expression;
  // keeping the reference would leave it dangling.
  book&& set(std::string name, std::string xml) && {
    for (auto& [n, x] : Parts)
      if (n == name) {
        x = std::move(xml);
        return std::move(*this);
      }
    Parts.emplace_back(std::move(name), std::move(xml));
    return std::move(*this);
  }
  book&& remove(std::string_view name) && {
    // A name that is not there is no error, so a misspelt one leaves the workbook unchanged.
    std::erase_if(Parts, [&](const auto& p) { return p.first == name; });
    return std::move(*this);
  }
  book&& sheet(std::string rows, std::string after = "") && {
    return std::move(*this).set("xl/worksheets/sheet1.xml", sheetXML(rows, after));
  }
  // Extra members go last and do not replace a part of the same name: the archive then holds both.
  std::string zip(std::vector<zipMember> extra = {}) const {
    std::vector<zipMember> members;
    for (const auto& [name, xml] : Parts) members.emplace_back(name, xml);
    for (auto& m : extra) members.push_back(std::move(m));
    return makeZip(members);
  }
};

// The read's error message, or "ok".
inline std::string outcome(std::string_view bytes, std::optional<std::string_view> name = {}) {
  result<snapshot> s = parseWorkbook(bytes, kFetched, name);
  return s ? "ok" : s.error().Message;
}

// For tests that expect success. A failed read is recorded and an empty snapshot returned, since
// ASSERT cannot be used in a function that returns a value; callers should assert the row count
// before indexing.
inline snapshot read(std::string_view bytes, std::optional<std::string_view> name = {}) {
  result<snapshot> s = parseWorkbook(bytes, kFetched, name);
  EXPECT_TRUE(s) << s.error().Message;
  return s ? std::move(*s) : snapshot{};
}

// The rows of a snapshot in one line: "sheet row:A|B|…" per row, stored columns with text only.
inline std::string describeRows(const snapshot& s) {
  // The default main sheet gives "2:A=1|B=main". A row whose stored cells have no text still shows
  // its number and colon. One letter per column is enough for indices 0 to 25.
  std::string out;
  for (std::size_t i = 0; i < s.rows().size(); ++i) {
    out += (i ? " " : "") + std::to_string(s.rows()[i].SheetRow) + ":";
    bool first = true;
    for (int column : kStoredColumns) {
      cell c = s.at(i, column);
      if (c.Text.empty()) continue;
      out += (first ? "" : "|") + std::string(1, static_cast<char>('A' + column)) + "=" +
             std::string(c.Text);
      first = false;
    }
  }
  return out;
}

// The name of a cell, such as "D12".
inline std::string cellName(cellPosition at) {
  std::string letters;
  // Letters are digits from 1 to 26 with no zero, hence the n - 1 in both places. Column 27 starts
  // with n = 28: 27 % 26 = 1 gives B, then n = 1 gives A in front, so "AB". Column 25 gives just
  // "Z".
  for (int n = at.Column + 1; n > 0; n = (n - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  return letters + std::to_string(at.Row);
}

// References as cell name → text.
inline std::map<std::string, std::string_view> references(const snapshot& s) {
  // The values are views into the snapshot's texts, so the snapshot must outlive the map.
  std::map<std::string, std::string_view> out;
  for (const auto& e : s.Data->References.entries()) out[cellName(e.Cell)] = s.Data->Texts[e.Text];
  return out;
}

inline std::string fixture(std::string_view name) {
  // Without the variable, the fixtures folder is looked for in the current directory. A file that
  // cannot be opened gives an empty string, which the tests check for.
  const char* dir = std::getenv("GLIMRO_BINARY_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/fixtures/" + std::string(name),
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace glimro::sheet::testing
