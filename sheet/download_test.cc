/*
 * Runs the download code against a real HTTPS server on the loopback interface, a Python child
 * process shared by all the tests here. The global environment starts that child, learns its ports
 * from one line of its output and loads the root certificate it wrote. Each test turns a listener
 * and a path into settings and passes them to downloadSheetWith, or through sheetRequest to
 * httpsGet, and then checks the message, snapshot or raw outcome. Ports and root exist only once
 * SetUp has run, so settings can be built inside tests but not during static initialisation.
 */
#include "sheet/download.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

// Handed to posix_spawnp, so the child gets this process's environment as SetUp has left it,
// without the proxy variables.
extern char** environ;

namespace glimro::sheet {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The messages are spelled out rather than taken from the code under test, so a change of wording
// there fails here. kNoResponse and kBodyFailed differ in when the exchange broke off: before the
// final headers or after them.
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
// known authority, or a port where nothing listens. All of them are on 127.0.0.1 and are
// reached by the name localhost, which their certificates carry.
enum class at { main, other, rogue, refused };

// testdata/https_server.py in a folder of its own, one process for the whole run. The
// server ends when its stdin closes, so it never outlives the test.
class loopbackServer : public testing::Environment {
 public:
  void SetUp() override {
    // Loopback must not go through a proxy that the environment may name.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    const char* source = std::getenv("GLIMRO_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "GLIMRO_SOURCE_DIR is not set";
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char folder[] = "/tmp/glimro-download-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    Folder = folder;
    // The system's python3 has openpyxl for the test workbook; one earlier on PATH may not.
    std::string python =
        std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string script = std::string(source) + "/sheet/testdata/https_server.py";
    start({python, script, Folder});

    std::string ready;
    // This line must arrive before ca.pem is read: the folder is new and empty, so the certificate
    // can only come from the child.
    ASSERT_TRUE(readLine(ready, 30s)) << "the loopback server did not start";
    Ports[at::main] = port(ready, "main");
    Ports[at::other] = port(ready, "other");
    Ports[at::rogue] = port(ready, "rogue");
    std::ifstream root(Folder + "/ca.pem");
    Root.assign(std::istreambuf_iterator<char>(root), {});
    ASSERT_FALSE(Root.empty()) << "no test root in " << Folder;

    // A bound socket that does not listen: a connection to it is refused at once.
    Unheard = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(Unheard, reinterpret_cast<sockaddr*>(&address), length), 0);
    // The bind above asks for port 0, which lets the kernel choose; getsockname reads the choice
    // back. The socket stays open until TearDown so that the port remains reserved.
    ASSERT_EQ(getsockname(Unheard, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Ports[at::refused] = ntohs(address.sin_port);
  }

  void TearDown() override {
    if (Unheard >= 0) close(Unheard);
    // Closing the child's stdin is what asks it to end. It then has 100 waits of 50 ms, about 5
    // seconds, before it is killed.
    if (Input >= 0) close(Input);
    if (Output >= 0) close(Output);
    if (Child > 0) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(Child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(50ms);
      // Zero means still running. If the loop above has already reaped the child, this returns -1,
      // and no signal goes to a process ID that may have been reused.
      if (waitpid(Child, &status, WNOHANG) == 0) {
        kill(Child, SIGKILL);
        waitpid(Child, &status, 0);
      }
    }
    // Comes last, when the child that uses the folder is gone.
    if (!Folder.empty()) std::filesystem::remove_all(Folder);
  }

  downloadSettings settings(at where, std::string_view path,
                            std::chrono::milliseconds limit = kDownloadTimeLimit) const {
    downloadSettings s;
    s.URL = "https://localhost:" + std::to_string(Ports.at(where)) + std::string(path);
    // The test root is set for every listener, the rogue one too, so a failure there shows that a
    // certificate outside this root is refused.
    s.ExtraTrustedRootPEM = Root;
    s.TimeLimit = limit;
    return s;
  }

  // Waits for the server to print `want`, skipping other lines.
  bool waitFor(const std::string& want, steady::duration limit) {
    // One deadline covers the whole wait, so skipped lines don't extend it. Skipped lines are used
    // up: a later call won't see them.
    const auto deadline = steady::now() + limit;
    std::string line;
    while (readLine(line, deadline - steady::now()))
      if (line == want) return true;
    return false;
  }

 private:
  void start(const std::vector<std::string>& argv) {
    int in[2], out[2];
    // With O_CLOEXEC the child keeps only the copies that dup2 puts on descriptors 0 and 1. If it
    // also inherited in[1], it would hold its own stdin open and never see it close.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawnp returns the error number itself, and searches PATH when the name has no slash,
    // as with the plain "python3".
    const int failed = posix_spawnp(&Child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // While the parent held this write end, reading Output would never report end of file after
    // the child's death.
    close(out[1]);
    // Stored before the check below, so that TearDown closes both pipes even when the spawn
    // failed.
    Input = in[1];
    Output = out[0];
    ASSERT_EQ(failed, 0) << "cannot start " << argv[1];
  }

  // Takes one line without its newline. A read may bring several lines or part of one, so the rest
  // stays in Buffered for the next call: "a\nb" yields "a" and keeps "b". False on timeout, error
  // or end of output.
  bool readLine(std::string& line, steady::duration limit) {
    const auto deadline = steady::now() + limit;
    for (;;) {
      if (auto end = Buffered.find('\n'); end != std::string::npos) {
        line = Buffered.substr(0, end);
        Buffered.erase(0, end + 1);
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
      pollfd p{Output, POLLIN, 0};
      // The remaining time is checked first because poll takes a negative timeout as no limit at
      // all.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[512];
      const ssize_t n = read(Output, chunk, sizeof chunk);
      if (n <= 0) return false;
      Buffered.append(chunk, static_cast<std::size_t>(n));
    }
  }

  static int port(const std::string& json, const std::string& name) {
    // For {"main": 4711} the quoted name is found at index 1; adding its 4 letters and the 4
    // characters of quotes, colon and space gives 9, where the digits start. A missing name gives
    // 0.
    const auto at = json.find("\"" + name + "\": ");
    return at == std::string::npos ? 0 : std::atoi(json.c_str() + at + name.size() + 4);
  }

  std::string Folder;
  std::string Root;  // the test authority's certificate, PEM
  // The -1 values mark what SetUp never reached, and TearDown skips those.
  pid_t Child = -1;
  int Input = -1;
  int Output = -1;
  int Unheard = -1;
  std::string Buffered;
  std::map<at, int> Ports;
};

// Registered during static initialisation, so before the tests run. GoogleTest owns the object and
// deletes it; this pointer only borrows it.
loopbackServer* const server =
    static_cast<loopbackServer*>(testing::AddGlobalTestEnvironment(new loopbackServer));

// The two /bytes cases sit on either side of the limit: 33554432 is 32 * 1024 * 1024 and fails
// only for not being a workbook, while one byte more fails for its size. The query in /stall?limit
// keeps this request distinct from the /stall?cancel that a later test waits for.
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
  // Only the root is removed. The same address with the root succeeds in the next test, so the
  // certificate is what fails here.
  settings.ExtraTrustedRootPEM.clear();
  auto got = downloadSheetWith(context(), kMainSheet, settings);
  ASSERT_FALSE(got.has_value()) << "a server of the test authority was trusted";
  EXPECT_EQ(got.error().Message, kNoResponse);
}

// The sheets have different highest IDs, 12 and 3, so a mix-up of sheets would show.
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

TEST(DownloadSheet, EndsPromptlyWhenTheContextEnds) {
  struct {
    const char* name;
    const char* path;
    const char* cancelAfter;  // the server's line that starts the cancelling, or null
    std::string want;
  } cases[] = {
      {"ended before the request", "/workbook", nullptr, kNoResponse},
      {"while the headers are awaited", "/slow-headers", "", kNoResponse},
      {"during the body", "/stall?cancel", "stalled /stall?cancel", kBodyFailed},
  };
  for (const auto& c : cases) {
    context ctx;
    // Cancelled before the thread starts, so the download meets a context that has already ended.
    if (c.cancelAfter == nullptr) ctx.cancel();
    std::thread canceller([&] {
      if (c.cancelAfter == nullptr) return;
      // An empty string names no line to wait for; the pause below is then the only delay.
      if (*c.cancelAfter != '\0') server->waitFor(c.cancelAfter, 10s);
      // Gives the client a moment to take in what the server has sent.
      std::this_thread::sleep_for(200ms);
      ctx.cancel();
    });
    const auto start = steady::now();
    auto got = downloadSheetWith(ctx, kMainSheet, server->settings(at::main, c.path));
    const auto took = steady::now() - start;
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the program. The thread also uses ctx and c by reference.
    canceller.join();
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Message, c.want) << c.name;
    // Far below the 35-second limit: the end of the context, not the limit, stopped it.
    EXPECT_LT(took, 10s) << c.name;
  }
}

TEST(SheetRequest, SendsTheUserAgentAndNoHeaderOfItsOwn) {
  auto got = httpsGet(context(), sheetRequest(server->settings(at::main, "/headers")));
  ASSERT_EQ(got.Kind, downloadOutcome::kind::response);
  ASSERT_EQ(got.Status, 200);
  std::map<std::string, std::string> headers;
  // The server echoes the request headers one per line. Each is split at its first ": ", so "Host:
  // localhost:8443" gives Host and localhost:8443.
  for (std::size_t start = 0, end; (end = got.Body.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = got.Body.substr(start, end - start);
    if (const auto colon = line.find(": "); colon != std::string::npos)
      headers[line.substr(0, colon)] = line.substr(colon + 2);
  }
  EXPECT_EQ(headers["User-Agent"], "GlimroCharacterFinder/2.0");
  // The rest are the client's own defaults.
  for (const auto& [name, value] : headers)
    EXPECT_TRUE(name == "Host" || name == "User-Agent" || name == "Accept" ||
                name == "Accept-Encoding")
        << "unexpected header " << name << ": " << value;
}

TEST(SheetRequest, StopsReadingOneByteAfterTheLargestWorkbook) {
  auto got = httpsGet(context(), sheetRequest(server->settings(at::main, "/bytes/41943040")));
  ASSERT_EQ(got.Kind, downloadOutcome::kind::response);
  EXPECT_EQ(got.Status, 200);
  // The server offers 40 MiB, and the client keeps 32 MiB plus one byte. The cut body still counts
  // as a normal 200 response; the extra byte is what tells the reader that the workbook is too
  // large.
  EXPECT_EQ(got.Body.size(), 33'554'433u);
}

}  // namespace
}  // namespace glimro::sheet
