#include "app/inventory/product_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "app/support/search_bounds.hpp"
#include "app/support/store_transaction.hpp"
#include "core/catalog/product_pick.hpp"
#include "core/catalog/product_save.hpp"
#include "core/catalog/product_search.hpp"
#include "core/catalog/scan_codes.hpp"
#include "core/catalog/variants.hpp"
#include "core/images/pending_photos.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The product's downloadable file key; none without a non-empty one.
std::optional<std::string> read_digital_settings(const Json& product) {
  if (!product.is_object()) return std::nullopt;
  const auto it = product.find("digital_settings");
  if (it == product.end() || !it->is_object()) return std::nullopt;
  auto key = json_string(*it, "file_key");
  if (!key || key->empty()) return std::nullopt;
  return key;
}

// What the stored product becomes when it belongs to another business: not found.
bool product_of_business(const Json& product, std::string_view business_id) {
  return json_str(product, "business_id") == std::optional<std::string_view>(business_id);
}

}  // namespace

CommandResult cmd_save_product(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Products);
  if (!business) return command_error(business.error());
  Json row = args.at(0);
  const auto raw_name = json_str(row, "name");
  if (!raw_name || is_blank(*raw_name)) return command_error("The product needs a name.");
  const std::string name(trim_ws(*raw_name));
  const ChangeContext ctx = make_change_context(signed_in_user_id(*app), *business);
  const std::optional<std::string> incoming_id = json_string(row, "id");

  auto saved = in_store_transaction(*app, [&](Tx& c) -> StoreResult<Json> {
    std::optional<std::string> old_key;
    if (incoming_id) {
      // While a picked photo waits for its upload, the page's stale image must not replace it.
      if (auto pending = meta_get(c, pending_photo_key(*incoming_id)); pending && *pending) row.erase("image");
      auto stored = get_row(c, "cloud_products", *incoming_id);
      if (!stored) return std::unexpected(stored.error());
      if (*stored && product_of_business(**stored, *business)) old_key = read_digital_settings(**stored);
    }
    const std::optional<std::string> new_key =
        row.is_object() && row.contains("digital_settings") ? read_digital_settings(row) : old_key;
    auto doc = save_product_row(c, ctx, *business, std::move(row));
    if (!doc) return doc;
    const auto saved_id = json_string(*doc, "id");
    if (old_key && new_key != old_key && saved_id) {
      Json payload = Json::object();
      payload["businessId"] = *business;
      payload["urls"] = Json::array({*old_key});
      // Best effort: a save never fails because its clean-up could not be queued.
      (void)enqueue_job(c, *business, "release_files", payload, {{"cloud_products", *saved_id}},
                                fmt::format("Let go of {}'s old file", name));
    }
    return doc;
  });
  if (!saved) return command_error(saved.error().text);
  app_request_full_sync(*app);
  return command_ok(*saved);
}

CommandResult cmd_product(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Only the open business's products are read: an id from another business answers null.
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  const std::string& id = text_arg_at(args, 0);
  auto guard = read_db(*app->store);
  auto row = get_row(*guard, "cloud_products", id);
  if (!row) return command_error(row.error().text);
  if (!*row || !product_of_business(**row, *business)) return command_ok(Json(nullptr));
  return command_ok(add_pending_photo(*guard, std::move(**row)));
}

CommandResult cmd_product_by_code(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  const std::string_view code = trim_ws(text_arg_at(args, 0));
  if (code.empty()) return command_ok(Json(nullptr));
  auto guard = lock_db(*app->store);
  auto found = product_for_code(*guard, *business, code);
  if (!found) return command_error(found.error().text);
  return command_ok(*found ? std::move(**found) : Json(nullptr));
}

CommandResult cmd_product_variants(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto guard = read_db(*app->store);
  auto rows = variants_for_list(*guard, *business, text_arg_at(args, 0));
  if (!rows) return command_error(rows.error().text);
  mark_pending_photos(*guard, *rows);
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_products(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Every argument first, its record too, as for every other command: then the open business.
  auto pick = read_product_pick("products", args.payload ? *args.payload : Json(nullptr));
  if (!pick) return command_error(pick.error().message);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  const auto search = optional_text_arg(args, 0);
  const auto category = optional_text_arg(args, 1);
  const bool include_hidden = args.has(2) && args.at(2).get<bool>();
  const bool for_sale = args.has(3) && args.at(3).get<bool>();
  const std::uint64_t limit = args.has(4) ? args.at(4).get<std::uint64_t>() : 500;
  const std::uint64_t offset = args.has(5) ? args.at(5).get<std::uint64_t>() : 0;

  WhereClause w = where_business(*business);
  std::optional<std::string> match;
  std::optional<ProductSearchQuery> by_name_query;
  if (search && !is_blank(*search)) {
    // First, and with the name written as the name index holds it (a collation does not change
    // what LIKE matches): a walk of that index tests the search on its entries and reads a
    // product's document only when the search holds.
    const std::string p = add_param(w, like_pattern(*search));
    where_and(w, fmt::format("(json_extract(data, '$.name') COLLATE NOCASE LIKE {0} ESCAPE '\\' OR "
                             "json_extract(data, '$.sku') LIKE {0} ESCAPE '\\' OR json_extract(data, '$.barcode') "
                             "LIKE {0} ESCAPE '\\')",
                             p));
    // The search indexes narrow the rows the LIKE looks at; the LIKE still decides. By name, a text
    // of one or two characters has an index of its own; the other sorts walk every product for it.
    match = product_search_match(*search);
    by_name_query = product_search_by_name(*search);
  }
  where_and(w, "coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND json_extract(data, '$.deleted_at') IS NULL");
  if (!include_hidden) where_and(w, "coalesce(json_extract(data, '$.is_active'), 1) = 1");
  if (for_sale) where_and(w, "coalesce(json_extract(data, '$.not_for_sale'), 0) = 0");
  if (category && !category->empty()) {
    const std::string p = add_param(w, *category);
    where_and(w, fmt::format("json_extract(data, '$.category_id') = {}", p));
  }
  where_product_pick(w, *pick);

  auto guard = read_db(*app->store);
  // Equal sort values by id on the first page too, as on the pages after it (where the row reader
  // adds it): otherwise a product tied across the first page's end could show on both pages or on
  // neither. By name, the name index gives this order without a sort, and a search's index hands
  // its candidates out in it.
  std::string order(product_pick_order(pick->sort));
  const bool by_name = order == product_pick_order(std::nullopt);
  StoreResult<std::vector<Json>> rows;
  auto whole = product_search_whole(*guard);
  if (!whole) return command_error(whole.error().text);
  if (by_name_query && by_name && *whole) {
    rows = products_found_by_name(*guard, *by_name_query, w, limit, offset);
  } else {
    if (match) {
      auto candidates = product_search_condition(*guard, add_param(w, *match));
      if (!candidates) return command_error(candidates.error().text);
      where_and(w, *candidates);
    }
    if (offset == 0) order += ", id";
    rows = select_rows(*guard, "cloud_products", w.sql, w.params, order, limit, offset);
  }
  if (!rows) return command_error(rows.error().text);
  mark_pending_photos(*guard, *rows);
  return command_ok(Json(std::move(*rows)));
}

}  // namespace pos
