// The serial transport. Line settings go through termios2 (not <termios.h>, whose struct clashes
// with it) so any rate the port takes can be set, and are put back when the job ends.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "print/transport.hpp"

namespace pos::print {
namespace {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// The fixed constant of a rate where the system has one; other rates go as BOTHER with the rate
// itself, which drivers that cannot do odd rates refuse.
tcflag_t baud_constant(std::uint32_t baud) {
  static constexpr std::pair<std::uint32_t, tcflag_t> kRates[] = {
      {50, B50},         {75, B75},         {110, B110},       {150, B150},       {200, B200},
      {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},
      {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
      {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000}, {576000, B576000},
      {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
      {4000000, B4000000}};
  for (const auto& [rate, constant] : kRates)
    if (rate == baud) return constant;
  return BOTHER;
}

bool digits_only(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A serial port or a pseudo-terminal follower by its name under /dev. Consoles, /dev/tty, the
// pseudo-terminal multiplexer and virtual terminals are not.
bool serial_device_name(std::string_view path) {
  for (std::string_view prefix : {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM", "/dev/pts/"})
    if (path.starts_with(prefix)) return digits_only(path.substr(prefix.size()));
  return false;
}

// Raw 8N1 without flow control at `baud`, as cfmakeraw would leave it.
void make_raw(termios2& t, std::uint32_t baud) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | CIBAUD);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  const tcflag_t rate = baud_constant(baud);
  t.c_cflag |= rate | (rate << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

std::expected<std::string, std::string> check_serial_path(const std::string& path) {
  const std::string not_serial = "not a serial port";
  // The path comes from settings: only names of serial ports, their stable links under
  // /dev/serial/, and pseudo-terminal followers.
  const bool dot_segment = path.find("/./") != std::string::npos || path.find("/../") != std::string::npos ||
                           path.ends_with("/.") || path.ends_with("/..");
  if (dot_segment || (!serial_device_name(path) && !path.starts_with("/dev/serial/")))
    return std::unexpected(not_serial);
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  std::string real(resolved);
  if (!serial_device_name(real)) return std::unexpected(not_serial);
  struct stat st{};
  if (::stat(real.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISCHR(st.st_mode)) return std::unexpected(not_serial + " (not a character device)");
  return real;
}

PrintResult send_serial(const PrintTarget::Serial& target, std::string_view data, int timeout_ms) {
  auto cannot_open = [&](const std::string& why) {
    return std::unexpected(fmt::format("could not open {}: {}", target.path, why));
  };
  auto real = check_serial_path(target.path);
  if (!real) return cannot_open(real.error());
  // Rate 0 means "hang up" to a terminal, not a speed.
  if (target.baud == 0) return cannot_open("unsupported baud rate 0");
  int fd = ::open(real->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return cannot_open(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd))
    return cannot_open("not a serial port (not a terminal)");

  termios2 before{};
  if (::ioctl(fd, TCGETS2, &before) != 0) return cannot_open(os_error_text(errno));
  termios2 line = before;
  make_raw(line, target.baud);
  if (::ioctl(fd, TCSETS2, &line) != 0) return cannot_open(os_error_text(errno));
  // The port goes back to how we found it, whatever happens to the job; bytes a failed job left
  // queued are dropped first, so they do not go out at the restored speed.
  struct Restore {
    int fd;
    const termios2& settings;
    bool failed = true;
    ~Restore() {
      if (failed) ::ioctl(fd, TCFLSH, TCOFLUSH);
      ::ioctl(fd, TCSETS2, &settings);
    }
  } restore{fd, before};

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
  // Drained (TCSBRK with a non-zero argument waits for the output without a break) before the
  // old settings come back.
  if (::ioctl(fd, TCSBRK, 1) != 0 && errno != ENOTTY) return std::unexpected(os_error_text(errno));
  restore.failed = false;
  return {};
}

}  // namespace pos::print
