// Fuzz target: JSON texts as a page, the session file or anything else on the machine may
// give them. Besides not crashing: a text is one value exactly when its first value is
// followed by nothing but white space, every value of a tree is reached once through the
// members and elements of its containers, and a body read into a tree goes through the
// record and argument rules as the program runs them. A text taken as the kept state is
// written back to the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/arguments.h"
#include "web/json/json_value.h"
#include "web/state.h"

namespace {

namespace json = glimro::web::json;

// The number of values reached from root, walked without recursion (trees may be deep).
std::size_t reachable(json::value root) {
  std::size_t count = 0;
  std::vector<json::value> open{root};
  while (!open.empty()) {
    json::value v = open.back();
    open.pop_back();
    ++count;
    if (v.kindOf() == json::kind::object) {
      auto members = v.members();
      if (!members) std::abort();
      for (const auto& m : *members) open.push_back(m.second);
    } else if (v.kindOf() == json::kind::array) {
      auto elements = v.elements();
      if (!elements) std::abort();
      for (const auto& e : *elements) open.push_back(e);
    } else if (v.elements() || (!v.isNull() && v.members())) {
      std::abort();
    }
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimro::web;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto state = decodeState(text)) {
    auto again = decodeState(encodeState(*state));
    if (!again || !(*again == *state)) std::abort();
  }
  auto first = json::parseFirst(text);
  auto tree = json::parse(text);
  const bool whole =
      first && text.substr(first->Used).find_first_not_of(" \t\n\r") == std::string_view::npos;
  if (tree.has_value() != whole) std::abort();
  if (first && reachable(json::rootOf(first->Tree)) != first->Tree.Nodes.size()) std::abort();
  if (!tree) return 0;

  // A lenient record as the session file is read, and a strict one as an API body.
  maybeValue root = json::rootOf(*tree);
  std::string app, url;
  std::optional<json::value> pid;
  const json::valueMember lenient[] = {
      {.Name = "app", .Text = &app}, {.Name = "url", .Text = &url}, {.Name = "pid", .Value = &pid}};
  if (json::decodeRecord(*root, lenient, json::undeclared::ignore) && pid &&
      pid->kindOf() == json::kind::number) {
    (void)json::decodeInt64(pid->text());
  }
  std::optional<json::value> argument;
  const json::valueMember strict[] = {{.Name = "argument", .Value = &argument}};
  (void)json::decodeRecord(*root, strict, json::undeclared::refuse);

  for (apiMethod method :
       {apiMethod::getMetadata, apiMethod::searchCharacters, apiMethod::rollDice}) {
    if (auto parsed = queryArgument(method, root)) {
      (void)validateInputs(parsed->second);
      (void)validateDice(parsed->second);
    }
  }
  (void)validateInputs(root);
  (void)validateDice(root);
  (void)drawArgument(root);
  if (auto update = decodeUpdate(root)) {
    if (encodeState(applyUpdate({}, *update)).size() > kMaxStateBytes) std::abort();
  }
  return 0;
}
