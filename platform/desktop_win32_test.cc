// The desktop on Windows, with the shell and the message box replaced: what the program asks
// of them, and how it reads their answers.
#include "platform/desktop.h"
// After the header under test:
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <thread>

#include "platform/fake_system_win32.h"
#include "platform/process.h"
#include "platform/scratch_test_util.h"

namespace glimro::platform {
namespace {

// The real COM functions, to set up and read the calling thread's apartment.
struct com {
  HMODULE Ole = LoadLibraryW(L"ole32.dll");
  decltype(&CoInitializeEx) Initialize = fn<decltype(&CoInitializeEx)>("CoInitializeEx");
  decltype(&CoUninitialize) Uninitialize = fn<decltype(&CoUninitialize)>("CoUninitialize");
  decltype(&CoGetApartmentType) ApartmentType =
      fn<decltype(&CoGetApartmentType)>("CoGetApartmentType");

  template <typename F>
  F fn(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Ole, name)));
  }
  // The calling thread's apartment (the process's first single-threaded one counts as
  // single-threaded), or -1 when COM is not initialised on it.
  int apartment() const {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (ApartmentType(&type, &qualifier) != S_OK) return -1;
    return type == APTTYPE_MAINSTA ? APTTYPE_STA : static_cast<int>(type);
  }
};
const com& realCom() {
  static const com c;
  return c;
}

// What the replaced ShellExecuteW was given, and what it answers.
struct shellCall {
  bool Owned = false;
  std::wstring Verb, File;
  bool Parameters = false;
  std::wstring Folder;  // empty when none was given
  int Show = 0;
  int Apartment = -1;  // the caller's COM apartment during the call
};
std::optional<shellCall> lastShellCall;
std::uintptr_t shellAnswer = 42;

HINSTANCE WINAPI fakeShellExecute(HWND owner, const wchar_t* verb, const wchar_t* file,
                                  const wchar_t* parameters, const wchar_t* folder, int show) {
  lastShellCall = shellCall{owner != nullptr,      verb ? verb : L"<null>", file ? file : L"<null>",
                            parameters != nullptr, folder ? folder : L"",   show,
                            realCom().apartment()};
  return reinterpret_cast<HINSTANCE>(shellAnswer);
}

std::wstring systemFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
  return std::wstring(folder, length);
}

// Runs with the real desktop (no test desktop) and the shell replaced.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    lastShellCall.reset();
    shellAnswer = 42;
  }

  glimro::testing::envOverride NoTestDesktop{std::string(kTestDesktopVariable), std::nullopt};
  std::shared_ptr<void> Shell = replaceSystemFunction("ShellExecuteW", fakeShellExecute);
};

TEST_F(Desktop, OpensTheUrlThroughTheShellAndReadsItsAnswer) {
  const struct {
    std::uintptr_t Answer;
    std::optional<std::string> WantError;
  } cases[] = {
      {42, std::nullopt},
      {33, std::nullopt},
      {32, "標準ブラウザーの起動に失敗しました（32）"},
      {SE_ERR_NOASSOC, "標準ブラウザーの起動に失敗しました（31）"},
      {ERROR_FILE_NOT_FOUND, "標準ブラウザーの起動に失敗しました（2）"},
      {0, "標準ブラウザーの起動に失敗しました（0）"},
  };
  const std::string url = "http://127.0.0.1:5000/" + std::string(64, 'a') + "/";
  for (const auto& c : cases) {
    shellAnswer = c.Answer;
    auto got = openBrowser(url);
    if (c.WantError) {
      ASSERT_FALSE(got.has_value()) << c.Answer;
      EXPECT_EQ(got.error().Message, *c.WantError);
    } else {
      EXPECT_TRUE(got.has_value()) << c.Answer << ": " << got.error().Message;
    }
    ASSERT_TRUE(lastShellCall) << c.Answer;
    EXPECT_FALSE(lastShellCall->Owned);
    EXPECT_EQ(lastShellCall->Verb, L"open");
    EXPECT_EQ(lastShellCall->File, std::wstring(url.begin(), url.end()));
    EXPECT_FALSE(lastShellCall->Parameters);
    // The browser starts in the system folder, so that it never holds the program's own.
    EXPECT_EQ(lastShellCall->Folder, systemFolder());
    EXPECT_EQ(lastShellCall->Show, SW_SHOWNORMAL);
  }
}

