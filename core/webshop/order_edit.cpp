#include "core/webshop/order_edit.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/delivery/delivery_address.hpp"
#include "core/delivery/delivery_log.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/webshop/order_pricing.hpp"
#include "core/webshop/order_reservations.hpp"
#include "core/webshop/order_rows.hpp"

namespace pos {
namespace {

constexpr std::string_view kEditedOrders = "cloud_webshop_orders";

// One product whose quantity on the order changes.
struct EditStockChange {
  std::string product_id;
  std::string name;
  double change = 0;  // base units; above 0 when more goes to the customer
  bool tracks = false;
  Json product;       // the product's row as read, when it tracks stock
  double free = 0;    // what its free batches held before the edit, for a growing tracked product
};

bool keeps_its_items(std::string_view status) {
  return status == "completed" || status == "delivered" || status == "cancelled" || status == "refunded" ||
         status == "rejected" || status == "expired";
}

// Stock is kept unless `track_stock` is exactly false; a product that is gone keeps none.
bool keeps_stock(const std::optional<Json>& product) {
  if (!product) return false;
  const auto it = product->find("track_stock");
  return !(it != product->end() && it->is_boolean() && !it->get<bool>());
}

bool differs(double a, double b) { return std::fabs(a - b) > kHeldTolerance; }

// The wanted quantity of each product, entries of one product added up, in order of first
// appearance; "A quantity cannot be below nothing." for any entry below 0.
struct WantedLines {
  std::vector<std::pair<std::string, double>> in_order;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index;

