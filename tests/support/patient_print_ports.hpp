#pragma once
// The printer transports' limits for a test whose printer is a listener of its own (the
// FakePrinter, a pseudo-terminal it reads): the program's 5 s to connect, to send and to write a
// serial job are what a loaded machine can reach, so only a hang reaches these. A test whose case
// is the time-out keeps a short limit of its own, with nobody reading on the other side.
#include "print/transport.hpp"

namespace pos::test {

inline print::TcpTimeouts patient_tcp_timeouts() {
  print::TcpTimeouts t;
  t.connect_ms = 60000;
  t.send_ms = 60000;
  return t;
}

inline print::PrintPorts patient_print_ports() {
  print::PrintPorts ports;
  ports.tcp = patient_tcp_timeouts();
  ports.serial_timeout_ms = 60000;
  return ports;
}

}  // namespace pos::test
