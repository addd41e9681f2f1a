/*
 * Resolves a printer, hands a finished PDF to the system for printing, and saves bytes to a path
 * picked in a dialog. Printing a PDF first settles the printer, then writes the file under the
 * data directory, then passes that file's path on, and each step returns its error text at once,
 * so a later step never runs on a failed one. Saving needs no printer and goes from dialog to
 * disk.
 */
#include "app/docprint/printer_choice.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/printing/printer_devices.hpp"
#include "app/shell/shell.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/files.hpp"
#include "print/print_error.hpp"
#include "print/transport.hpp"

namespace fs = std::filesystem;

namespace pos {

// An explicit target returns before the store is locked, and its choice never opens the cash
// drawer. Without one, the result depends on which of the two printers the till has stored.
Gate<PrinterChoice> choose_printer(const App& app, const std::optional<PrintTarget>& target, PrinterFor use) {
  if (target) return PrinterChoice{use == PrinterFor::Document ? "a4" : "80mm", *target, false};
  // The lambda holds the database lock only while the settings load; the checks below work on the
  // loaded copy.
  StoreResult<Settings> settings = [&] {
    auto guard = lock_db(*app.store);
    return load_till_settings(*guard);
  }();
  if (!settings) return std::unexpected(settings.error().text);
  // This refers into the local settings, so the chosen fields go into the returned value rather
  // than out by reference.
  const auto& printer = use == PrinterFor::Document ? settings->document_printer : settings->receipt_printer;
  if (!printer) {
    return std::unexpected(std::string(use == PrinterFor::Document
                                           ? "No document printer is set up. Choose one in Settings."
                                           : "No receipt printer is set up. Choose one in Settings."));
  }
  return PrinterChoice{printer->paper, printer->target, printer->open_drawer_on_cash};
}

Gate<void> send_pdf_to_printer(const App& app, std::string_view bytes, std::string_view file_name,
                               const std::optional<PrintTarget>& target) {
  // Settled before anything is written, so a till without a document printer leaves no file
  // behind.
  auto choice = choose_printer(app, target, PrinterFor::Document);
  if (!choice) return std::unexpected(choice.error());
  // Only the last part of the name is used, so the file never lands outside the print folder.
  const fs::path name = fs::path(std::string(file_name)).filename();
  // "reports/" has an empty last part and "a/.." ends in "..", and neither can name a file to
  // write.
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(std::string("That file name names no file."));
  }
  const fs::path folder = app.data_dir / "print";
  std::error_code ec;
  // A folder that already exists sets no error, so this can run before every print.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(print::print_error_text(print::PrintError::io(ec)));
  const fs::path file = folder / name;
  if (auto written = write_file_atomic(file, bytes)) {
    return std::unexpected(print::print_error_text(print::PrintError::io(written)));
  }
  auto printed = print::print_file_with_app(choice->target, file.string(), printer_ports(&app));
  if (!printed) return std::unexpected(print::print_error_text(print::PrintError::message(printed.error())));
  return {};
}

// The result has three states: an error, an empty optional for a cancelled dialog, and the written
// path.
Gate<std::optional<std::string>> save_file_dialog(Shell& shell, std::string_view bytes, std::string_view file_name,
                                                  std::string_view filter_name, std::vector<std::string> extensions) {
  SaveFileDialog dialog;
  dialog.proposed_name = std::string(file_name);
  dialog.filters.push_back(FileFilter{std::string(filter_name), std::move(extensions)});
  auto picked = shell.dialogs().save_file(dialog);
  if (!picked) return std::unexpected(picked.error());
  // The outer check above was for a dialog that failed; here both no path and an empty path count
  // as a cancel.
  if (!*picked || (*picked)->empty()) return std::optional<std::string>{};
  if (auto written = write_file_atomic(**picked, bytes)) return std::unexpected(os_error_text(written));
  return std::optional<std::string>((*picked)->string());
}

}  // namespace pos
