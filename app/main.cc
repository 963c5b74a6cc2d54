// The program: serves the page and downloads the published workbook for every query.

#include "app/entry.h"
#include "sheet/download/download.h"

namespace {

using namespace glimro;

app::sheetLoaders downloadLoaders(const app::switchValues&) {
  return {sheet::downloadSnapshot, sheet::downloadSheet};
}

}  // namespace

int main(int argc, char** argv) {
  return app::runMain({"glimro-dice", app::kProgramSwitches, downloadLoaders}, argc, argv);
}
