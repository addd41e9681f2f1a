#include "core/catalog/product_save.hpp"

#include <cmath>
#include <initializer_list>
#include <set>
#include <utility>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/catalog/catalog_text.hpp"
#include "core/store/selling_units.hpp"
#include "core/json/row_read.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

std::optional<std::string> text_id(const Json& doc) { return json_string(doc, "id"); }

bool same_business(const Json& row, std::string_view business_id) {
  return json_str(row, "business_id") == std::optional<std::string_view>(business_id);
}

StoreResult<void> check_slug(Connection& c, std::string_view business_id, Json& d) {
  if (!d.contains("slug")) return {};
  const auto raw = json_str(d, "slug");
  std::string slug = raw ? slugify(*raw) : std::string();
  const auto id = text_id(d);
  // A new product gets its address once it has an id to exclude from the test.
  if (slug.empty() || !id) {
    d.erase("slug");
    return {};
  }
  auto rows = select_rows(c, "cloud_products",
                          "business_id = ?1 AND json_extract(data, '$.slug') = ?2 AND id <> ?3",
                          {std::string(business_id), slug, *id}, "id", 1, 0);
  if (!rows) return std::unexpected(rows.error());
  if (!rows->empty()) {
    const auto name = json_str(rows->front(), "name");
    return std::unexpected(store_error(fmt::format("{} already has the web address {}. Choose another.",
                                                   name ? *name : std::string_view("Another product"), slug)));
  }
  d["slug"] = std::move(slug);
  return {};
}

StoreResult<bool> follows_category(Connection& c, const Json& d) {
  if (const auto it = d.find("tax_follows_category"); it != d.end() && it->is_boolean()) return it->get<bool>();
  const auto id = text_id(d);
  if (!id) return false;
  auto stored = get_row(c, "cloud_products", *id);
  if (!stored) return std::unexpected(stored.error());
  return *stored && json_bool(**stored, "tax_follows_category");
}

StoreResult<void> tax_from_category(Connection& c, std::string_view business_id, Json& d) {
  auto follows = follows_category(c, d);
  if (!follows) return std::unexpected(follows.error());
  // A variant takes its tax from its parent, never straight from a category.
  if (!*follows || json_str(d, "parent_product_id")) return {};

  std::optional<std::string> category_id;
  if (d.contains("category_id")) {
    category_id = json_string(d, "category_id");
  } else if (const auto id = text_id(d)) {
    if (auto stored = find_product_row(c, *id)) category_id = product_category_id(*stored);
  }
  std::optional<std::string> tax;
  if (category_id) {
    auto category = get_row(c, "cloud_categories", *category_id);
    if (!category) return std::unexpected(category.error());
    // Another business's category lends no tax, so its settings stay its own.
    if (*category && same_business(**category, business_id)) tax = category_tax_id(**category);
  }
  d["tax_id"] = tax ? Json(*tax) : Json(nullptr);
  return {};
}

// True when `start` reaches `target` through the parts of stored bundles. Each product is read
// at most once, so stored rows that already loop cannot hang the walk.
StoreResult<bool> bundle_reaches(Connection& c, const std::string& start, const std::string& target) {
  std::set<std::string> seen{start};
  std::vector<std::string> pending{start};
  while (!pending.empty()) {
    const std::string id = std::move(pending.back());
    pending.pop_back();
    auto row = get_row(c, "cloud_products", id);
    if (!row) return std::unexpected(row.error());
    if (!*row) continue;
    const auto items = (*row)->find("bundle_items");
    if (items == (*row)->end()) continue;
    for (auto& part : bundle_entries(*items)) {
      if (part.product_id == target) return true;
      if (seen.insert(part.product_id).second) pending.push_back(std::move(part.product_id));
    }
  }
  return false;
}

StoreResult<void> check_bundle(Connection& c, std::string_view business_id, Json& d, bool bundled) {
  const auto items = d.find("bundle_items");
  if (items == d.end()) return {};
  const Json incoming = *items;
  const auto lines = bundle_lines(incoming);
  if (bundled && lines.empty()) return std::unexpected(store_error("A bundle needs at least one product in it."));

  const auto own_id = text_id(d);
  std::set<std::string> seen;
  for (const auto& line : lines) {
    if (own_id && *own_id == line.product_id) return std::unexpected(store_error("A bundle cannot contain itself."));
    if (!seen.insert(line.product_id).second) {
      return std::unexpected(store_error("A product is in the bundle twice; set its quantity instead."));
    }
    auto member = get_row(c, "cloud_products", line.product_id);
    if (!member) return std::unexpected(member.error());
    if (!*member) return std::unexpected(bundle_product_missing_error());
    if (!same_business(**member, business_id)) {
      return std::unexpected(store_error("A product in the bundle belongs to another business."));
    }
    // A part that holds this product, however deep, would make every expansion of the bundle
    // loop for ever.
    if (own_id) {
      auto loops = bundle_reaches(c, line.product_id, *own_id);
      if (!loops) return std::unexpected(loops.error());
      if (*loops) {
        return std::unexpected(store_error("A bundle cannot contain itself, also not through another bundle."));
      }
    }
  }
  std::vector<Json> objects;
  if (incoming.is_array()) {
    for (const auto& e : incoming) {
      if (e.is_object()) objects.push_back(e);
    }
  }
  d["bundle_items"] = rewrite_bundle_items(lines, objects);
  return {};
}

