#include "app/session.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/health_probe.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "web/gate.h"
#include "web/json/json_value.h"
#include "web/json/json_write.h"

namespace glimro::app {

namespace json = web::json;

namespace {

// Permission mode of the session folder and of each missing parent: the user's alone.
constexpr unsigned kFolderMode = 0700;
// Permission mode of the session file.
constexpr unsigned kFileMode = 0600;
// A rename may meet a program holding the target open (on Windows: a second launch reading
// it, a virus scanner, which holds files for longer); it is tried again for this long…
constexpr auto kRenamePatience = std::chrono::milliseconds(2000);
// …with a pause after each failure that starts here and doubles up to the last.
constexpr auto kRenamePauseFirst = std::chrono::milliseconds(25);
constexpr auto kRenamePauseLast = std::chrono::milliseconds(200);
// Something of the user's stands where the session's folder or files belong: what is in the
// way ("%s" is its path) and what to do.
constexpr std::string_view kFileInFolderPlace[] = {
    "セッションファイルのフォルダーを作る場所に、同じ名前のファイル「",
    "」があります。このファイルを移動するか削除してから、もう一度起動してください。"};
constexpr std::string_view kFolderInFilePlace[] = {
    "セッションファイルを置く場所に、同じ名前のフォルダー「",
    "」があります。このフォルダーを移動するか削除してから、もう一度起動してください。"};
// The health probe's whole exchange, answer included, must fit in this.
constexpr auto kProbeLimit = std::chrono::milliseconds(400);
// Only this much of the health answer is looked at.
constexpr std::size_t kProbeBody = 1024;
// What the health request of a second launch adds to the instance URL.
constexpr std::string_view kProbeRoute = "health?activate=1";
// A session file is read up to this size; the record is about 150 bytes, so a larger file
// is not one this program wrote (a link to a device, a stray log) and counts as unreadable.
constexpr std::size_t kMaxSessionBytes = 4096;

// Paths are UTF-8 text; say so, so that no code page gets in the way.
using utf8::pathOf;

// The session file's bytes; nullopt when it is missing, not a regular file (a folder, a named
// pipe, a device: never waited on) or larger than a session record can be.
std::optional<std::string> readSessionFile(const std::string& path) {
  auto bytes = platform::readRegularFile(path, kMaxSessionBytes + 1);
  if (!bytes || bytes->size() > kMaxSessionBytes) return std::nullopt;
  return std::move(*bytes);
}

// A file that cannot be removed stays: the next write removes it first, and a session file
// left behind is told apart by its URL.
void removeQuietly(const std::string& path) { (void)platform::removeFile(path); }

bool isFolder(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(std::filesystem::symlink_status(pathOf(path), ignored));
}

// Removes what a crashed run may have left at path (a file, or a link, never followed); a
// folder is the user's and stays.
void removeStale(const std::string& path) {
  if (!isFolder(path)) removeQuietly(path);
}

error inTheWay(const std::string_view (&message)[2], const std::string& path) {
  return error(std::string(message[0]) + path + std::string(message[1]));
}

// The nearest of folder and its parents that exists and is not a folder (a file, or a link
// to one), which keeps the folder from being made; nullopt when none does.
std::optional<std::filesystem::path> fileInFolderPlace(const std::string& folder) {
  for (auto p = pathOf(folder); p.has_relative_path(); p = p.parent_path()) {
    std::error_code failed;
    auto st = std::filesystem::status(p, failed);
    if (std::filesystem::exists(st)) {
      if (std::filesystem::is_directory(st)) return std::nullopt;
      return p;
    }
  }
  return std::nullopt;
}

// The session record from the file's text: names without regard to letter case, other
// members ignored, missing ones empty or 0.
std::optional<sessionInfo> decodeSession(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::nullopt;
  sessionInfo info;
  std::optional<json::value> pid;
  const json::valueMember declared[] = {
      {.Name = "app", .Text = &info.App},
      {.Name = "url", .Text = &info.URL},
      {.Name = "pid", .Value = &pid},
  };
  if (!json::decodeRecord(json::rootOf(*tree), declared, json::undeclared::ignore))
    return std::nullopt;
  if (pid && !pid->isNull()) {
    // A pid that is not an integer is a broken record.
    if (pid->kindOf() != json::kind::number) return std::nullopt;
    auto n = json::decodeInt64(pid->text());
    if (!n) return std::nullopt;
    info.PID = *n;
  }
  return info;
}

// Whether url names an instance of this program on this machine: the loopback address, a
// port without leading zero and the 66-character path prefix. Nothing else is ever probed.
bool isInstanceURL(const std::string& url) {
  static const boost::regex pattern(R"(http://127\.0\.0\.1:[1-9][0-9]{0,4}/[a-f0-9]{64}/)");
  return boost::regex_match(url, pattern);
}

// Whether the health answer's body starts with {"app": identity}; whatever follows that
// first value is not looked at.
bool answersAsThisProgram(std::string_view body) {
  auto first = json::parseFirst(body);
  if (!first) return false;
  std::string app;
  const json::valueMember declared[] = {{.Name = "app", .Text = &app}};
  if (!json::decodeRecord(json::rootOf(first->Tree), declared, json::undeclared::ignore))
    return false;
  return app == web::kAppIdentity;
}

}  // namespace

status saveSession(const std::string& path, const std::string& app, const std::string& url,
                   std::int64_t pid) {
  const std::string folder = utf8::textOf(pathOf(path).parent_path());
  if (auto made = platform::createFolders(folder, kFolderMode); !made) {
    if (auto file = fileInFolderPlace(folder))
      return fail(inTheWay(kFileInFolderPlace, utf8::textOf(*file)));
    return made;
  }
  if (isFolder(path)) return fail(inTheWay(kFolderInFilePlace, path));

  web::jsonWriter w;
  w.beginObject().key("app").string(app).key("url").string(url).key("pid").number(pid);
  w.endObject();

  // Written aside and moved into place, so that a reader finds the old file or the new one,
  // never half of one. The temporary file is always a new one: whatever a crashed run or
  // someone else left there (a file of another mode, a link to elsewhere) is removed, not
  // written through, and a new file is created with the session file's mode. A folder there
  // is the user's: it stays, and the user is told.
  const std::string tmp = path + ".tmp";
  removeStale(tmp);
  if (isFolder(tmp)) return fail(inTheWay(kFolderInFilePlace, tmp));
  if (auto written = platform::writeNewFile(tmp, w.text(), kFileMode); !written) return written;

  const auto until = std::chrono::steady_clock::now() + kRenamePatience;
  auto pause = kRenamePauseFirst;
  for (;;) {
    status renamed = platform::renameReplacing(tmp, path);
    if (renamed) return {};
    if (std::chrono::steady_clock::now() + pause > until) {
      removeQuietly(tmp);
      return renamed;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kRenamePauseLast);
  }
}

void removeSession(const std::string& path, const std::string& url) {
  auto bytes = readSessionFile(path);
  if (!bytes) return;
  auto info = decodeSession(*bytes);
  if (!info) return;
  // A file rewritten by another instance names that one; it stays.
  if (info->URL == url) removeQuietly(path);
}

std::optional<sessionInfo> readActiveSession(const std::string& path) {
  auto bytes = readSessionFile(path);
  if (!bytes) return std::nullopt;
  auto info = decodeSession(*bytes);
  if (!info || info->App != web::kAppIdentity || !isInstanceURL(info->URL)) return std::nullopt;

  // The activation also gives the running instance a fresh launch window for the tab that
  // this launch is about to open.
  auto answer = probeGet(info->URL + std::string(kProbeRoute), kProbeLimit, kProbeBody);
  if (!answer || answer->Status != 200 || !answersAsThisProgram(answer->Body)) {
    return std::nullopt;
  }
  return info;
}

}  // namespace glimro::app
