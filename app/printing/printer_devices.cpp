#include "app/printing/printer_devices.hpp"

#include "app/app_state.hpp"
#include "print/print_error.hpp"

namespace pos {

print::PrintPorts printer_ports(const App* app) {
  print::PrintPorts ports;
  if (!app || !app->printer_devices) return ports;
  ports.spooler = app->printer_devices->spooler.get();
  ports.usb = app->printer_devices->usb.get();
  if (app->printer_devices->tcp) ports.tcp = *app->printer_devices->tcp;
  return ports;
}

print::PrinterSources printer_sources(const App* app) {
  print::PrinterSources sources;
  if (!app || !app->printer_devices) return sources;
  sources.spooler = app->printer_devices->spooler.get();
  sources.usb = app->printer_devices->usb.get();
  sources.serial_ports = app->printer_devices->serial_ports;
  return sources;
}

std::expected<void, std::string> print_bytes(const App* app, const PrintTarget& target, std::string_view bytes) {
  auto sent = print::send_to_printer(target, bytes, printer_ports(app));
  if (!sent) return std::unexpected(print::print_error_text(print::PrintError::message(std::move(sent.error()))));
  return {};
}

}  // namespace pos
