#include "core/purchasing/po_receipt_sums.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/stock_quantity.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

constexpr std::string_view kReceivedOrders = "cloud_purchase_orders";
// Orders looked at in one settle, so the till never waits long behind a first pull that queued
// every order of the business; the rest wait for the next pull.
constexpr std::int64_t kOrdersPerSettle = 100;

bool line_has_product(const Json& item) {
  const auto product = json_str(item, "productId");
  return product && !product->empty();
}

}  // namespace

double order_line_unit_quantity(const Json& item) {
  const double u = json_f64(item, "unitQuantity").value_or(1);
  return u > 0 ? u : 1;
}

std::string order_line_key(const Json& item, std::size_t n) {
  const auto id = json_str(item, "id");
  return id && !id->empty() ? std::string(*id) : "line-" + std::to_string(n);
}

StoreResult<ReceiptsRaise> raise_to_receipts(Connection& c, std::string_view business_id, std::string_view order_id,
                                             Json& items) {
  ReceiptsRaise out;
  if (!items.is_array()) return out;
  const std::string business(business_id), order(order_id);
  // The order's movements through the kept keys of what they name, tested on their documents.
  auto moves = select_rows(c, "cloud_stock_adjustments",
                           fmt::format("rowid IN ({}) AND +business_id = ?1 AND json_extract(data, '$.reference_id') = "
                                       "?2 AND json_extract(data, '$.reference_type') = 'purchase_order'",
                                       movement_reference_docs_sql("?2")),
                           {business, order}, "rowid", kEveryRow, 0);
  if (!moves) return std::unexpected(moves.error());
  // The order's batches of each product, read once per product.
  std::map<std::string, std::vector<Json>, std::less<>> batches_of;
  std::map<std::string, double, std::less<>> received;  // in stock units, by line key
  for (const auto& move : *moves) {
    const auto product = json_string(move, "product_id");
    if (!product) continue;
    auto batches = batches_of.find(*product);
    if (batches == batches_of.end()) {
      auto rows = select_rows(c, "cloud_product_inventory",
                              "business_id = ?1 AND json_extract(data, '$.product_id') = ?2 AND "
                              "json_extract(data, '$.purchase_order_id') = ?3",
                              {business, *product, order}, "id", kEveryRow, 0);
      if (!rows) return std::unexpected(rows.error());
      batches = batches_of.emplace(*product, std::move(*rows)).first;
    }
    // The movement names its batch by id, or, as a receipt here writes it, by the batch's label.
    const auto named = json_string(move, "inventory_item_id");
    const auto label = json_string(move, "notes");
    const auto batch = std::ranges::find_if(batches->second, [&](const Json& b) {
      const auto id = json_string(b, "id").value_or("");
      return named ? id == *named : label && batch_label(id) == *label;
    });
    const auto key = batch == batches->second.end() ? std::nullopt : json_string(*batch, "po_line_key");
    if (!key) {
      out.complete = false;
      return out;
    }
    received[*key] += json_f64(move, "quantity_change").value_or(0);
    if (auto day = json_string(*batch, "received_date"); day && (!out.last_received || *day > *out.last_received)) {
      out.last_received = std::move(day);
    }
  }
  std::size_t n = 0;
  for (auto& item : items) {
    if (!item.is_object()) continue;
    ++n;
    if (!line_has_product(item)) continue;
    const auto sum = received.find(order_line_key(item, n));
    if (sum == received.end()) continue;
    const double got = snap_stock_quantity(sum->second / order_line_unit_quantity(item));
    if (got > json_f64(item, "receivedQuantity").value_or(0) + kStockTolerance) {
      item["receivedQuantity"] = got;
      out.changed = true;
    }
  }
  return out;
}

std::string received_status(const Json& items, std::string_view status) {
  const auto products = product_lines(json_elements(items));
  const bool all_in = !products.empty() && std::ranges::all_of(products, [](const Json* item) {
    return !(json_f64(*item, "orderedQuantity").value_or(0) > json_f64(*item, "receivedQuantity").value_or(0));
  });
  if (all_in) return "received";
  const auto elements = json_elements(items);
  if (std::ranges::any_of(elements, [](const Json& item) {
        return item.is_object() && json_f64(item, "receivedQuantity").value_or(0) > 0;
      })) {
    return "partial";
  }
  return std::string(status);
}

