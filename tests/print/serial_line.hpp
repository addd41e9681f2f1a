#pragma once
// A terminal's line settings as termios2 holds them, read and set apart from <termios.h> (whose
// struct clashes with termios2), so tests see rates that have no fixed constant.
#include <cstdint>

namespace pos::print::testing {

struct SerialLine {
  std::uint32_t in_speed = 0, out_speed = 0;  // bits per second
  unsigned iflag = 0, oflag = 0, cflag = 0, lflag = 0;
  bool operator==(const SerialLine&) const = default;
};

// False when the descriptor is not a terminal.
bool read_serial_line(int fd, SerialLine& line);
// Cooked at 2400 bit/s, echo and flow control on: settings no printer job uses, to see them
// come back.
bool set_cooked_line(int fd);
// True when the line is raw 8N1 without flow control.
bool is_raw_8n1(const SerialLine& line);

}  // namespace pos::print::testing
