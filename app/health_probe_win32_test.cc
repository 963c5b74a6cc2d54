// The health probe on Windows: its connect is set up to be refused at once, before it is
// made, since only a real Windows sends the SYN again after a refusal.
#include "app/health_probe.h"
// After the header under test:
#include <windows.h>
#include <winsock2.h>
// After winsock2.h:
#include <gtest/gtest.h>
#include <mstcpip.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/canned_server_test_util.h"
#include "platform/fake_system_win32.h"

namespace glimro::app {
namespace {

using namespace std::chrono_literals;
using glimro::testing::cannedServer;

// The control codes asked of the probe's sockets, each with whether the socket was still
// unconnected then.
struct controlCall {
  DWORD Code;
  bool Unconnected;
};
std::vector<controlCall> calls;

int WINAPI recordControl(SOCKET s, DWORD code, void*, DWORD, void*, DWORD, DWORD*, WSAOVERLAPPED*,
                         LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
  sockaddr_in peer{};
  int size = sizeof peer;
  const bool unconnected = getpeername(s, reinterpret_cast<sockaddr*>(&peer), &size) != 0 &&
                           WSAGetLastError() == WSAENOTCONN;
  calls.push_back({code, unconnected});
  WSASetLastError(WSAEOPNOTSUPP);
  return SOCKET_ERROR;
}

TEST(ProbeGet, ItsConnectIsRefusedWithoutTheSynSentAgain) {
  auto fake = platform::replaceSystemFunction("WSAIoctl", recordControl);
  unsigned short closedPort;
  {
    cannedServer gone("");
    closedPort = gone.port();
  }
  calls.clear();
  EXPECT_FALSE(probeGet("http://127.0.0.1:" + std::to_string(closedPort) + "/x", 400ms, 1024));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Code, SIO_TCP_INITIAL_RTO);
  EXPECT_TRUE(calls[0].Unconnected) << "set after the connect had begun";
}

}  // namespace
}  // namespace glimro::app
