// Fuzz target for the cell links: the input is split at NUL bytes into a formula, a text and
// a hyperlink of one cell, and the whole input is also given to safeURL and imageURL.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sheet/links.h"
#include "sheet/service.h"
#include "sheet/text.h"

namespace {

using namespace glimro::sheet;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);

  // A safe address is the trimmed input itself, and stays safe.
  const std::string safe = safeURL(input);
  check(safe.empty() || (safe == trimSpace(input) && safeURL(safe) == safe));

  // A thumbnail is built from the service's host and nothing else of the link but its ids.
  const std::string image = imageURL(input);
  const std::string thumbnail = "https://" + std::string(filesHost()) + "/thumbnail?id=";
  check(image == input || image.starts_with(thumbnail));

  std::string_view parts[3];
  std::string_view rest = input;
  for (auto& part : parts) {
    std::size_t end = rest.find('\0');
    part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  auto data = std::make_shared<sheetData>();
  data->References = referenceIndex({{{3, 5}, data->Texts.add("https://img.example/d5.png")},
                                     {{0, 1}, data->Texts.add(parts[1])}});
  snapshot snap;
  snap.Data = data;
  const std::string link = cellLink(snap, cell{parts[1], parts[0], parts[2]});
  check(link.empty() || safeURL(link) == link);
  return 0;
}
