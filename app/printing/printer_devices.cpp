#include "app/printing/printer_devices.hpp"

#include "app/app_state.hpp"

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

}  // namespace pos
