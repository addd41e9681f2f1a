/*
 * Reads, saves and deletes a business's stock locations and sums up what a location holds.
 * business_location_row is the ownership check that changes and deletions pass through before they
 * write. Saving compares the new values with the business's other locations, and deletion first
 * looks for batches and transfers that name the place. The contents report groups batches in SQL,
 * then adds product details and sorts by name in memory.
 */
#include "core/stock/locations.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/page_rows.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {

StoreResult<Json> business_location_row(Connection& c, std::string_view business_id, std::string_view location_id) {
  auto row = get_row(c, "cloud_inventory_locations", location_id);
  if (!row) return std::unexpected(row.error());
  // Another business's location answers exactly like a missing one, so ids leak nothing.
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(store_error("That location is not here."));
  }
  return std::move(**row);
}

// Counts movements whose document names the location as their destination; those that merely took
// stock out of it are not counted here.
StoreResult<std::int64_t> count_transfers_into_location(Connection& c, std::string_view business_id,
                                                        std::string_view location_id) {
  return count_rows(c, "cloud_stock_adjustments",
                    fmt::format("business_id = ?1 AND json_extract(data, '$.{}') = ?2", "to_location_id"),
                    {std::string(business_id), std::string(location_id)});
}

namespace {

// JSON has no NaN or infinity, so such a coordinate is stored as null, like one that was not
// given.
Json finite_coordinate(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

std::optional<std::string> opt_id(const Json& row) { return json_string(row, "id"); }

}  // namespace

// Checks the input and the other locations' names before the first write. Clearing the old default
// comes before this location is stored, so both writes must share the caller's transaction.
StoreResult<Json> save_location_row(Tx& c, const LocationInput& input) {
  const std::string name(trim_ws(input.name));
  if (name.empty()) return std::unexpected(store_error("Give the location a name."));
  if (input.is_default && !input.is_active) {
    return std::unexpected(
        store_error("The default location cannot be switched off. Make another the default first."));
  }
  // A change may only reach the business's own location.
  Json stored;
  if (input.id) {
    auto own = business_location_row(c, input.business_id, *input.id);
    if (!own) return std::unexpected(own.error());
    stored = std::move(*own);
  }
  const ChangeContext ctx = make_change_context(input.by_user_id, input.business_id);

  // Reads all the business's locations, because both the name check and the default flag depend on
  // the others.
  auto rows = select_rows(c, "cloud_inventory_locations", "business_id = ?1", {input.business_id}, "id", kEveryRow, 0);
  if (!rows) return std::unexpected(rows.error());

  bool only_this_one = true;
  for (const auto& row : *rows) {
    // The location being changed must not clash with its own name. For a new location input.id is
    // empty, so rows that have an id are all compared.
    if (opt_id(row) == input.id) continue;
    only_this_one = false;
    // Stored names are trimmed for the comparison too, so " Main " clashes with "main".
    if (const auto other = json_str(row, "name"); other && ascii_iequal(trim_ws(*other), name)) {
      return std::unexpected(store_error(fmt::format("There is already a location called {}.", name)));
    }
  }
  // The first location becomes the default even when the input did not ask for it.
  const bool is_default = input.is_default || only_this_one;

  if (is_default) {
    for (const auto& row : *rows) {
      const auto id = opt_id(row);
      // Rows that are not the default are left untouched, which avoids needless changes to them.
      if (id == input.id || !id || !json_bool(row, "is_default")) continue;
      if (auto r = update_row(c, ctx, "cloud_inventory_locations", *id, Json{{"is_default", false}}); !r) {
        return std::unexpected(r.error());
      }
    }
  }

  Json doc = Json::object();
  doc["name"] = name;
  doc["address"] = trimmed_or_null(input.address);
  doc["phone"] = trimmed_or_null(input.phone);
  doc["description"] = trimmed_or_null(input.description);
  doc["latitude"] = finite_coordinate(input.latitude);
  doc["longitude"] = finite_coordinate(input.longitude);
  doc["is_default"] = is_default;
  doc["is_active"] = input.is_active;
  // The business is written just once, when the row is made; the change path sends a document
  // without it.
  if (!input.id) {
    doc["business_id"] = input.business_id;
    return insert_row(c, ctx, "cloud_inventory_locations", std::move(doc), "Location added");
  }
  return update_page_row(c, ctx, "cloud_inventory_locations", std::move(stored), std::move(doc), "Location changed");
}

// Refuses in order: not this business's location, the default, then one with stock history.
// Nothing is written until all three have passed.
StoreResult<void> delete_location_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                      std::string_view location_id) {
  auto row = business_location_row(c, business_id, location_id);
  if (!row) return std::unexpected(row.error());
  if (json_bool(*row, "is_default")) {
    return std::unexpected(store_error("The default location stays. Make another the default first."));
  }
  const std::vector<std::string> params{std::string(business_id), std::string(location_id)};
  // Batches count whatever their status or quantity, so a location whose stock has run out still
  // cannot be deleted.
  auto batches = count_rows(c, "cloud_product_inventory",
                            fmt::format("business_id = ?1 AND json_extract(data, '$.{}') = ?2", "location_id"), params);
  if (!batches) return std::unexpected(batches.error());
  // One batch is reason enough to refuse, so the transfers are then not counted and zero stands
  // in.
  auto transfers = *batches > 0 ? StoreResult<std::int64_t>(0) : count_transfers_into_location(c, business_id, location_id);
  if (!transfers) return std::unexpected(transfers.error());
  if (*batches > 0 || *transfers > 0) {
    return std::unexpected(store_error(
        "Stock has been kept here, and its history names this place. Switch it off instead; it stays on record."));
  }
  const auto name = json_str(*row, "name");
  return delete_row(c, ctx, "cloud_inventory_locations", location_id, DeleteWay::on_version(kLocationDeletedElsewhere),
                    fmt::format("Location {} deleted", name ? *name : std::string_view("Location")));
}

