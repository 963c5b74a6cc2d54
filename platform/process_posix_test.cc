// The process on POSIX: its id. What every system does alike is in process_test.cc.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"

namespace glimro::platform {
namespace {

TEST(ProcessId, IsThisProcess) { EXPECT_EQ(processId(), getpid()); }

}  // namespace
}  // namespace glimro::platform
