// Text rules shared by the reader, the arguments and the queries: Unicode white-space
// trimming, character numbers and whole-number normalisation. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glimro::sheet {

// The largest character number: 2^53 − 1, the largest integer a page reads exactly.
inline constexpr std::int64_t kMaxNumber = 9007199254740991;

// Whether the code point has the Unicode White_Space property.
bool isWhiteSpace(char32_t c);

// Removes Unicode white space (U+3000 included) at both ends of UTF-8 text.
std::string_view trimSpace(std::string_view text);

// The one rule by which a text counts as a character number: full-width digits become
// ASCII, white space is trimmed, ASCII digits only, 1 ≤ n ≤ kMaxNumber. Leading zeros pass.
std::optional<std::int64_t> positiveInteger(std::string_view text);

// A text that reads as a floating-point number with an integral value in 1…kMaxNumber
// comes back as the plain digits of that integer ("12.0", "1.2E1" → "12"); any other text
// comes back unchanged.
std::string normaliseWholeNumber(std::string_view text);

}  // namespace glimro::sheet
