/*
 * Draws documents, receipts, reports and design samples as PDFs and sends them to one of three
 * ends: base64 for the front end, a file the user saves, or a printer. A command first gets its
 * page from a renderer, then passes the bytes on, so nothing is printed or saved when drawing
 * fails. The payment slip is the exception, being built as text rows for a receipt printer instead
 * of a PDF. Saved reports may also be CSV or Excel files. The two previews draw from what the
 * caller sent, not from a stored document.
 */
#include "app/printing/document_pdf_commands.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/docprint/document_bundle.hpp"
#include "app/docprint/document_business.hpp"
#include "app/docprint/document_renderers.hpp"
#include "app/docprint/kind_renderers.hpp"
#include "app/docprint/printer_choice.hpp"
#include "app/docprint/report_csv.hpp"
#include "app/docprint/report_file_name.hpp"
#include "app/papers/document_papers.hpp"
#include "app/papers/paper_blocks.hpp"
#include "app/printing/print_arguments.hpp"
#include "app/printing/printer_devices.hpp"
#include "app/records/command_arguments.hpp"
#include "app/shell/shell.hpp"
#include "core/documents/document_changes.hpp"
#include "core/documents/document_input.hpp"
#include "core/json/row_read.hpp"
#include "core/time/zones.hpp"
#include "core/util/base64.hpp"
#include "core/util/money.hpp"
#include "print/pdf/dhivehi_page.hpp"
#include "print/pdf/draw_document.hpp"
#include "print/slips.hpp"

namespace pos {
namespace {

// A missing, null or non-boolean argument reads as false, so the flag can be left out.
bool pdf_flag_argument(const CommandArgs& args, std::size_t index) {
  return args.has(index) && args.at(index).is_boolean() && args.at(index).get<bool>();
}

// Stored documents are printed, saved and fetched by those allowed to work on invoices, as the
// preview is: the document shows the business's customers and prices.
Gate<NamedPdf> stored_document_pdf(const App& app, const CommandArgs& args, bool grouped) {
  // The permission check also yields the business id, and the renderer is given that id, so a
  // document cannot be drawn before the check has passed.
  auto gate = permitted_business_id(app, PermissionArea::Invoices);
  if (!gate) return std::unexpected(gate.error());
  return render_document_pdf_in(app, *gate, text_arg_at(args, 0), grouped);
}

}  // namespace

// The reversed sense is easy to miss: none means the value is acceptable, and a text is the reason
// it is not. What was read is thrown away.
std::optional<std::string> check_document_input(const Json& value) {
  if (auto read = DocumentInput::json_reader().read(value, ReadContext{}); !read) return read.error().message;
  return std::nullopt;
}

// Prints the ungrouped form every time; its second argument is the printer, where the two commands
// below have the grouping flag.
CommandResult cmd_print_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = stored_document_pdf(*app, args, false);
  if (!pdf) return command_error(pdf.error());
  if (auto sent = send_pdf_to_printer(*app, pdf->bytes, pdf->file_name, target_argument(args, 1)); !sent) {
    return command_error(sent.error());
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_document_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = stored_document_pdf(*app, args, pdf_flag_argument(args, 1));
  if (!pdf) return command_error(pdf.error());
  return pdf_base64_answer(pdf->bytes);
}

CommandResult cmd_save_document_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = stored_document_pdf(*app, args, pdf_flag_argument(args, 1));
  if (!pdf) return command_error(pdf.error());
  return pdf_save_answer(handle, *pdf);
}

// Draws a document from the caller's input by turning it into the row that the paper is built
// from. The steps depend on each other: the business is needed for the settings, and the row for
// both the settings and the paper.
CommandResult cmd_document_preview_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = document_input_arg("document_preview_pdf", args.payload ? *args.payload : Json(nullptr));
  if (!input) return command_error(input.error().message);
  auto business_id = permitted_business_id(*app, PermissionArea::Invoices);
  if (!business_id) return command_error(business_id.error());
  // Replaces whatever business the input named with the permitted one, so a preview is drawn for
  // no other business.
  input->business_id = *business_id;
  auto business = document_business_of(*app, *business_id);
  if (!business) return command_error(business.error());
  // The database guard lives only inside this lambda, so it is released before the settings are
  // gathered and the page is drawn.
  auto row = [&] {
    auto guard = read_db(*app->store);
    return preview_document_row(*guard, *input);
  }();
  if (!row) return command_error(row.error().text);
  const DocumentBundle bundle = document_settings_bundle(*app, *business, &*row, false);
  const print::DocumentPaper paper = document_paper(*business, *row, bundle, false);
  // The second argument picks the Dhivehi page, which also needs the business's names in that
  // language; the paper itself is the same for both.
  auto bytes = pdf_flag_argument(args, 1) ? print::dhivehi_document_pdf(paper, business_names_dv(*business, *row))
                                      : print::draw_document(paper);
  if (!bytes) return command_error(bytes.error());
  return pdf_base64_answer(*bytes);
}

