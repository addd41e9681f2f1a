/*
 * Collects printers from three sources into one list, in a fixed order: spooler queues, USB
 * devices, serial ports. list_printers uses the sources it is given and creates the missing
 * spooler or USB bus for the length of the call; each source then appends its own entries with a
 * target. A source that cannot be read costs only its own entries. Serial ports come from a udev
 * scan unless the caller supplies a function for them.
 */
#include "print/printer_list.hpp"

#include <libudev.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos::print {
namespace {

constexpr const char* kTarget = "pos_print::transport";

void add_spooler(Spooler& spooler, std::vector<PrinterInfo>& out) {
  auto queues = spooler.queues();
  if (!queues) {
    log_warn(kTarget, "system printers: {}", queues.error());
    return;
  }
  auto def = spooler.default_queue();
  // Queues are listed even when there is no default queue to compare with; none is marked then.
  for (const auto& q : *queues) {
    // The name is all that the target holds, so a queue without one could not be addressed.
    if (q.name.empty()) continue;
    out.push_back({q.name, "system", q.server.empty() ? "local" : q.server, PrintTarget::System{q.name},
                   def.has_value() && *def == q.name});
  }
}

void add_usb(UsbBus& bus, std::vector<PrinterInfo>& out) {
  auto devices = bus.devices();
  if (!devices) {
    log_warn(kTarget, "usb printers: usb: {}", usb_error_text(devices.error()));
    return;
  }
  // The index is what identifies a device in the later calls to the bus, so it must stay that of
  // the `devices` list.
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const auto& d = (*devices)[i];
    if (!d.descriptor_ok) continue;
    auto config = bus.active_config(i);
    if (!config) continue;
    // Class 7 is the USB printer class. It is looked for in every alternate setting of every
    // interface, so a multifunction device with one printer interface among others is listed too.
    bool printer = false;
    for (const auto& iface : config->interfaces)
      for (const auto& alt : iface) printer |= alt.interface_class == 7;
    if (!printer) continue;
    std::string ids = fmt::format("{:04X}:{:04X}", d.vendor_id, d.product_id);
    std::string name;
    // A device that cannot be opened, for instance for lack of permission, is still listed, under
    // its ids. String index 0 is how USB says that a device has no product name.
    if (auto handle = bus.open(i); handle && d.product_string != 0) {
      // A name that is not valid UTF-8 is passed over, because dumping it as JSON in
      // printer_info_json_text would throw.
      if (auto s = (*handle)->string_descriptor_ascii(d.product_string); s && valid_utf8(*s))
        name = std::string(trim_ws(*s));
    }
    // Also covers a product name that was only white space: ids 0x1A2B and 0x3C then give "USB
    // printer 1A2B:003C".
    if (name.empty()) name = "USB printer " + ids;
    out.push_back({name, "usb", ids, PrintTarget::Usb{d.vendor_id, d.product_id}, false});
  }
}

void add_serial(const std::function<std::expected<std::vector<SerialPort>, std::string>()>& source,
                std::vector<PrinterInfo>& out) {
  auto ports = source ? source() : udev_serial_ports();
  if (!ports) {
    log_warn(kTarget, "serial ports: serial ports: {}", ports.error());
    return;
  }
  for (const auto& p : *ports) {
    std::string detail;
    switch (p.type) {
      case SerialPortType::Usb: detail = p.product.empty() ? "USB serial" : p.product; break;
      case SerialPortType::Pci: detail = "built-in"; break;
      case SerialPortType::Bluetooth: detail = "Bluetooth"; break;
      case SerialPortType::Other: break;
    }
    out.push_back({p.path, "serial", detail, PrintTarget::Serial{p.path, 9600}, false});
  }
}

}  // namespace

std::expected<std::vector<SerialPort>, std::string> udev_serial_ports() {
  udev* u = udev_new();
  if (!u) return std::unexpected(std::string("udev is not available"));
  udev_enumerate* e = udev_enumerate_new(u);
  udev_enumerate_add_match_subsystem(e, "tty");
  if (udev_enumerate_scan_devices(e) < 0) {
    udev_enumerate_unref(e);
    udev_unref(u);
    return std::unexpected(std::string("could not enumerate tty devices"));
  }
  std::vector<SerialPort> out;
  for (udev_list_entry* it = udev_enumerate_get_list_entry(e); it; it = udev_list_entry_get_next(it)) {
    udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(it));
    // A device can disappear between the scan and this call; it is then skipped.
    if (!dev) continue;
    const char* node = udev_device_get_devnode(dev);
    udev_device* parent = udev_device_get_parent(dev);
    // Virtual consoles and pseudo-terminals have no device behind them.
    if (node && parent) {
      SerialPort port{node, SerialPortType::Other, ""};
      const char* sub = udev_device_get_subsystem(parent);
      std::string_view subsystem = sub ? sub : "";
      const char* bus = udev_device_get_property_value(dev, "ID_BUS");
      // ID_BUS belongs to the port itself and the subsystem to its parent. Either one is enough to
      // mark the port as USB.
      if ((bus && std::string_view(bus) == "usb") || subsystem == "usb" || subsystem == "usb-serial") {
        port.type = SerialPortType::Usb;
        // The name from the hardware database is preferred to the one the device reports.
        const char* model = udev_device_get_property_value(dev, "ID_MODEL_FROM_DATABASE");
        if (!model) model = udev_device_get_property_value(dev, "ID_MODEL");
        if (model) port.product = model;
      } else if (subsystem == "pci" || subsystem == "pnp" || subsystem == "platform") {
        port.type = subsystem == "platform" ? SerialPortType::Other : SerialPortType::Pci;
      } else if (subsystem == "bluetooth") {
        port.type = SerialPortType::Bluetooth;
      }
      // The 32 legacy ttyS ports exist whether or not a UART answers; keep only those on a bus.
      if (!(subsystem == "platform" && std::string_view(node).starts_with("/dev/ttyS"))) out.push_back(std::move(port));
    }
    // Releases the parent and the strings read from `dev` as well, so the port must hold copies by
    // now. The parent was borrowed from `dev` and has no reference of its own to drop.
    udev_device_unref(dev);
  }
  udev_enumerate_unref(e);
  udev_unref(u);
  return out;
}

std::vector<PrinterInfo> list_printers(const PrinterSources& sources) {
  std::vector<PrinterInfo> out;
  // Declared outside the `if` so that a spooler created here outlives the block and the raw
  // pointer stays valid; the same goes for `own_bus`.
  std::unique_ptr<Spooler> own_spooler;
  Spooler* spooler = sources.spooler;
  if (!spooler) {
    own_spooler = make_cups_spooler();
    spooler = own_spooler.get();
  }
  add_spooler(*spooler, out);
  std::unique_ptr<UsbBus> own_bus;
  UsbBus* bus = sources.usb;
  if (!bus) {
    own_bus = make_libusb_bus();
    bus = own_bus.get();
  }
  add_usb(*bus, out);
  add_serial(sources.serial_ports, out);
  return out;
}

std::string printer_info_json_text(const PrinterInfo& info) {
  nlohmann::ordered_json j;
  j["name"] = info.name;
  j["kind"] = info.kind;
  j["detail"] = info.detail;
  j["target"] = print_target_json(info.target);
  j["is_default"] = info.is_default;
  return j.dump();
}

}  // namespace pos::print
