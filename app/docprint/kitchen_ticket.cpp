/*
 * Turns the front end's ticket JSON into a print::Kot, and prints a Kot as bytes on a chosen
 * printer. One record reader ties each JSON key to the member it fills, with a helper converting
 * the item list. Printing starts from a finished Kot and does no JSON reading: it picks the
 * printer, settles one paper width, lays the ticket out and sends it. Either half stops at its
 * first error and hands it back.
 */
#include "app/docprint/kitchen_ticket.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/printer_choice.hpp"
#include "app/printing/printer_devices.hpp"
#include "core/sales/command_lines.hpp"

namespace pos {
namespace {

// The ticket's lines, read as the front end's `KotItem`s and kept in the layout's form.
std::expected<std::vector<print::KotItem>, JsonError> read_ticket_lines(const Json& value, const ReadContext& ctx) {
  auto lines = read_kot_item(value, ctx);
  if (!lines) return std::unexpected(std::move(lines.error()));
  std::vector<print::KotItem> out;
  out.reserve(lines->size());
  // Taken by non-const reference so the three texts can be moved out; `lines` is not read again
  // after this loop.
  for (auto& line : *lines) {
    out.push_back(print::KotItem{line.quantity, std::move(line.name), std::move(line.tag), std::move(line.note)});
  }
  return out;
}

const RecordReader<print::Kot>& kot_reader() {
  using print::Kot;
  // Built on the first call and reused by later ones; C++ makes that first initialization happen
  // once even when threads race to it.
  static const auto reader = RecordReader<Kot>("Kot")
                                 .required("station", &Kot::station)
                                 .required("label", &Kot::label)
                                 .required("time", &Kot::time)
                                 .required("items", &Kot::items, &read_ticket_lines)
                                 .optional("guests", &Kot::guests, &read_u32)
                                 .optional("orderType", &Kot::order_type)
                                 .optional("orderNumber", &Kot::order_number)
                                 .optional("guestName", &Kot::guest_name)
                                 .optional("server", &Kot::server)
                                 .with_default("isVoid", &Kot::is_void, false)
                                 .optional("notes", &Kot::notes);
  return reader;
}

}  // namespace

std::expected<print::Kot, JsonError> read_kot(const Json& value, const ReadContext& ctx) {
  return kot_reader().read(value, ctx);
}

Gate<void> print_kot(const App& app, const print::Kot& kot, const std::optional<PrintTarget>& target,
                     const std::optional<std::string>& paper) {
  auto choice = choose_printer(app, target, PrinterFor::Receipt);
  if (!choice) return std::unexpected(choice.error());
  // An absent paper is tested before it is read, and a width such as "76mm" does not fail the
  // print: both fall back to the chosen printer's paper.
  const std::string layout_paper = paper && (*paper == "58mm" || *paper == "80mm") ? *paper : choice->paper;
  auto sent = print_bytes(&app, choice->target, print::kot_layout(kot, layout_paper));
  if (!sent) return std::unexpected(sent.error());
  return {};
}

}  // namespace pos
