// What every system's platform layer must do alike; each system's own file has the tests of
// how it does it.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace glimro::platform {
namespace {

namespace fs = std::filesystem;

// Going through char8_t makes the path read the bytes as UTF-8; on Windows a plain char string
// would be read in the active code page and garble the Japanese names.
fs::path u8path(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Binary mode keeps line endings as written, so tests compare exact bytes. A file that cannot be
// opened reads as an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder whose name is Japanese, removed afterwards.
class japaneseFolder {
 public:
  // The process id keeps test programs running side by side apart, and Count separates folders
  // within one: the first in process 4321 ends in "-4321-1".
  japaneseFolder() {
    Path = fs::temp_directory_path() /
           u8path("glimro-テスト-" + std::to_string(processId()) + "-" + std::to_string(++Count));
    fs::create_directories(Path);
  }
  ~japaneseFolder() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  fs::path Path;

 private:
  static inline int Count = 0;
};

// Sets an environment variable for one test and puts the old value back afterwards.
class envOverride {
 public:
  envOverride(std::string name, std::optional<std::string> value)
      : Name(std::move(name)), Old(environmentValue(Name)) {
    setEnvironment(Name, value);
  }
  envOverride(const envOverride&) = delete;
  envOverride& operator=(const envOverride&) = delete;
  // An Old of nullopt removes the variable again, so one that was unset does not come back as an
  // empty string.
  ~envOverride() { setEnvironment(Name, Old); }

 private:
  // Must stay declared above Old: members are initialised in this order, and Old is read using
  // Name after the parameter has been moved from.
  std::string Name;
  std::optional<std::string> Old;
};

// Both guard tests share this name, so each relies on the other's guards being released when their
// scope ends.
std::string guardName() { return "GlimroDiceTest-" + std::to_string(processId()); }

TEST(Guard, TakenTwiceExistsAndIsFreeOnceEveryHolderReleased) {
  auto first = createGuard(guardName());
  ASSERT_TRUE(first.has_value()) << first.error().Message;
  EXPECT_FALSE(first->alreadyExists());

  auto second = createGuard(guardName());
  ASSERT_TRUE(second.has_value()) << second.error().Message;
  EXPECT_TRUE(second->alreadyExists());

  // One release is not enough: the name stays taken while any holder is left.
  first->release();
  second->release();
  first->release();  // idempotent
  auto third = createGuard(guardName());
  ASSERT_TRUE(third.has_value()) << third.error().Message;
  EXPECT_FALSE(third->alreadyExists()) << "the guard outlived its holders";
}

TEST(Guard, MovedGuardKeepsTheHold) {
  auto first = createGuard(guardName());
  ASSERT_TRUE(first.has_value());
  instanceGuard moved = std::move(*first);
  first->release();  // the moved-from guard holds nothing
  auto second = createGuard(guardName());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->alreadyExists());
}

TEST(Files, JapanesePathsWork) {
  japaneseFolder base;
  const fs::path folder = base.Path / u8path("セッション") / u8path("下の階層");
  ASSERT_TRUE(createFolders(utf8(folder), 0700).has_value());
  EXPECT_TRUE(fs::is_directory(folder));
  ASSERT_TRUE(createFolders(utf8(folder), 0700).has_value()) << "an existing folder is fine";

  const std::string target = utf8(folder / u8path("状態.json"));
  // Kept in the target's folder, so the rename stays within one volume.
  const std::string temporary = target + ".tmp";
  ASSERT_TRUE(writeFile(temporary, "前の内容", 0600).has_value());
  ASSERT_TRUE(renameReplacing(temporary, target).has_value());
  ASSERT_TRUE(writeFile(temporary, "新しい内容", 0600).has_value());
  ASSERT_TRUE(renameReplacing(temporary, target).has_value()) << "the target is replaced";
  EXPECT_EQ(readAll(u8path(target)), "新しい内容");
  EXPECT_FALSE(fs::exists(u8path(temporary)));
}

TEST(Files, FailuresNameTheOperationAndThePath) {
  japaneseFolder base;
  // The parent folder is never made, so opening the file is the step that fails.
  const std::string missing = utf8(base.Path / u8path("無い") / u8path("f.json"));
  auto written = writeFile(missing, "x", 0600);
  ASSERT_FALSE(written.has_value());
  // Only the start is compared, because the system's own text follows and varies with system and
  // language.
  EXPECT_TRUE(written.error().Message.starts_with("open " + missing + ": "))
      << written.error().Message;
  auto renamed = renameReplacing(missing, missing + ".2");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_TRUE(renamed.error().Message.starts_with("rename ")) << renamed.error().Message;
}

TEST(Environment, SetReadAndRemoveJapaneseValues) {
  // Must be unset when the test starts, since the last check expects nullopt once the old value is
  // back.
  const std::string name = "GLIMRO_PLATFORM_TEST";
  {
    envOverride set(name, "値/フォルダ");
    EXPECT_EQ(environmentValue(name), "値/フォルダ");
  }
  EXPECT_EQ(environmentValue(name), std::nullopt);
}

TEST(TestDesktop, RecordsTheBrowserAndTheErrorBoxInsteadOfShowingThem) {
  japaneseFolder desktop;
  // Declared after the folder, so it is destroyed first and the variable stops naming the folder
  // before that is removed.
  envOverride set(std::string(kTestDesktopVariable), utf8(desktop.Path));
  const std::string url = "http://127.0.0.1:8080/" + std::string(64, 'a') + "/";
  ASSERT_TRUE(openBrowser(url).has_value());
  EXPECT_EQ(readAll(desktop.Path / "opened"), url);

  // The temporary stream closes at the end of this statement, so the 5 is on disk before
  // openBrowser reads it as the failure code.
  std::ofstream(desktop.Path / "browser-fails") << 5;
  auto failed = openBrowser(url);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message, "標準ブラウザーの起動に失敗しました（5）");

  showError("一つ目");
  showError("二つ目");
  EXPECT_EQ(readAll(desktop.Path / "errors"), "一つ目\n二つ目\n");
}

TEST(SecureRandom, FillsAndDiffers) {
  // Both start zeroed, so a call that reported success but wrote nothing would leave them equal
  // and fail the test.
  std::array<std::byte, 32> a{}, b{};
  ASSERT_TRUE(secureRandom(a).has_value());
  ASSERT_TRUE(secureRandom(b).has_value());
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace glimro::platform
