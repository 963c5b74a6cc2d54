#include "app/state_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_system.h"
#include "platform/files.h"
#include "platform/scratch_test_util.h"
#include "platform/state_folder.h"

namespace glimro::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using glimro::testing::envOverride;
using glimro::testing::scratchFolder;
using glimro::testing::toPath;
using glimro::testing::toUtf8;
using glimro::testing::writeAll;

const web::savedSettings kSettings{"テイマーとペルキア", "女", "スマホ", 3, true, true};

web::savedResult result(std::int64_t number, std::string kind = "roll") {
  return {"2027-01-03T05:49:16Z",
          std::move(kind),
          "テイマーとペルキア / 性別：女",
          "3d38",
          {number},
          "名前"};
}

class StateFile : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return Dir / name; }
  scratchFolder Dir{"state"};
};

TEST_F(StateFile, PathIsInTheStateFolder) {
  envOverride env;
  const auto names = platform::stateFolderVariables();
  for (const auto& name : names) env.set(name, name == names[0] ? Dir.utf8() : std::string());
  auto got = stateFilePath();
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  EXPECT_EQ(toPath(*got), (Dir.path() / "GlimroDice" / "state.json").lexically_normal());
}

// A save writes the record through a rename into a folder and a file of the user's alone; a
// result goes first, the settings of the last save stand, and 「履歴を消去」 deletes the file.
TEST_F(StateFile, SavesOwnerOnlyThroughARenameAndClears) {
  stateFile file(path("ステート/GlimroDice/state.json"));
  EXPECT_EQ(file.load().State, web::savedState{});
  EXPECT_FALSE(file.load().Ignored);

  ASSERT_TRUE(file.save({kSettings, result(4)}));
  ASSERT_TRUE(file.save({std::nullopt, result(5, "reroll")}));
  auto loaded = file.load();
  EXPECT_FALSE(loaded.Ignored);
  EXPECT_EQ(loaded.State.Settings, kSettings);
  ASSERT_EQ(loaded.State.Results.size(), 2u);
  EXPECT_EQ(loaded.State.Results[0].Kind, "reroll");
  EXPECT_EQ(platform::readRegularFile(file.path(), 1 << 20).value_or("<unreadable>"),
            web::encodeState(loaded.State));
  EXPECT_FALSE(fs::exists(toPath(file.path() + ".tmp")));
  if (platform::accessIsKept()) {
    EXPECT_EQ(platform::accessMode(path("ステート")), 0700u);
    EXPECT_EQ(platform::accessMode(path("ステート/GlimroDice")), 0700u);
    EXPECT_EQ(platform::accessMode(file.path()), 0600u);
  }

  ASSERT_TRUE(file.clear());
  EXPECT_FALSE(fs::exists(toPath(file.path())));
  EXPECT_EQ(file.load().State, web::savedState{});
  EXPECT_TRUE(file.clear()) << "no file is no failure";
}

