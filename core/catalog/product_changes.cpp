/*
 * Changes many products of one business at a time: shows or hides them, marks them deleted, or
 * moves their cost or price by a rule. Each id is loaded and matched against the business, and a
 * missing or foreign one is passed over without an error. Deleting first widens the list by the
 * variants, then refuses if a product outside it still uses one inside. Applying a price rule runs
 * the preview and writes its results, so both rest on the same calculation.
 */
#include "core/catalog/product_changes.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/catalog/product_rows.hpp"
#include "core/catalog/variants.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/float_text.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The business's product of that id; none for a missing row or another business's.
StoreResult<std::optional<Json>> own_product(Connection& c, std::string_view business_id, std::string_view id) {
  auto row = get_row(c, "cloud_products", id);
  if (!row) return std::unexpected(row.error());
  if (*row && json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) return std::nullopt;
  return std::move(*row);
}

// A decimal number written as text; none when the whole text is not one.
std::optional<double> decimal_text(std::string_view raw) {
  const std::string text(trim_ws(raw));
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // Cleared so that the ERANGE test below cannot see a value left by an earlier call. The end
  // check there refuses trailing text: "12a" stops at the "a".
  errno = 0;
  const double v = locale_free_strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  // strtod also reads hexadecimal and "inf"/"nan" spellings, which are not figures a user types.
  if (text.find_first_of("xXnN") != std::string::npos) return std::nullopt;
  return v;
}

std::optional<double> current_value(const Json& product, const std::string& field) {
  const auto it = product.find(field);
  if (it == product.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    // The stored text must be the figure alone: " 3 " is not read as 3.
    const auto& text = it->get_ref<const std::string&>();
    if (text != trim_ws(text)) return std::nullopt;
    return decimal_text(text);
  }
  return std::nullopt;
}

// Missing, null, false and an empty object mean no price source; anything else counts as one.
bool priced_from_others(const Json& product) {
  const auto it = product.find("dynamic_pricing");
  if (it == product.end() || it->is_null()) return false;
  if (it->is_boolean() && !it->get<bool>()) return false;
  if (it->is_object() && it->empty()) return false;
  return true;
}

bool names_price_source(const Json& product, const std::set<std::string>& targets) {
  const auto pricing = product.find("dynamic_pricing");
  if (pricing == product.end() || !pricing->is_object() || !json_bool(*pricing, "enabled")) return false;
  const auto sources = pricing->find("source_products");
  if (sources == pricing->end() || !sources->is_array()) return false;
  for (const auto& s : *sources) {
    const auto id = json_str(s, "product_id");
    if (id && targets.contains(std::string(*id))) return true;
  }
  return false;
}

double round_half_away(double v) { return std::round(v); }

}  // namespace

