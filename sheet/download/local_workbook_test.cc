#include "sheet/download/local_workbook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/scratch_test_util.h"
#include "sheet/xlsx/workbook.h"

namespace glimro::sheet {
namespace {

using glimro::testing::readAll;
using glimro::testing::scratchFolder;
using glimro::testing::writeAll;

// What the loader says of a file that it cannot read, and of one that is no XLSX archive.
std::string cannotRead(const std::filesystem::path& path) {
  return "ワークブックのファイル「" + path.string() +
         "」を読み込めません。ファイルがあるか確認してください。";
}
std::string notAWorkbook(const std::filesystem::path& path) {
  return "ワークブックのファイル「" + path.string() +
         "」はXLSX形式として読み込めません。ファイルが壊れていないか確認してください。";
}

class ReadWorkbookFile : public ::testing::Test {
 protected:
  void write(const std::string& bytes) { writeAll(File, bytes); }

  scratchFolder Folder{"local"};
  std::filesystem::path File;
};

// One path, written anew before each call: every call reads the file as it is now.
TEST_F(ReadWorkbookFile, ReadsTheFileAfreshOnEveryCall) {
  File = Folder.path() / "ワークブック.xlsx";
  struct {
    const char* name;
    std::optional<std::string> contents;  // absent: no file
    std::string want;
  } cases[] = {
      {"no file", std::nullopt, cannotRead(File)},
      {"a web page", "<!DOCTYPE html><html></html>", notAWorkbook(File)},
      {"a ZIP archive cut short", std::string("PK\x03\x04\x14\x00\x00\x00", 8), notAWorkbook(File)},
      {"one byte past the largest workbook", std::string(33'554'433, 'x'),
       "スプレッドシートのサイズが上限を超えています。"},
      {"far past it", std::string(40 << 20, 'x'), "スプレッドシートのサイズが上限を超えています。"},
      {"exactly the largest workbook", std::string(33'554'432, 'x'), notAWorkbook(File)},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(File);
    if (c.contents) write(*c.contents);
    auto got = readWorkbookFile(File.string(), kMainSheet);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Message, c.want) << c.name;
  }
}

// Only a regular file is read: a folder is named as a file that cannot be read. (Devices
// and named pipes are refused by the platform's reader; its own tests show them.)
TEST_F(ReadWorkbookFile, OnlyARegularFileIsRead) {
  auto got = readWorkbookFile(Folder.path().string(), kMainSheet);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message, cannotRead(Folder.path()));
}

// A call whose context has ended is not read any further.
TEST_F(ReadWorkbookFile, AnEndedCallStops) {
  File = Folder.path() / "book.xlsx";
  write("<!DOCTYPE html><html></html>");
  context ended;
  ended.cancel();
  auto got = readWorkbookFile(ended, File.string(), kMainSheet);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message,
            "最新のシートを取得できません。インターネット接続を確認して、もう一度お試しください。");
}

TEST_F(ReadWorkbookFile, GivesWhatTheReaderMakesOfTheFile) {
  const char* build = std::getenv("GLIMRO_BINARY_DIR");
  ASSERT_NE(build, nullptr) << "GLIMRO_BINARY_DIR is not set";
  const std::filesystem::path sample = std::filesystem::path(build) / "fixtures" / "sample.xlsx";
  ASSERT_TRUE(std::filesystem::exists(sample)) << sample << " is missing: build the fixtures";
  const std::string bytes = readAll(sample);
  for (std::string_view sheet : {kMainSheet, kSingleSheet}) {
    auto want = parseWorkbook(bytes, {}, sheet);
    ASSERT_TRUE(want.has_value()) << want.error().Message;
    const auto before = std::chrono::system_clock::now();
    auto got = readWorkbookFile(sample.string(), sheet);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(got.has_value()) << sheet << ": " << got.error().Message;
    EXPECT_EQ(got->SheetName, sheet);
    EXPECT_EQ(got->MaxID, want->MaxID) << sheet;
    EXPECT_EQ(got->rows().size(), want->rows().size()) << sheet;
    EXPECT_TRUE(before <= got->FetchedAt && got->FetchedAt <= after) << sheet;
  }
}

}  // namespace
}  // namespace glimro::sheet
