// Files and folders on Windows: the cache folder is LocalAppData; files are read only when
// they are disk files, and a reader that allows deletion stops no one from replacing one.
// What every system does alike is in files_test.cc.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/scratch_test_util.h"
#include "platform/system_win32.h"

namespace glimro::platform {
namespace {

using glimro::testing::scratchFolder;
using glimro::testing::writeAll;

// The cases are in files_test.cc, which sets the variables that this names.
TEST(CacheFolder, IsLocalAppData) {
  EXPECT_EQ(cacheFolderVariables(), std::vector<std::string>{"LocalAppData"});
}

class Files : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return Dir / name; }
  static void put(const std::string& file, const std::string& bytes) { writeAll(file, bytes); }
  // Opens file as another program may, with `access` and `share`; the test closes it.
  static HANDLE hold(const std::string& file, DWORD access, DWORD share) {
    return CreateFileW(wide(file).c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  scratchFolder Dir{"files"};
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A pipe or a device is refused without reading from it (a pipe nobody writes to would hold
// the read for ever).
TEST_F(Files, ReadRegularFileRefusesPipesAndDevices) {
  const std::string pipe = "\\\\.\\pipe\\glimro-files-" + std::to_string(processId());
  HANDLE server = CreateNamedPipeW(wide(pipe).c_str(), PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << systemText(GetLastError());
  for (const std::string& p : {pipe, std::string("NUL")}) {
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
