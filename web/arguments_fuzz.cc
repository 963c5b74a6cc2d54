// Fuzz target: API bodies and arguments as a page, or anything else on the machine, may send
// them. Besides not crashing: the scanner of raw JSON texts hands out member and element
// texts that each read as exactly one value, and a body read into a tree goes through the
// argument rules as the API runs them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/arguments.h"
#include "web/json_read.h"
#include "web/json_value.h"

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
  }
  // The tree and the text reader agree on what is one JSON value.
  auto tree = json::parse(text);
  if (tree.has_value() != json::readWhole(text).has_value()) std::abort();
  if (tree) {
    maybeValue root = json::rootOf(*tree);
    for (std::string_view method : {"getMetadata", "searchCharacters", "rollDice"}) {
      if (auto parsed = queryArgument(method, root)) {
        (void)validateInputs(parsed->second);
        (void)validateDice(parsed->second);
      }
    }
    (void)validateInputs(root);
    (void)validateDice(root);
  }
  return 0;
}
