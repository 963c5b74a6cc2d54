// The loopback socket on Windows, made here so that the server can take it over as it is.
#include <windows.h>
#include <winsock2.h>
// After winsock2.h:
#include <mstcpip.h>

#include <string>

#include "platform/sockets.h"
#include "platform/system_win32.h"

namespace glimro::platform {

void keepFromChildren(std::intptr_t socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

result<listeningSocket> listenLoopback(std::uint16_t port) {
  auto failed = [port](DWORD code) {
    return fail("listen tcp4 127.0.0.1:" + std::to_string(port) + ": " + systemText(code));
  };
  // Winsock counts its users; the server's library starts it too.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return failed(static_cast<DWORD>(started));
  // Made here rather than by the server's library, so that the server can take the socket
  // over as it is: handing a socket from one completion port to another needs a call that
  // not every Windows (nor Wine) has.
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return failed(static_cast<DWORD>(WSAGetLastError()));
  // No other program may bind the same port while this one listens.
  BOOL exclusive = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  int size = sizeof at;
  if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    DWORD code = static_cast<DWORD>(WSAGetLastError());
    closesocket(s);
    return failed(code);
  }
  return listeningSocket{static_cast<std::intptr_t>(s), ntohs(at.sin_port)};
}

void closeSocket(std::intptr_t socket) {
  if (socket != -1) closesocket(static_cast<SOCKET>(socket));
}

void connectWithoutRetries(std::intptr_t socket) {
  // Looked up, so that tests can see what is asked of the system here.
  using wsaIoctl = int WINAPI(SOCKET, DWORD, void*, DWORD, void*, DWORD, DWORD*, WSAOVERLAPPED*,
                              LPWSAOVERLAPPED_COMPLETION_ROUTINE);
  auto control = systemFunctionAs<wsaIoctl>(GetModuleHandleW(L"ws2_32.dll"), "WSAIoctl");
  if (control == nullptr) return;
  // The system's own first round-trip estimate, and no SYN sent again: a reset to the one SYN
  // fails the connect.
  TCP_INITIAL_RTO_PARAMETERS initial{};
  initial.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
  initial.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
  DWORD returned = 0;
  // A system that does not know the setting refuses it, and the connect keeps its old way.
  control(static_cast<SOCKET>(socket), SIO_TCP_INITIAL_RTO, &initial, sizeof initial, nullptr, 0,
          &returned, nullptr, nullptr);
}

}  // namespace glimro::platform
