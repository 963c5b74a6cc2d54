// The local program: like the program, but every query reads the workbook afresh from the
// file given with -workbook instead of downloading it.
#include <string_view>
#include <vector>

#include "app/entry.h"
#include "platform/platform.h"
#include "sheet/snapshot.h"

namespace {

using namespace glimro;

// Stands in for the file reader until it lands: every query fails as if offline.
constexpr std::string_view kOfflineMessage =
    "最新のシートを取得できません。インターネット接続を確認して、もう一度お試しください。";

app::sheetLoaders fileLoaders(const app::switchValues& values) {
  std::string path = values.text(app::kWorkbookSwitch.Name);
  return {
      [path](const context&) -> result<sheet::snapshot> {
        return fail(std::string(kOfflineMessage));
      },
      [path](const context&, std::string_view) -> result<sheet::snapshot> {
        return fail(std::string(kOfflineMessage));
      },
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the blocked interrupts.
  platform::prepareInterrupts();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return app::runProgram({"glimro-dice-local", app::kLocalSwitches, fileLoaders}, args);
}
