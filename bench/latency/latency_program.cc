// The program for the latency benchmark: the same start-up, server, API and download as
// glimro-dice, except that the workbook comes from a loopback server instead of the
// compiled-in export endpoint. The program itself has no such setting, so that no user can
// point it elsewhere; this benchmark-only build takes it from the environment:
//   GLIMRO_LATENCY_URL   the address the workbook is downloaded from (https)
//   GLIMRO_LATENCY_ROOT  a PEM file with the root certificate that the server's chain ends at
// Switches as for glimro-dice.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/entry.h"
#include "sheet/download/download.h"

namespace {

using namespace glimro;

sheet::downloadSettings benchSettings() {
  sheet::downloadSettings settings = sheet::defaultDownloadSettings();
  const char* url = std::getenv("GLIMRO_LATENCY_URL");
  const char* root = std::getenv("GLIMRO_LATENCY_ROOT");
  if (url == nullptr || root == nullptr) {
    std::fprintf(stderr, "latency_program: set GLIMRO_LATENCY_URL and GLIMRO_LATENCY_ROOT\n");
    std::exit(2);
  }
  std::ifstream in(root, std::ios::binary);
  settings.URL = url;
  settings.ExtraTrustedRootPEM.assign(std::istreambuf_iterator<char>(in), {});
  if (settings.ExtraTrustedRootPEM.empty()) {
    std::fprintf(stderr, "latency_program: cannot read %s\n", root);
    std::exit(2);
  }
  return settings;
}

app::sheetLoaders benchLoaders(const app::switchValues&) {
  const sheet::downloadSettings settings = benchSettings();
  return {
      [settings](const context& ctx) {
        return sheet::downloadSheetWith(ctx, sheet::kMainSheet, settings);
      },
      [settings](const context& ctx, std::string_view sheetName) {
        return sheet::downloadSheetWith(ctx, sheetName, settings);
      },
  };
}

}  // namespace

int main(int argc, char** argv) {
  return app::runMain({"latency_program", app::kProgramSwitches, benchLoaders}, argc, argv);
}
