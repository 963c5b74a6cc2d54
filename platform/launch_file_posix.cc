/*
 * Hands a URL to the browser through a small HTML page in a private folder, and clears such pages
 * away afterwards. writeLaunchFile draws a random name, creates the file and fills it with
 * launchPage's text; removeLaunchFiles later walks the same folder and recognises a page by its
 * name, owner, size and the link inside it. The two sides share no state in memory, so the name
 * pattern, the escaping and the link's exact form must stay in step between them.
 */
#include "platform/launch_file_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/private_folder_posix.h"
#include "platform/process.h"
#include "platform/system_posix.h"

namespace glimro::platform {
namespace {

// The launch files' names: prefix, 16 random hexadecimal digits, suffix.
constexpr std::string_view kNamePrefix = "glimro-dice-open-";
constexpr std::string_view kNameSuffix = ".html";
constexpr std::size_t kNameRandomBytes = 8;
// A launch file is a few hundred bytes; a larger file of that name is not one.
constexpr std::size_t kMaxLaunchFile = 4096;
// A launch file older than this was left by a run that ended before its page came.
constexpr std::chrono::hours kStaleAfter{1};

// Works character by character, so the ampersand of an entity it has just written is not escaped
// again: a&b becomes a&amp;b. Both kinds of quote are replaced, so the result can stand inside a
// quoted attribute.
std::string htmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The exact length comes first: 17 for the prefix, 16 digits and 5 for the suffix make 38. The
// digits themselves are not checked.
bool isLaunchFileName(std::string_view name) {
  return name.size() == kNamePrefix.size() + 2 * kNameRandomBytes + kNameSuffix.size() &&
         name.starts_with(kNamePrefix) && name.ends_with(kNameSuffix);
}

// The bytes of the launch file `name` in folder, unless it is no regular file of ours.
std::optional<std::string> readLaunchFile(int folder, const char* name, time_t& modified) {
  // A symbolic link is refused, and a named pipe cannot hold up the open. The checks below use the
  // descriptor, so they apply to the very file that is read.
  int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      static_cast<std::size_t>(st.st_size) <= kMaxLaunchFile) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    ssize_t n = read(fd, bytes.data(), bytes.size());
    // A failed read gives an empty string, not nullopt, so the caller can still judge the file by
    // its age.
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    modified = st.st_mtime;
    close(fd);
    return bytes;
  }
  close(fd);
  return std::nullopt;
}

}  // namespace

// The script takes the address from the link, so the URL needs escaping for HTML only.
// removeLaunchFiles searches for this href text; change both together.
std::string launchPage(const std::string& url) {
  const std::string to = htmlEscaped(url);
  return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         to +
         "\">\n<title>テイマーとペルキア検索</title>\n</head>\n<body>\n"
         "<p>テイマーとペルキア検索を開いています…</p>\n"
         "<p>画面が切り替わらないときは、<a id=\"go\" href=\"" +
         to +
         "\">ここを押してください</a>。</p>\n"
         "<script>location.replace(document.getElementById(\"go\").href);</script>\n"
         "</body>\n</html>\n";
}

result<std::string> writeLaunchFile(const std::string& url) {
  std::array<std::byte, kNameRandomBytes> raw{};
  if (auto random = secureRandom(raw); !random) return fail(random.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kNamePrefix);
  for (std::byte b : raw) {
    auto v = std::to_integer<unsigned>(b);
    // High half first: 0xA7 adds "a", then "7".
    name.push_back(kHex[v >> 4]);
    name.push_back(kHex[v & 0xF]);
  }
  name += kNameSuffix;

  auto folder = openPrivateFolder(defaultPrivatePlaces());
  if (!folder) return fail(folder.error());
  const std::string path = folder->Path + (folder->Path.ends_with('/') ? "" : "/") + name;
  int fd =
      openat(folder->Fd, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
  // Saved at once, since the close below may change errno.
  int err = errno;
  if (fd < 0) {
    close(folder->Fd);
    return fail(pathError("open", path, err));
  }
  const std::string page = launchPage(url);
  std::string_view rest = page;
  err = 0;
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // An earlier write error is kept; close reports its own only when there was none.
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) unlinkat(folder->Fd, name.c_str(), 0);
  close(folder->Fd);
  if (err != 0) return fail(pathError("write", path, err));
  return path;
}

void removeLaunchFiles(const std::string& url) {
  auto folder = openPrivateFolder(defaultPrivatePlaces());
  if (!folder) return;
  // The listing gets a descriptor of its own; folder->Fd stays for the removals.
  int listed = dup(folder->Fd);
  // On success the stream owns the descriptor and closedir releases it; only after a failure is it
  // closed by hand.
  DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
  if (dir == nullptr) {
    if (listed >= 0) close(listed);
    close(folder->Fd);
    return;
  }
  // The closing quote keeps a URL from matching a longer one that begins with it.
  const std::string leadsHere = "href=\"" + htmlEscaped(url) + "\"";
  const time_t staleBefore =
      time(nullptr) - static_cast<time_t>(std::chrono::seconds(kStaleAfter).count());
  while (dirent* entry = readdir(dir)) {
    if (!isLaunchFileName(entry->d_name)) continue;
    time_t modified = 0;
    auto bytes = readLaunchFile(folder->Fd, entry->d_name, modified);
    if (!bytes) continue;
    // With the clock at 10000 the limit is 6400: a file from 6399 goes, one from 6400 stays unless
    // it leads to url.
    if (bytes->find(leadsHere) != std::string::npos || modified < staleBefore)
      unlinkat(folder->Fd, entry->d_name, 0);
  }
  closedir(dir);
  close(folder->Fd);
}

}  // namespace glimro::platform
