#pragma once
// What the printing commands share: the log target of their lines and the reading of a printer
// argument the dispatch has already checked.
#include <cstddef>
#include <optional>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "core/till/print_target.hpp"

namespace pos {

class AppHandle;
struct App;
struct NamedPdf;

inline constexpr std::string_view kPrintingLog = "radidev_pos::printing";

// The printer argument at `index`; none when it was absent or null.
std::optional<PrintTarget> target_argument(const CommandArgs& args, std::size_t index);

// An optional text argument at `index`; none when it was absent or null.
std::optional<std::string> text_argument(const CommandArgs& args, std::size_t index);

// The PDF as one base64 text.
CommandResult pdf_base64_answer(const std::string& bytes);
// Saved where the user picks ("PDF" files), answering the path, or null when the user cancelled.
CommandResult pdf_save_answer(AppHandle& handle, const NamedPdf& pdf);
// Printed under its own file name on `target`, else the till's document printer; null once taken.
CommandResult pdf_print_answer(const App& app, const NamedPdf& pdf, const std::optional<PrintTarget>& target);

}  // namespace pos
