#include "app/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/canned_server_test_util.h"
#include "platform/fake_system.h"
#include "platform/platform.h"
#include "platform/scratch_test_util.h"
#include "platform/utf8.h"

namespace glimro::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using glimro::testing::cannedServer;
using glimro::testing::httpAnswer;
using glimro::testing::readAll;
using glimro::testing::scratchFolder;
using glimro::testing::writeAll;

// Spelled out here, not taken from web::kAppIdentity: readActiveSession compares with that
// constant, so changing it makes the live-instance cases fail.
const std::string kIdentity = "glimro-character-dice-standalone-v1";
// Sixteen lower-case hex digits four times over: exactly the 64 that the instance URL pattern
// demands between its slashes.
const std::string kHex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Built from kIdentity when the program starts, so it has to stay below it: strings in one file
// are initialized in order.
const std::string kHealthy = httpAnswer(200, "{\"app\":\"" + kIdentity + "\"}\n");

class Session : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return Dir / name; }
  static void put(const std::string& file, const std::string& bytes) { writeAll(file, bytes); }
  static std::string get(const std::string& file) { return readAll(file); }
  static unsigned modeOf(const std::string& file) { return platform::accessMode(file); }

  scratchFolder Dir{"session"};
};

TEST_F(Session, SaveWritesTheCompactRecordThroughARename) {
  // Neither folder exists yet, so saveSession has to make both, and the mode of each is checked
  // below.
  const std::string file = path("cache/GlimroDice/session.json");
  const std::string url = "http://127.0.0.1:8080/" + kHex64 + "/";
  ASSERT_TRUE(saveSession(file, kIdentity, url, 4242));
  EXPECT_EQ(get(file), "{\"app\":\"" + kIdentity + "\",\"url\":\"" + url + "\",\"pid\":4242}");
  if (platform::accessIsKept()) {
    EXPECT_EQ(modeOf(path("cache")), 0700u);
    EXPECT_EQ(modeOf(path("cache/GlimroDice")), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
  }
  EXPECT_FALSE(fs::exists(file + ".tmp"));

  // A later run replaces the record whole.
  ASSERT_TRUE(saveSession(file, kIdentity, "http://127.0.0.1:9/x/", 7));
  // This record is shorter than the first, so leftover bytes would show. Its URL is one that
  // readActiveSession would refuse: saveSession writes what it is given, unchecked.
  EXPECT_EQ(get(file),
            "{\"app\":\"" + kIdentity + "\",\"url\":\"http://127.0.0.1:9/x/\",\"pid\":7}");
}

// Whatever stands at the temporary path is replaced, never written through: a file of a
// wider mode, or a link to a file elsewhere.
TEST_F(Session, SaveNeverReusesWhatIsAtTheTemporaryPath) {
  const std::string url = "http://127.0.0.1:8080/" + kHex64 + "/";
  const std::string record = "{\"app\":\"" + kIdentity + "\",\"url\":\"" + url + "\",\"pid\":1}";

  const std::string wide = path("wide/session.json");
  fs::create_directories(path("wide"));
  put(wide + ".tmp", "stale");
  // Set explicitly, because the mode put leaves depends on the process's umask. Writing into this
  // file would carry 0644 over to the session file.
  ASSERT_EQ(chmod((wide + ".tmp").c_str(), 0644), 0);
  ASSERT_TRUE(saveSession(wide, kIdentity, url, 1));
  if (platform::accessIsKept()) {
    EXPECT_EQ(modeOf(wide), 0600u);
  }
  EXPECT_EQ(get(wide), record);

  const std::string linked = path("link/session.json");
  const std::string target = path("elsewhere");
  fs::create_directories(path("link"));
  put(target, "keep me");
  std::error_code linkFailed;
  // The error code keeps a system that refuses links from throwing; the skip then drops only the
  // link half, the wide-mode half having run.
  fs::create_symlink(target, linked + ".tmp", linkFailed);
  if (linkFailed) GTEST_SKIP() << "this system makes no symbolic links: " << linkFailed.message();
  ASSERT_TRUE(saveSession(linked, kIdentity, url, 1));
  EXPECT_EQ(get(target), "keep me");
  // Had the link itself been renamed into place, the session path would now be a link.
  EXPECT_FALSE(fs::is_symlink(linked));
  EXPECT_EQ(get(linked), record);
  if (platform::accessIsKept()) {
    EXPECT_EQ(modeOf(linked), 0600u);
  }
  // symlink_status looks at the link itself, so even a dangling one would count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked + ".tmp")));
}

// Something of the user's where the session's folder or files belong: the start fails with
// a sentence that says what is in the way and what to do, and it stays where it is.
TEST_F(Session, SaveNamesWhatIsInTheWay) {
  const std::string url = "http://127.0.0.1:8080/" + kHex64 + "/";
  const std::string fileHint =
      "」があります。このファイルを移動するか削除してから、もう一度起動してください。";
  const std::string folderHint =
      "」があります。このフォルダーを移動するか削除してから、もう一度起動してください。";
  struct testCase {
    const char* name;
    std::string session;  // relative to the scratch folder
    std::string inTheWay;
    bool isFolder;
    std::string want;  // the message; the path of what is in the way follows its opening
  };
  const testCase cases[] = {
      {"a file where the folder belongs", "a/GlimroDice/session.json", "a/GlimroDice", false,
       "セッションファイルのフォルダーを作る場所に、同じ名前のファイル「" + path("a/GlimroDice") +
           fileHint},
      {"a file further up", "b/cache/GlimroDice/session.json", "b/cache", false,
       "セッションファイルのフォルダーを作る場所に、同じ名前のファイル「" + path("b/cache") +
           fileHint},
      {"a folder at the session file", "c/session.json", "c/session.json/inside", true,
       "セッションファイルを置く場所に、同じ名前のフォルダー「" + path("c/session.json") +
           folderHint},
      {"an empty folder at the session file", "d/session.json", "d/session.json", true,
       "セッションファイルを置く場所に、同じ名前のフォルダー「" + path("d/session.json") +
           folderHint},
      {"a folder at the temporary file", "e/session.json", "e/session.json.tmp/inside", true,
       "セッションファイルを置く場所に、同じ名前のフォルダー「" + path("e/session.json.tmp") +
           folderHint},
      {"an empty folder at the temporary file", "f/session.json", "f/session.json.tmp", true,
       "セッションファイルを置く場所に、同じ名前のフォルダー「" + path("f/session.json.tmp") +
           folderHint},
  };
  for (const auto& c : cases) {
    const std::string blocker = path(c.inTheWay);
    if (c.isFolder) {
      fs::create_directories(glimro::utf8::pathOf(blocker));
    } else {
      fs::create_directories(glimro::utf8::pathOf(blocker).parent_path());
      put(blocker, "mine");
    }
    auto got = saveSession(path(c.session), kIdentity, url, 1);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message, c.want) << c.name;
    EXPECT_TRUE(fs::exists(glimro::utf8::pathOf(blocker))) << c.name << ": removed";
    EXPECT_EQ(fs::is_directory(glimro::utf8::pathOf(blocker)), c.isFolder) << c.name;
    if (!c.isFolder) {
      EXPECT_EQ(get(blocker), "mine") << c.name;
    }
  }
}

