/*
 * Reads a terminal's settings through the termios2 ioctls, which carry rates as plain numbers,
 * sets a known cooked line, and checks a reading for raw 8N1.
 */
#include "tests/print/serial_line.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace pos::print::testing {

bool read_serial_line(int fd, SerialLine& line) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  line = {t.c_ispeed, t.c_ospeed, t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag};
  return true;
}

bool set_cooked_line(int fd) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_iflag |= ICRNL | IXON;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG;
  // Both rate fields are emptied first: bits left from the old rates would mix with B2400 in the
  // OR below.
  t.c_cflag &= ~(CBAUD | CIBAUD);
  t.c_cflag |= B2400 | (B2400 << IBSHIFT);
  t.c_ispeed = t.c_ospeed = 2400;
  return ::ioctl(fd, TCSETS2, &t) == 0;
}

bool is_raw_8n1(const SerialLine& line) {
  return (line.cflag & CSIZE) == CS8 && (line.cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
         (line.iflag & (IXON | IXOFF | ICRNL)) == 0 && (line.oflag & OPOST) == 0 &&
         (line.lflag & (ICANON | ECHO | ISIG)) == 0;
}

}  // namespace pos::print::testing
