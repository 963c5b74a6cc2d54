// Test-only: reads one whole document for a handler, with a scanner and pieces of its own
// (the workbook keeps one scanner and one piece for all its parts: readXML of xml_scanner.h).
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "sheet/xlsx/xml_scanner.h"

namespace glimro::sheet::testing {

// Reads the document of `source` (as readXML does) for `handler` in pieces of pieceSize bytes.
template <typename Source>
status readXML(xmlHandler& handler, Source&& source, std::size_t pieceSize) {
  xmlScanner scanner(handler);
  std::vector<char> piece(pieceSize);
  return sheet::readXML(scanner, std::span<char>(piece), std::forward<Source>(source));
}

}  // namespace glimro::sheet::testing
