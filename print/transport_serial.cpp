#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "print/transport.hpp"

namespace pos::print {
namespace {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::optional<speed_t> baud_constant(std::uint32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return std::nullopt;
  }
}

}  // namespace

std::expected<std::string, std::string> check_serial_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  std::string real(resolved);
  if (real.rfind("/dev/", 0) != 0) return std::unexpected(std::string("not a serial port (outside /dev)"));
  struct stat st{};
  if (::stat(real.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISCHR(st.st_mode)) return std::unexpected(std::string("not a serial port (not a character device)"));
  return real;
}

PrintResult send_serial(const PrintTarget::Serial& target, std::string_view data, int timeout_ms) {
  auto cannot_open = [&](const std::string& why) {
    return std::unexpected(fmt::format("could not open {}: {}", target.path, why));
  };
  // The path comes from settings; never let it point the printer bytes at anything but a tty.
  auto real = check_serial_path(target.path);
  if (!real) return cannot_open(real.error());
  auto speed = baud_constant(target.baud);
  if (!speed) return cannot_open(fmt::format("unsupported baud rate {}", target.baud));
  int fd = ::open(real->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return cannot_open(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd))
    return cannot_open("not a serial port (not a terminal)");

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return cannot_open(os_error_text(errno));
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  ::cfsetispeed(&tio, *speed);
  ::cfsetospeed(&tio, *speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return cannot_open(os_error_text(errno));

  std::size_t offset = 0;
  while (offset < data.size()) {
    ssize_t n = ::write(fd, data.data() + offset, data.size() - offset);
    if (n > 0) {
      offset += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(os_error_text(errno));
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r == 0) return std::unexpected(std::string("connection timed out"));
    if (r < 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  if (::tcdrain(fd) != 0 && errno != ENOTTY) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace pos::print
