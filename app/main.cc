// The program: serves the page and downloads the published workbook for every query.

#include "app/entry.h"
#include "sheet/download/download.h"
#include "web/http/server.h"

namespace {

using namespace glimro;

// A query's answer is written within the server's write limit, which must outlast the
// download that the answer waits for.
static_assert(web::serverSettings{}.WriteTimeout > sheet::kDownloadTimeLimit);

app::sheetLoaders downloadLoaders(const app::switchValues&) {
  return {sheet::downloadSnapshot, sheet::downloadSheet};
}

}  // namespace

int main(int argc, char** argv) {
  return app::runMain({"glimro-dice", app::kProgramSwitches, downloadLoaders}, argc, argv);
}
