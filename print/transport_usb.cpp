/*
 * Writes print data to a USB printer found by vendor and product id, and supplies the libusb side
 * of the bus and handle interfaces it works through. The sending code asks the bus for the device
 * list, reads the configuration of the matching index, picks an endpoint, and only then opens the
 * device, claims the interface and transfers. Indexes refer to the list taken by the latest
 * devices() call, so that call has to come first and the others must follow on the same bus
 * object. All bus objects share one libusb context, created on first use and kept for the life of
 * the process.
 */
#include <libusb.h>

#include <fmt/core.h>

#include <mutex>

#include "print/transport.hpp"

namespace pos::print {

std::string usb_error_text(int code) {
  switch (code) {
    case LIBUSB_ERROR_IO: return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM: return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS: return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE: return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND: return "Entity not found";
    case LIBUSB_ERROR_BUSY: return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT: return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW: return "Overflow";
    case LIBUSB_ERROR_PIPE: return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED: return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM: return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "Operation not supported or unimplemented on this platform";
    default: return "Other error";
  }
}

// The handle is opened last, so a missing printer or one without a usable endpoint is reported
// without touching the device. An empty job still opens the device and claims the interface, so it
// fails when the printer is absent or busy.
PrintResult send_usb(UsbBus& bus, const PrintTarget::Usb& target, std::string_view data, const UsbTransferLimits& limits) {
  const std::string ids = fmt::format("{:04x}:{:04x}", target.vendor_id, target.product_id);
  auto devices = bus.devices();
  if (!devices) return std::unexpected("usb: " + usb_error_text(devices.error()));
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const auto& d = (*devices)[i];
    // The first match in bus order wins, so two connected printers with the same ids are not told
    // apart. Entries with an unreadable descriptor hold zero ids and are passed over.
    if (d.descriptor_ok && d.vendor_id == target.vendor_id && d.product_id == target.product_id) {
      index = i;
      break;
    }
  }
  if (!index) return std::unexpected("USB printer " + ids + " is not connected");
  auto config = bus.active_config(*index);
  if (!config) return std::unexpected("usb config: " + usb_error_text(config.error()));

  // A bulk OUT endpoint of a printer-class interface wins; else the first bulk OUT anywhere.
  std::optional<std::pair<std::uint8_t, int>> chosen, fallback;
  for (const auto& iface : config->interfaces) {
    for (const auto& alt : iface) {
      for (const auto& ep : alt.endpoints) {
        // Address 0x81 has the top bit set and is skipped as an input; 0x02 with attributes 2
        // passes as bulk OUT.
        if ((ep.address & 0x80) != 0 || (ep.attributes & 3) != 2) continue;
        if (alt.interface_class == 7 && !chosen) chosen = {{ep.address, alt.interface_number}};
        if (!fallback) fallback = {{ep.address, alt.interface_number}};
      }
    }
  }
  // The interface number travels with the endpoint address because the claim below must name the
  // interface that owns the endpoint.
  if (!chosen) chosen = fallback;
  if (!chosen) return std::unexpected("USB device " + ids + " has no endpoint to print to");
  const auto [endpoint, interface_number] = *chosen;

  auto handle = bus.open(*index);
  if (!handle) return std::unexpected("could not open the USB printer: " + usb_error_text(handle.error()));
  if (int rc = (*handle)->claim_interface(interface_number); rc != 0)
    return std::unexpected("the USB printer is busy: " + usb_error_text(rc));

  PrintResult result;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // 10000 bytes in chunks of 4096 go out as 0 to 4096, 4096 to 8192 and 8192 to 10000. The chunk
  // size must not be zero, or start would never advance. A failure ends both loops through result,
  // so the interface is still released below.
  for (std::size_t start = 0; start < data.size() && result; start += limits.chunk) {
    const std::size_t end = std::min(data.size(), start + limits.chunk);
    std::size_t at = start;
    while (at < end) {
      int moved = 0;
      int rc = (*handle)->bulk_transfer(endpoint, bytes + at, static_cast<int>(end - at), &moved, limits.timeout_ms);
      // A time-out may come after part of the data has gone out. If 1000 of 4096 bytes moved, the
      // next transfer asks for the remaining 3096; sending the chunk again from its start would
      // print those 1000 bytes twice. A time-out that moved nothing is an error.
      if (moved > 0 && (rc == 0 || rc == LIBUSB_ERROR_TIMEOUT)) {
        at += static_cast<std::size_t>(moved);
        continue;
      }
      if (rc == 0) rc = LIBUSB_ERROR_IO;  // a transfer that moves nothing without an error would never end
      result = std::unexpected("USB write failed: " + usb_error_text(rc));
      break;
    }
  }
  (*handle)->release_interface(interface_number);
  return result;
}

