// The local program: like the program, but every query reads the workbook afresh from the
// file given with -workbook instead of downloading it.
#include <string_view>
#include <vector>

#include "app/entry.h"
#include "platform/platform.h"
#include "sheet/local_workbook.h"

namespace {

using namespace glimro;

app::sheetLoaders fileLoaders(const app::switchValues& values) {
  std::string path = values.text(app::kWorkbookSwitch.Name);
  return {
      [path](const context&) { return sheet::readWorkbookFile(path, sheet::kMainSheet); },
      [path](const context&, std::string_view sheetName) {
        return sheet::readWorkbookFile(path, sheetName);
      },
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the blocked interrupts.
  platform::prepareInterrupts();
  platform::tuneMemory();
  platform::raiseOpenFileLimit();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return app::runProgram({"glimro-dice-local", app::kLocalSwitches, fileLoaders}, args);
}
