// The program: serves the page and downloads the published workbook for every query.
#include <string_view>
#include <vector>

#include "app/entry.h"
#include "platform/platform.h"
#include "sheet/download.h"

namespace {

using namespace glimro;

app::sheetLoaders downloadLoaders(const app::switchValues&) {
  return {sheet::downloadSnapshot, sheet::downloadSheet};
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the blocked interrupts.
  platform::prepareInterrupts();
  platform::tuneMemory();
  platform::raiseOpenFileLimit();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return app::runProgram({"glimro-dice", app::kProgramSwitches, downloadLoaders}, args);
}
