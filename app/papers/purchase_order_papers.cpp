/*
 * Builds a supplier's paper from an order's JSON and names its PDF. The order's status picks one
 * of two forms, which share one path: heading, supplier, lines, then amounts and notes. Line
 * totals are worked out here from quantity and cost, while the subtotal, tax and total are read
 * from the order and not summed from the lines, so the two can differ. Missing fields fall back to
 * a default and raise no error.
 */
#include "app/papers/purchase_order_papers.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/papers/paper_blocks.hpp"
#include "core/json/row_read.hpp"

namespace pos {
namespace {

// Whole cents, halves away from zero: 2.5 at 1.333 is 3.3325, which rounds to 333 cents and gives
// 3.33.
double order_cents(double value) { return std::round(value * 100) / 100; }

print::DocumentLine purchase_order_line(const Json& item) {
  print::DocumentLine line;
  line.name = json_str_owned(item, "productName").value_or(json_str_owned(item, "name").value_or(""));
  line.sku = json_str_owned(item, "sku");
  line.description = json_str_owned(item, "description");
  line.unit = json_str_owned(item, "unit");
  line.quantity = json_f64(item, "orderedQuantity").value_or(0);
  line.unit_price = json_f64(item, "costPerUnit").value_or(0);
  line.line_total = order_cents(line.quantity * line.unit_price);
  return line;
}

}  // namespace

print::DocumentPaper purchase_order_paper(const Json& business, const Json& order, const std::optional<Json>& supplier,
                                          const Json& settings) {
  print::DocumentPaper paper;
  // An order without a status compares unequal here and so becomes a purchase order.
  paper.price_request = json_str(order, "status") == std::optional<std::string_view>("enquiry");
  paper.title = paper.price_request ? "PRICE AND STOCK REQUEST" : "PURCHASE ORDER";
  paper.number = json_string(order, "order_number").value_or("");
  paper.date = json_string(order, "order_date").value_or(json_string(order, "created_at").value_or(""));
  paper.due_date = paper.price_request ? json_str_owned(order, "reply_by") : json_str_owned(order, "expected_date");
  paper.reference = json_str_owned(order, "document_reference");
  paper.business = business_block(business);
  paper.language = json_string(business, "language");
  if (supplier) {
    print::PartyContact party;
    party.name = json_string(*supplier, "name").value_or("");
    party.address = json_str_owned(*supplier, "address");
    if (const auto phone = json_str_owned(*supplier, "phone")) party.phone = format_phone(*phone);
    party.email = json_str_owned(*supplier, "email");
    party.tin = json_str_owned(*supplier, "tin_number");
    paper.customer = std::move(party);
    paper.bill_to_heading = "SUPPLIER";
  }
  paper.currency = json_string(order, "currency_code").value_or(json_string(business, "currency").value_or("MVR"));
  if (const auto items = order.find("items"); items != order.end() && items->is_array()) {
    for (const Json& item : *items) {
      if (item.is_object()) paper.items.push_back(purchase_order_line(item));
    }
  }
  paper.tax_exclusive = true;
  paper.subtotal = json_f64(order, "subtotal").value_or(0);
  paper.tax_total = json_f64(order, "tax_amount").value_or(0);
  // Needs the two amounts above as its fallback: subtotal 100 and tax 8 with no total give 108.
  paper.total = json_f64(order, "total").value_or(paper.subtotal + paper.tax_total);
  paper.balance_due = paper.total;
  std::string notes = json_string(order, "notes").value_or("");
  // The line break goes in only between two texts, so settings notes on their own don't start with
  // an empty line.
  if (const auto extra = json_str_owned(settings, "notes")) notes += (notes.empty() ? "" : "\n") + *extra;
  if (!notes.empty()) paper.notes = std::move(notes);
  return paper;
}

std::string po_file_name(const print::DocumentPaper& paper) { return paper_file_base(paper.number) + ".pdf"; }

}  // namespace pos
