#include "core/purchasing/po_receiving.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "core/store/pulled_versions.hpp"
#include "core/store/push_conditions.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/po_lines.hpp"
#include "core/purchasing/po_receipt_sums.hpp"
#include "core/purchasing/purchase_orders.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/stock/locations.hpp"
#include "core/store/stock_quantity.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kReceiptOrders = "cloud_purchase_orders";
constexpr std::string_view kPoCostsTable = "po_landed_costs";

std::string receipt_order_number(const Json& order) { return json_string(order, "order_number").value_or(""); }

// Unit costs of stock batches keep four decimals, halves away from zero.
double round_unit_cost(double x) { return std::round(x * 10000) / 10000; }

Json receipt_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Index of the first object item whose line key is `key`.
std::optional<std::size_t> find_po_item(const Json& items, std::string_view key) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_object()) continue;
    ++n;
    if (order_line_key(items[i], n) == key) return i;
  }
  return std::nullopt;
}

// The cost lines of an order, order-wide ones under no key.
struct LandedSpread {
  double order_wide = 0;
  std::map<std::string, double, std::less<>> by_line;
};

LandedSpread spread_of(const std::vector<Json>& costs, std::string_view base_currency, double rate) {
  LandedSpread out;
  for (const auto& cost : costs) {
    const double base = amount_in_base_currency(base_currency, rate, cost);
    if (const auto key = json_str(cost, "po_line_key")) {
      out.by_line[std::string(*key)] += base;
    } else {
      out.order_wide += base;
    }
  }
  return out;
}

}  // namespace

const RecordReader<OrderReceiveLine>& OrderReceiveLine::json_reader() {
  static const auto reader = RecordReader<OrderReceiveLine>("ReceiveLine")
                                 .required("lineId", &OrderReceiveLine::line_id)
                                 .required("quantity", &OrderReceiveLine::quantity)
                                 .optional("expiryDate", &OrderReceiveLine::expiry_date)
                                 .optional("batchNumber", &OrderReceiveLine::batch_number);
  return reader;
}

const RecordReader<ReceiveInput>& ReceiveInput::json_reader() {
  static const auto reader = RecordReader<ReceiveInput>("ReceiveInput")
                                 .required("poId", &ReceiveInput::po_id)
                                 .required("lines", &ReceiveInput::lines)
                                 .optional("locationId", &ReceiveInput::location_id)
                                 .optional("receivedDate", &ReceiveInput::received_date)
                                 .optional("userId", &ReceiveInput::user_id)
                                 .optional("by", &ReceiveInput::by);
  return reader;
}

const RecordReader<LandedCostInput>& LandedCostInput::json_reader() {
  static const auto reader = RecordReader<LandedCostInput>("LandedCostInput")
                                 .optional("id", &LandedCostInput::id)
                                 .required("poId", &LandedCostInput::po_id)
                                 .required("costCategoryId", &LandedCostInput::cost_category_id)
                                 .optional("description", &LandedCostInput::description)
                                 .required("amount", &LandedCostInput::amount)
                                 .with_default("allocatable", &LandedCostInput::allocatable, true)
                                 .optional("lineKey", &LandedCostInput::line_key)
                                 .optional("userId", &LandedCostInput::user_id);
  return reader;
}

const RecordReader<InvoicedLine>& InvoicedLine::json_reader() {
  static const auto reader = RecordReader<InvoicedLine>("InvoicedLine")
                                 .optional("id", &InvoicedLine::id)
                                 .optional("productId", &InvoicedLine::product_id)
                                 .with_default("name", &InvoicedLine::name, std::string())
                                 .optional("sku", &InvoicedLine::sku)
                                 .optional("unit", &InvoicedLine::unit)
                                 .optional("invoiceRef", &InvoicedLine::invoice_ref)
                                 .required("orderedQuantity", &InvoicedLine::ordered_quantity)
                                 .required("costPerUnit", &InvoicedLine::cost_per_unit);
  return reader;
}

std::optional<std::string> check_landed_cost_edit(const Json& order, const Json* cost) {
  const auto status = json_str(order, "status");
  if (status == std::optional<std::string_view>("cancelled") || status == std::optional<std::string_view>("received")) {
    return "A received or cancelled order keeps its landed costs.";
  }
  if (!cost || (cost->is_object() && cost->empty())) return std::nullopt;
  const auto bill = cost->find("linked_bill_id");
  if (json_str(*cost, "payment_status") == std::optional<std::string_view>("paid") ||
      (bill != cost->end() && bill->is_string()) || json_f64(*cost, "amount_paid").value_or(0) > 0) {
    return "This cost is paid or billed; it is changed with its bill, on the web.";
  }
  return std::nullopt;
}

