// The guard on Windows: a mutex of the logon session that lives as long as any handle.
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>

#include <string>

#include "platform/instance_guard.h"
#include "platform/process.h"

namespace glimro::platform {
namespace {

// Unlike on POSIX, a guard that finds the object already there still holds a handle of its own, so
// releasing the first one does not free the name.
TEST(Guard, EveryHandleKeepsItUntilTheLastIsClosed) {
  const std::string name = "GlimroDiceTest-holders-" + std::to_string(processId());
  auto first = createGuard(name);
  ASSERT_TRUE(first.has_value());
  auto second = createGuard(name);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->alreadyExists());
  first->release();
  auto third = createGuard(name);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->alreadyExists()) << "the second launch's handle keeps the guard";
}

TEST(Guard, LivesInTheLogonSessionNamespace) {
  const std::string name = "GlimroDiceTest-local-" + std::to_string(processId());
  auto guard = createGuard(name);
  ASSERT_TRUE(guard.has_value());
  // Spelled out with its prefix, since createGuard adds "Local\" to the bare name.
  const std::wstring full = L"Local\\GlimroDiceTest-local-" + std::to_wstring(processId());
  // OpenMutexW never creates a mutex, so a handle proves that the guard made one under this name.
  HANDLE same = OpenMutexW(SYNCHRONIZE, FALSE, full.c_str());
  EXPECT_NE(same, nullptr) << "no mutex of that name in Local\\";
  if (same != nullptr) CloseHandle(same);
}

}  // namespace
}  // namespace glimro::platform
