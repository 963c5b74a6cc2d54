#include "sheet/download/download.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include "platform/scratch_test_util.h"

namespace glimro::sheet {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

const std::string kStatus404 =
    "シートを取得できません（HTTP 404）。シートの公開状態を確認してください。";
const std::string kNotWorkbook =
    "シートを取得できません。公開状態とインターネット接続を確認してください。";
const std::string kTooLarge = "スプレッドシートのサイズが上限を超えています。";
const std::string kUnknownSheet = "検索対象のシート名が正しくありません。";
const std::string kNoResponse =
    "最新のシートを取得できません。インターネット接続を確認して、もう一度お試しください。";
const std::string kBodyFailed = "シートのダウンロードに失敗しました。もう一度お試しください。";

// Which listener a case talks to: the two trusted ones, the one with a certificate from no
// known authority, the trusted one that closes idle connections after a second, or a port
// where nothing listens. All of them are on 127.0.0.1 and are reached by the name localhost,
// which their certificates carry.
enum class at { main, other, rogue, idle, refused };

// The system's python3 has openpyxl for the test workbook; one earlier on PATH may not.
std::string python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

#ifndef _WIN32
// testdata/https_server.py as a child process whose stdin and stdout are pipes: the server
// ends when its stdin closes, so it never outlives the test.
class serverProcess {
 public:
  // Makes a folder of its own for the server and starts it there.
  bool start(const std::string& sourceDir) {
    // Loopback must not go through a proxy that the environment may name.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    Scratch.emplace("download");
    Folder = Scratch->utf8();
    const std::string script = sourceDir + "/sheet/download/testdata/https_server.py";
    const std::string interpreter = python();
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* args[] = {const_cast<char*>(interpreter.c_str()), const_cast<char*>(script.c_str()),
                    const_cast<char*>(Folder.c_str()), nullptr};
    const int failed = posix_spawnp(&Child, args[0], &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    Input = in[1];
    Output = out[0];
    return failed == 0;
  }

  // The folder as this program names it.
  const std::string& folder() const { return Folder; }

  // Reads the next line the server printed, waiting at most `limit`.
  bool readLine(std::string& line, steady::duration limit) {
    const auto deadline = steady::now() + limit;
    for (;;) {
      if (takeLine(line)) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
      pollfd p{Output, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[512];
      const ssize_t n = read(Output, chunk, sizeof chunk);
      if (n <= 0) return false;
      Buffered.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void stop() {
    if (Input >= 0) close(Input);
    if (Output >= 0) close(Output);
    if (Child > 0) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(Child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(50ms);
      if (waitpid(Child, &status, WNOHANG) == 0) {
        kill(Child, SIGKILL);
        waitpid(Child, &status, 0);
      }
    }
    Scratch.reset();
  }

 private:
  bool takeLine(std::string& line) {
    const auto end = Buffered.find('\n');
    if (end == std::string::npos) return false;
    line = Buffered.substr(0, end);
    Buffered.erase(0, end + 1);
    return true;
  }

  std::optional<glimro::testing::scratchFolder> Scratch;
  std::string Folder;
  std::string Buffered;
  pid_t Child = -1;
  int Input = -1;
  int Output = -1;
};
#else
// Under Wine: the host's testdata/https_server.py, started through the host's sh (Wine runs
// host programs but hands them no pipes of ours), in a folder under the build folder. Its
// stdin is a FIFO held open by a keeper `sleep` whose end ends the server: stop() ends the
// keeper, and a test that dies leaves the server at most that long. Its output goes to a
// file that readLine() follows. Wine shows the host's root as the drive Z:.
class serverProcess {
 public:
  static constexpr int kKeeperSeconds = 900;

  bool start(const std::string& sourceDir) {
    const char* build = std::getenv("GLIMRO_BINARY_DIR");
    if (build == nullptr || !sourceDir.starts_with("Z:")) return false;
    // A new name each time: what a test that died left behind holds a FIFO, and Wine would
    // wait forever on opening it to remove it.
    Folder = std::string(build) + "/download-test-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(steady::now().time_since_epoch().count());
    if (!std::filesystem::create_directories(Folder)) return false;
    const std::string hostFolder = host(Folder);
    const std::string script = host(sourceDir) + "/sheet/download/testdata/https_server.py";
    return hostShell("cd '" + hostFolder + "' && echo $$ > keeper.pid && mkfifo in && (" +
                     python() + " '" + script + "' '" + hostFolder +
                     "' < in > out 2> err &) && exec sleep " + std::to_string(kKeeperSeconds) +
                     " > in");
  }

  const std::string& folder() const { return Folder; }

  bool readLine(std::string& line, steady::duration limit) {
    const auto deadline = steady::now() + limit;
    for (;;) {
      if (const auto end = Buffered.find('\n'); end != std::string::npos) {
        line = Buffered.substr(0, end);
        Buffered.erase(0, end + 1);
        return true;
      }
      std::ifstream out(Folder + "/out", std::ios::binary);
      if (out && out.seekg(static_cast<std::streamoff>(Offset))) {
        const std::string more((std::istreambuf_iterator<char>(out)), {});
        Offset += more.size();
        Buffered += more;
        if (!more.empty()) continue;
      }
      if (steady::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  void stop() {
    if (Folder.empty()) return;
    std::ifstream pid(Folder + "/keeper.pid");
    std::string keeper;
    std::getline(pid, keeper);
    if (keeper.empty() || keeper.find_first_not_of("0123456789") != std::string::npos) return;
    // The host removes the folder once the server has ended: Wine would wait forever on
    // opening the FIFO that no keeper writes to any more.
    hostShell("kill " + keeper + "; sleep 1; rm -rf '" + host(Folder) + "'");
  }

 private:
  // The host's name for a folder that Wine names Z:/….
  static std::string host(std::string path) {
    path.erase(0, 2);
    for (char& c : path)
      if (c == '\\') c = '/';
    return path;
  }

  // Runs command with the host's sh, without waiting for it.
  static bool hostShell(const std::string& command) {
    const std::string utf8 = "Z:\\bin\\sh -c \"" + command + "\"";
    std::wstring line(utf8.size(), L'\0');
    line.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), line.data(),
                            static_cast<int>(line.size()))));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return false;
    }
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    return true;
  }

  std::string Folder;
  std::string Buffered;
  std::size_t Offset = 0;  // bytes of the output file read so far
};
#endif

// The server, one process for the whole run.
class loopbackServer : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* source = std::getenv("GLIMRO_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "GLIMRO_SOURCE_DIR is not set";
    ASSERT_TRUE(Process.start(source)) << "cannot start the loopback server";

    std::string ready;
    ASSERT_TRUE(Process.readLine(ready, 30s)) << "the loopback server did not start";
    Ports[at::main] = port(ready, "main");
    Ports[at::other] = port(ready, "other");
    Ports[at::rogue] = port(ready, "rogue");
    Ports[at::idle] = port(ready, "idle");
    Root = glimro::testing::readAll(Process.folder() + "/ca.pem");
    ASSERT_FALSE(Root.empty()) << "no test root in " << Process.folder();

    // A bound socket that does not listen: a connection to it is refused at once.
    boost::system::error_code error;
    Unheard.open(boost::asio::ip::tcp::v4(), error);
    ASSERT_FALSE(error) << error.message();
    Unheard.bind({boost::asio::ip::address_v4::loopback(), 0}, error);
    ASSERT_FALSE(error) << error.message();
    Ports[at::refused] = Unheard.local_endpoint(error).port();
  }

  void TearDown() override {
    boost::system::error_code ignored;
    Unheard.close(ignored);
    Process.stop();
  }

  downloadSettings settings(at where, std::string_view path,
                            std::chrono::milliseconds limit = kDownloadTimeLimit) const {
    downloadSettings s;
    s.URL = "https://localhost:" + std::to_string(Ports.at(where)) + std::string(path);
    s.ExtraTrustedRootPEM = Root;
    s.TimeLimit = limit;
    return s;
  }

  // Waits for the server to print a line that begins with `want`, skipping other lines, and
  // gives that line; empty when none came in time.
  std::string waitFor(const std::string& want, steady::duration limit) {
    const auto deadline = steady::now() + limit;
    std::string line;
    while (Process.readLine(line, deadline - steady::now()))
      if (line.starts_with(want)) return line;
    return {};
  }

 private:
  static int port(const std::string& json, const std::string& name) {
    const auto at = json.find("\"" + name + "\": ");
    return at == std::string::npos ? 0 : std::atoi(json.c_str() + at + name.size() + 4);
  }

  serverProcess Process;
  std::string Root;  // the test authority's certificate, PEM
  boost::asio::io_context IO;
  boost::asio::ip::tcp::socket Unheard{IO};
  std::map<at, int> Ports;
};

loopbackServer* const server =
    static_cast<loopbackServer*>(::testing::AddGlobalTestEnvironment(new loopbackServer));

TEST(DownloadSheet, AnswersEachFailureWithItsMessage) {
  struct {
    const char* name;
    at where;
    const char* path;
    std::chrono::milliseconds limit;
    std::string sheet;
    std::string want;
  } cases[] = {
      {"status 404", at::main, "/status/404", kDownloadTimeLimit, std::string(kMainSheet),
       kStatus404},
      {"status 403", at::main, "/status/403", kDownloadTimeLimit, std::string(kMainSheet),
       "シートを取得できません（HTTP 403）。シートの公開状態を確認してください。"},
      {"status 500", at::main, "/status/500", kDownloadTimeLimit, std::string(kMainSheet),
       "シートを取得できません（HTTP 500）。シートの公開状態を確認してください。"},
      {"another success status", at::main, "/status/204", kDownloadTimeLimit,
       std::string(kMainSheet),
       "シートを取得できません（HTTP 204）。シートの公開状態を確認してください。"},
      {"a web page instead of a workbook", at::main, "/html", kDownloadTimeLimit,
       std::string(kMainSheet), kNotWorkbook},
      {"a sheet name the reader refuses", at::main, "/workbook", kDownloadTimeLimit, "シート1",
       kUnknownSheet},
      {"a body of exactly 32 MiB reaches the reader", at::main, "/bytes/33554432",
       kDownloadTimeLimit, std::string(kMainSheet), kNotWorkbook},
      {"a body one byte longer", at::main, "/bytes/33554433", kDownloadTimeLimit,
       std::string(kMainSheet), kTooLarge},
      {"connection refused", at::refused, "/workbook", kDownloadTimeLimit, std::string(kMainSheet),
       kNoResponse},
      {"certificate from an unknown authority", at::rogue, "/workbook", kDownloadTimeLimit,
       std::string(kMainSheet), kNoResponse},
      {"endless redirects", at::main, "/loop", kDownloadTimeLimit, std::string(kMainSheet),
       kNoResponse},
      {"time limit before the headers", at::main, "/slow-headers", 1500ms, std::string(kMainSheet),
       kNoResponse},
      {"time limit during the body", at::main, "/stall?limit", 1500ms, std::string(kMainSheet),
       kBodyFailed},
  };
  for (const auto& c : cases) {
    auto got = downloadSheetWith(context(), c.sheet, server->settings(c.where, c.path, c.limit));
    ASSERT_FALSE(got.has_value()) << c.name << ": a snapshot came back";
    EXPECT_EQ(got.error().Message, c.want) << c.name;
  }
}

TEST(DownloadSheet, WithoutTheTestRootTheSystemStoreDecides) {
  auto settings = server->settings(at::main, "/workbook");
  settings.ExtraTrustedRootPEM.clear();
  auto got = downloadSheetWith(context(), kMainSheet, settings);
  ASSERT_FALSE(got.has_value()) << "a server of the test authority was trusted";
  EXPECT_EQ(got.error().Message, kNoResponse);
}

TEST(DownloadSheet, ReadsTheWorkbookAfterRedirectsAndCompression) {
  struct {
    const char* name;
    at where;
    const char* path;
    std::string_view sheet;
    std::int64_t maxID;
  } cases[] = {
      {"plain", at::main, "/workbook", kMainSheet, 12},
      {"the single sheet", at::main, "/workbook", kSingleSheet, 3},
      {"redirected to another host", at::main, "/away", kMainSheet, 12},
      {"gzip transfer encoding", at::main, "/gzip/workbook", kMainSheet, 12},
  };
  for (const auto& c : cases) {
    const auto before = std::chrono::system_clock::now();
    auto got = downloadSheetWith(context(), c.sheet, server->settings(c.where, c.path));
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message;
    EXPECT_EQ(got->SheetName, c.sheet) << c.name;
    EXPECT_EQ(got->MaxID, c.maxID) << c.name;
    EXPECT_TRUE(before <= got->FetchedAt && got->FetchedAt <= after) << c.name;
  }
}

// One GET of path as the download sends it.
downloadOutcome get(at where, std::string_view path) {
  return httpsGet(context(), sheetRequest(server->settings(where, path)));
}

TEST(DownloadSheet, EndsPromptlyWhenTheContextEnds) {
  struct {
    const char* name;
    const char* path;
    const char* cancelAfter;  // the server's line that starts the cancelling, or null
    bool reused;              // the call runs on a connection that an earlier call left open
    std::string want;
  } cases[] = {
      {"ended before the request", "/workbook", nullptr, false, kNoResponse},
      {"while the headers are awaited", "/slow-headers", "", false, kNoResponse},
      {"during the body", "/stall?cancel", "stalled /stall?cancel ", false, kBodyFailed},
      {"during the body on a reused connection", "/stall?reused", "stalled /stall?reused ", true,
       kBodyFailed},
  };
  for (const auto& c : cases) {
    std::string earlier;  // "conn=N" of the connection left open, for a reused one
    if (c.reused) {
      const auto warm = get(at::main, "/conn");
      ASSERT_EQ(warm.Status, 200) << c.name;
      earlier = warm.Body;
    }
    context ctx;
    if (c.cancelAfter == nullptr) ctx.cancel();
    std::string announced;
    std::thread canceller([&] {
      if (c.cancelAfter == nullptr) return;
      if (*c.cancelAfter != '\0') announced = server->waitFor(c.cancelAfter, 10s);
      // Gives the client a moment to take in what the server has sent.
      std::this_thread::sleep_for(200ms);
      ctx.cancel();
    });
    const auto start = steady::now();
    auto got = downloadSheetWith(ctx, kMainSheet, server->settings(at::main, c.path));
    const auto took = steady::now() - start;
    canceller.join();
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Message, c.want) << c.name;
    // Far below the 35-second limit: the end of the context, not the limit, stopped it.
    EXPECT_LT(took, 10s) << c.name;
    if (c.reused) {
      EXPECT_EQ(announced, c.cancelAfter + earlier) << c.name << ": not the connection left open";
      // The abandoned connection is not offered again: the next call gets a sound one.
      const auto next = get(at::main, "/conn");
      EXPECT_EQ(next.Status, 200) << c.name;
      EXPECT_NE(next.Body, earlier) << c.name;
    }
  }
}

TEST(DownloadConnections, CallsInARowUseOneConnection) {
  struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"the same host", "/conn"},
      {"the host of a redirect", "/away/conn"},
  };
  for (const auto& c : cases) {
    const auto first = get(at::main, c.path);
    const auto second = get(at::main, c.path);
    ASSERT_EQ(first.Status, 200) << c.name;
    ASSERT_EQ(second.Status, 200) << c.name;
    EXPECT_EQ(second.Body, first.Body) << c.name << ": the second call opened a connection";
  }
  // A download reads the whole workbook each time, over the connection kept.
  const auto before = get(at::main, "/conn");
  ASSERT_TRUE(downloadSheetWith(context(), kMainSheet, server->settings(at::main, "/workbook")));
  auto got = downloadSheetWith(context(), kMainSheet, server->settings(at::main, "/workbook"));
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  EXPECT_EQ(got->MaxID, 12);
  EXPECT_EQ(get(at::main, "/conn").Body, before.Body);
}

