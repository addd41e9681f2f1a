/*
 * Collects what clients send to a loopback socket, one string for each connection. A single thread
 * polls a wake pipe, the listening socket and the open connections, and moves a connection's bytes
 * to the job list when it ends. The mutex guards that list only; the bytes still arriving belong
 * to the thread.
 */
#include "tests/support/fake_printer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

namespace pos::test {
namespace {

int bind_loopback(std::uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays zero, which makes bind pick a free one; getsockname then tells which.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::uint16_t unused_local_port() {
  std::uint16_t port = 0;
  ::close(bind_loopback(&port));
  return port;
}

FakePrinter::FakePrinter() {
  listen_fd_ = bind_loopback(&port_);
  // Listening starts before the thread does, so a client can connect as soon as the constructor
  // returns.
  if (::listen(listen_fd_, 16) != 0) throw std::runtime_error("listen");
  if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { run(); });
}

FakePrinter::~FakePrinter() {
  char b = 0;
  [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  // The thread still polls these descriptors, so they are closed only after it has ended.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FakePrinter::run() {
  std::map<int, std::string> open;  // connection -> bytes so far
  for (;;) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const auto& [fd, _] : open) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Makes an empty entry, so a connection that closes without sending still counts as a job.
      if (c >= 0) open[c];
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        open[fds[i].fd].append(buf, static_cast<std::size_t>(n));
        continue;
      }
      {
        // Both an end of stream and a read error finish the job with the bytes received so far.
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(open[fds[i].fd]));
      }
      changed_.notify_all();
      ::close(fds[i].fd);
      open.erase(fds[i].fd);
    }
  }
  // Connections still open at shutdown are dropped without becoming jobs.
  for (const auto& [fd, _] : open) ::close(fd);
}

bool FakePrinter::wait_for_jobs(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts jobs since the start, not since this call.
  return changed_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
}

std::vector<std::string> FakePrinter::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

}  // namespace pos::test
