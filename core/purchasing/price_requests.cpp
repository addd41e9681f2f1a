/*
 * Turns the lines of a stored quote or invoice into a row with status "enquiry", writes a
 * supplier's prices into that row, and finally makes it a draft order. The status guards the
 * steps: answering and confirming both refuse a row that is no longer an enquiry, and confirming
 * also needs at least one price above zero, so an answer has to come first. Changes to an existing
 * row are written locally and then tied to the `updated_at` read before the write, so the push
 * only lands on that version. An error can come after some rows were written, so the caller's
 * transaction has to be rolled back on failure.
 */
#include "core/purchasing/price_requests.hpp"

#include <cmath>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/documents/invoice_kinds.hpp"
#include "core/json/row_read.hpp"
#include "core/numbering/local_series.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/float_text.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Requests share their table with purchase orders, which is why confirming one is a change of
// status and not a new row.
constexpr std::string_view kPriceRequestsTable = "cloud_purchase_orders";

// The trimmed text of the first key holding a non-blank text.
std::optional<std::string> first_trimmed_text(const Json& line, std::initializer_list<std::string_view> keys) {
  // The order of the keys is the order of preference. A blank or non-text value falls through to
  // the next key: {"name": "  ", "productName": "Cable"} asked for "name", "productName" gives
  // "Cable".
  for (const auto key : keys) {
    if (const auto text = json_str(line, key)) {
      const auto trimmed = trim_ws(*text);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::nullopt;
}

// A line's quantity: `displayQuantity` when the key is there, else `quantity`; a number as it
// is, a text that reads wholly as one, anything else 1.
double request_line_quantity(const Json& line) {
  // The key's presence decides, not its value: with `displayQuantity` null and `quantity` 5 the
  // null is taken, and the result is 1.
  const auto display = line.find("displayQuantity");
  const Json* value = nullptr;
  if (display != line.end()) {
    value = &*display;
  } else if (const auto quantity = line.find("quantity"); quantity != line.end()) {
    value = &*quantity;
  }
  if (!value) return 1;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return float_text_value(value->get<std::string>()).value_or(1);
  return 1;
}

// The status is not checked here, since the callers word that refusal differently.
StoreResult<Json> business_request_row(Connection& c, std::string_view business_id, std::string_view id) {
  auto row = get_row(c, kPriceRequestsTable, id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto own = own_business_row(std::move(*row), business_id);
  if (!own) return std::unexpected(store_error("That request is not here."));
  return std::move(*own);
}

// The row's `items` value, or null when it has none.
const Json& request_items(const Json& row) {
  // The function returns a reference, so the null it falls back on must outlive the call. A found
  // value points into `row`, which the caller has to keep alive while using it.
  static const Json none;
  const auto it = row.find("items");
  return it == row.end() ? none : *it;
}

std::string request_number(const Json& request) { return json_string(request, "order_number").value_or(""); }

}  // namespace

// The reader is built on the first call and shared after that. An answer without
// `availableQuantity` is still read, and the field stays empty.
const RecordReader<PriceAnswer>& PriceAnswer::json_reader() {
  static const auto reader = RecordReader<PriceAnswer>("PriceAnswer")
                                 .required("index", &PriceAnswer::index)
                                 .required("costPerUnit", &PriceAnswer::cost_per_unit)
                                 .optional("availableQuantity", &PriceAnswer::available_quantity);
  return reader;
}

// Builds each line afresh instead of copying the source line, so the document's own prices do not
// reach the request. The cost starts at 0, which confirm_price_request_row counts as not priced.
std::vector<Json> price_request_lines(const Json& items) {
  std::vector<Json> lines;
  for (const auto& line : json_elements(items)) {
    if (!line.is_object()) continue;
    const auto text_or_null_of = [&](std::initializer_list<std::string_view> keys) {
      return text_or_null(first_trimmed_text(line, keys));
    };
    lines.push_back(Json{{"productId", text_or_null_of({"productId", "product_id"})},
                         {"productName", first_trimmed_text(line, {"name", "productName"}).value_or("Item")},
                         {"description", text_or_null_of({"description"})},
                         {"sku", text_or_null_of({"sku"})},
                         {"unit", first_trimmed_text(line, {"unit"}).value_or("unit")},
                         {"orderedQuantity", finite_or_null(request_line_quantity(line))},
                         {"receivedQuantity", 0},
                         {"unitQuantity", 1},
                         {"costPerUnit", 0},
                         {"availableQuantity", nullptr},
                         {"weight", 0}});
  }
  return lines;
}

StoreResult<Json> price_request_from_document(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                              std::string_view supplier_id, std::string_view source_id) {
  auto document = get_row(c, kInvoicesTable, source_id);
  if (!document) return std::unexpected(std::move(document.error()));
  auto source = own_business_row(std::move(*document), business_id);
  if (!source) return std::unexpected(store_error("That document is not here."));
  auto supplier_row = get_row(c, "cloud_suppliers", supplier_id);
  if (!supplier_row) return std::unexpected(std::move(supplier_row.error()));
  auto supplier = own_business_row(std::move(*supplier_row), business_id);
  if (!supplier) return std::unexpected(store_error("That supplier is not here."));

  const auto number_text = json_string(*source, "invoice_number");
  // A document with no `items`, or with no objects among them, ends in the refusal below, so no
  // empty request is stored.
  std::vector<Json> lines = price_request_lines(request_items(*source));
  if (lines.empty()) {
    return std::unexpected(store_error(number_text.value_or("This document") + " has nothing on it to ask a supplier for."));
  }
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  // A business row that is not found counts as an empty one, so the currency further down falls
  // back to "MVR".
  const Json business_row = *business ? std::move(**business) : Json::object();
  const std::string today = business_today(business_row);
  const auto day = parse_day(today);
  // If today's text cannot be read as a day, the reply is due today and the request is still made.
  const std::string reply_by = day ? two_days_after(*day) : today;

  // Taken after every refusal above, so a request that is turned down does not ask the series for
  // a number.
  auto number = next_local_number(c, business_id, "PO");
  if (!number) return std::unexpected(std::move(number.error()));
  // Only a boolean true makes the request international. A missing flag, a text or a number leaves
  // it "local".
  const auto international = supplier->find("is_international");
  // The money fields stay at 0 until answer_price_request_row works them out. `source_id` is what
  // price_request_duplicate later matches on to find competing requests.
  Json request = {{"business_id", std::string(business_id)},
                  {"supplier_id", std::string(supplier_id)},
                  {"order_number", *number},
                  {"status", "enquiry"},
                  {"order_date", today},
                  {"reply_by", reply_by},
                  {"items", std::move(lines)},
                  {"subtotal", 0},
                  {"tax_amount", 0},
                  {"total", 0},
                  {"sourcing_type", international != supplier->end() && international->is_boolean() &&
                                            international->get<bool>()
                                        ? "international"
                                        : "local"},
                  {"currency_code", json_string(business_row, "currency").value_or("MVR")},
                  {"exchange_rate", 1},
                  {"document_reference", text_or_null(number_text)},
                  {"source_type", is_quotation(*source) ? "quote" : "invoice"},
                  {"source_id", std::string(source_id)},
                  {"allocation_method", "value"},
                  {"sent_via_email", false}};
  return insert_row(c, ctx, kPriceRequestsTable, std::move(request), "Price request " + *number);
}

StoreResult<Json> answer_price_request_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                           std::string_view request_id, const std::vector<PriceAnswer>& answers) {
  auto request = business_request_row(c, business_id, request_id);
  if (!request) return request;
  if (json_str(*request, "status") != "enquiry") {
    return std::unexpected(store_error("Only a price request takes a supplier's answer."));
  }
  // The answers go into a copy that is stored only after the loop, so a negative figure in a late
  // answer leaves the earlier ones unstored too. An `items` that is not an array counts as empty.
  Json items = request->contains("items") && request->at("items").is_array() ? request->at("items") : Json::array();
  for (const auto& answer : answers) {
    if (answer.cost_per_unit < 0 || (answer.available_quantity && *answer.available_quantity < 0)) {
      return std::unexpected(store_error("A price or a quantity cannot be below zero."));
    }
    // An answer for a place that does not exist is passed over while the others still count: with
    // two lines, index 2 is ignored. When an index comes twice, the later answer stands.
    if (answer.index >= items.size() || !items[answer.index].is_object()) continue;
    Json& line = items[answer.index];
    line["costPerUnit"] = finite_or_null(answer.cost_per_unit);
    // An answer without a quantity clears the one stored by an earlier answer.
    line["availableQuantity"] = answer.available_quantity ? finite_or_null(*answer.available_quantity) : Json(nullptr);
  }
  double sum = 0;
  // Lines left out of this answer count with the price they already have. For 10 at 2.5 and 4 at 3
  // the sum is 25 + 12 = 37. A missing or non-numeric figure counts as 0.
  for (const auto& line : items) {
    if (line.is_object()) sum += json_f64(line, "orderedQuantity").value_or(0) * json_f64(line, "costPerUnit").value_or(0);
  }
  const double subtotal = round_money(sum);
  const double total = round_money(subtotal + json_f64(*request, "tax_amount").value_or(0));
  const std::string id = json_string(*request, "id").value_or(std::string(request_id));
  // The status is left alone, so the supplier's answer can be entered again until the request is
  // confirmed.
  auto written = update_row(c, ctx, kPriceRequestsTable, id,
                            Json{{"items", std::move(items)},
                                 {"subtotal", finite_or_null(subtotal)},
                                 {"total", finite_or_null(total)},
                                 {"supplier_replied_at", now_text()}},
                            "Price request " + request_number(*request));
  if (!written) return written;
  // The lines are written whole from this till's copy: they land only on that copy.
  if (auto r = push_if_unchanged(c, kPriceRequestsTable, id, request->value("updated_at", Json(nullptr)),
                                 kPurchaseOrderChangedElsewhere);
      !r) {
    return std::unexpected(r.error());
  }
  return written;
}

// The query finds the open requests made from the same document, and the products are then
// compared in memory. Only lines with a text `productId` take part, so a request whose lines carry
// just names has no competitors.
StoreResult<std::vector<Json>> price_request_duplicate(Connection& c, const Json& request) {
  const auto source = json_string(request, "source_id");
  const auto id = json_string(request, "id");
  if (!source || !id) return std::vector<Json>{};
  std::set<std::string, std::less<>> products;
  for (const auto* line : object_items(json_elements(request_items(request)))) {
    if (auto product = json_string(*line, "productId")) products.insert(std::move(*product));
  }
  if (products.empty()) return std::vector<Json>{};
  // Leaving out the request's own id matters to confirm_price_request_row, which cancels every row
  // returned here.
  auto rows = select_rows(c, kPriceRequestsTable,
                          "business_id = ?1 AND json_extract(data, '$.status') = 'enquiry' AND "
                          "json_extract(data, '$.source_id') = ?2 AND id <> ?3",
                          {json_string(request, "business_id").value_or(""), *source, *id}, "id", kEveryRow, 0);
  if (!rows) return rows;
  std::vector<Json> out;
  for (auto& row : *rows) {
    // One shared product is enough: a request for A and B competes with one for B and C, and
    // confirming the first cancels the second whole, C included.
    if (names_any_product(json_elements(request_items(row)), products)) {
      out.push_back(std::move(row));
    }
  }
  return out;
}

// Both refusals and the search for competitors come before the first write. The competitors are
// closed first, then the chosen request becomes the draft.
StoreResult<Json> confirm_price_request_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                            std::string_view request_id) {
  auto request = business_request_row(c, business_id, request_id);
  if (!request) return request;
  if (json_str(*request, "status") != "enquiry") return std::unexpected(store_error("That is not a price request."));
  // One line with a price above zero is enough. With prices 0, 0 and 12.5 the request passes, and
  // the first two lines enter the order at 0.
  bool priced = false;
  for (const auto* line : object_items(json_elements(request_items(*request)))) {
    const auto it = line->find("costPerUnit");
    if (it != line->end() && it->is_number() && it->get<double>() > 0) priced = true;
  }
  if (!priced) return std::unexpected(store_error("Enter the supplier's prices first."));
  auto competing = price_request_duplicate(c, *request);
  if (!competing) return std::unexpected(std::move(competing.error()));
  // Each competing request is closed, and the chosen one made an order, on the version this till
  // read: a competing request the other till chose (or the chosen one it changed) first refuses the
  // step, and what of it is still queued is undone, so two requests for one need never both become
  // orders.
  for (const auto& other : *competing) {
    const std::string other_id = json_string(other, "id").value_or("");
    auto closed = update_row(c, ctx, kPriceRequestsTable, other_id, Json{{"status", "cancelled"}},
                             "Price request " + request_number(other) + " not chosen");
    if (!closed) return closed;
    // The version comes from `other`, the copy read before the update, not from the row just
    // written.
    if (auto r = push_if_unchanged(c, kPriceRequestsTable, other_id, other.value("updated_at", Json(nullptr)),
                                   kPurchaseOrderChangedElsewhere);
        !r) {
      return std::unexpected(r.error());
    }
  }
  const std::string id = json_string(*request, "id").value_or(std::string(request_id));
  // Only the status is patched, so the order keeps the request's number, lines and totals. From
  // here on answer_price_request_row refuses it and save_po_row accepts it.
  auto chosen = update_row(c, ctx, kPriceRequestsTable, id, Json{{"status", "draft"}},
                           "Purchase order " + request_number(*request));
  if (!chosen) return chosen;
  if (auto r = push_if_unchanged(c, kPriceRequestsTable, id, request->value("updated_at", Json(nullptr)),
                                 kPurchaseOrderChangedElsewhere);
      !r) {
    return std::unexpected(r.error());
  }
  return chosen;
}

StoreResult<std::vector<Json>> open_price_requests(Connection& c, std::string_view business_id) {
  auto rows = select_rows(c, kPriceRequestsTable, "business_id = ?1 AND json_extract(data, '$.status') = 'enquiry'",
                          {std::string(business_id)}, "json_extract(data, '$.created_at') DESC", kEveryRow, 0);
  if (!rows) return rows;
  // The supplier's name is added to the returned rows only; nothing is written back.
  for (auto& row : *rows) {
    const auto supplier_id = json_str(row, "supplier_id");
    if (!supplier_id) continue;
    auto supplier = get_row(c, "cloud_suppliers", *supplier_id);
    // A supplier that cannot be read or is not there does not fail the list: its request is
    // returned without the name.
    if (!supplier || !*supplier) continue;
    if (auto name = json_string(**supplier, "name")) row["supplier_name"] = std::move(*name);
  }
  return rows;
}

}  // namespace pos
