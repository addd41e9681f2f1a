/*
 * Prints product and shipping labels on the till's label printer, and turns label requests into
 * sheet PDFs that are handed back or printed. The thermal commands gather their content first,
 * then look up the label printer, render for its stored size, gap, language and resolution, and
 * send the raw bytes. The sheet commands share one reader of their arguments and differ only in
 * what they do with the PDF. The presets command lists the known sheet layouts and touches neither
 * store nor printer.
 */
#include "app/printing/label_commands.hpp"

#include <fmt/core.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

#include "app/docprint/document_business.hpp"
#include "app/docprint/document_renderers.hpp"
#include "app/docprint/label_content.hpp"
#include "app/docprint/label_sheet_renderer.hpp"
#include "app/printing/print_arguments.hpp"
#include "app/printing/printer_devices.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"
#include "print/labels.hpp"
#include "print/shipping_label.hpp"

namespace pos {
namespace {

// The till's label printer; the sentence when it has none, the store error's text when the
// settings cannot be read.
Gate<LabelPrinterSetting> till_label_printer(const App& app, std::string_view none) {
  // The lock lasts only for the load; the settings are a local value afterwards, so rendering and
  // printing run without holding the store.
  auto settings = [&] {
    auto guard = lock_db(*app.store);
    return load_till_settings(*guard);
  }();
  if (!settings) return std::unexpected(settings.error().text);
  // The caller supplies the sentence because each command words the missing printer differently.
  if (!settings->label_printer) return std::unexpected(std::string(none));
  return *settings->label_printer;
}

// A sheet measure as its maker states it (42.3, not the 42.2999... of its single-precision form).
double sheet_measure(float mm) {
  // With no precision given, fmt writes the shortest decimal that reads back as the same float, so
  // 42.3f becomes "42.3"; parsing that as a double gives the double nearest 42.3.
  const std::string text = fmt::format("{}", mm);
  // Starts as the plainly widened float, which stays the result if the parse fails, since
  // from_chars leaves its output untouched on an error.
  double value = mm;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The sheet of the command's `items`, `skip` (none: 0) and `guides` (none: off).
Gate<std::string> label_sheet_of_args(const App& app, std::string_view command, const CommandArgs& args) {
  // The requests are read from the whole payload under the command's own name, while `skip` and
  // `guides` are taken by position from the same arguments.
  auto requests = read_label_request(command, *args.payload);
  if (!requests) return std::unexpected(requests.error().message);
  const std::uint32_t skip = args.has(1) ? args.at(1).get<std::uint32_t>() : 0;
  const bool guides = args.has(2) && args.at(2).get<bool>();
  return render_label_sheet_pdf(app, *requests, skip, guides);
}

}  // namespace

CommandResult cmd_label_sheet_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto bytes = label_sheet_of_args(*app, "label_sheet_pdf", args);
  if (!bytes) return command_error(bytes.error());
  return pdf_base64_answer(*bytes);
}

// Passes no target, so the sheet goes to the till's document printer and not to its label printer.
CommandResult cmd_print_label_sheet(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto bytes = label_sheet_of_args(*app, "print_label_sheet", args);
  if (!bytes) return command_error(bytes.error());
  // Each print its own file: a sheet still queued is never overwritten by the next.
  return pdf_print_answer(*app, NamedPdf{std::move(*bytes), fmt::format("labels-{}.pdf", new_id())}, std::nullopt);
}

CommandResult cmd_print_labels(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto requests = read_label_request("print_labels", *args.payload);
  if (!requests) return command_error(requests.error().message);
  auto business = load_document_business(*app);
  if (!business) return command_error(business.error());
  // Labels are built before the printer is looked up, so a product error is reported ahead of a
  // missing printer.
  auto labels = label_products(*app, *business, *requests);
  if (!labels) return command_error(labels.error());
  auto printer = till_label_printer(*app, "No label printer is set up. Choose one in Settings, or print an A4 sheet.");
  if (!printer) return command_error(printer.error());
  const std::string bytes =
      print::render_product_labels(*labels, printer->width_mm, printer->height_mm, printer->gap_mm,
                                   print::label_language(printer->language), printer->dpi);
  auto sent = print_bytes(app.get(), printer->target, bytes);
  if (!sent) return command_error(sent.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_label_sheet_presets(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  OrderedJson out = OrderedJson::array();
  for (std::string_view name : print::kLabelSheetPresetNames) {
    const auto preset = print::label_sheet_preset_table(name);
    // A name without a table entry is left out of the answer instead of failing the whole list.
    if (!preset) continue;
    OrderedJson sizes;
    sizes["columns"] = preset->columns;
    sizes["rows"] = preset->rows;
    sizes["label_width_mm"] = sheet_measure(preset->label_width_mm);
    sizes["label_height_mm"] = sheet_measure(preset->label_height_mm);
    sizes["margin_top_mm"] = sheet_measure(preset->margin_top_mm);
    sizes["margin_left_mm"] = sheet_measure(preset->margin_left_mm);
    sizes["gap_x_mm"] = sheet_measure(preset->gap_x_mm);
    sizes["gap_y_mm"] = sheet_measure(preset->gap_y_mm);
    // Each preset goes out as a two-element array, the name and then its sizes, in the order of
    // the name list.
    out.push_back(OrderedJson::array({std::string(name), std::move(sizes)}));
  }
  return command_ok(out);
}

CommandResult cmd_print_shipping_label_thermal(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // A reference into the arguments, not a copy, so it is valid only while `args` lives; get_ref
  // throws when the value is not a string.
  const auto& order_id = args.at(0).get_ref<const std::string&>();
  // An absent or null label is passed on as none, which keeps it apart from a label that was
  // given.
  const std::optional<Json> label = args.has(1) ? std::optional<Json>(args.at(1)) : std::nullopt;
  auto content = shipping_label_for_order(*app, order_id, label);
  if (!content) return command_error(content.error());
  auto printer = till_label_printer(*app, "No label printer is set up. Choose one in Settings \u203a Labels.");
  if (!printer) return command_error(printer.error());
  const std::string bytes =
      print::render_shipping_label_zpl(*content, printer->width_mm, printer->height_mm, printer->gap_mm,
                                       print::label_language(printer->language), printer->dpi);
  // Written before the send, so the line also appears for a label whose printing then fails.
  log_info(kPrintingLog, "printing a shipping label number={}", content->order_number);
  auto sent = print_bytes(app.get(), printer->target, bytes);
  if (!sent) return command_error(sent.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
