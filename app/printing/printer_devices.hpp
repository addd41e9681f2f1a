#pragma once
// The printer hardware the commands reach: the system's spooler, the USB bus and the serial
// ports, unless the App names others (tests put their doubles here).
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/printer_list.hpp"
#include "print/transport.hpp"

namespace pos {

struct App;

struct PrinterDevices {
  std::shared_ptr<print::Spooler> spooler;  // null: the system's spooler
  std::shared_ptr<print::UsbBus> usb;       // null: libusb
  std::function<std::expected<std::vector<print::SerialPort>, std::string>()> serial_ports;  // empty: udev
  std::optional<print::TcpTimeouts> tcp;  // none: the transport's own
  std::optional<int> serial_timeout_ms;    // none: the transport's own
};

// The printers' limit `RADIDEV_PRINTER_TIMEOUT_MS` gives (`text` its value): a network printer's
// connect and send and a serial job, each in whole milliseconds from 1 to 3,600,000. None when it
// is unset or empty, and after a warning for anything else, so the transports' own 5 s hold. A test
// whose printer is a double of its own sets a limit there that only a hang reaches.
std::optional<int> printer_timeout_setting(const char* text);
// The devices of a program started with that limit set: the system's, with it; null without it.
std::shared_ptr<PrinterDevices> printer_devices_from_environment();

// The transports' ports of `app` (null: the system's).
print::PrintPorts printer_ports(const App* app);
// The sources the printer list reads for `app` (null: the system's).
print::PrinterSources printer_sources(const App* app);

// Sends finished printer bytes to `target` through the ports of `app`; the transport's failure as
// the print error's text.
std::expected<void, std::string> print_bytes(const App* app, const PrintTarget& target, std::string_view bytes);

}  // namespace pos
