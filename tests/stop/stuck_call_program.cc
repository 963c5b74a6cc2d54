// The local program with a sheet loader that never returns and never looks at its context:
// the call of a worker stuck in a loop. Each call first writes the file named by -workbook
// followed by ".started", so that a test knows that a call is inside the loader.

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/entry.h"
#include "platform/utf8.h"

namespace {

using namespace glimro;

result<sheet::snapshot> stuck(const std::string& marker) {
  std::ofstream(utf8::pathOf(marker)) << "started";
  static std::mutex mu;
  static std::condition_variable never;
  std::unique_lock lock(mu);
  for (;;) never.wait(lock);
}

app::sheetLoaders stuckLoaders(const app::switchValues& values) {
  std::string marker = values.text(app::kWorkbookSwitch.Name) + ".started";
  return {
      [marker](const context&) { return stuck(marker); },
      [marker](const context&, std::string_view) { return stuck(marker); },
  };
}

}  // namespace

int main(int argc, char** argv) {
  return app::runMain({"stuck-call-program", app::kLocalSwitches, stuckLoaders}, argc, argv);
}
