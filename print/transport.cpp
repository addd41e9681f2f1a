/*
 * Sends raw bytes or a whole file to a printer, choosing the channel by the target's kind. Both
 * entry points hold the target's lock during an attempt, so jobs for one target run one after
 * another while other printers stay free. The caller may pass in its own spooler or USB bus; where
 * none is given, the system's is used. Failures come back as error results.
 */
#include "print/transport.hpp"

#include <fmt/core.h>

#include <map>
#include <mutex>

#include "core/util/log.hpp"

namespace pos::print {
namespace {

// One lock per printer, so concurrent jobs to the same device never interleave their bytes.
std::mutex& target_lock(const PrintTarget& target) {
  // Both objects live as long as the process and entries are never removed, so the returned
  // reference stays valid after the map lock is released.
  static std::mutex map_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::string key = std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        // The kind leads each key and a newline separates the fields, so a system printer and a
        // serial path with the same text get different locks.
        if constexpr (std::is_same_v<T, PrintTarget::System>) return "system\n" + t.name;
        else if constexpr (std::is_same_v<T, PrintTarget::Tcp>) return fmt::format("tcp\n{}\n{}", t.host, t.port);
        else if constexpr (std::is_same_v<T, PrintTarget::Usb>) return fmt::format("usb\n{}\n{}", t.vendor_id, t.product_id);
        else {
          // Symlinks such as /dev/serial/by-id/... share the lock of the device they name.
          auto real = check_serial_path(t.path);
          // A path that fails the check is locked under its own text; the failure is not reported
          // from here.
          return "serial\n" + (real ? *real : t.path);
        }
      },
      target.kind);
  // Taken only after the key is built, so the serial path lookup does not run under it. It covers
  // the map alone, not the print job.
  std::lock_guard guard(map_lock);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

Spooler& default_spooler() {
  static std::unique_ptr<Spooler> spooler = make_cups_spooler();
  return *spooler;
}

}  // namespace

PrintResult send_spooler(Spooler& spooler, const PrintTarget::System& target, std::string_view data) {
  return spooler.print_raw(target.name, data, "RADIDEV receipt");
}

PrintResult send_to_printer(const PrintTarget& target, std::string_view data, const PrintPorts& ports) {
  // Held until the function returns, so it spans the whole send, including any wait for the
  // device.
  std::lock_guard job(target_lock(target));
  return std::visit(
      [&](const auto& t) -> PrintResult {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, PrintTarget::System>) {
          return send_spooler(ports.spooler ? *ports.spooler : default_spooler(), t, data);
        } else if constexpr (std::is_same_v<T, PrintTarget::Tcp>) {
          return send_tcp(t, data, ports.tcp);
        } else if constexpr (std::is_same_v<T, PrintTarget::Usb>) {
          if (ports.usb) return send_usb(*ports.usb, t, data, ports.usb_limits);
          // Opened for this job alone and released on return, unlike the default spooler, which is
          // created once and then shared.
          auto bus = make_libusb_bus();
          return send_usb(*bus, t, data, ports.usb_limits);
        } else {
          return send_serial(t, data, ports.serial_timeout_ms);
        }
      },
      target.kind);
}

PrintResult print_file_with_app(const PrintTarget& target, const std::string& path, const PrintPorts& ports) {
  const auto* system = std::get_if<PrintTarget::System>(&target.kind);
  // Network, USB and serial targets are refused here, before any lock is taken.
  if (system == nullptr) return std::unexpected("a document can only be printed through a printer the system knows");
  Spooler& spooler = ports.spooler ? *ports.spooler : default_spooler();
  {
    // The inner block releases this lock before the fallback takes its own. A job thus never holds
    // two printers' locks, and two jobs cannot end up waiting for each other.
    std::lock_guard job(target_lock(target));
    auto named = spooler.print_file(system->name, path);
    if (named) return named;
    log_warn("pos_print::transport", "printing {} on \"{}\": {}", path, system->name, named.error());
  }
  // As the shell's "print" verb does after "printto": the default printer, when it is another one.
  if (!system->name.empty()) {
    // The empty name stands for the default printer and has its own lock, shared with jobs sent to
    // "" directly. A target already named "" skips this step, since its first attempt was the same
    // one.
    std::lock_guard job(target_lock(PrintTarget{PrintTarget::System{""}}));
    auto fallback = spooler.print_file("", path);
    if (fallback) return fallback;
    log_warn("pos_print::transport", "printing {} on the default printer: {}", path, fallback.error());
  }
  return std::unexpected("no application on this computer can print that file");
}

}  // namespace pos::print
