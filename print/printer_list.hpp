#pragma once
// Every printer this computer reaches without configuration, each with a ready target: CUPS
// queues (default marked), USB devices with a printer-class interface, and serial ports.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/till/print_target.hpp"
#include "print/transport.hpp"

namespace pos::print {

struct PrinterInfo {
  std::string name;
  std::string kind;    // "system", "usb" or "serial"
  std::string detail;  // print server or "local"; USB ids; kind of serial port
  PrintTarget target;
  bool is_default = false;
  bool operator==(const PrinterInfo&) const = default;
};

enum class SerialPortType { Usb, Pci, Bluetooth, Other };

struct SerialPort {
  std::string path;  // /dev/ttyUSB0, /dev/ttyS0 ...
  SerialPortType type = SerialPortType::Other;
  std::string product;  // product name of a USB-attached port, when the system has one
};

// The serial ports udev knows (tty devices with a bus behind them).
std::expected<std::vector<SerialPort>, std::string> udev_serial_ports();

struct PrinterSources {
  Spooler* spooler = nullptr;  // null: CUPS
  UsbBus* usb = nullptr;       // null: libusb
  std::function<std::expected<std::vector<SerialPort>, std::string>()> serial_ports;  // empty: udev
};

// Never fails: a source that cannot be read logs a warning and adds nothing.
std::vector<PrinterInfo> list_printers(const PrinterSources& sources = {});

// The JSON form the printer list command answers, keys in order.
std::string printer_info_json_text(const PrinterInfo& info);

}  // namespace pos::print