// What stands at the state path but is no state this program wrote is ignored at once, with
// the notice, never waited on; the next save replaces it with a good file.
TEST_F(StateFile, WhatIsNotAStateIsIgnoredAndReplaced) {
  const std::string good = web::encodeState({kSettings, {result(1)}});
  struct hostile {
    std::string Name, Path;
  };
  std::vector<hostile> cases;
  auto fileWith = [&](const std::string& name, const std::string& bytes) {
    fs::create_directories(toPath(path(name)));
    writeAll(path(name + "/state.json"), bytes);
    cases.push_back({name, path(name + "/state.json")});
  };
  fileWith("broken JSON", good.substr(0, good.size() - 1));
  fileWith("invalid UTF-8", good.substr(0, 40) + "\xc0\xaf" + good.substr(40));
  fileWith("deep nesting", std::string(60000, '[') + std::string(60000, ']'));
  fileWith("oversized", good + std::string(web::kMaxStateBytes, ' '));
  fileWith("wrongly typed",
           R"({"version":1,"settings":{"sheetName":"テイマーとペルキア","gender":"",)"
           R"("device":"","count":"3","distinct":false,"existingOnly":false},"results":[]})");
  fileWith("another program's file", R"({"app":"glimro-character-dice-standalone-v1"})");
  fs::create_directories(toPath(path("folder/state.json")));
  cases.push_back({"a folder", path("folder/state.json")});
  fs::create_directories(toPath(path("pipe")));
  if (platform::makeNamedPipe(path("pipe/state.json")))
    cases.push_back({"a named pipe", path("pipe/state.json")});
  std::error_code noLink;
  fs::create_directories(toPath(path("zero")));
  if (fs::exists("/dev/zero"))
    fs::create_symlink("/dev/zero", toPath(path("zero/state.json")), noLink);
  if (fs::exists("/dev/zero") && !noLink)
    cases.push_back({"a link to an endless device", path("zero/state.json")});

  // Should a read wait on the pipe, a writer comes after 10 s and ends it, so that the test
  // fails instead of hanging.
  std::atomic<bool> done{false}, rescued{false};
  std::thread rescue([&] {
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(50ms);
    if (done) return;
    rescued = true;
    writeAll(path("pipe/state.json"), good);
  });
  for (const auto& c : cases) {
    stateFile file(c.Path);
    const auto started = std::chrono::steady_clock::now();
    auto loaded = file.load();
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    std::printf("%s: ignored in %.2f ms\n", c.Name.c_str(), took.count());
    EXPECT_TRUE(loaded.Ignored) << c.Name;
    EXPECT_EQ(loaded.State, web::savedState{}) << c.Name;

    auto saved = file.save({kSettings, result(2)});
    ASSERT_TRUE(saved) << c.Name << ": " << saved.error().Message;
    auto again = file.load();
    EXPECT_FALSE(again.Ignored) << c.Name;
    EXPECT_EQ(again.State, (web::savedState{kSettings, {result(2)}})) << c.Name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(toPath(c.Path)))) << c.Name;
  }
  done = true;
  rescue.join();
  EXPECT_FALSE(rescued) << "a read waited on the named pipe";
}

// Two tabs saving at once through the one program while a third loads: every save is
// whole, every load finds a good record, and the state is that of the last save, its
// settings and its result together.
TEST_F(StateFile, ConcurrentSavesNeverMix) {
  stateFile file(path("GlimroDice/state.json"));
  constexpr int kSaves = 60;
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    while (!stop) {
      if (file.load().Ignored) ++badReads;
    }
  });
  auto tab = [&](std::int64_t id) {
    for (int i = 0; i < kSaves; ++i) {
      web::savedSettings s = kSettings;
      s.Device = "tab" + std::to_string(id) + "-" + std::to_string(i);
      ASSERT_TRUE(file.save({s, result(id * 1000 + i)}));
    }
  };
  std::thread one(tab, 1), two(tab, 2);
  one.join();
  two.join();
  stop = true;
  reader.join();
  EXPECT_EQ(badReads, 0) << "a reader found a broken file";

  auto last = file.load();
  ASSERT_FALSE(last.Ignored);
  ASSERT_EQ(last.State.Results.size(), web::kMaxKeptResults);
  ASSERT_TRUE(last.State.Settings.has_value());
  const std::int64_t newest = last.State.Results[0].Numbers[0];
  EXPECT_EQ(last.State.Settings->Device,
            "tab" + std::to_string(newest / 1000) + "-" + std::to_string(newest % 1000))
      << "the settings and the result of one save stand together";
  // Each tab's results keep their order.
  std::int64_t before[3] = {0, kSaves, kSaves};
  for (const auto& r : last.State.Results) {
    const std::int64_t id = r.Numbers[0] / 1000, i = r.Numbers[0] % 1000;
    EXPECT_LT(i, before[id]);
    before[id] = i;
  }
}

}  // namespace
}  // namespace glimro::app
