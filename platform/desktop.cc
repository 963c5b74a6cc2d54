// What the desktop is alike on every system.
#include "platform/desktop.h"

#include <string>

#include "platform/test_desktop.h"

namespace glimro::platform {

status browserFailed(long long code) {
  return fail("標準ブラウザーの起動に失敗しました（" + std::to_string(code) + "）");
}

}  // namespace glimro::platform