TEST(DownloadConnections, CallsAtOnceEachHaveTheirOwn) {
  // The server answers /together only while two requests wait on it at the same time.
  downloadOutcome first, second;
  std::thread other([&] { second = get(at::main, "/together"); });
  first = get(at::main, "/together");
  other.join();
  ASSERT_EQ(first.Status, 200) << first.Body;
  ASSERT_EQ(second.Status, 200) << second.Body;
  EXPECT_NE(first.Body, second.Body);
  // Both connections are kept: the next call uses one of them.
  const auto next = get(at::main, "/conn");
  EXPECT_TRUE(next.Body == first.Body || next.Body == second.Body) << next.Body;
}

TEST(DownloadConnections, AConnectionTheServerClosedFailsNoCall) {
  struct {
    const char* name;
    at where;
    const char* path;   // the first call; the server then closes the connection
    bool waitForClose;  // closed while idle, before the second call, or as its request came
  } cases[] = {
      {"closed while idle", at::idle, "/conn", true},
      {"closed as the next request arrives", at::main, "/once", false},
  };
  for (const auto& c : cases) {
    const auto first = get(c.where, c.path);
    ASSERT_EQ(first.Status, 200) << c.name;
    if (c.waitForClose) {
      ASSERT_FALSE(server->waitFor("closed idle " + first.Body, 10s).empty()) << c.name;
    }
    const auto second = get(c.where, "/conn");
    ASSERT_EQ(second.Kind, downloadOutcome::kind::response) << c.name;
    EXPECT_EQ(second.Status, 200) << c.name;
    EXPECT_NE(second.Body, first.Body) << c.name;
  }
  // And a whole download after the idle listener has closed the connection.
  const auto before = get(at::idle, "/conn");
  ASSERT_FALSE(server->waitFor("closed idle " + before.Body, 10s).empty());
  auto got = downloadSheetWith(context(), kMainSheet, server->settings(at::idle, "/workbook"));
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  EXPECT_EQ(got->MaxID, 12);
}