namespace {

// The outcome of the single libusb_init is kept, failure included, so a later call gets the same
// error instead of a new attempt. call_once makes concurrent first calls wait for that one result.
libusb_context* usb_context(int* error) {
  static std::once_flag once;
  static libusb_context* context = nullptr;
  static int init_error = 0;
  std::call_once(once, [] { init_error = libusb_init(&context); });
  if (error) *error = init_error;
  return init_error == 0 ? context : nullptr;
}

// Owns the opened libusb handle. It does not track claims: the caller pairs claim_interface with
// release_interface before the handle is destroyed, as send_usb does.
class LibusbHandle final : public UsbHandle {
 public:
  explicit LibusbHandle(libusb_device_handle* h) : handle_(h) {
    // usblp holds printer-class interfaces on Linux; let libusb take them over while claimed.
    libusb_set_auto_detach_kernel_driver(handle_, 1);
  }
  ~LibusbHandle() override { libusb_close(handle_); }
  int claim_interface(int number) override { return libusb_claim_interface(handle_, number); }
  void release_interface(int number) override { libusb_release_interface(handle_, number); }
  int bulk_transfer(std::uint8_t endpoint, const unsigned char* data, int length, int* transferred,
                    unsigned timeout_ms) override {
    // libusb uses one non-const buffer parameter for both directions; an OUT transfer only reads
    // from it, and send_usb picks only OUT endpoints.
    return libusb_bulk_transfer(handle_, endpoint, const_cast<unsigned char*>(data), length, transferred, timeout_ms);
  }
  std::expected<std::string, int> string_descriptor_ascii(std::uint8_t index) override {
    unsigned char buf[255];
    int n = libusb_get_string_descriptor_ascii(handle_, index, buf, sizeof buf);
    if (n < 0) return std::unexpected(n);
    return std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  }

 private:
  libusb_device_handle* handle_;
};

class LibusbBus final : public UsbBus {
 public:
  ~LibusbBus() override { release(); }

  std::expected<std::vector<UsbDeviceEntry>, int> devices() override {
    // The previous list goes first, which makes indexes from an earlier call meaningless.
    release();
    int err = 0;
    libusb_context* ctx = usb_context(&err);
    if (!ctx) return std::unexpected(err);
    ssize_t n = libusb_get_device_list(ctx, &list_);
    if (n < 0) {
      list_ = nullptr;
      return std::unexpected(static_cast<int>(n));
    }
    count_ = static_cast<std::size_t>(n);
    std::vector<UsbDeviceEntry> out;
    for (std::size_t i = 0; i < count_; ++i) {
      libusb_device_descriptor d{};
      UsbDeviceEntry e;
      if (libusb_get_device_descriptor(list_[i], &d) != 0) {
        // The entry is kept although it is unreadable: leaving it out would shift later entries
        // away from their index in list_.
        e.descriptor_ok = false;
      } else {
        e.vendor_id = d.idVendor;
        e.product_id = d.idProduct;
        e.product_string = d.iProduct;
      }
      out.push_back(e);
    }
    return out;
  }

  std::expected<UsbConfig, int> active_config(std::size_t index) override {
    // Before devices() has succeeded count_ is 0, so each index is refused here instead of reading
    // a null list.
    if (index >= count_) return std::unexpected(LIBUSB_ERROR_NOT_FOUND);
    libusb_config_descriptor* cfg = nullptr;
    int rc = libusb_get_active_config_descriptor(list_[index], &cfg);
    if (rc != 0) return std::unexpected(rc);
    UsbConfig out;
    for (int i = 0; i < cfg->bNumInterfaces; ++i) {
      std::vector<UsbAltSetting> alts;
      const auto& iface = cfg->interface[i];
      for (int a = 0; a < iface.num_altsetting; ++a) {
        const auto& alt = iface.altsetting[a];
        UsbAltSetting s{alt.bInterfaceNumber, alt.bInterfaceClass, {}};
        for (int e = 0; e < alt.bNumEndpoints; ++e)
          s.endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
        alts.push_back(std::move(s));
      }
      out.interfaces.push_back(std::move(alts));
    }
    libusb_free_config_descriptor(cfg);
    return out;
  }

  std::expected<std::unique_ptr<UsbHandle>, int> open(std::size_t index) override {
    if (index >= count_) return std::unexpected(LIBUSB_ERROR_NOT_FOUND);
    libusb_device_handle* h = nullptr;
    int rc = libusb_open(list_[index], &h);
    if (rc != 0) return std::unexpected(rc);
    return std::make_unique<LibusbHandle>(h);
  }

 private:
  void release() {
    // The 1 also drops the list's reference on each device. A device that is still open survives
    // this, because libusb_open takes a reference of its own.
    if (list_) libusb_free_device_list(list_, 1);
    list_ = nullptr;
    count_ = 0;
  }
  libusb_device** list_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace

std::unique_ptr<UsbBus> make_libusb_bus() { return std::make_unique<LibusbBus>(); }

bool libusb_available() { return usb_context(nullptr) != nullptr; }

}  // namespace pos::print