StoreResult<void> create_order_receipt_rechecks(Connection& c) {
  const std::string queue = fmt::format("INSERT INTO {}(order_id) VALUES ({{}}) ON CONFLICT DO NOTHING;",
                                        kOrderReceiptRechecks);
  const auto queued = [&](std::string_view id) { return fmt::format(fmt::runtime(queue), id); };
  return c.execute_batch(fmt::format(
      "CREATE TABLE IF NOT EXISTS {0} (order_id TEXT PRIMARY KEY) WITHOUT ROWID;"
      "CREATE TRIGGER IF NOT EXISTS po_receipt_movement AFTER INSERT ON cloud_stock_adjustments WHEN "
      "json_extract(new.data, '$.reference_type') = 'purchase_order' AND typeof(json_extract(new.data, "
      "'$.reference_id')) = 'text' BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS po_receipt_batch AFTER INSERT ON cloud_product_inventory WHEN "
      "typeof(json_extract(new.data, '$.purchase_order_id')) = 'text' BEGIN {2} END;"
      "CREATE TRIGGER IF NOT EXISTS po_receipt_order AFTER INSERT ON cloud_purchase_orders BEGIN {3} END;"
      "CREATE TRIGGER IF NOT EXISTS po_receipt_order_lines AFTER UPDATE OF data ON cloud_purchase_orders WHEN "
      "json_extract(old.data, '$.items') IS NOT json_extract(new.data, '$.items') BEGIN {3} END;",
      kOrderReceiptRechecks, queued("json_extract(new.data, '$.reference_id')"),
      queued("json_extract(new.data, '$.purchase_order_id')"), queued("new.id")));
}

StoreResult<int> settle_order_receipts(Tx& c, std::string_view business_id) {
  // This business's orders, and those not here (gone, or not come yet), which are let go.
  auto queued = c.query_texts(fmt::format("SELECT r.order_id FROM {} r WHERE NOT EXISTS (SELECT 1 FROM {} o WHERE "
                                          "o.id = r.order_id AND o.business_id IS NOT ?1) ORDER BY r.order_id LIMIT {}",
                                          kOrderReceiptRechecks, kReceivedOrders, kOrdersPerSettle),
                              {std::string(business_id)});
  if (!queued) return std::unexpected(queued.error());
  int written = 0;
  for (const auto& id : *queued) {
    auto row = get_row(c, kReceivedOrders, id);
    if (!row) return std::unexpected(row.error());
    if (*row) {
      const Json& order = **row;
      Json items = order.contains("items") ? order["items"] : Json();
      auto raised = raise_to_receipts(c, business_id, id, items);
      if (!raised) return std::unexpected(raised.error());
      if (raised->changed) {
        const std::string status = json_string(order, "status").value_or("");
        Json patch = {{"items", items}};
        // Only an order still open for receiving moves on; a received or cancelled one keeps its status.
        if (status == "approved" || status == "sent" || status == "in_transit" || status == "partial") {
          const std::string next = received_status(items, status);
          patch["status"] = next;
          if (next == "received" && raised->last_received) patch["received_date"] = *raised->last_received;
        }
        const ChangeContext ctx = make_change_context(std::nullopt, std::string(business_id));
        // Worked out from this till's copy of the order: on the version it was read at, so it never
        // writes the whole lines over another till's later receipt or edit. Refused, it says nothing
        // to anyone: the cloud's order comes down, and is worked out again on it.
        const Json version = order.value("updated_at", Json(nullptr));
        auto stored = update_row(c, ctx, kReceivedOrders, id, std::move(patch),
                                 "Received on " + json_string(order, "order_number").value_or(""));
        if (!stored) return std::unexpected(stored.error());
        if (auto r = push_if_unchanged(c, kReceivedOrders, id, version, ""); !r) return std::unexpected(r.error());
        ++written;
      }
    }
    // Looked at; a receipt's batch, or the order, still to come queues it again when it does.
    if (auto r = c.execute(fmt::format("DELETE FROM {} WHERE order_id = ?1", kOrderReceiptRechecks), {id}); !r) {
      return std::unexpected(r.error());
    }
  }
  return written;
}

}  // namespace pos
