// The page lifetime tracker as the web interface sees it, which also ends the browser's
// launches: once a page connects after a launch (the browser opened by this run, or by a
// second launch that the health request announced), the launch files that sent it here are
// removed. Safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "web/page_tracker.h"

namespace glimro::app {

class launchTracker final : public web::pageTracker {
 public:
  // inner keeps the pages; forget removes the launch files (it may block briefly, and runs
  // on the thread of the connecting page, with no lock held).
  launchTracker(web::pageTracker& inner, std::function<void()> forget);

  // A launch is under way: the next page that connects ends it.
  void expectLaunch();

  std::pair<std::uint64_t, bool> attach(const std::string& client) override;
  void detach(const std::string& client, std::uint64_t gen, clock::time_point now) override;
  // A second launch announces its browser through this.
  bool reserveLaunch(clock::time_point now) override;

 private:
  web::pageTracker& Inner;
  std::function<void()> Forget;
  std::atomic<bool> Pending{false};
};

}  // namespace glimro::app