TEST_F(Desktop, TheShellIsCalledInASingleThreadedApartmentThatIsUndoneAfter) {
  // The shell's handlers may use COM; the calling thread is left as it was found.
  const struct {
    const char* Name;
    std::optional<DWORD> Before;  // the thread's own COM, if any
    int Want;                     // the apartment that the shell sees
  } cases[] = {
      {"no COM", std::nullopt, APTTYPE_STA},
      {"its own single-threaded apartment", COINIT_APARTMENTTHREADED, APTTYPE_STA},
      {"a multithreaded apartment", COINIT_MULTITHREADED, APTTYPE_MTA},
  };
  for (const auto& c : cases) {
    int before = -2, after = -2;
    std::thread([&] {
      const com& real = realCom();
      if (c.Before) {
        ASSERT_TRUE(SUCCEEDED(real.Initialize(nullptr, *c.Before))) << c.Name;
      }
      before = real.apartment();
      EXPECT_TRUE(openBrowser("http://127.0.0.1:5000/x/").has_value()) << c.Name;
      after = real.apartment();
      if (c.Before) real.Uninitialize();
      EXPECT_EQ(real.apartment(), -1) << c.Name << ": COM left initialised";
    }).join();
    ASSERT_TRUE(lastShellCall) << c.Name;
    EXPECT_EQ(lastShellCall->Apartment, c.Want) << c.Name;
    EXPECT_EQ(after, before) << c.Name;
  }
}

// What the replaced MessageBoxW was given.
struct boxCall {
  bool Owned = false;
  std::wstring Text, Caption;
  unsigned Style = 0;
};
std::optional<boxCall> lastBox;

int WINAPI fakeMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned style) {
  lastBox = boxCall{owner != nullptr, text, caption, style};
  return IDOK;
}

TEST_F(Desktop, TheErrorBoxIsOwnerlessWithTheStopIconOnlyOkAndInFront) {
  auto box = replaceSystemFunction("MessageBoxW", fakeMessageBox);
  lastBox.reset();
  showError("起動状態の確認に失敗しました：x");
  ASSERT_TRUE(lastBox);
  EXPECT_FALSE(lastBox->Owned);
  EXPECT_EQ(lastBox->Text, L"起動状態の確認に失敗しました：x");
  EXPECT_EQ(lastBox->Caption, L"テイマーとペルキア検索");
  // MB_ICONERROR | MB_OK (16), application-modal, and MB_SETFOREGROUND (0x10000): a box that
  // comes once the browser is in front would otherwise open behind it.
  EXPECT_EQ(lastBox->Style, 0x10010u);
}

TEST(LibrarySearch, OnceRestrictedADllInTheWorkingFolderIsNotLoaded) {
  // A real DLL of the system under a name that only the working folder holds: found there
  // before, and not once the search is restricted to the system folder. The restriction
  // stays for the rest of this process, which needs no other folder.
  glimro::testing::scratchFolder dir;
  const std::wstring planted = L"glimro-planted.dll";
  ASSERT_TRUE(CopyFileW((systemFolder() + L"\\version.dll").c_str(),
                        (dir.path() / planted).wstring().c_str(), FALSE));
  wchar_t before[MAX_PATH + 1] = {};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path().wstring().c_str()));
  HMODULE unrestricted = LoadLibraryW(planted.c_str());
  EXPECT_NE(unrestricted, nullptr) << "the test cannot show the restriction here";
  if (unrestricted != nullptr) FreeLibrary(unrestricted);
  restrictLibrarySearch();
  HMODULE restricted = LoadLibraryW(planted.c_str());
  EXPECT_EQ(restricted, nullptr) << "loaded from the working folder";
  if (restricted != nullptr) FreeLibrary(restricted);
  // System DLLs still load by name.
  HMODULE system = LoadLibraryW(L"version.dll");
  EXPECT_NE(system, nullptr);
  if (system != nullptr) FreeLibrary(system);
  SetCurrentDirectoryW(before);
}

}  // namespace
}  // namespace glimro::platform
