/*
 * Turns the timeout setting into an optional PrinterDevices and hands what the App holds to the
 * print library, as ports for sending or as sources for listing. With no App or no devices, both
 * come back default-constructed. print_bytes builds the ports anew for each job and words a failed
 * send as text.
 */
#include "app/printing/printer_devices.hpp"

#include <charconv>
#include <cstdlib>

#include "app/app_state.hpp"
#include "core/util/log.hpp"
#include "print/print_error.hpp"

namespace pos {

std::optional<int> printer_timeout_setting(const char* text) {
  if (!text || !*text) return std::nullopt;
  const std::string_view value(text);
  int ms = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  // The whole text must be a number: "5000ms" stops from_chars before the end, " 5000" fails at
  // the first character, and a number too large for int sets ec.
  if (ec == std::errc() && end == value.data() + value.size() && ms >= 1 && ms <= 3600000) return ms;
  log_warn("radidev_pos::printing", "RADIDEV_PRINTER_TIMEOUT_MS is not a number of milliseconds from 1 to 3600000; "
           "using the printers' own limits");
  return std::nullopt;
}

std::shared_ptr<PrinterDevices> printer_devices_from_environment() {
  const auto ms = printer_timeout_setting(std::getenv("RADIDEV_PRINTER_TIMEOUT_MS"));
  if (!ms) return nullptr;
  auto devices = std::make_shared<PrinterDevices>();
  print::TcpTimeouts tcp;
  tcp.connect_ms = *ms;
  tcp.send_ms = *ms;
  devices->tcp = tcp;
  devices->serial_timeout_ms = *ms;
  return devices;
}

print::PrintPorts printer_ports(const App* app) {
  print::PrintPorts ports;
  if (!app || !app->printer_devices) return ports;
  // Borrowed pointers: the App's devices must stay alive for as long as the ports are used.
  ports.spooler = app->printer_devices->spooler.get();
  ports.usb = app->printer_devices->usb.get();
  // Copied only when set, so the defaults in PrintPorts otherwise stand.
  if (app->printer_devices->tcp) ports.tcp = *app->printer_devices->tcp;
  if (app->printer_devices->serial_timeout_ms) ports.serial_timeout_ms = *app->printer_devices->serial_timeout_ms;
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
