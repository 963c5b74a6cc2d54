// The lifecycle of one run: guard, listener, prefix, stop context, tracker, application
// record, session file, serving, browser, waiting, shutdown and unwinding in a fixed order.
// Runs on the main thread; returns the error that the entry point shows, if any.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "sheet/snapshot.h"

namespace glimro::app {

// The two sheet loaders that the application record gets: downloads for the program,
// file reads for the local program.
struct sheetLoaders {
  std::function<result<sheet::snapshot>(const context&)> Load;
  std::function<result<sheet::snapshot>(const context&, std::string_view)> LoadSheet;
};

struct serveOptions {
  bool NoBrowser = false;
  std::string SessionFile;
  // Where the page's settings and results are kept; empty keeps nothing.
  std::string StateFile;
  bool NoSingleInstance = false;
  sheetLoaders Loaders;
};

status serveApp(const serveOptions& options);

// The stop action: cancels stop and then runs `then`, once. Any number of calls from any
// threads; a call made while the first one runs waits until it has finished.
std::function<void()> makeStopAction(context stop, std::function<void()> then);

}  // namespace glimro::app
