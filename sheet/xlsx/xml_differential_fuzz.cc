// Differential fuzz target: the XML scanner against expat, its oracle. Every input is one
// document, read whole and in pieces cut at places drawn from its own bytes. Both must give
// the same verdict and, when they accept, the same elements, attributes and texts; where
// the scanner refuses on purpose what expat accepts, the rule is deliberateRefusal's
// (sheet/xml_oracle_test_util.h). The scanner's outcome must not depend on the cuts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "sheet/xlsx/xml_oracle_test_util.h"

namespace {

using namespace glimro::sheet::testing;

void check(const std::string& difference) {
  if (difference.empty()) return;
  std::fprintf(stderr, "%s\n", difference.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(bytes), size);
  // Cuts drawn from the document's own bytes (FNV-1a, then a linear congruential walk).
  std::uint64_t h = 14695981039346656037u;
  for (unsigned char c : doc) h = (h ^ c) * 1099511628211u;
  std::vector<std::size_t> cuts;
  for (int i = 0; i < 3; ++i) {
    h = h * 6364136223846793005u + 1442695040888963407u;
    cuts.push_back(static_cast<std::size_t>((h >> 33) % (size + 1)));
  }
  std::sort(cuts.begin(), cuts.end());

  check(compareWithExpat(doc, {}));
  check(compareWithExpat(doc, cuts));
  if (!(scannerRead(doc, {}) == scannerRead(doc, cuts)))
    check("the scanner's outcome depends on where the input is cut");
  return 0;
}
