// Stands in for the XML reader in the Windows build until the program's own reader replaces
// expat, which has no Windows build here: every document is refused, so every workbook read
// fails with the reader's error. Everything else of the program works.
#include <string>

#include "sheet/xml.h"

namespace glimro::sheet {

std::string_view localName(std::string_view name) {
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string_view> xmlAttributes::find(std::string_view) const { return std::nullopt; }

struct xmlReader::state {
  std::string Buffer;
};

xmlReader::xmlReader(xmlHandler&) : State(std::make_unique<state>()) {}
xmlReader::~xmlReader() = default;

std::span<char> xmlReader::buffer(std::size_t size) {
  State->Buffer.resize(size);
  return State->Buffer;
}

result<bool> xmlReader::parse(std::size_t, bool) {
  return fail("xml: no XML reader in this build");
}

result<bool> xmlReader::feed(std::string_view, bool) { return parse(0, true); }

std::size_t xmlReader::pending() const { return 0; }

}  // namespace glimro::sheet
