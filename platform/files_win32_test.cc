// Files and folders on Windows: the cache folder is LocalAppData.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace glimro::platform {
namespace {

// Sets LocalAppData for one scope and puts the former value back, or its absence. Old is read in
// the initializer list, before the constructor's body overwrites the variable.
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
    // The non-ASCII name shows that the path survives the way through UTF-16 and back.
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
    // Set but empty is refused just like unset.
    localAppData set(std::string(""));
    EXPECT_FALSE(cacheFolder().has_value());
  }
}

}  // namespace
}  // namespace glimro::platform
