#pragma once
// Delivers finished print data, unchanged, to a printer: a CUPS queue as a raw job, a USB printer
// through libusb, a serial port, or a TCP socket. Every call opens its printer and closes it
// before returning. Two jobs to the same target are serialised so their bytes never interleave.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/till/print_target.hpp"

namespace pos::print {

// Success, or the failure's text as the user sees it.
using PrintResult = std::expected<void, std::string>;

// One queue of the system spooler.
struct SpoolerQueue {
  std::string name;
  std::string server;  // print server of a remote queue, empty for a local one
};

// The system print spooler (CUPS on this platform).
class Spooler {
 public:
  virtual ~Spooler() = default;
  // Sends `data` to the queue as one raw job named `title`.
  virtual PrintResult print_raw(const std::string& queue, std::string_view data, const std::string& title) = 0;
  // Prints a finished document file on the queue; an empty name means the default queue.
  virtual PrintResult print_file(const std::string& queue, const std::string& path) = 0;
  virtual std::expected<std::vector<SpoolerQueue>, std::string> queues() = 0;
  virtual std::optional<std::string> default_queue() = 0;
};

// The CUPS implementation, talking to the local scheduler.
std::unique_ptr<Spooler> make_cups_spooler();

// ---- USB, behind an interface so the transport logic runs without a bus.

struct UsbEndpoint {
  std::uint8_t address = 0;     // bit 0x80 set: device to host
  std::uint8_t attributes = 0;  // & 3 == 2: bulk
};
struct UsbAltSetting {
  std::uint8_t interface_number = 0;
  std::uint8_t interface_class = 0;  // 7: printer
  std::vector<UsbEndpoint> endpoints;
};
struct UsbConfig {
  std::vector<std::vector<UsbAltSetting>> interfaces;  // each interface's alternate settings
};
struct UsbDeviceEntry {
  bool descriptor_ok = true;  // false: the device descriptor could not be read
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint8_t product_string = 0;  // iProduct
};

// An opened device; closing happens in the destructor.
class UsbHandle {
 public:
  virtual ~UsbHandle() = default;
  virtual int claim_interface(int number) = 0;  // libusb result codes
  virtual void release_interface(int number) = 0;
  virtual int bulk_transfer(std::uint8_t endpoint, const unsigned char* data, int length, int* transferred,
                            unsigned timeout_ms) = 0;
  virtual std::expected<std::string, int> string_descriptor_ascii(std::uint8_t index) = 0;
};

class UsbBus {
 public:
  virtual ~UsbBus() = default;
  // The device list in bus order; devices are then named by their index in it.
  virtual std::expected<std::vector<UsbDeviceEntry>, int> devices() = 0;
  virtual std::expected<UsbConfig, int> active_config(std::size_t index) = 0;
  virtual std::expected<std::unique_ptr<UsbHandle>, int> open(std::size_t index) = 0;
};

// libusb on the process-wide context (created once, on first use). Opened handles let libusb
// detach the kernel's usblp driver while the interface is claimed.
std::unique_ptr<UsbBus> make_libusb_bus();
// True when libusb can start here (there is a USB subsystem to talk to).
bool libusb_available();

// The fixed text of a libusb result code ("Operation timed out", ... "Other error").
std::string usb_error_text(int code);

struct UsbTransferLimits {
  std::size_t chunk = 4096;
  unsigned timeout_ms = 5000;
};

// ---- Transports.

struct TcpTimeouts {
  int connect_ms = 5000;
  int send_ms = 5000;
  int linger_ms = 300;  // wait after the last byte before closing
};

// The spooler and the USB bus the transports use; tests put doubles here.
struct PrintPorts {
  Spooler* spooler = nullptr;  // null: the CUPS spooler
  UsbBus* usb = nullptr;       // null: libusb
  TcpTimeouts tcp;
  UsbTransferLimits usb_limits;
  int serial_timeout_ms = 5000;
};

// Blocking. An empty byte string is a valid (empty) job. A serial port is set to raw 8N1 at the
// target's rate (any rate the port takes) for the job and put back as it was afterwards.
PrintResult send_to_printer(const PrintTarget& target, std::string_view data, const PrintPorts& ports = {});

// A finished document (PDF) printed by the spooler on the named queue; when that queue refuses
// it, on the default queue. Only a "system" target is accepted. Both refusals are logged and
// answered "no application on this computer can print that file".
PrintResult print_file_with_app(const PrintTarget& target, const std::string& path, const PrintPorts& ports = {});

// The single transports, for callers that already know the kind.
PrintResult send_tcp(const PrintTarget::Tcp& target, std::string_view data, const TcpTimeouts& timeouts);
PrintResult send_serial(const PrintTarget::Serial& target, std::string_view data, int timeout_ms);
PrintResult send_usb(UsbBus& bus, const PrintTarget::Usb& target, std::string_view data, const UsbTransferLimits& limits);
PrintResult send_spooler(Spooler& spooler, const PrintTarget::System& target, std::string_view data);

// The device behind `path` when it names a serial port we may write to: /dev/ttyS*, /dev/ttyUSB*,
// /dev/ttyACM*, a pseudo-terminal follower /dev/pts/N, or a link under /dev/serial/ to one of
// those. Anything else (consoles, /dev/tty, /dev/ptmx, files, other links) is refused with a reason.
std::expected<std::string, std::string> check_serial_path(const std::string& path);

}  // namespace pos::print