StoreResult<std::int64_t> set_product_visibility(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                                 const std::vector<std::string>& ids, bool active) {
  const std::string_view label = active ? "Product shown" : "Product hidden";
  std::int64_t changed = 0;
  for (const auto& id : ids) {
    auto row = own_product(c, business_id, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    // A row without is_active is written whichever way is asked, and a value that is not a boolean
    // counts as hidden. An id listed twice is read again, matches by then and is not counted
    // twice.
    if (const auto it = (*row)->find("is_active"); it != (*row)->end()) {
      const bool now = it->is_boolean() && it->get<bool>();
      if (now == active) continue;
    }
    if (auto r = update_row(c, ctx, "cloud_products", id, Json{{"is_active", active}}, label); !r) {
      return std::unexpected(r.error());
    }
    ++changed;
  }
  return changed;
}

StoreResult<std::vector<std::string>> products_using(Connection& c, std::string_view business_id,
                                                     const std::set<std::string>& targets) {
  std::vector<std::string> names;
  if (targets.empty()) return names;
  auto rows = select_rows(c, "cloud_products",
                          "business_id = ?1 AND coalesce(json_extract(data, '$.is_deleted'), 0) = 0",
                          {std::string(business_id)}, "id", kEveryRow, 0);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& p : *rows) {
    // A product that is itself a target is no obstacle, so a bundle and its part can be deleted
    // together.
    if (const auto id = json_str(p, "id"); id && targets.contains(std::string(*id))) continue;
    if (lines_use_products(p, "bundle_items", targets) || lines_use_products(p, "optional_items", targets) ||
        names_price_source(p, targets)) {
      names.emplace_back(json_str(p, "name").value_or("A product"));
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

StoreResult<std::int64_t> delete_products_rows(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                               const std::vector<std::string>& ids) {
  // A set, so a variant named in ids and also found through its parent is written and counted
  // once.
  std::set<std::string> targets(ids.begin(), ids.end());
  for (const auto& id : ids) {
    auto variants = live_variants(c, business_id, id);
    if (!variants) return std::unexpected(variants.error());
    for (const auto& v : *variants) {
      if (const auto vid = json_string(v, "id")) targets.insert(*vid);
    }
  }
  auto users = products_using(c, business_id, targets);
  if (!users) return std::unexpected(users.error());
  if (!users->empty()) {
    // One user reads "Tea set needs it. Take it out of that product first."; two read "Gift box,
    // Tea set need it. Take it out of those products first."
    const bool one = users->size() == 1;
    return std::unexpected(store_error(fmt::format("{} need{} it. Take it out of {} first.",
                                                   fmt::join(*users, ", "), one ? "s" : "",
                                                   one ? "that product" : "those products")));
  }
  const std::string now = now_text();
  std::int64_t changed = 0;
  for (const auto& id : targets) {
    auto row = own_product(c, business_id, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    if (auto r = update_row(c, ctx, "cloud_products", id, Json{{"is_deleted", true}, {"deleted_at", now}},
                            "Product deleted");
        !r) {
      return std::unexpected(r.error());
    }
    ++changed;
  }
  return changed;
}

// For example, 19.99 raised by 10 percent is 21.989; with rounding "0.05" that is 439.78 steps,
// rounded to 440, which gives 22.00. A decrease of 20 percent multiplies by 0.8. The "set" method
// ignores both x and the direction, and any other method text is taken as an amount to add or take
// off.
double price_after_rule(double x, const PriceRule& rule) {
  const double s = rule.direction == "decrease" ? -1.0 : 1.0;
  const double value = rule.value;
  double y = 0;
  if (rule.method == "percent") {
    y = x * (s * value / 100 + 1);
  } else if (rule.method == "set") {
    y = value;
  } else {
    y = x + s * value;
  }
  // Rounding text that is no figure, or is zero or less, skips this step, which also rules out a
  // division by zero.
  if (const auto step = decimal_text(rule.rounding); step && *step > 0) y = round_half_away(y / *step) * *step;
  // Cents come last, to clear the binary residue of the multiplication; a step of 0.005 therefore
  // still ends on whole cents.
  y = round_half_away(y * 100) / 100;
  // std::max would hand a NaN back, so it is caught first. The floor below turns 3 less 5 into 0,
  // not -2.
  if (std::isnan(y)) return 0;
  return std::max(y, 0.0);
}

StoreResult<std::vector<PricePreviewRow>> preview_price_rule(Connection& c, std::string_view business_id,
                                                             const std::vector<std::string>& ids,
                                                             const PriceRule& rule) {
  std::vector<PricePreviewRow> out;
  for (const auto& id : ids) {
    auto row = own_product(c, business_id, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    const Json& p = **row;
    PricePreviewRow r;
    r.product_id = id;
    r.name = std::string(json_str(p, "name").value_or("Product"));
    r.before = current_value(p, rule.field);
    // Tested before the figure and for the price only: the cost of such a product can still be
    // changed.
    if (rule.field == "price" && priced_from_others(p)) {
      r.skipped = "Priced from other products";
    } else if (r.before) {
      r.after = price_after_rule(*r.before, rule);
    } else if (rule.method == "set") {
      // Without a stored figure there is nothing to raise or lower, but "set" needs none; the 0
      // passed here does not affect its result.
      r.after = price_after_rule(0, rule);
    } else {
      r.skipped = "No cost to change";
    }
    out.push_back(std::move(r));
  }
  return out;
}

StoreResult<std::int64_t> apply_price_rule(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                           const std::vector<std::string>& ids, const PriceRule& rule) {
  // The field becomes the key written on the row, so allowing just these two keeps a rule from
  // changing anything else on a product.
  const bool known_field = rule.field == "cost" || rule.field == "price";
  const bool known_method = rule.method == "percent" || rule.method == "amount" || rule.method == "set";
  if (!known_field || !known_method) return std::unexpected(store_error("That price change is not one this till knows."));
  // Negated so that NaN is refused too; a plain test for below zero would let it through.
  if (!(rule.value >= 0)) {
    return std::unexpected(store_error("Enter a figure of zero or more."));
  }
  // All new figures are worked out before the first write. An id listed twice therefore gets the
  // same result both times: 100 raised by 10 percent stays 110 and does not become 121.
  auto rows = preview_price_rule(c, business_id, ids, rule);
  if (!rows) return std::unexpected(rows.error());
  std::int64_t changed = 0;
  for (const auto& r : *rows) {
    if (!r.after) continue;
    if (r.before && *r.before == *r.after) continue;
    if (auto w = update_row(c, ctx, "cloud_products", r.product_id, Json{{rule.field, *r.after}}, "Price changed");
        !w) {
      return std::unexpected(w.error());
    }
    ++changed;
  }
  return changed;
}

// The five keys are present in each object, with null where there is no figure or no reason for
// skipping.
OrderedJson price_preview_json(const PricePreviewRow& row) {
  OrderedJson out = OrderedJson::object();
  out["productId"] = row.product_id;
  out["name"] = row.name;
  out["before"] = row.before ? OrderedJson(*row.before) : OrderedJson(nullptr);
  out["after"] = row.after ? OrderedJson(*row.after) : OrderedJson(nullptr);
  out["skipped"] = row.skipped ? OrderedJson(*row.skipped) : OrderedJson(nullptr);
  return out;
}

}  // namespace pos
