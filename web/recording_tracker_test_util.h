// A page tracker for tests of the web interface: records what the handlers ask of it. Each
// attachment gets the next generation; a detach names the generation it ends.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "web/page_tracker.h"

namespace glimro::web::testing {

struct recordingTracker final : pageTracker {
  bool Stopping = false;              // attach and reserveLaunch refuse once set
  std::vector<std::string> Attached;  // the client of each attach, in order
  std::vector<std::pair<std::string, std::uint64_t>> Detached;  // (client, gen) in order
  int Reservations = 0;
  std::uint64_t Generation = 0;

  std::pair<std::uint64_t, bool> attach(const std::string& client) override {
    if (Stopping) return {0, false};
    Attached.push_back(client);
    return {++Generation, true};
  }
  void detach(const std::string& client, std::uint64_t gen, clock::time_point) override {
    Detached.emplace_back(client, gen);
  }
  bool reserveLaunch(clock::time_point) override {
    if (Stopping) return false;
    ++Reservations;
    return true;
  }
};

}  // namespace glimro::web::testing
