// The test desktop of test builds: GLIMRO_TEST_DESKTOP names its folder.
#include "platform/test_desktop.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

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

// Where a browser ends up that is opened on target: target itself when it is a web address,
// else the address to which the page in the file at target refreshes at once.
std::string followed(const std::string& target) {
  if (target.starts_with("http://") || target.starts_with("https://")) return target;
  std::ifstream in(utf8::pathOf(target), std::ios::binary);
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static constexpr std::string_view kRefresh = "<meta http-equiv=\"refresh\" content=\"0;url=";
  auto at = page.find(kRefresh);
  if (at == std::string::npos) return "";
  at += kRefresh.size();
  auto end = page.find('"', at);
  if (end == std::string::npos) return "";
  std::string escaped = page.substr(at, end - at), url;
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  for (std::size_t i = 0; i < escaped.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (std::string_view(escaped).substr(i).starts_with(entity)) {
        url += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) url += escaped[i++];
  }
  return url;
}

}  // namespace

std::optional<status> openOnTestDesktop(const std::string& target) {
  auto folder = testDesktop();
  if (!folder) return std::nullopt;
  std::ofstream(*folder / "opened", std::ios::binary | std::ios::trunc) << target;
  std::ofstream(*folder / "followed", std::ios::binary | std::ios::trunc) << followed(target);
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
