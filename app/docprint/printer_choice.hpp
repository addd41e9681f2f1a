#pragma once
// The last step of every print and save: which printer a print goes to, printing a finished PDF
// through the application the system keeps for PDF files, and saving bytes where the user picks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/support/command_context.hpp"
#include "core/json/json.hpp"
#include "core/till/print_target.hpp"

namespace pos {

class Shell;

struct PrinterChoice {
  std::string paper;  // "80mm", "58mm" or "a4"
  PrintTarget target;
  bool open_drawer_on_cash = false;
};

enum class PrinterFor { Receipt, Document };

// A target named by the caller wins, with "80mm" (receipt) or "a4" (document) paper, and the till's
// settings are not read. Otherwise the till's receipt or document printer with its paper; "No
// receipt printer is set up. Choose one in Settings." (or document) when it has none, the store
// error's text when the settings cannot be read.
Gate<PrinterChoice> choose_printer(const App& app, const std::optional<PrintTarget>& target, PrinterFor use);

// Writes `bytes` as `file_name` (its directory part dropped) into the "print" folder of the data
// directory, where it stays, and has the system print it on the chosen document printer. Only a
// printer of the system's spooler can print a file. Failures: the printer choice's sentence, a file
// name that names no file, the system's error text, or the print's error text.
Gate<void> send_pdf_to_printer(const App& app, std::string_view bytes, std::string_view file_name,
                               const std::optional<PrintTarget>& target);

// Shows the save dialog with the proposed name and one filter, and writes `bytes` to the path the
// user picks (the path as text). None when the user cancels: nothing is written. The dialog's or
// the system's error text.
Gate<std::optional<std::string>> save_file_dialog(Shell& shell, std::string_view bytes, std::string_view file_name,
                                                  std::string_view filter_name, std::vector<std::string> extensions);

}  // namespace pos
