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
};

// The transports' ports of `app` (null: the system's).
print::PrintPorts printer_ports(const App* app);
// The sources the printer list reads for `app` (null: the system's).
print::PrinterSources printer_sources(const App* app);

// Sends finished printer bytes to `target` through the ports of `app`; the transport's failure as
// the print error's text.
std::expected<void, std::string> print_bytes(const App* app, const PrintTarget& target, std::string_view bytes);

}  // namespace pos
