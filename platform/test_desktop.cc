// The test desktop of test builds: GLIMRO_TEST_DESKTOP names its folder.
#include "platform/test_desktop.h"

#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace glimro::platform {

// The variable's name, kept whole in the program's data (external linkage makes the compiler
// emit it), so that a look at a program's bytes tells whether it has the test desktop; the
// optimiser would otherwise write the name with immediate stores.
extern constexpr char kTestDesktopName[] = "GLIMRO_TEST_DESKTOP";
static_assert(std::string_view(kTestDesktopName) == kTestDesktopVariable);

namespace {

// The folder of the test desktop, when tests have put one in place.
std::optional<std::filesystem::path> testDesktop() {
  auto folder = environmentValue(kTestDesktopName);
  if (!folder || folder->empty()) return std::nullopt;
  return utf8::pathOf(*folder);
}

}  // namespace

std::optional<status> openOnTestDesktop(const std::string& url) {
  auto folder = testDesktop();
  if (!folder) return std::nullopt;
  std::ofstream(*folder / "opened", std::ios::binary | std::ios::trunc) << url;
  std::ifstream fails(*folder / "browser-fails");
  if (long long code = 0; fails >> code) return browserFailed(code);
  return status{};
}

bool showOnTestDesktop(const std::string& message) {
  auto folder = testDesktop();
  if (!folder) return false;
  std::ofstream(*folder / "errors", std::ios::binary | std::ios::app) << message << "\n";
  return true;
}

}  // namespace glimro::platform
