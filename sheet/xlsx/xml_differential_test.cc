// The XML scanner against expat on the seed documents of the differential fuzz target: the
// workbook fixtures' parts and hand-made hostile documents, each read whole and cut in two
// at many places.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sheet/xlsx/xml_oracle_test_util.h"

namespace glimro::sheet::testing {
namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(XMLDifferential, SeedsReadAlikeWholeAndCut) {
  const char* source = std::getenv("GLIMRO_SOURCE_DIR");
  const std::filesystem::path seeds =
      std::filesystem::path(source ? source : ".") / "sheet/xlsx/fuzz_seeds/xml_differential_fuzz";
  ASSERT_TRUE(std::filesystem::is_directory(seeds)) << seeds;
  int read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    const std::string doc = readAll(entry.path());
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(compareWithExpat(doc, {}), "") << name;
    // Every byte of a short document, some 60 places in a long one.
    const std::size_t step = std::max<std::size_t>(1, doc.size() / 60);
    for (std::size_t cut = 0; cut <= doc.size(); cut += step) {
      const std::size_t cuts[] = {cut};
      ASSERT_EQ(compareWithExpat(doc, cuts), "") << name << " cut at " << cut;
    }
    ++read;
  }
  EXPECT_GT(read, 10);
}

}  // namespace
}  // namespace glimro::sheet::testing
