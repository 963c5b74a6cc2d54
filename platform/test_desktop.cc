#include "platform/test_desktop.h"

#include <filesystem>
#include <fstream>

#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace glimro::platform {
namespace {

std::filesystem::path fileOf(const std::string& folder, const char* name) {
  return utf8::pathOf(folder) / name;
}

}  // namespace

std::optional<std::string> testDesktop() {
  auto folder = environmentValue(std::string(kTestDesktopVariable));
  if (!folder || folder->empty()) return std::nullopt;
  return folder;
}

status openOnTestDesktop(const std::string& folder, const std::string& url) {
  std::ofstream(fileOf(folder, "opened"), std::ios::binary | std::ios::trunc) << url;
  std::ifstream fails(fileOf(folder, "browser-fails"));
  if (long long code = 0; fails >> code) return browserFailed(code);
  return {};
}

void showOnTestDesktop(const std::string& folder, const std::string& message) {
  std::ofstream(fileOf(folder, "errors"), std::ios::binary | std::ios::app) << message << "\n";
}

status browserFailed(long long code) {
  return fail("標準ブラウザーの起動に失敗しました（" + std::to_string(code) + "）");
}

}  // namespace glimro::platform
