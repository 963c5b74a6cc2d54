// Files and folders on Windows: the cache folder is LocalAppData; files are read only when
// they are disk files, and a reader that allows deletion stops no one from replacing one.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_win32.h"

namespace glimro::platform {
namespace {

class localAppData {
 public:
  explicit localAppData(std::optional<std::string> value) : Old(environmentValue(kName)) {
    setEnvironment(kName, value);
  }
  ~localAppData() { setEnvironment(kName, Old); }

 private:
  static constexpr const char* kName = "LocalAppData";
  std::optional<std::string> Old;
};

TEST(CacheFolder, IsLocalAppData) {
  {
    localAppData set(std::string("C:\\Users\\利用者\\AppData\\Local"));
    auto folder = cacheFolder();
    ASSERT_TRUE(folder.has_value()) << folder.error().Message;
    EXPECT_EQ(*folder, "C:\\Users\\利用者\\AppData\\Local");
  }
  {
    localAppData set(std::nullopt);
    EXPECT_FALSE(cacheFolder().has_value());
  }
  {
    localAppData set(std::string(""));
    EXPECT_FALSE(cacheFolder().has_value());
  }
}

class Files : public testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    Dir = std::filesystem::temp_directory_path() /
          ("glimro-files-" + std::to_string(processId()) + "-" + std::to_string(++count));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  std::string path(const char* name) const { return (Dir / name).string(); }
  static void put(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // Opens file as another program may, with `access` and `share`; the test closes it.
  static HANDLE hold(const std::string& file, DWORD access, DWORD share) {
    return CreateFileW(wide(file).c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  std::filesystem::path Dir;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A folder, a pipe or a device is refused without reading from it (a pipe nobody writes to
// would hold the read for ever); a disk file is read up to the limit.
TEST_F(Files, ReadRegularFileReadsDiskFilesOnly) {
  put(path("f"), "0123456789");
  EXPECT_EQ(readRegularFile(path("f"), 100).value_or("<error>"), "0123456789");
  EXPECT_EQ(readRegularFile(path("f"), 4).value_or("<error>"), "0123");

  const std::string pipe = "\\\\.\\pipe\\glimro-files-" + std::to_string(processId());
  HANDLE server = CreateNamedPipeW(wide(pipe).c_str(), PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << systemText(GetLastError());
  for (const std::string& p : {Dir.string(), pipe, std::string("NUL"), path("none")}) {
    EXPECT_FALSE(readRegularFile(p, 100).has_value()) << p;
  }
  CloseHandle(server);
}

// The reader lets others delete the file while it reads: one who holds it open for deletion
// (as a replacing rename does) does not make the read fail.
TEST_F(Files, ReadRegularFileAllowsDeletion) {
  put(path("f"), "x");
  HANDLE deleting = hold(path("f"), DELETE, kShareAll);
  ASSERT_NE(deleting, INVALID_HANDLE_VALUE) << systemText(GetLastError());
  auto got = readRegularFile(path("f"), 100);
  CloseHandle(deleting);
  EXPECT_EQ(got.value_or("<error: " + got.error().Message + ">"), "x");
}

// A file held open by a reader that allows deletion is replaced; one held by a reader that
// does not is refused with the rename's own error.
TEST_F(Files, RenameReplacesAFileHeldOpenByAReaderThatAllowsDeletion) {
  put(path("old"), "old");
  put(path("new"), "new");
  HANDLE reader = hold(path("old"), GENERIC_READ, kShareAll);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << systemText(GetLastError());
  auto renamed = renameReplacing(path("new"), path("old"));
  CloseHandle(reader);
  ASSERT_TRUE(renamed) << renamed.error().Message;
  EXPECT_EQ(readRegularFile(path("old"), 100).value_or("<error>"), "new");
  EXPECT_FALSE(std::filesystem::exists(path("new")));

  put(path("new"), "newer");
  HANDLE strict = hold(path("old"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(strict, INVALID_HANDLE_VALUE) << systemText(GetLastError());
  auto refused = renameReplacing(path("new"), path("old"));
  CloseHandle(strict);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message,
            "rename " + path("new") + " " + path("old") + ": " + systemText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(readRegularFile(path("old"), 100).value_or("<error>"), "new");
}

}  // namespace
}  // namespace glimro::platform
