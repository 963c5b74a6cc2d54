// What the error box says when the program cannot start or cannot go on: what happened and
// what to do, in Japanese, and last, after an empty line, the detail that the system or the
// command line parser gave (often in English), which the user can pass on when asking for
// help. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace glimro::app {

// Put before the system's detail.
inline constexpr std::string_view kDetailLabel = "詳細：";

// happened, advice and, when there is one, detail, as the box shows them.
inline std::string startFailureText(std::string_view happened, std::string_view advice,
                                    std::string_view detail) {
  std::string text = std::string(happened) + "\n" + std::string(advice);
  if (!detail.empty()) text += "\n\n" + std::string(kDetailLabel) + std::string(detail);
  return text;
}

// cause wrapped in happened and advice: its text is the detail, and it stays attached.
inline error startFailure(std::string_view happened, std::string_view advice, error cause) {
  return error::wrap(startFailureText(happened, advice, "") + "\n\n" + std::string(kDetailLabel),
                     std::move(cause));
}

}  // namespace glimro::app
