#pragma once
// Stored quotations and invoices, payment receipts, payment slips, reports and the design preview
// as the front end asks for them: printed, saved where the user picks, or handed back as base64.
// Reports are also saved as CSV or XLSX.
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/dispatch.hpp"

namespace pos {

// The reader's message when the preview's `input` is no document input.
std::optional<std::string> check_document_input(const Json& value);

CommandResult cmd_print_document(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_document_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_document_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_document_preview_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_receipt_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_receipt_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_print_receipt_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_print_payment_slip(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_report_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_print_report(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
// The report as a CSV file ("csv"), a workbook ("xlsx") or a PDF (any other format), saved where
// the user picks: the path, or null when the dialog is cancelled.
CommandResult cmd_save_report(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// Any printable document by its kind and row id: printed on the document printer (or `target`),
// saved where the user picks, or handed back as base64.
CommandResult cmd_print_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_pdf_base64(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_design_preview_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