// This command and the two below render the receipt from the same two arguments, so what is shown,
// saved and printed comes from one drawing path.
CommandResult cmd_receipt_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = render_payment_receipt_pdf(*app, text_arg_at(args, 0), optional_text_arg(args, 1));
  if (!pdf) return command_error(pdf.error());
  return pdf_base64_answer(pdf->bytes);
}

CommandResult cmd_save_receipt_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = render_payment_receipt_pdf(*app, text_arg_at(args, 0), optional_text_arg(args, 1));
  if (!pdf) return command_error(pdf.error());
  return pdf_save_answer(handle, *pdf);
}

CommandResult cmd_print_receipt_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = render_payment_receipt_pdf(*app, text_arg_at(args, 0), optional_text_arg(args, 1));
  if (!pdf) return command_error(pdf.error());
  // The printer is the third argument here, because the second belongs to the receipt.
  if (auto sent = send_pdf_to_printer(*app, pdf->bytes, pdf->file_name, target_argument(args, 2)); !sent) {
    return command_error(sent.error());
  }
  return command_ok(Json(nullptr));
}

// Prints an invoice's payments on a receipt printer. The printer is chosen before the slip is laid
// out, because the layout needs its paper; if any of the lookups fails, nothing is sent.
CommandResult cmd_print_payment_slip(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = load_document_business(*app);
  if (!business) return command_error(business.error());
  auto invoice = document_row(*app, *business, "cloud_invoices", text_arg_at(args, 0), "That invoice is not here.");
  if (!invoice) return command_error(invoice.error());
  auto receipt = invoice_payment_receipt(*app, *business, *invoice, std::nullopt);
  if (!receipt) return command_error(receipt.error());
  auto choice = choose_printer(*app, target_argument(args, 1), PrinterFor::Receipt);
  if (!choice) return command_error(choice.error());

  // A reference into the receipt, which must therefore stay alive until the slip has been built.
  const print::DocumentPaper& paper = receipt->document;
  std::vector<print::SlipRow> rows;
  // A row has a left text, an optional right text and a flag, which is set below for the total
  // paid and for a balance still open.
  rows.push_back({receipt->for_text.value_or(""), money_text(receipt->invoice_total), false});
  if (receipt->received_from) rows.push_back({*receipt->received_from, std::nullopt, false});
  rows.push_back({"-", std::nullopt, false});
  for (const auto& payment : paper.payments) {
    std::string method = payment.label;
    // Method names are stored with underscores; "bank_transfer" is printed as "bank transfer".
    for (char& c : method) {
      if (c == '_') c = ' ';
    }
    // The full date and time is preferred, then the date alone, then nothing, so a payment without
    // either still prints its method and amount.
    rows.push_back({fmt::format("{} {}", payment.date_time.value_or(payment.date.value_or("")), method),
                    money_text(payment.amount), false});
    if (payment.reference) rows.push_back({fmt::format("  Ref {}", *payment.reference), std::nullopt, false});
    // Amounts are the invoice's; a payment in another currency says what was handed over.
    if (payment.tendered_currency) {
      rows.push_back({fmt::format("  Paid {} {}", *payment.tendered_currency, money_text(payment.tendered_amount)),
                      std::nullopt, false});
    }
  }
  rows.push_back({"-", std::nullopt, false});
  rows.push_back({"PAID", money_text(receipt->total_paid), true});
  // The flag ignores remainders under half a cent that arithmetic can leave: 0.004 does not set
  // it, 0.01 does.
  rows.push_back({"Still to pay", money_text(receipt->balance_due), receipt->balance_due > 0.005});
  const std::string title = fmt::format("{} \u2014 RECEIPT", json_str_owned(*business, "name").value_or(""));
  const std::string subtitle = fmt::format("{} \u00b7 {} \u00b7 {}", paper.number, paper.date, paper.currency);
  const std::string bytes = print::slip_escpos(title, subtitle, rows, choice->paper);
  if (auto sent = print_bytes(app.get(), choice->target, bytes); !sent) return command_error(sent.error());
  return command_ok(Json(nullptr));
}

// Unlike the documents above, a report arrives whole in the payload and is drawn from that, with
// no stored record looked up by id.
CommandResult cmd_report_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto report = print::read_report_document("report_pdf", args.payload ? *args.payload : Json(nullptr));
  if (!report) return command_error(report.error().message);
  auto bytes = render_report_pdf(*app, *report);
  if (!bytes) return command_error(bytes.error());
  return pdf_base64_answer(*bytes);
}

