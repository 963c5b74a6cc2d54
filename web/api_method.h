// The methods of the API, by the names of their routes ("api/" followed by the name).
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace glimro::web {

enum class apiMethod {
  quit,
  rollDice,
  closePage,
  getMetadata,
  searchCharacters,
  listCharacters,  // the roster of a selection: every row's numbers and name
  drawCharacters,  // dice with options: distinct, existing numbers only, numbers kept
  loadState,       // the settings and results kept across launches
  saveState,
  clearState,
};

// Each method under the name of its route.
inline constexpr std::array<std::pair<std::string_view, apiMethod>, 10> kAPIMethods{{
    {"quit", apiMethod::quit},
    {"rollDice", apiMethod::rollDice},
    {"closePage", apiMethod::closePage},
    {"getMetadata", apiMethod::getMetadata},
    {"searchCharacters", apiMethod::searchCharacters},
    {"listCharacters", apiMethod::listCharacters},
    {"drawCharacters", apiMethod::drawCharacters},
    {"loadState", apiMethod::loadState},
    {"saveState", apiMethod::saveState},
    {"clearState", apiMethod::clearState},
}};

// The method of this exact name (case-sensitive, nothing after it).
constexpr std::optional<apiMethod> methodNamed(std::string_view name) {
  for (auto [n, m] : kAPIMethods)
    if (n == name) return m;
  return std::nullopt;
}

}  // namespace glimro::web
