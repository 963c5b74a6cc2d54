#include "app/entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace glimro::app {
namespace {

void setOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

TEST(SessionFilePath, GivenPathOrTheDefaultBelowTheCacheFolder) {
  struct testCase {
    const char* name;
    std::string given;
    std::optional<std::string> xdg, home;
    std::optional<std::string> want;  // nullopt: no cache folder
  };
  const testCase cases[] = {
      {"default below XDG_CACHE_HOME", "", "/c", "/h", "/c/GlimroDice/session.json"},
      {"default below HOME", "", std::nullopt, "/h", "/h/.cache/GlimroDice/session.json"},
      {"default is cleaned", "", "/c//x/../y/", std::nullopt, "/c/y/GlimroDice/session.json"},
      {"given path used unchanged", "s//../s.json", "/c", "/h", "s//../s.json"},
      {"given path needs no cache folder", "/s.json", std::nullopt, std::nullopt, "/s.json"},
      {"no cache folder", "", std::nullopt, std::nullopt, std::nullopt},
      {"relative folders do not count", "", "c", "h", std::nullopt},
  };
  const char* oldXdg = std::getenv("XDG_CACHE_HOME");
  const char* oldHome = std::getenv("HOME");
  const std::optional<std::string> savedXdg =
      oldXdg ? std::optional<std::string>(oldXdg) : std::nullopt;
  const std::optional<std::string> savedHome =
      oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
  for (const auto& c : cases) {
    setOrUnset("XDG_CACHE_HOME", c.xdg);
    setOrUnset("HOME", c.home);
    auto got = sessionFilePath(c.given);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message;
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name << ": got " << got.value_or("");
    }
  }
  setOrUnset("XDG_CACHE_HOME", savedXdg);
  setOrUnset("HOME", savedHome);
}

}  // namespace
}  // namespace glimro::app
