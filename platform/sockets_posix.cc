// The loopback socket on POSIX.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/sockets.h"

namespace glimro::platform {

void keepFromChildren(std::intptr_t socket) {
  int fd = static_cast<int>(socket);
  int flags = fcntl(fd, F_GETFD);
  // F_SETFD replaces the whole flag set, so the flags just read are kept; if reading them failed,
  // nothing is set.
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

result<listeningSocket> listenLoopback(std::uint16_t port) {
  auto failed = [port](int err) {
    return fail("listen tcp4 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(err));
  };
  // Close-on-exec from creation leaves no moment when another thread's fork and exec could pass
  // the socket on.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(errno);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  socklen_t size = sizeof at;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return failed(err);
  }
  // getsockname has overwritten at, so a request for port 0 returns the port the system picked, in
  // host byte order.
  return listeningSocket{fd, ntohs(at.sin_port)};
}

void closeSocket(std::intptr_t socket) {
  if (socket >= 0) ::close(static_cast<int>(socket));
}

void connectWithoutRetries(std::intptr_t) {}

}  // namespace glimro::platform