TEST_F(Session, ReadActiveSessionTrustsOnlyALiveInstanceOfThisProgram) {
  struct {
    const char* Name;
    // In the newline row the file holds a backslash and an n, which the JSON reader turns into a
    // real newline after the URL.
    std::string File;    // "{url}" stands for the canned server's instance URL
    // In the 1024-byte row, 1000 spaces and a 45-byte object make 1045 bytes, so the part looked
    // at ends inside the object and does not parse.
    std::string Answer;  // what the server at that URL answers
    bool WantOK;
    // False where the record alone must be refused, before any connection is made.
    bool WantProbed;
  } cases[] = {
      {"live instance", "{\"app\":\"" + kIdentity + "\",\"url\":\"{url}\",\"pid\":12}", kHealthy,
       true, true},
      {"names in another case, extra members",
       "{\"APP\":\"" + kIdentity + "\",\"Url\":\"{url}\",\"Pid\":12,\"x\":[1]}", kHealthy, true,
       true},
      {"answer with more after its first value",
       "{\"app\":\"" + kIdentity + "\",\"url\":\"{url}\",\"pid\":12}",
       httpAnswer(200, "{\"app\":\"" + kIdentity + "\"} trailing"), true, true},
      {"instance stopping", "{\"app\":\"" + kIdentity + "\",\"url\":\"{url}\",\"pid\":12}",
       httpAnswer(503, "{\"error\":\"アプリを終了しています。\"}"), false, true},
      {"another program answers", "{\"app\":\"" + kIdentity + "\",\"url\":\"{url}\",\"pid\":12}",
       httpAnswer(200, "{\"app\":\"something-else\"}"), false, true},
      {"answer not JSON", "{\"app\":\"" + kIdentity + "\",\"url\":\"{url}\",\"pid\":12}",
       httpAnswer(200, "<html>"), false, true},
      {"answer ends past 1024 bytes",
       "{\"app\":\"" + kIdentity + "\",\"url\":\"{url}\",\"pid\":12}",
       httpAnswer(200, std::string(1000, ' ') + "{\"app\":\"" + kIdentity + "\"}"), false, true},
      {"redirect not followed", "{\"app\":\"" + kIdentity + "\",\"url\":\"{url}\",\"pid\":12}",
       httpAnswer(302, "{\"app\":\"" + kIdentity + "\"}", "Location: /elsewhere\r\n"), false, true},
      {"another app identity", "{\"app\":\"glimro\",\"url\":\"{url}\",\"pid\":12}", kHealthy, false,
       false},
      {"pid not an integer", "{\"app\":\"" + kIdentity + "\",\"url\":\"{url}\",\"pid\":\"12\"}",
       kHealthy, false, false},
      {"broken JSON", "{\"app\":\"" + kIdentity + "\",\"url\":\"{url}\"", kHealthy, false, false},
      {"url with a newline after it",
       "{\"app\":\"" + kIdentity + "\",\"url\":\"{url}\\n\",\"pid\":12}", kHealthy, false, false},
  };
  for (const auto& c : cases) {
    // A new server for each case, so that the connection count starts from zero.
    cannedServer server(c.Answer);
    const std::string url = server.url("/" + kHex64 + "/");
    std::string text = c.File;
    // The port is known only once the server runs. Each row must contain the five-character mark,
    // or replace throws.
    text.replace(text.find("{url}"), 5, url);
    put(path("session.json"), text);

    auto got = readActiveSession(path("session.json"));
    EXPECT_EQ(got.has_value(), c.WantOK) << c.Name;
    EXPECT_EQ(server.connections() > 0, c.WantProbed) << c.Name;
    if (got) {
      EXPECT_EQ(got->App, kIdentity) << c.Name;
      EXPECT_EQ(got->URL, url) << c.Name;
      EXPECT_EQ(got->PID, 12) << c.Name;
      // The space after the query ends the request target, so nothing may follow activate=1.
      EXPECT_TRUE(server.lastRequest().starts_with("GET /" + kHex64 + "/health?activate=1 "))
          << c.Name << ": " << server.lastRequest();
    }
  }
}