TEST(SheetRequest, SendsTheUserAgentAndNoHeaderOfItsOwn) {
  // The second time over the connection that the first left open: still a plain GET, with
  // nothing taken over from the answer before (no validator, no cookie).
  for (const char* when : {"first", "second"}) {
    auto got = get(at::main, "/headers");
    ASSERT_EQ(got.Kind, downloadOutcome::kind::response) << when;
    ASSERT_EQ(got.Status, 200) << when;
    std::map<std::string, std::string> headers;
    for (std::size_t start = 0, end; (end = got.Body.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = got.Body.substr(start, end - start);
      if (const auto colon = line.find(": "); colon != std::string::npos)
        headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(headers["User-Agent"], "GlimroCharacterFinder/2.0") << when;
    // The rest are the client's own defaults.
    for (const auto& [name, value] : headers)
      EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept" ||
                  name == "Accept-Encoding" || name == "Connection")
          << when << ": unexpected header " << name << ": " << value;
  }
}

TEST(SheetRequest, ShowsA200BodyAsItArrives) {
  for (const char* path :
       {"/workbook", "/away", "/gzip/workbook", "/bytes/300000", "/status/404", "/html"}) {
    downloadRequest request = sheetRequest(server->settings(at::main, path));
    std::string last;
    int calls = 0;
    bool extends = true;  // every view begins with the one before
    request.OnBody = [&](std::string_view body) {
      extends = extends && body.starts_with(last);
      last.assign(body);
      ++calls;
    };
    downloadOutcome got = httpsGet(context(), request);
    ASSERT_EQ(got.Kind, downloadOutcome::kind::response) << path;
    EXPECT_TRUE(extends) << path;
    EXPECT_EQ(last, got.Body) << path;
    EXPECT_EQ(calls > 0, got.Status == 200) << path << ": " << calls << " calls";
  }
}

TEST(SheetRequest, StopsReadingOneByteAfterTheLargestWorkbook) {
  auto got = httpsGet(context(), sheetRequest(server->settings(at::main, "/bytes/41943040")));
  ASSERT_EQ(got.Kind, downloadOutcome::kind::response);
  EXPECT_EQ(got.Status, 200);
  EXPECT_EQ(got.Body.size(), 33'554'433u);
}

}  // namespace
}  // namespace glimro::sheet
