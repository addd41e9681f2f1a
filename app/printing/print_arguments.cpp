/*
 * Reads optional command arguments and turns a finished PDF into a command's answer: base64 text,
 * a saved path or a null after printing.
 */
#include "app/printing/print_arguments.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/docprint/document_renderers.hpp"
#include "app/docprint/printer_choice.hpp"
#include "app/shell/shell.hpp"
#include "core/util/base64.hpp"

namespace pos {

std::optional<PrintTarget> target_argument(const CommandArgs& args, std::size_t index) {
  if (!args.has(index)) return std::nullopt;
  // The dispatch read it already; a value it refused never gets here.
  auto target = read_print_target(args.at(index));
  // A value that cannot be read is treated like an absent one.
  if (!target) return std::nullopt;
  return std::move(*target);
}

std::optional<std::string> text_argument(const CommandArgs& args, std::size_t index) {
  if (!args.has(index)) return std::nullopt;
  // get throws when the value is present but not a string.
  return args.at(index).get<std::string>();
}

CommandResult pdf_base64_answer(const std::string& bytes) { return command_ok(Json(base64_encode(bytes))); }

CommandResult pdf_save_answer(AppHandle& handle, const NamedPdf& pdf) {
  auto saved = save_file_dialog(handle.shell(), pdf.bytes, pdf.file_name, "PDF", {"pdf"});
  if (!saved) return command_error(saved.error());
  // Two layers: the outer result was checked above for failure, the inner one is empty when the
  // user cancelled, so the path needs both dereferences.
  return command_ok(*saved ? Json(**saved) : Json(nullptr));
}

CommandResult pdf_print_answer(const App& app, const NamedPdf& pdf, const std::optional<PrintTarget>& target) {
  if (auto sent = send_pdf_to_printer(app, pdf.bytes, pdf.file_name, target); !sent) return command_error(sent.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
