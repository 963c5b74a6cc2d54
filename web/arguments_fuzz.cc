// Fuzz target: API bodies and arguments as a page, or anything else on the machine, may send
// them. Besides not crashing, every raw member or element text that the scanner hands out
// must itself read as exactly one JSON value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/arguments.h"
#include "web/json_read.h"

namespace {

void mustBeOneValue(std::string_view raw) {
  if (!glimro::web::json::readWhole(raw)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimro::web;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto first = json::readFirst(text)) {
    std::string_view value = first->Value;
    mustBeOneValue(value);
    if (auto members = json::members(value))
      for (const auto& m : *members) mustBeOneValue(m.Value);
    if (auto elements = json::elements(value))
      for (auto e : *elements) mustBeOneValue(e);
    for (std::string_view method : {"getMetadata", "searchCharacters", "rollDice"}) {
      if (auto parsed = queryArgument(method, value)) {
        (void)validateInputs(parsed->second);
        (void)validateDice(parsed->second);
      }
    }
  }
  (void)validateInputs(text);
  (void)validateDice(text);
  return 0;
}