  double of(std::string_view product_id) const {
    const auto it = index.find(product_id);
    return it == index.end() ? 0.0 : in_order[it->second].second;
  }
};

StoreResult<WantedLines> wanted_lines(const std::vector<EditLine>& lines) {
  WantedLines wanted;
  for (const auto& line : lines) {
    if (line.quantity < 0) return std::unexpected(store_error("A quantity cannot be below nothing."));
    const auto [it, added] = wanted.index.try_emplace(line.product_id, wanted.in_order.size());
    if (added) wanted.in_order.emplace_back(line.product_id, line.quantity);
    else wanted.in_order[it->second].second += line.quantity;
  }
  return wanted;
}

// The product's price in the order's currency: the catalogue keeps the business currency, and an
// order placed in another one (its `exchange_rate` not 1) would otherwise charge the figure as if
// it were in the order's own money.
double price_in_order_currency(const Json& product, const Json& order) {
  const double price = json_f64(product, "price").value_or(0);
  const double rate = order_exchange_rate(order);
  return rate == 1.0 ? price : round_money(price * rate);
}

// The line of a product added by the edit, priced for `quantity`.
StoreResult<Json> added_line(Connection& c, const Json& product, std::string_view product_id, const std::string& name,
                             double quantity, const Json& order) {
  double rate = 0;
  const auto tax_id = json_string(product, "tax_id");
  if (tax_id) {
    auto tax = get_row(c, "cloud_taxes", *tax_id);
    if (!tax) return std::unexpected(tax.error());
    if (*tax) rate = tax_rate_of_row(std::move(**tax));
  }
  const auto copy_of = [&](const char* key) {
    const auto it = product.find(key);
    return it != product.end() ? *it : Json(nullptr);
  };
  Json line = {{"product_id", std::string(product_id)},
               {"productId", std::string(product_id)},
               {"name", name},
               {"unit_price", price_in_order_currency(product, order)},
               {"quantity", quantity},
               {"base_quantity", quantity},
               {"sku", copy_of("sku")},
               {"image", copy_of("image")},
               {"variant", nullptr},
               {"selling_unit", nullptr},
               {"is_bundle", false},
               {"tax_id", text_or_null(tax_id)}};
  if (rate > 0) line["tax_rate"] = rate;
  if (json_bool(order, "tax_exclusive")) line["tax_exclusive"] = true;
  reprice_line(line, quantity, 1.0);
  return line;
}

// Refuses an added product that the order cannot take as a line of its own.
StoreResult<void> check_addable(Connection& c, std::string_view business_id, std::string_view product_id,
                                const Json& product, const std::string& name) {
  if (const auto bundle = product.find("bundle_items");
      bundle != product.end() && bundle->is_array() && !bundle->empty()) {
    return std::unexpected(store_error(name + " is a bundle; bundles are added at checkout."));
  }
  auto variants = count_rows(c, "cloud_products",
                             "business_id = ?1 AND json_extract(data, '$.parent_product_id') = ?2",
                             {std::string(business_id), std::string(product_id)});
  if (!variants) return std::unexpected(variants.error());
  if (*variants > 0) return std::unexpected(store_error("Pick one of " + name + "'s variants."));
  return {};
}

// Holds or gives back the change on the product's batches, then sets its stock to what its free
// batches hold and records the movement.
StoreResult<void> move_edited_stock(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                    std::string_view order_id, const std::string& order_number, const Json& expiry,
                                    const ItemsEdit& input, EditStockChange& change) {
  if (change.change < 0) {
    // Only what the order holds goes back; the rest of the line was never taken from stock.
    auto holds = order_holds_of(c, business_id, order_id, change.product_id);
    if (!holds) return std::unexpected(holds.error());
    change.change = -std::min(-change.change, *holds);
    if (!(change.change < -kHeldTolerance)) return {};
  }
  double before = change.free;
  if (!(change.change > 0)) {
    auto batches = product_batches(c, business_id, change.product_id);
    if (!batches) return std::unexpected(batches.error());
    before = sum_quantities(*batches);
  }
  auto moved = change.change > 0
                   ? reserve_line_stock(c, ctx, business_id, order_id, change.product_id, change.change, expiry)
                   : release_line_reservations(c, ctx, business_id, order_id, change.product_id, -change.change);
  if (!moved) return std::unexpected(moved.error());
  auto batches = product_batches(c, business_id, change.product_id);
  if (!batches) return std::unexpected(batches.error());
  const double after = sum_quantities(*batches);
  auto product = update_read_row(c, ctx, "cloud_products", std::move(change.product), Json{{"stock", after}});
  if (!product) return std::unexpected(product.error());

  StockMovement movement;
  movement.business_id = std::string(business_id);
  movement.product_id = change.product_id;
  movement.adjustment_type = change.change > 0 ? "sale" : "order_cancelled";
  movement.reason = "Order edited (" + order_number + ")";
  movement.adjusted_by = input.by ? *input.by : default_system_name();
  movement.reference = order_number;
  movement.reference_id = std::string(order_id);
  movement.reference_type = "order";
  movement.adjusted_by_user_id = input.by_user_id;
  movement.quantity_change = -change.change;
  movement.previous_stock = before;
  movement.new_stock = after;
  movement.batch_changes = std::move(*moved);
  return record_stock_adjustment(c, ctx, movement, *product);
}

// The order's delivery orders that have not left yet get its new items and a log row.
StoreResult<void> refresh_open_deliveries(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                          const Json& order, const std::string& order_number,
                                          const std::optional<std::string>& by) {
  auto open = select_rows(c, "cloud_delivery_orders",
                          "business_id = ?1 AND json_extract(data, '$.webshop_order_id') = ?2 AND "
                          "json_extract(data, '$.status') NOT IN ('delivered', 'cancelled', 'shipped', "
                          "'out_for_delivery')",
                          {std::string(business_id), std::string(json_str(order, "id").value_or(""))}, "id", kEveryRow, 0);
  if (!open) return std::unexpected(open.error());
  const Json items = order_delivery_items(order);
  for (auto& delivery : *open) {
    const std::string id(json_str(delivery, "id").value_or(""));
    const std::string status(json_str(delivery, "status").value_or("pending"));
    // On the items this till read: the delivery's own list changed on the other till first is not
    // written over (a step of it moves the order's version, which the edit goes on).
    const Json read = {{"items", delivery.value("items", Json(nullptr))}};
    if (auto r = update_read_row(c, ctx, "cloud_delivery_orders", std::move(delivery), Json{{"items", items}}); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = push_if_still(c, "cloud_delivery_orders", id, read, kDeliveryItemsElsewhere); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = record_delivery_update(c, ctx, business_id, id, status, "Items changed with order " + order_number,
                                        opt_view(by));
        !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

}  // namespace

const RecordReader<ItemsEdit>& ItemsEdit::json_reader() {
  static const auto reader = RecordReader<ItemsEdit>("ItemsEdit")
                                 .required("orderId", &ItemsEdit::order_id)
                                 .required("lines", &ItemsEdit::lines)
                                 .optional("by", &ItemsEdit::by)
                                 .optional("byUserId", &ItemsEdit::by_user_id);
  return reader;
}

bool edit_keeps_line(const Json& line) {
  return !line_product_id(line) || json_bool(line, "is_bundle") || json_bool(line, "is_bundle_discount") ||
         json_bool(line, "is_preorder");
}

StoreResult<Json> edit_webshop_order_items(Tx& c, std::string_view business_id, const ItemsEdit& input) {
  auto found = business_webshop_order(c, business_id, input.order_id);
  if (!found) return std::unexpected(found.error());
  Json& order = *found;
  if (keeps_its_items(json_str(order, "status").value_or("pending"))) {
    return std::unexpected(store_error("A finished or cancelled order keeps its items."));
  }
  // An order marked shipped itself has left, whether or not a delivery order says so.
  if (json_str(order, "status") == std::optional<std::string_view>("shipped")) {
    return std::unexpected(store_error("The order is already on its way."));
  }
  auto on_its_way = count_rows(c, "cloud_delivery_orders",
                               "business_id = ?1 AND json_extract(data, '$.webshop_order_id') = ?2 AND "
                               "json_extract(data, '$.status') IN ('shipped', 'out_for_delivery', 'delivered')",
                               {std::string(business_id), input.order_id});
  if (!on_its_way) return std::unexpected(on_its_way.error());
  if (*on_its_way > 0) return std::unexpected(store_error("The order is already on its way."));

  const ChangeContext ctx = make_change_context(input.by_user_id, std::string(business_id));
  const std::string order_number(json_str(order, "order_number").value_or(""));
  std::vector<Json> current;
  if (const auto items = order.find("items"); items != order.end() && items->is_array()) {
    for (const auto& item : *items) {
      if (item.is_object()) current.push_back(item);
    }
  }
  auto wanted = wanted_lines(input.lines);
  if (!wanted) return std::unexpected(wanted.error());

  // What each product's lines hold now, in base units: a product on two lines counts both, so
  // the stock the later (dropped) lines held is given back too.
  std::unordered_map<std::string, double, TextHash, std::equal_to<>> held_before;
  for (const auto& line : current) {
    if (edit_keeps_line(line)) continue;
    held_before[std::string(*line_product_id(line))] += line_quantity(line) * line_unit_ratio(line);
  }

  std::vector<Json> lines;
  std::vector<EditStockChange> changes;
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> met;
  for (const auto& line : current) {
    if (edit_keeps_line(line)) {
      lines.push_back(line);
      continue;
    }
    const std::string product_id(*line_product_id(line));
    if (!met.try_emplace(product_id, true).second) continue;  // a later line of a product already met
    const double ratio = line_unit_ratio(line);
    const double quantity = wanted->of(product_id);
    const double held = held_before[product_id];
    if (differs(quantity * ratio, held)) {
      // Another business's product, or one that is gone, keeps no stock here.
      auto product = business_product(c, business_id, product_id);
      if (!product) return std::unexpected(product.error());
      EditStockChange change{product_id, line_name(line), quantity * ratio - held, keeps_stock(*product), {}, 0};
      if (change.tracks) change.product = std::move(**product);
      changes.push_back(std::move(change));
    }
    if (quantity > 0) {
      Json repriced = line;
      reprice_line(repriced, quantity, ratio);
      lines.push_back(std::move(repriced));
    }
  }

  for (const auto& [product_id, quantity] : wanted->in_order) {
    if (met.contains(product_id) || !(quantity > 0)) continue;
    auto product = business_product(c, business_id, product_id);
    if (!product) return std::unexpected(product.error());
    if (!*product) return std::unexpected(product_not_on_till_error());
    const std::string name(json_str(**product, "name").value_or("Item"));
    if (auto ok = check_addable(c, business_id, product_id, **product, name); !ok) {
      return std::unexpected(ok.error());
    }
    auto line = added_line(c, **product, product_id, name, quantity, order);
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
    EditStockChange change{product_id, name, quantity, keeps_stock(*product), {}, 0};
    if (change.tracks) change.product = std::move(**product);
    changes.push_back(std::move(change));
  }

  if (changes.empty()) return std::unexpected(store_error("Nothing on the order changed."));

  for (auto& change : changes) {
    if (!change.tracks || !(change.change > 0)) continue;
    auto batches = product_batches(c, business_id, change.product_id);
    if (!batches) return std::unexpected(batches.error());
    change.free = sum_quantities(*batches);
    if (change.change > change.free + kHeldTolerance) {
      return std::unexpected(store_error("Not enough " + change.name + " in stock: " + plain_decimal(change.free) +
                                         " left, " + plain_decimal(change.change) + " needed."));
    }
  }

  // An order that holds nothing yet (placed here, the cloud's reservations not pulled) has its
  // stock held by the cloud from the lines it receives: moving stock here too would count it twice.
  auto holds = order_holds_of(c, business_id, input.order_id, std::nullopt);
  if (!holds) return std::unexpected(holds.error());
  const bool moves_stock = *holds > kHeldTolerance;

  // Nothing is written before this point, so every refusal above leaves the store as it was. The
  // order goes first, so its change reaches the cloud before the stock it moves.
  const auto expiry_it = order.find("reservation_expires_at");
  const Json expiry = expiry_it != order.end() ? *expiry_it : Json(nullptr);
  const Json version = order.value("updated_at", Json(nullptr));
  const OrderTotals totals = order_totals(lines, current, order);
  Json patch = {{"items", Json(std::move(lines))},
                {"subtotal", finite_or_null(totals.subtotal)},
                {"tax_amount", finite_or_null(totals.tax_amount)},
                {"total", finite_or_null(totals.total)},
                {"base_currency_total", finite_or_null(totals.base_currency_total)}};
  auto stored = update_read_row(c, ctx, kEditedOrders, std::move(order), std::move(patch), "Order " + order_number);
  if (!stored) return stored;
  if (auto r = push_if_unchanged(c, kEditedOrders, input.order_id, version, kOrderEditedElsewhere); !r) {
    return std::unexpected(r.error());
  }
  for (auto& change : changes) {
    if (!change.tracks || !moves_stock) continue;
    if (auto r = move_edited_stock(c, ctx, business_id, input.order_id, order_number, expiry, input, change); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  if (auto r = refresh_open_deliveries(c, ctx, business_id, *stored, order_number, input.by); !r) {
    return std::unexpected(r.error());
  }
  return stored;
}

}  // namespace pos
