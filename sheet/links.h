// Cell links: the one rule that lets an address leave the program (safeURL), the address a
// cell points to (cellLink) and the thumbnail address of a hosted file (imageURL).
// Pure functions that never fail (they answer with an empty or unchanged text); safe to call
// from any number of threads at once.
#pragma once

#include <string>
#include <string_view>

#include "sheet/snapshot.h"

namespace glimro::sheet {

// The text with Unicode white space trimmed at both ends when it is a plain https address
// (RFC 3986, a non-empty host, no user information, no white space, control character,
// "<", ">", '"' or "\" anywhere); else the empty text. The text itself is returned, never a
// rewritten form of it.
std::string safeURL(std::string_view text);

// Whether safeURL(text) is an address, without building the text.
bool isSafeURL(std::string_view text);

// The safe address that a cell points to, by precedence: its hyperlink, its text, the quoted
// first argument of a HYPERLINK or IMAGE formula, or the text of the cell that such a
// formula's first argument refers to (looked up in the snapshot's References). Empty when
// there is none.
std::string cellLink(const snapshot& snap, const cell& c);

// For a link to a file on the file-hosting service, the service's thumbnail address of that
// file; any other link (the empty text included) comes back unchanged.
std::string imageURL(std::string_view link);

}  // namespace glimro::sheet
