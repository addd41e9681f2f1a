/*
 * Builds the printable delivery note from two JSON records, the business and the delivery order.
 * Header fields come first, then the recipient, the item lines and a block of notes joined into
 * one text. Missing values fall back or leave their part of the paper unset, so a sparse order
 * still gives a paper.
 */
#include "app/papers/delivery_papers.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "app/papers/paper_blocks.hpp"
#include "core/json/row_read.hpp"
#include "print/papers/paper_times.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

// The name falls back from "productName" to "name" to "Item", and a missing quantity becomes 0.
// Price fields are left at their defaults.
print::DocumentLine delivery_note_line(const Json& item) {
  print::DocumentLine line;
  line.name = json_str_owned(item, "productName").value_or(json_str_owned(item, "name").value_or("Item"));
  line.sku = json_str_owned(item, "sku");
  line.unit = json_str_owned(item, "unit");
  line.quantity = json_f64(item, "quantity").value_or(0);
  return line;
}

}  // namespace

print::DocumentPaper delivery_note_paper(const Json& business, const Json& order) {
  print::DocumentPaper paper;
  paper.title = "DELIVERY NOTE";
  paper.number = json_string(order, "order_number").value_or("");
  // The zone the delivery's shipping label reads its date in, fallback included: one delivery,
  // one date.
  const auto zone = json_str(business, "timezone");
  if (const auto created = json_str(order, "created_at")) paper.date = paper_stored_date(*created, zone);
  if (const auto deadline = json_str_owned(order, "delivery_deadline")) {
    paper.due_date = paper_stored_date(*deadline, zone);
  }
  paper.business = business_block(business);
  // Also used further down, in the text of the collected payment.
  paper.currency = json_string(business, "currency").value_or("MVR");
  // No prices: the note says what was handed over, not what it cost.
  paper.price_request = true;
  paper.show_payment_methods = false;
  paper.show_unit_column = true;
  paper.show_sku = true;
  paper.language = json_string(business, "language");

  // A named object because `address` is a reference: it must outlive the lookups below. With it, a
  // missing or non-object address reads as one without fields.
  const Json no_address = Json::object();
  const auto address_it = order.find("delivery_address");
  const Json& address = address_it != order.end() && address_it->is_object() ? *address_it : no_address;
  print::PartyContact recipient;
  recipient.name = json_str_owned(address, "recipientName").value_or(json_str_owned(address, "contactPerson").value_or(""));
  recipient.address = json_str_owned(address, "formatted");
  if (const auto phone = json_str_owned(address, "phone")) recipient.phone = format_phone(*phone);
  // One known detail is enough to print the block; with none, the customer and its heading stay
  // unset.
  if (!recipient.name.empty() || recipient.address || recipient.phone) {
    paper.customer = recipient;
    paper.bill_to_heading = "DELIVER TO";
  }
  paper.shipping_method = json_str_owned(order, "delivery_method");

  if (const auto items = order.find("items"); items != order.end() && items->is_array()) {
    for (const Json& item : *items) {
      if (item.is_object()) paper.items.push_back(delivery_note_line(item));
    }
  }

  std::vector<std::string> notes;
  if (const auto carrier = json_str_owned(order, "carrier")) notes.push_back(fmt::format("Carrier: {}", *carrier));
  if (const auto tracking = json_str_owned(order, "tracking_number"))
    notes.push_back(fmt::format("Tracking number: {}", *tracking));
  if (const auto code = json_str_owned(order, "pickup_code")) notes.push_back(fmt::format("Pickup code: {}", *code));
  // Amounts that would round to nothing are left out: 0.004 gives no line.
  if (const auto collected = json_f64(order, "payment_collected_amount"); collected && *collected > 0.005)
    notes.push_back(fmt::format("Payment collected: {} {}", paper.currency, money_text(*collected)));
  if (const auto text = json_str_owned(order, "delivery_notes")) notes.push_back(*text);
  // Added unconditionally and last, so the notes are never empty and the signature closes them.
  notes.push_back("Received in good order \u2014 signature:  ____________________");
  std::string joined;
  for (const auto& note : notes) {
    // The break goes before each note but the first, leaving none at the end.
    if (!joined.empty()) joined += "\n";
    joined += note;
  }
  paper.notes = std::move(joined);
  return paper;
}

}  // namespace pos