StoreResult<Json> save_landed_cost_row(Tx& c, std::string_view business_id, const LandedCostInput& input) {
  auto order = business_order_row(c, business_id, input.po_id);
  if (!order) return std::unexpected(std::move(order.error()));
  // Tested as it is stored, in cents: less than half a cent would be a cost of nothing.
  if (!(round_money(input.amount) > 0)) {
    return std::unexpected(store_error("A landed cost needs an amount above nothing."));
  }
  if (input.cost_category_id.empty()) return std::unexpected(store_error("Pick what the cost is for."));
  std::optional<Json> cost;
  if (input.id) {
    auto row = get_row(c, kPoCostsTable, *input.id);
    if (!row) return std::unexpected(std::move(row.error()));
    cost = order_cost_row(std::move(*row), input.po_id);
    if (!cost) return std::unexpected(cost_not_on_order_error());
  }
  if (auto refused = check_landed_cost_edit(*order, cost ? &*cost : nullptr)) {
    return std::unexpected(store_error(*refused));
  }
  const ChangeContext ctx = make_change_context(input.user_id, json_string(*order, "business_id").value_or(""));
  const std::string label = "Landed cost on " + receipt_order_number(*order);
  const auto copied = [&](const char* key) {
    const auto it = order->find(key);
    return it == order->end() ? Json(nullptr) : *it;
  };
  Json keys = {{"cost_category_id", input.cost_category_id},
               {"description", trimmed_or_null(input.description ? std::optional<std::string_view>(*input.description)
                                                                 : std::nullopt)},
               {"amount", finite_or_null(round_money(input.amount))},
               {"allocatable", input.allocatable},
               {"po_line_key", input.line_key && !input.line_key->empty() ? Json(*input.line_key) : Json(nullptr)},
               {"currency_code", copied("currency_code")},
               {"exchange_rate", copied("exchange_rate")}};
  if (input.id) {
    // On the fields it sets and its payment as this till read them: an edit or a payment of it on
    // another till first refuses this edit, so neither amount is lost to the other unseen. Not on
    // a version: the cloud keeps none for a cost (`updated_at` is never sent to it).
    Json was = fields_as_read(*cost, keys);
    was["payment_status"] = cost->value("payment_status", Json(nullptr));
    auto written = update_row(c, ctx, kPoCostsTable, *input.id, std::move(keys), label);
    if (!written) return written;
    if (auto r = push_if_still(c, kPoCostsTable, *input.id, was, kLandedCostChangedElsewhere); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return written;
  }
  keys["purchase_order_id"] = input.po_id;
  keys["created_by"] = receipt_text_or_null(input.user_id);
  keys["payment_status"] = "unpaid";
  keys["amount_status"] = "actual";
  return insert_row(c, ctx, kPoCostsTable, std::move(keys), label);
}

StoreResult<void> delete_landed_cost_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                         std::string_view cost_id) {
  auto row = get_row(c, kPoCostsTable, cost_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(store_error("That cost is not here."));
  const Json cost = std::move(**row);
  auto order = business_order_row(c, business_id, json_string(cost, "purchase_order_id").value_or(""));
  if (!order) return std::unexpected(std::move(order.error()));
  if (auto refused = check_landed_cost_edit(*order, &cost)) return std::unexpected(store_error(*refused));
  // What keeps a cost is its order's state (goods received against it, spreading the cost into
  // their price), and the cloud keeps no version of a cost: the delete goes on the order's
  // version read, as a change of the order first, so goods received or the order changed on
  // another till first refuse it, and the cost's removal after it is undone with it.
  const std::string order_id = json_string(*order, "id").value_or("");
  auto version = version_to_delete_on(c, kReceiptOrders, order_id, order->value("updated_at", Json(nullptr)));
  if (!version) return std::unexpected(std::move(version.error()));
  const std::string label = "Landed cost on " + receipt_order_number(*order) + " removed";
  if (auto touched = update_row(c, ctx, kReceiptOrders, order_id, Json::object(), label); !touched) {
    return std::unexpected(std::move(touched.error()));
  }
  if (auto r = push_if_unchanged(c, kReceiptOrders, order_id, *version, kLandedCostDeletedElsewhere); !r) return r;
  if (auto gone = delete_row(c, ctx, kPoCostsTable, cost_id, DeleteWay::with_its_document(), label); !gone) return gone;
  return hang_later_entries_on(c, kReceiptOrders, order_id);
}

StoreResult<Json> receive_po_goods(Tx& c, std::string_view business_id, const ReceiveInput& input) {
  auto order_read = business_order_row(c, business_id, input.po_id);
  if (!order_read) return std::unexpected(std::move(order_read.error()));
  const Json& order = *order_read;
  const auto status = json_string(order, "status");
  if (status == "cancelled") return std::unexpected(store_error("A cancelled order cannot be received."));
  if (status == "enquiry") {
    return std::unexpected(store_error("A price request isn't an order yet: confirm it as an order first."));
  }
  if (status != "approved" && status != "sent" && status != "in_transit" && status != "partial") {
    return std::unexpected(store_error("Approve the order or mark it sent before receiving against it."));
  }
  const std::string order_business = json_string(order, "business_id").value_or("");
  auto business = get_row(c, "businesses", order_business);
  if (!business) return std::unexpected(std::move(business.error()));
  std::string base_currency = country_currency();
  if (*business) {
    if (auto currency = row_currency_text(**business)) base_currency = std::move(*currency);
  }
  const std::string order_currency = json_string(order, "currency_code").value_or(base_currency);
  const std::string number = receipt_order_number(order);
  double rate = 1;
  if (order_currency != base_currency) {
    rate = json_f64(order, "exchange_rate").value_or(0);
    // A rate below 0 would write negative unit costs into the stock's value: refused like no rate.
    if (rate == 0 || rate == 1 || rate < 0 || !std::isfinite(rate)) {
      return std::unexpected(store_error("Set the exchange rate on " + (number.empty() ? "this order" : number) +
                                         " before receiving: it is in " + order_currency + " and has no rate to " +
                                         base_currency + "."));
    }
  }
  const ChangeContext ctx = make_change_context(input.user_id, order_business);
  std::string location;
  if (input.location_id) {
    auto own = business_location_row(c, order_business, *input.location_id);
    if (!own) return std::unexpected(std::move(own.error()));
    location = *input.location_id;
  } else {
    auto found = default_location(c, order_business);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(no_stock_location_error());
    location = std::move(**found);
  }
  const std::string received_date = given_day_or_today(c, order_business, input.received_date);
  Json items = Json::array();
  if (const auto it = order.find("items"); it != order.end() && it->is_array()) items = *it;
  const std::string method = json_string(order, "allocation_method").value_or("value");

  auto costs = select_rows(c, kPoCostsTable,
                           "json_extract(data, '$.purchase_order_id') = ?1 AND "
                           "coalesce(json_extract(data, '$.allocatable'), 0) = 1",
                           {input.po_id}, "id", kEveryRow, 0);
  if (!costs) return std::unexpected(std::move(costs.error()));
  const LandedSpread spread = spread_of(*costs, base_currency, rate);
  double total_basis = 0;
  for (const auto& item : items) total_basis += allocation_basis(method, item);
  if (total_basis == 0) total_basis = 1;

  // Every line is checked before the first batch is written, so a bad line leaves nothing behind
  // even for a caller that does not roll back.
  std::vector<std::pair<const OrderReceiveLine*, std::size_t>> received;
  for (const auto& line : input.lines) {
    if (!(line.quantity > 0)) continue;
    const auto at = find_po_item(items, line.line_id);
    if (!at) return std::unexpected(store_error("A received line is not on the order."));
    received.emplace_back(&line, *at);
  }
  if (received.empty()) return std::unexpected(store_error("Enter what was received."));

  // The order as this till holds it may lack a receipt another till made: what the receipts here
  // add up to counts before this one is added.
  if (auto raised = raise_to_receipts(c, order_business, input.po_id, items); !raised) {
    return std::unexpected(std::move(raised.error()));
  }
  const std::string by = input.by ? *input.by : default_system_name();
  // The order is written first in the receipt's change group, so its refusal undoes the batches
  // and movements queued after it before they are sent.
  Json counted = items;
  for (const auto& [line, at] : received) {
    Json& item = counted[at];
    const auto id = json_str(item, "id");
    if (!id || id->empty()) item["id"] = line->line_id;
    // Snapped as stock figures are: parts of a weight added in binary (0.7 + 0.1) would fall short
    // of what was ordered (0.8) by a residue and leave a fully received order partial.
    item["receivedQuantity"] =
        finite_or_null(snap_stock_quantity(json_f64(item, "receivedQuantity").value_or(0) + line->quantity));
  }
  const std::string new_status = received_status(counted, status.value_or("draft"));
  // The lines go whole from this till's copy, their prices with them: sent only while the order's
  // subtotal and total are still what this till read, so a supplier's invoice that repriced the
  // order on another till first refuses the receipt instead of being written over. Two receipts
  // leave the figures as they are, and both stand.
  const Json priced = {{"subtotal", order.value("subtotal", Json(nullptr))},
                       {"total", order.value("total", Json(nullptr))}};
  Json patch = {{"items", counted}, {"status", new_status}};
  for (const auto& [field, value] : priced.items()) patch[field] = value;
  if (new_status == "received") patch["received_date"] = received_date;
  auto written = update_row(c, ctx, kReceiptOrders, input.po_id, std::move(patch), "Received on " + number);
  if (!written) return written;
  if (auto r = push_if_still(c, kReceiptOrders, input.po_id, priced, kReceiptOnRepricedOrder); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // The goods' cost takes in the landed costs spread over them: the receipt rests on each, so a
  // cost deleted on another till first undoes it, and one landed first keeps the cost from going.
  for (const auto& cost : *costs) {
    const auto cost_id = json_str(cost, "id");
    if (!cost_id) continue;
    if (auto r = name_row(c, ctx, kPoCostsTable, *cost_id, kReceiptOnDeletedLandedCost); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  for (const auto& [line, at] : received) {
    Json& item = items[at];
    const auto id = json_str(item, "id");
    if (!id || id->empty()) item["id"] = line->line_id;
    const double ordered = json_f64(item, "orderedQuantity").value_or(0);
    const double u = order_line_unit_quantity(item);
    const double price = json_f64(item, "costPerUnit").value_or(0);
    const double stock_units_ordered = ordered * u;
    double landed = 0;
    if (stock_units_ordered > 0) {
      const auto line_cost = spread.by_line.find(line->line_id);
      const double own = line_cost == spread.by_line.end() ? 0 : line_cost->second;
      landed = (own + spread.order_wide * allocation_basis(method, item) / total_basis) / stock_units_ordered;
    }
    const double supplier_price = price / u;
    const double quantity = u * line->quantity;
    const auto product_id = json_str(item, "productId");
    if (product_id && !product_id->empty()) {
      const std::string product(*product_id);
      auto product_row = get_row(c, "cloud_products", product);
      if (!product_row) return std::unexpected(std::move(product_row.error()));
      const double previous = *product_row ? row_stock_number(**product_row) : 0;
      const auto supplier = order.find("supplier_id");
      Json batch = {{"business_id", order_business},
                    {"product_id", product},
                    {"location_id", location},
                    {"purchase_order_id", input.po_id},
                    {"quantity", finite_or_null(quantity)},
                    {"cost_per_unit", finite_or_null(round_unit_cost(landed + supplier_price * rate))},
                    {"expiry_date", receipt_text_or_null(line->expiry_date)},
                    {"batch_number", receipt_text_or_null(line->batch_number)},
                    {"received_date", received_date},
                    {"base_currency_code", base_currency},
                    {"status", "active"},
                    {"supplier_id", supplier == order.end() ? Json(nullptr) : *supplier},
                    {"supplier_unit_cost", finite_or_null(round_unit_cost(supplier_price))},
                    {"po_line_key", line->line_id}};
      auto stored = insert_row(c, ctx, "cloud_product_inventory", std::move(batch));
      if (!stored) return std::unexpected(std::move(stored.error()));
      StockMovement movement{.business_id = order_business,
                             .product_id = product,
                             .adjustment_type = "received",
                             .reason = "PO Received: " + number,
                             .adjusted_by = by,
                             .reference = number,
                             .reference_id = input.po_id,
                             .reference_type = "purchase_order",
                             .adjusted_by_user_id = input.user_id,
                             .notes = batch_label(json_string(*stored, "id").value_or("")),
                             .quantity_change = quantity,
                             .previous_stock = previous,
                             .new_stock = previous + quantity};
      if (auto moved = record_stock_adjustment(c, ctx, movement); !moved) {
        return std::unexpected(std::move(moved.error()));
      }
    }
  }
  if (auto r = finish_stock_movements(c); !r) return std::unexpected(std::move(r.error()));
  return written;
}

std::vector<Json> po_items_from_invoice(const std::vector<InvoicedLine>& lines,
                                        const std::map<std::string, Json, std::less<>>& stored) {
  std::vector<Json> items;
  for (const auto& line : lines) {
    const auto match = line.id ? stored.find(*line.id) : stored.end();
    Json item;
    if (match != stored.end()) {
      item = match->second;
    } else {
      item = {{"id", new_id()},
              {"productId", receipt_text_or_null(line.product_id)},
              {"productName", line.name},
              {"name", line.name},
              {"sku", receipt_text_or_null(line.sku)},
              {"unit", line.unit ? *line.unit : std::string("pcs")},
              {"unitQuantity", 1},
              {"weight", 0},
              {"receivedQuantity", 0},
              {"description", nullptr}};
    }
    item["orderedQuantity"] = finite_or_null(line.ordered_quantity);
    item["costPerUnit"] = finite_or_null(line.cost_per_unit);
    item["total"] = finite_or_null(round_money(line.ordered_quantity * line.cost_per_unit));
    if (line.invoice_ref) {
      const auto ref = trim_ws(*line.invoice_ref);
      if (!ref.empty()) item["invoiceRef"] = std::string(ref);
    }
    items.push_back(std::move(item));
  }
  return items;
}

StoreResult<Json> apply_invoice_to_po(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                      std::string_view order_id, const std::vector<InvoicedLine>& lines,
                                      const std::vector<std::string>& invoice_numbers) {
  auto order = business_order_row(c, business_id, order_id);
  if (!order) return std::unexpected(std::move(order.error()));
  const auto status = json_str(*order, "status");
  static constexpr std::array<std::string_view, 5> kOpen = {"draft", "pending_approval", "approved", "sent",
                                                           "in_transit"};
  if (!status || std::ranges::find(kOpen, *status) == kOpen.end()) {
    return std::unexpected(store_error("A supplier's invoice is checked against an order until its goods come in."));
  }
  if (const auto goods_of = order->find("import_goods_of"); goods_of != order->end() && goods_of->is_string()) {
    return std::unexpected(store_error("This is not an order a supplier's invoice is checked against here."));
  }
  const auto stored_items = order->find("items");
  const std::span<const Json> stored_lines =
      stored_items == order->end() ? std::span<const Json>{} : json_elements(*stored_items);
  for (const auto* line : object_items(stored_lines)) {
    const auto got = line->find("receivedQuantity");
    if (got != line->end() && got->is_number() && got->get<double>() > 0) {
      return std::unexpected(store_error("Goods have come in against this order: its lines are in the books now."));
    }
  }
  if (lines.empty()) return std::unexpected(store_error("An order keeps at least one line."));
  std::vector<Json> items = po_items_from_invoice(lines, rows_by_id(stored_lines));
  double sum = 0;
  for (const auto& line : lines) sum += line.ordered_quantity * line.cost_per_unit;
  const double subtotal = round_money(sum);
  const double charges = json_f64(*order, "total").value_or(0) - json_f64(*order, "subtotal").value_or(0);
  Json patch = {{"items", std::move(items)},
                {"subtotal", finite_or_null(subtotal)},
                {"total", finite_or_null(round_money(subtotal + charges))}};
  const auto reference = json_str(*order, "document_reference");
  if (!reference || trim_ws(*reference).empty()) {
    const auto numbers = non_blank_texts(invoice_numbers);
    if (!numbers.empty()) {
      std::string joined;
      for (const auto& n : numbers) joined += (joined.empty() ? "" : ", ") + n;
      patch["document_reference"] = joined;
    }
  }
  // The lines, subtotal and total go whole from this till's copy: on the order's version, so a
  // receipt or an edit of a line that reached the cloud first refuses it, and it is undone here.
  const Json version = order->value("updated_at", Json(nullptr));
  auto written = update_row(c, ctx, kReceiptOrders, order_id, std::move(patch),
                            "Purchase order " + receipt_order_number(*order));
  if (!written) return written;
  if (auto r = push_if_unchanged(c, kReceiptOrders, order_id, version, kSupplierInvoiceElsewhere); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return po_line_items(std::move(*written));
}

}  // namespace pos