// The CASE puts rows flagged as default first, and created_at orders the rest. Whether the
// location is active plays no part. With no default, locations made in March and May give the
// March one.
StoreResult<std::optional<std::string>> default_location(Connection& c, std::string_view business_id) {
  auto rows = select_rows(c, "cloud_inventory_locations", "business_id = ?1", {std::string(business_id)},
                          "CASE WHEN json_extract(data, '$.is_default') THEN 0 ELSE 1 END, "
                          "json_extract(data, '$.created_at')",
                          1, 0);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::nullopt;
  return json_string(rows->front(), "id");
}

StoreResult<std::vector<LocationContentsLine>> stock_by_product(Connection& c, std::string_view business_id,
                                                                std::string_view location_id) {
  // The casts let a quantity or cost stored as text add up, and a missing one counts as 0. Active
  // batches of 3 at 2.50 and 2 without a cost give quantity 5, value 7.50 and 2 batches. Batches
  // at or below zero are left out before the sums.
  auto stmt = c.prepare(
      "SELECT json_extract(data, '$.product_id'), sum(coalesce(CAST(json_extract(data, '$.quantity') AS REAL), 0)),\n"
      "                sum(coalesce(CAST(json_extract(data, '$.quantity') AS REAL), 0) * "
      "coalesce(CAST(json_extract(data, '$.cost_per_unit') AS REAL), 0)), count(*)\n"
      "         FROM cloud_product_inventory\n"
      "         WHERE business_id = ?1 AND json_extract(data, '$.location_id') = ?2 AND "
      "json_extract(data, '$.status') = 'active'\n"
      "           AND coalesce(CAST(json_extract(data, '$.quantity') AS REAL), 0) > 0\n"
      "         GROUP BY 1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto r = stmt->bind_all({std::string(business_id), std::string(location_id)}); !r) {
    return std::unexpected(r.error());
  }
  std::vector<LocationContentsLine> lines;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Batches without a product id form one NULL group, which has no product to show.
    if (stmt->is_null(0)) continue;
    LocationContentsLine line;
    double value = 0;
    if (auto e = take_column(stmt->text(0), line.product_id)) return std::unexpected(*e);
    if (auto e = take_column(stmt->real(1), line.quantity)) return std::unexpected(*e);
    if (auto e = take_column(stmt->real(2), value)) return std::unexpected(*e);
    if (auto e = take_column(stmt->int64(3), line.batches)) return std::unexpected(*e);
    // Rounded once, after the sum: three single units at 0.333 come to 1.00, where rounding each
    // batch first would give 0.99.
    line.value = round_cents(value);
    lines.push_back(std::move(line));
  }
  // Products are read after the grouped query has been stepped to its end. Stock whose product row
  // is gone still gets a line, named "Product" and without sku or unit.
  for (auto& line : lines) {
    auto product = get_row(c, "cloud_products", line.product_id);
    if (!product) return std::unexpected(product.error());
    const Json empty = Json::object();
    const Json& p = *product ? **product : empty;
    line.name = std::string(json_str(p, "name").value_or("Product"));
    line.sku = json_string(p, "sku");
    line.unit = json_string(p, "base_unit");
  }
  std::vector<std::string> keys;
  // Sorts positions instead of the lines, so each name is lowered once and keys[i] keeps matching
  // lines[i]. For "tea" and "Apple" the order becomes 1, 0.
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    order[i] = i;
    keys.push_back(lower_text(lines[i].name));
  }
  std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<LocationContentsLine> sorted;
  sorted.reserve(lines.size());
  // `order` holds each position exactly once, so no line is moved from twice.
  for (const auto i : order) sorted.push_back(std::move(lines[i]));
  return sorted;
}

OrderedJson location_contents_json(const LocationContentsLine& line) {
  OrderedJson out = OrderedJson::object();
  out["productId"] = line.product_id;
  out["name"] = line.name;
  // An absent sku or unit is written as null, so the key is there in either case.
  out["sku"] = line.sku ? OrderedJson(*line.sku) : OrderedJson(nullptr);
  out["unit"] = line.unit ? OrderedJson(*line.unit) : OrderedJson(nullptr);
  out["quantity"] = line.quantity;
  out["value"] = line.value;
  out["batches"] = line.batches;
  return out;
}

}  // namespace pos