CommandResult cmd_print_report(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto report = print::read_report_document("print_report", args.payload ? *args.payload : Json(nullptr));
  if (!report) return command_error(report.error().message);
  auto bytes = render_report_pdf(*app, *report);
  if (!bytes) return command_error(bytes.error());
  // The print job takes the same kind of name as a saved file, made from the report with the "pdf"
  // ending.
  if (auto sent = send_pdf_to_printer(*app, *bytes, safe_file_name(*report, "pdf"), target_argument(args, 1));
      !sent) {
    return command_error(sent.error());
  }
  return command_ok(Json(nullptr));
}

// Makes the bytes in the format asked for, then opens the save dialog, so a report that cannot be
// made fails before the user is asked for a place.
CommandResult cmd_save_report(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto report = print::read_report_document("save_report", args.payload ? *args.payload : Json(nullptr));
  if (!report) return command_error(report.error().message);
  const std::string& format = text_arg_at(args, 1);
  std::string bytes;
  // These start as the PDF values because the last branch does not set them; a format other than
  // "csv" or "xlsx" is saved as PDF.
  std::string_view filter = "PDF";
  std::string_view extension = "pdf";
  if (format == "csv") {
    bytes = report_csv(*report);
    filter = "CSV";
    extension = "csv";
  } else if (format == "xlsx") {
    auto workbook = print::write_report_xlsx(*report);
    if (!workbook) return command_error(workbook.error());
    bytes = std::move(*workbook);
    filter = "Excel workbook";
    extension = "xlsx";
  } else {
    auto pdf = render_report_pdf(*app, *report);
    if (!pdf) return command_error(pdf.error());
    bytes = std::move(*pdf);
  }
  auto saved = save_file_dialog(handle.shell(), bytes, safe_file_name(*report, extension), filter,
                                {std::string(extension)});
  if (!saved) return command_error(saved.error());
  // Two layers again: a failed save was answered above, and an empty path here means no file was
  // chosen, which is answered with null and not as an error.
  return command_ok(*saved ? Json(**saved) : Json(nullptr));
}

// This command and the two below get their PDF from pdf_for_kind with the same two texts and
// differ only in where it goes.
CommandResult cmd_print_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = pdf_for_kind(*app, text_arg_at(args, 0), text_arg_at(args, 1));
  if (!pdf) return command_error(pdf.error());
  if (auto sent = send_pdf_to_printer(*app, pdf->bytes, pdf->file_name, target_argument(args, 2)); !sent) {
    return command_error(sent.error());
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_save_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = pdf_for_kind(*app, text_arg_at(args, 0), text_arg_at(args, 1));
  if (!pdf) return command_error(pdf.error());
  return pdf_save_answer(handle, *pdf);
}

CommandResult cmd_pdf_base64(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = pdf_for_kind(*app, text_arg_at(args, 0), text_arg_at(args, 1));
  if (!pdf) return command_error(pdf.error());
  return pdf_base64_answer(pdf->bytes);
}

// Shows how a sample document would look under settings that are passed in, without storing them.
// The stored settings are loaded first and then partly replaced, so whatever the trial does not
// replace stays as it is.
CommandResult cmd_design_preview_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& settings = args.at(0);
  const std::string& kind = text_arg_at(args, 1);
  auto business = load_document_business(*app);
  if (!business) return command_error(business.error());
  DocumentBundle bundle = document_settings_bundle(*app, *business, nullptr, false);
  // The stored signature is replaced only when the trial settings have signatories of their own.
  // If they have but none is chosen, the signature is removed, so the sample does not show a
  // stored one that no longer applies.
  if (settings_signatories(settings)) {
    const auto chosen = document_signatories(settings, std::nullopt);
    bundle.signature = chosen ? signatory_signature(*app, json_str(*business, "id").value_or(""), chosen->id)
                              : std::nullopt;
  }
  const auto zone = json_string(*business, "timezone");
  // The sample is dated by the day in the business's time zone, which can differ from this
  // computer's; a business without a zone passes none.
  const std::string today = today_in_zone(zone ? std::optional<std::string_view>(*zone) : std::nullopt);
  const Json sample = sample_document_paper(*business, kind, today, settings, optional_text_arg(args, 2));
  // From here the paper is built with the trial settings, the same ones the sample row was made
  // from.
  bundle.settings_value = settings;
  // The stored choice of signatory is dropped, since it was made under the stored settings.
  bundle.signatory_id.reset();
  const print::DocumentPaper paper = document_paper(*business, sample, bundle, false);
  auto bytes = print::draw_document(paper);
  if (!bytes) return command_error(bytes.error());
  return pdf_base64_answer(*bytes);
}

}  // namespace pos
