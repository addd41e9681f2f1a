/*
 * Renders customer and supplier statements, delivery notes and shipping labels to PDF and hands
 * each one back as base64, saves it or prints it. Every command takes the same path: read the
 * arguments, render, stop with the renderer's error if there is one, then pass the PDF to the
 * shared answer for its form. Papers with several arguments have one helper that reads them, so
 * all forms of a paper are rendered from the same input. The PDF is rendered afresh on each call;
 * nothing is kept between a preview and a later print.
 */
#include "app/printing/paper_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/delivery_renderers.hpp"
#include "app/docprint/statement_renderers.hpp"
#include "app/printing/print_arguments.hpp"

namespace pos {
namespace {

// Argument 0 is required; 1 and 2 are optional texts that reach the renderer as none when absent
// or null. A printing caller finds its printer after these, at index 3.
Gate<NamedPdf> customer_statement_of_args(const App& app, const CommandArgs& args) {
  return render_customer_statement_pdf(app, text_arg_at(args, 0), text_argument(args, 1), text_argument(args, 2));
}

// Keeps the same argument positions as the customer statement, so its print command also reads the
// printer at index 3.
Gate<NamedPdf> supplier_statement_of_args(const App& app, const CommandArgs& args) {
  return render_supplier_statement_pdf(app, text_arg_at(args, 0), text_argument(args, 1), text_argument(args, 2));
}

// The label stays raw JSON here and is left to the renderer to read; absent or null becomes none.
// It takes index 1, which puts the printer at index 2 for printing.
Gate<NamedPdf> shipping_label_of_args(const App& app, const CommandArgs& args) {
  const std::optional<Json> label = args.has(1) ? std::optional<Json>(args.at(1)) : std::nullopt;
  return render_shipping_label_pdf(app, text_arg_at(args, 0), label);
}

}  // namespace

CommandResult cmd_statement_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = customer_statement_of_args(*app, args);
  if (!pdf) return command_error(pdf.error());
  // Only the bytes are handed back; the file name matters to the save and print forms alone.
  return pdf_base64_answer(pdf->bytes);
}

CommandResult cmd_print_statement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = customer_statement_of_args(*app, args);
  if (!pdf) return command_error(pdf.error());
  return pdf_print_answer(*app, *pdf, target_argument(args, 3));
}

CommandResult cmd_save_statement_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = customer_statement_of_args(*app, args);
  if (!pdf) return command_error(pdf.error());
  return pdf_save_answer(handle, *pdf);
}

CommandResult cmd_supplier_statement_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = supplier_statement_of_args(*app, args);
  if (!pdf) return command_error(pdf.error());
  return pdf_base64_answer(pdf->bytes);
}

CommandResult cmd_print_supplier_statement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = supplier_statement_of_args(*app, args);
  if (!pdf) return command_error(pdf.error());
  return pdf_print_answer(*app, *pdf, target_argument(args, 3));
}

CommandResult cmd_save_supplier_statement_pdf(AppHandle& handle, const std::shared_ptr<App>& app,
                                              const CommandArgs& args) {
  auto pdf = supplier_statement_of_args(*app, args);
  if (!pdf) return command_error(pdf.error());
  return pdf_save_answer(handle, *pdf);
}

CommandResult cmd_delivery_note_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = render_delivery_note_pdf(*app, text_arg_at(args, 0));
  if (!pdf) return command_error(pdf.error());
  return pdf_base64_answer(pdf->bytes);
}

CommandResult cmd_print_delivery_note(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = render_delivery_note_pdf(*app, text_arg_at(args, 0));
  if (!pdf) return command_error(pdf.error());
  // The printer sits at index 1, right after the single argument the note is rendered from.
  return pdf_print_answer(*app, *pdf, target_argument(args, 1));
}

CommandResult cmd_shipping_label_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = shipping_label_of_args(*app, args);
  if (!pdf) return command_error(pdf.error());
  return pdf_base64_answer(pdf->bytes);
}

CommandResult cmd_save_shipping_label_pdf(AppHandle& handle, const std::shared_ptr<App>& app,
                                          const CommandArgs& args) {
  auto pdf = shipping_label_of_args(*app, args);
  if (!pdf) return command_error(pdf.error());
  return pdf_save_answer(handle, *pdf);
}

CommandResult cmd_print_shipping_label(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = shipping_label_of_args(*app, args);
  if (!pdf) return command_error(pdf.error());
  return pdf_print_answer(*app, *pdf, target_argument(args, 2));
}

}  // namespace pos
