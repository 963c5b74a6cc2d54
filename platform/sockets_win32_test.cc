// The loopback sockets on Windows: a client's connect to a port where nothing listens is
// refused at once, without the SYN sent again.
#include "platform/sockets.h"
// After the header under test:
#include <windows.h>
#include <winsock2.h>
// After winsock2.h:
#include <gtest/gtest.h>
#include <mstcpip.h>

#include <optional>

#include "platform/fake_system_win32.h"

namespace glimro::platform {
namespace {

// What the replaced WSAIoctl was asked.
struct controlCall {
  SOCKET Socket;
  DWORD Code;
  DWORD Size;
  TCP_INITIAL_RTO_PARAMETERS Initial;
};
std::optional<controlCall> lastControl;

int WINAPI fakeControl(SOCKET s, DWORD code, void* in, DWORD inSize, void*, DWORD, DWORD*,
                       WSAOVERLAPPED* overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
  controlCall call{s, code, inSize, {}};
  if (in != nullptr && inSize == sizeof call.Initial && overlapped == nullptr)
    call.Initial = *static_cast<TCP_INITIAL_RTO_PARAMETERS*>(in);
  lastControl = call;
  WSASetLastError(WSAEOPNOTSUPP);
  return SOCKET_ERROR;  // as an older system answers: the connect must not care
}

// A TCP socket to the loopback address, not connected, and a port where nothing listens.
struct client {
  client() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    auto closed = listenLoopback(0);
    if (closed) {
      Port = closed->Port;
      closeSocket(closed->Handle);
    }
    Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  ~client() {
    if (Socket != INVALID_SOCKET) closesocket(Socket);
    WSACleanup();
  }
  int connectError() const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(Port);
    if (connect(Socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
    return WSAGetLastError();
  }
  std::uint16_t Port = 0;
  SOCKET Socket = INVALID_SOCKET;
};

TEST(ConnectWithoutRetries, AsksTheSystemToSendTheSynOnlyOnce) {
  // Only a real Windows sends the SYN again after a refusal; what is asked of it shows here.
  auto fake = replaceSystemFunction("WSAIoctl", fakeControl);
  client c;
  ASSERT_NE(c.Socket, INVALID_SOCKET);
  lastControl.reset();
  connectWithoutRetries(static_cast<std::intptr_t>(c.Socket));
  ASSERT_TRUE(lastControl);
  EXPECT_EQ(lastControl->Socket, c.Socket);
  EXPECT_EQ(lastControl->Code, SIO_TCP_INITIAL_RTO);
  ASSERT_EQ(lastControl->Size, sizeof(TCP_INITIAL_RTO_PARAMETERS));
  EXPECT_EQ(lastControl->Initial.Rtt, TCP_INITIAL_RTO_UNSPECIFIED_RTT);
  EXPECT_EQ(lastControl->Initial.MaxSynRetransmissions, TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS);
  // A system that refuses the setting still connects as before.
  EXPECT_EQ(c.connectError(), WSAECONNREFUSED);
}

TEST(ConnectWithoutRetries, TheSystemsOwnAnswerLeavesTheConnectAsItWas) {
  client c;
  ASSERT_NE(c.Socket, INVALID_SOCKET);
  connectWithoutRetries(static_cast<std::intptr_t>(c.Socket));
  EXPECT_EQ(c.connectError(), WSAECONNREFUSED);
}

}  // namespace
}  // namespace glimro::platform
