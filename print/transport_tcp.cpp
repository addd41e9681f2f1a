/*
 * Sends a byte string to a printer over a TCP socket: resolve the host, connect, write until the
 * system has taken every byte, pause, close. The connect runs on a non-blocking socket so that
 * poll can bound it; the socket is then made blocking again with a send time-out. Nothing is read
 * back, so success means the bytes were accepted for sending, not that they were printed.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "print/transport.hpp"

namespace pos::print {
namespace {

std::string socket_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

PrintResult send_tcp(const PrintTarget::Tcp& target, std::string_view data, const TcpTimeouts& timeouts) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(target.port);
  int rc = ::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM only says that the cause is in errno; the other resolver codes have a text of
    // their own.
    if (rc == EAI_SYSTEM) return std::unexpected(socket_error_text(errno));
    return std::unexpected(std::string(gai_strerror(rc)));
  }
  if (found == nullptr) return std::unexpected(target.host + " did not resolve to an address");
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);

  auto unreachable = [&](const std::string& why) {
    return std::unexpected(fmt::format("could not reach {}:{}: {}", target.host, target.port, why));
  };
  // Only the first address is tried.
  Fd sock{::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol)};
  if (sock.fd < 0) return unreachable(socket_error_text(errno));
  if (::connect(sock.fd, found->ai_addr, found->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return unreachable(socket_error_text(errno));
    pollfd p{sock.fd, POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, timeouts.connect_ms);
    while (n < 0 && errno == EINTR);
    if (n == 0) return unreachable("connection timed out");
    if (n < 0) return unreachable(socket_error_text(errno));
    // A refused connect makes the socket writable too, so poll alone proves nothing; the real
    // outcome is read from SO_ERROR.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return unreachable(socket_error_text(err));
  }
  // Back to blocking writes bounded by the send time-out.
  ::fcntl(sock.fd, F_SETFL, ::fcntl(sock.fd, F_GETFL) & ~O_NONBLOCK);
  // 1500 ms becomes 1 s and 500000 µs. The limit applies to each send call, not to the whole job.
  timeval tv{timeouts.send_ms / 1000, (timeouts.send_ms % 1000) * 1000};
  if (::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return std::unexpected(socket_error_text(errno));

  std::size_t offset = 0;
  while (offset < data.size()) {
    std::size_t chunk = std::min<std::size_t>(data.size() - offset, 2147483647u);
    // Without MSG_NOSIGNAL a printer that has closed the connection would raise SIGPIPE, which by
    // default ends the process; with it, send fails with EPIPE.
    ssize_t sent = ::send(sock.fd, data.data() + offset, chunk, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(std::string("connection timed out"));
      return std::unexpected(socket_error_text(errno));
    }
    if (sent == 0) return std::unexpected(std::string("failed to write whole buffer"));
    offset += static_cast<std::size_t>(sent);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(timeouts.linger_ms));
  return {};
}

}  // namespace pos::print
