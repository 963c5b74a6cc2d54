// The stack of open elements and the handler's choices, shared by the content loop and the
// general way of reading tags: compiled into both.
#pragma once

#include "sheet/xlsx/xml_scanner_state.h"

namespace glimro::sheet {

template <class H>
inline xmlScanner::state::step xmlScanner::state::element(
    std::string_view name, std::size_t localAt, bool empty,
    std::span<const xmlAttribute> attributes) {
  xmlAction action = xmlAction::descend;
  const auto at = static_cast<std::size_t>(Depth++);
  Elements[at] = name;
  if (Mode == mode::report) {
    if (localAt == kUnknown) localAt = name.size() - localName(name).size();
    LocalAt[at] = static_cast<std::uint32_t>(localAt);
    action = static_cast<H*>(Handler)->startElement({name.data() + localAt, name.size() - localAt},
                                                    xmlAttributes(attributes));
  }
  if (action == xmlAction::descend) return empty ? close<H>() : step::next;
  switch (action) {
    case xmlAction::descend:
      break;
    case xmlAction::skip:
      Mode = mode::skip;
      Boundary = Depth;
      break;
    case xmlAction::text:
      Mode = mode::collect;
      Boundary = Depth;
      Text.clear();
      break;
    case xmlAction::stop:
      return stopped();
  }
  if (empty) return close<H>();
  return step::next;
}

template <class H>
inline xmlScanner::state::step xmlScanner::state::close() {
  const auto at = static_cast<std::size_t>(Depth - 1);
  std::string* text = nullptr;
  if (Mode == mode::report) {
    // Empty unless a handler left its text behind in it.
    if (!NoText.empty()) NoText.clear();
    text = &NoText;
  } else if (Depth == Boundary) {
    if (Mode == mode::collect) text = &Text;
    Mode = mode::report;
  }
  // Only an element whose start was reported has its end reported: its local name is known.
  const std::string_view name = Elements[at];
  if (text && !static_cast<H*>(Handler)->endElement(
                  {name.data() + LocalAt[at], name.size() - LocalAt[at]}, *text))
    return stopped();
  if (--Depth > 0) return step::next;
  // The scan stops at the root's end, unless this is the last piece: then all of it is
  // checked, what follows the root included.
  At = where::epilog;
  RootEnded = !Last;
  return Last ? step::next : step::stop;
}

}  // namespace glimro::sheet
