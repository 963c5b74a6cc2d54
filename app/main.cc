// The program: serves the page and downloads the published workbook for every query.
#include <string_view>
#include <vector>

#include "app/entry.h"
#include "platform/platform.h"
#include "sheet/snapshot.h"

namespace {

using namespace glimro;

// Stands in for the download until it lands: every query fails as if offline.
constexpr std::string_view kOfflineMessage =
    "最新のシートを取得できません。インターネット接続を確認して、もう一度お試しください。";

app::sheetLoaders downloadLoaders(const app::switchValues&) {
  return {
      [](const context&) -> result<sheet::snapshot> { return fail(std::string(kOfflineMessage)); },
      [](const context&, std::string_view) -> result<sheet::snapshot> {
        return fail(std::string(kOfflineMessage));
      },
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the blocked interrupts.
  platform::prepareInterrupts();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return app::runProgram({"glimro-dice", app::kProgramSwitches, downloadLoaders}, args);
}