// A product with variants holds no stock of its own. The figure it held leaves through a movement,
// as every stock change does: the cloud keeps a product's stock from its movements and would
// otherwise bring the old figure back on the next pull.
StoreResult<Json> zero_variable_stock(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                      const Json& before, Json saved) {
  const double held = json_f64(before, "stock").value_or(0);
  if (!std::isfinite(held) || std::fabs(held) < kStockTolerance) return saved;
  StockMovement m;
  m.business_id = std::string(business_id);
  m.product_id = json_string(saved, "id").value_or("");
  m.adjustment_type = "other";
  m.reason = "Has variants: no stock of its own";
  m.adjusted_by = "Staff";
  m.adjusted_by_user_id = ctx.user_id;
  m.quantity_change = -held;
  m.previous_stock = held;
  m.new_stock = 0;
  if (auto r = record_stock_adjustment(c, ctx, m); !r) return std::unexpected(r.error());
  if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  return saved;
}

}  // namespace

std::vector<BundleEntry> bundle_lines(const Json& value) { return bundle_entries(value); }

Json rewrite_bundle_items(const std::vector<BundleEntry>& lines, const std::vector<Json>& incoming) {
  Json out = Json::array();
  for (const auto& line : lines) {
    Json item = Json::object();
    for (const auto& candidate : incoming) {
      // `productId` decides when present, as when the lines were read.
      const auto chosen = json_str(candidate, candidate.contains("productId") ? "productId" : "product_id");
      if (chosen && *chosen == line.product_id) {
        item = candidate;
        break;
      }
    }
    item.erase("product_id");
    item["productId"] = line.product_id;
    item["quantity"] = line.quantity;
    out.push_back(std::move(item));
  }
  return out;
}

StoreResult<void> prepare_product(Connection& c, std::string_view business_id, Json& d) {
  if (!d.is_object()) return std::unexpected(store_error("The product needs a name."));
  if (auto r = check_slug(c, business_id, d); !r) return r;

  if (const auto units = d.find("selling_units"); units != d.end()) *units = selling_units_of(*units);

  if (const auto price = d.find("price"); price != d.end()) {
    // A price typed as text is read the same way, so "-5" cannot slip past as text.
    const bool below = price->is_number() ? price->get<double>() < 0
                                          : (price->is_string() && json_str_field(d, "price") < 0);
    if (below) return std::unexpected(store_error("A price cannot be below nothing."));
  }

  if (auto r = tax_from_category(c, business_id, d); !r) return r;

  const auto cls = json_str(d, "inventory_class");
  if (!cls || cls->empty() || *cls == "standard") d["inventory_class"] = "regular";
  const std::string inventory_class(*json_str(d, "inventory_class"));
  if (inventory_class == "manufacturing") {
    d["track_stock"] = false;
    return {};
  }
  const bool bundled = inventory_class == "bundled";
  if (auto r = check_bundle(c, business_id, d, bundled); !r) return r;
  if (bundled) d["track_stock"] = false;
  return {};
}

StoreResult<Json> save_product_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                   Json d) {
  if (!d.is_object()) return std::unexpected(store_error("The product needs a name."));
  const auto raw_name = json_str(d, "name");
  if (!raw_name || is_blank(*raw_name)) return std::unexpected(store_error("The product needs a name."));
  const std::string name(trim_ws(*raw_name));
  d.erase("image_pending");
  d.erase("variant_label");

  const bool has_id = d.contains("id") && !d["id"].is_null();
  std::optional<Json> stored;
  if (has_id) {
    const auto id = text_id(d);
    if (!id || id->empty()) return std::unexpected(store_error("That product is not here."));
    auto row = get_row(c, "cloud_products", *id);
    if (!row) return std::unexpected(row.error());
    // Another business's product answers like a missing one and is never overwritten.
    if (*row && !same_business(**row, business_id)) return std::unexpected(store_error("That product is not here."));
    stored = std::move(*row);
  } else {
    d.erase("id");
  }
  d["business_id"] = std::string(business_id);

  if (auto r = prepare_product(c, business_id, d); !r) return std::unexpected(r.error());

  // A save never carries the stock figure; the stock operations own it.
  if (has_id) d.erase("stock");
  if (json_str(d, "inventory_class") == std::optional<std::string_view>("variable")) d["stock"] = 0;
  if (!has_id) {
    for (auto& [key, value] : std::initializer_list<std::pair<const char*, Json>>{
             {"track_stock", false}, {"is_active", true}, {"is_deleted", false}, {"stock", 0},
             {"prices", Json::object()}}) {
      if (!d.contains(key)) d[key] = value;
    }
  }

  const std::string label = fmt::format("Product {}", name);
  if (has_id) {
    const std::string id = *text_id(d);
    // The page edits a product it was shown: an id that no row has makes no new product.
    if (!stored) return std::unexpected(store_error(fmt::format("cloud_products {} is not here", id)));
    // The stored row keeps its identity and its creation time, whatever the page sent.
    for (const char* key : {"id", "business_id", "created_at"}) d.erase(key);
    const bool to_variants = json_str(d, "inventory_class") == std::optional<std::string_view>("variable");
    // The page sends its whole form: a field it shows as this till's copy holds it is not this
    // person's change, and sent it would write over another till's change of that field.
    // A blank the form shows for a field the row never had is no change either.
    for (auto it = d.begin(); it != d.end();) {
      const Json held = stored->value(it.key(), Json(nullptr));
      const bool blank = held.is_null() && it->is_string() && it->get_ref<const std::string&>().empty();
      it = blank || same_field_value(held, *it) ? d.erase(it) : std::next(it);
    }
    if (d.empty()) return *stored;
    // Each field it changed goes on the value it was changed from (`update_read_row`).
    auto saved = update_row(c, ctx, "cloud_products", id, std::move(d), label);
    if (!saved || !to_variants) return saved;
    return zero_variable_stock(c, ctx, business_id, *stored, std::move(*saved));
  }
  return insert_row(c, ctx, "cloud_products", std::move(d), label);
}

}  // namespace pos