// What stands at the session path but is no session file: each is an unreadable file, found
// so without waiting on it or reading it whole, and nothing is probed or removed.
TEST_F(Session, WhatIsNotASessionFileIsUnreadable) {
  cannedServer server(kHealthy);
  const std::string url = server.url("/" + kHex64 + "/");
  const std::string record = "{\"app\":\"" + kIdentity + "\",\"url\":\"" + url + "\",\"pid\":1}";

  std::vector<std::pair<std::string, std::string>> cases;  // name, path
  fs::create_directories(path("folder"));
  cases.emplace_back("a folder", path("folder"));
  put(path("large"), record + std::string(4096, ' '));  // a live record, but too long
  cases.emplace_back("a file larger than a session record", path("large"));
  if (platform::makeNamedPipe(path("pipe"))) cases.emplace_back("a named pipe", path("pipe"));
  std::error_code noLink;
  if (fs::exists("/dev/zero")) fs::create_symlink("/dev/zero", path("zero"), noLink);
  if (fs::exists("/dev/zero") && !noLink) {
    cases.emplace_back("a link to an endless device", path("zero"));
  }

  // Should a read wait on the pipe, a writer comes after 10 s and ends it, so that the test
  // fails instead of hanging.
  std::atomic<bool> done{false}, rescued{false};
  std::thread rescue([&] {
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(50ms);
    if (done) return;
    rescued = true;
    writeAll(path("pipe"), record);
  });
  for (const auto& [name, file] : cases) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(readActiveSession(file)) << name;
    removeSession(file, url);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    std::printf("%s: read and remove in %.2f ms\n", name.c_str(), took.count());
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << name << ": removed";
  }
  done = true;
  rescue.join();
  EXPECT_FALSE(rescued) << "a read waited on the named pipe";
  EXPECT_EQ(server.connections(), 0);
}

// A reader holding the session file open (a second launch, a virus scanner) does not stop a
// new run from replacing it.
TEST_F(Session, SaveReplacesAFileThatIsHeldOpen) {
  const std::string file = path("session.json");
  const std::string first = "http://127.0.0.1:8080/" + kHex64 + "/";
  const std::string second = "http://127.0.0.1:8081/" + kHex64 + "/";
  ASSERT_TRUE(saveSession(file, kIdentity, first, 1));
  auto held = platform::holdOpen(file);
  ASSERT_TRUE(held);
  auto saved = saveSession(file, kIdentity, second, 2);
  ASSERT_TRUE(saved) << saved.error().Message;
  EXPECT_EQ(get(file), "{\"app\":\"" + kIdentity + "\",\"url\":\"" + second + "\",\"pid\":2}");
  EXPECT_FALSE(fs::exists(file + ".tmp"));
}

