/*
 * Accepts connections on a thread of its own, one at a time, reads until the head and its
 * announced body are in, then closes without writing a byte. The destructor raises a flag that the
 * thread checks between polls.
 */
#include "tests/support/silent_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "tests/support/loopback_listener.hpp"

namespace pos::test {
namespace {

// The Content-Length of a request head, 0 when it has none.
std::size_t body_length(const std::string& head) {
  std::string lower;
  for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the text searched for, line break and colon included; strtoull skips the
  // blank after it.
  return static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
}

}  // namespace

SilentServer::SilentServer() {
  listen_fd_ = listen_on_loopback(port_, 16);
  thread_ = std::thread([this] { run(); });
}

SilentServer::~SilentServer() {
  stopping_ = true;
  // Joined before the listening socket is closed, so the thread never polls a closed descriptor.
  thread_.join();
  ::close(listen_fd_);
}

std::string SilentServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void SilentServer::run() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) serve(c);
  }
}

void SilentServer::serve(int fd) {
  std::string got;
  char buf[16384];
  std::size_t head_end = std::string::npos;
  for (;;) {
    if (head_end != std::string::npos && got.size() >= head_end + 4 + body_length(got.substr(0, head_end))) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos) head_end = got.find("\r\n\r\n");
  }
  // Raised before the close, so a client that has seen the connection end finds its request
  // counted.
  ++requests_;
  ::close(fd);
}

}  // namespace pos::test
