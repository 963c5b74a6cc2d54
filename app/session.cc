#include "app/session.h"

#include <boost/regex.hpp>
#include <chrono>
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
// A rename may meet a reader holding the target open (on Windows); it is tried this often…
constexpr int kRenameAttempts = 10;
// …with this pause after each failure.
constexpr auto kRenamePause = std::chrono::milliseconds(25);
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
  if (auto made = platform::createFolders(utf8::textOf(pathOf(path).parent_path()), kFolderMode);
      !made) {
    return made;
  }

  web::jsonWriter w;
  w.beginObject().key("app").string(app).key("url").string(url).key("pid").number(pid);
  w.endObject();

  // Written aside and moved into place, so that a reader finds the old file or the new one,
  // never half of one. The temporary file is always a new one: whatever a crashed run or
  // someone else left there (a file of another mode, a link to elsewhere) is removed, not
  // written through, and a new file is created with the session file's mode.
  const std::string tmp = path + ".tmp";
  removeQuietly(tmp);
  if (auto written = platform::writeNewFile(tmp, w.text(), kFileMode); !written) return written;

  status renamed;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    renamed = platform::renameReplacing(tmp, path);
    if (renamed) return {};
    std::this_thread::sleep_for(kRenamePause);
  }
  removeQuietly(tmp);
  return renamed;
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