// A program that holds the session file open and shares it with nobody (a virus scanner on
// Windows) delays the replacement for as long as it holds it, up to about 2 seconds; past
// that the start fails with the system's text. Nothing is left behind either way.
TEST_F(Session, SaveWaitsForAProgramThatHoldsTheFileAlone) {
  const std::string file = path("held/session.json");
  const std::string url = "http://127.0.0.1:8081/" + kHex64 + "/";
  const std::string record = "{\"app\":\"" + kIdentity + "\",\"url\":\"" + url + "\",\"pid\":2}";
  ASSERT_TRUE(saveSession(file, kIdentity, "http://127.0.0.1:8080/" + kHex64 + "/", 1));
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(glimro::utf8::pathOf(path("held"))))
      if (e.path().filename() != "session.json") names.push_back(e.path().filename().string());
    return names;
  };

  // Let go of after a while: the replacement waits for it.
  auto held = platform::holdOpenUnshared(file);
  ASSERT_TRUE(held);
  std::thread letGo([&] {
    std::this_thread::sleep_for(400ms);
    held.reset();
  });
  auto saved = saveSession(file, kIdentity, url, 2);
  letGo.join();
  ASSERT_TRUE(saved) << saved.error().Message;
  EXPECT_EQ(get(file), record);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // Held for good: the system's text, the old file in place and nothing else.
  auto forGood = platform::holdOpenUnshared(file);
  ASSERT_TRUE(forGood);
  auto failed = saveSession(file, kIdentity, "http://127.0.0.1:8082/" + kHex64 + "/", 3);
  forGood.reset();
  if (failed) {
    SUCCEED() << "this system lets a file held open be replaced";
  } else {
    EXPECT_TRUE(failed.error().Message.starts_with("rename " + file + ".tmp " + file + ": "))
        << failed.error().Message;
    EXPECT_EQ(get(file), record);
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Session, ReadActiveSessionNeverProbesAnythingButALoopbackInstanceURL) {
  // The server would answer as a live instance, so a refusal below can come only from the URL
  // check.
  cannedServer server(kHealthy);
  const std::string port = std::to_string(server.port());
  // Each URL departs from the accepted form in one place; the rest of the record is valid.
  const std::string urls[] = {
      "http://localhost:" + port + "/" + kHex64 + "/",
      "http://127.0.0.1:0" + port + "/" + kHex64 + "/",
      "http://127.0.0.1:" + port + "0/" + kHex64 + "/",  // six digits
      "http://127.0.0.1:" + port + "/" + kHex64.substr(0, 63) + "A/",
      "http://127.0.0.1:" + port + "/" + kHex64,
      "https://127.0.0.1:" + port + "/" + kHex64 + "/",
      "http://127.0.0.1:" + port + "/" + kHex64 + "/x",
  };
  for (const auto& url : urls) {
    put(path("session.json"), "{\"app\":\"" + kIdentity + "\",\"url\":\"" + url + "\",\"pid\":1}");
    EXPECT_FALSE(readActiveSession(path("session.json"))) << url;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(Session, ReadActiveSessionGivesUpOnASlowOrMissingInstance) {
  EXPECT_FALSE(readActiveSession(path("missing.json")));

  // Well beyond the probe's 400 ms limit. The 1400 ms bound below leaves a busy machine a second
  // to spare and still lies under this delay.
  cannedServer slow(kHealthy, {.Delay = 1500ms});
  put(path("session.json"),
      "{\"app\":\"" + kIdentity + "\",\"url\":\"" + slow.url("/" + kHex64 + "/") + "\",\"pid\":1}");
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(readActiveSession(path("session.json")));
  // Not a speed check: the answer after 1.5 s must not have been waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
}

TEST_F(Session, RemoveDeletesOnlyTheFileThatNamesThisInstance) {
  const std::string mine = "http://127.0.0.1:8080/" + kHex64 + "/";
  // The app name plays no part in removal: "x" or none at all will do, as only the URL is
  // compared, character for character. The last row lacks its closing brace, so the file stays
  // although it holds this URL.
  struct {
    const char* Name;
    std::string File;
    bool WantGone;
  } cases[] = {
      {"names this instance", "{\"app\":\"x\",\"url\":\"" + mine + "\",\"pid\":1}", true},
      {"names it in another letter case", "{\"URL\":\"" + mine + "\"}", true},
      {"rewritten by another instance",
       "{\"app\":\"x\",\"url\":\"http://127.0.0.1:8081/" + kHex64 + "/\",\"pid\":1}", false},
      {"differs by a trailing slash", "{\"url\":\"" + mine.substr(0, mine.size() - 1) + "\"}",
       false},
      {"unreadable record", "{\"url\":\"" + mine + "\"", false},
  };
  for (const auto& c : cases) {
    // Also overwrites a file that the previous case left in place.
    put(path("session.json"), c.File);
    removeSession(path("session.json"), mine);
    EXPECT_EQ(!fs::exists(path("session.json")), c.WantGone) << c.Name;
  }
  removeSession(path("never-written.json"), mine);  // nothing to do, nothing to fail
}

}  // namespace
}  // namespace glimro::app
