// The local program: like the program, but every query reads the workbook afresh from the
// file given with -workbook instead of downloading it.

#include "app/entry.h"
#include "sheet/download/local_workbook.h"

namespace {

using namespace glimro;

app::sheetLoaders fileLoaders(const app::switchValues& values) {
  std::string path = values.text(app::kWorkbookSwitch.Name);
  return {
      [path](const context& ctx) { return sheet::readWorkbookFile(ctx, path, sheet::kMainSheet); },
      [path](const context& ctx, std::string_view sheetName) {
        return sheet::readWorkbookFile(ctx, path, sheetName);
      },
  };
}

}  // namespace

int main(int argc, char** argv) {
  return app::runMain({"glimro-dice-local", app::kLocalSwitches, fileLoaders}, argc, argv);
}
