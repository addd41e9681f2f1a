/*
 * Reads and saves business settings, laying what is stored over built-in defaults on every read. A
 * read starts from the defaults, finds the row by business and key, and folds the stored object in
 * with deep_merge. A save checks the key and the value, merges the change into the stored object
 * alone, updates or inserts the row, and then reads the setting back the same way, so the caller
 * sees the defaults filled in. The cash-on-delivery function stands apart: it computes a new
 * object and touches no store.
 */
#include "core/books/business_settings.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/named_ids.hpp"

namespace pos {

StoreResult<std::optional<Json>> setting_row(Connection& c, std::string_view business_id, std::string_view key) {
  return first_row_by_id(c, "cloud_settings", "business_id = ?1 AND json_extract(data, '$.key') = ?2",
                         {std::string(business_id), std::string(key)});
}

Json default_setting(std::string_view key) {
  // A null is not text, so books_lock_date takes this default as no lock at all.
  if (key == "books_lock") return Json{{"lock_date", nullptr}};
  if (key == "register_settings") return Json{{"require_open_register", true}};
  if (key == "credit_settings") {
    return Json{{"new_customers_on_credit", "register"},
                {"default_limit", 0},
                {"over_limit", "block"},
                {"due_days", nullptr},
                {"unlimited_allowed", false}};
  }
  if (key == "payment_methods") {
    return Json{{"card", true},   {"bank_transfer", true}, {"mobile_wallet", true},      {"crypto", true},
                {"credit", true}, {"other", true},         {"new_customer_credit", true}};
  }
  if (key == "document_numbering") {
    return Json{{"invoice", {{"prefix", "INV"}, {"start", 1}}}, {"quote", {{"prefix", "QUO"}, {"start", 1}}}};
  }
  if (key == "document_settings") {
    return Json{{"shared", {{"showLogo", true}, {"showPageNumbers", true}}}, {"byKind", Json::object()}};
  }
  if (key == "restaurant_settings") {
    return Json{{"enabled", false},
                {"service_charge_rate", 10},
                {"service_charge_on", Json::array({"dine_in"})},
                {"order_types", Json::array({"dine_in", "takeaway", "delivery"})},
                {"ask_covers", true},
                {"qr_mode", "off"},
                {"price_display", "incl"},
                {"show_bill", false}};
  }
  if (key == "purchase_order_settings") {
    return Json{{"ask_supplier_enabled", false},
                {"ask_supplier_copy_email", nullptr},
                {"hide_cost_prices", true},
                {"show_item_descriptions", true},
                {"default_sourcing_type", "local"},
                {"default_incoterms", ""},
                {"default_allocation_method", "value"},
                {"default_expected_delivery_days", 0},
                {"payment_terms", ""},
                {"notes", ""}};
  }
  // For such a key a load gives just what is stored.
  return Json::object();
}

void deep_merge(Json& target, const Json& patch) {
  // Only the outermost call can get here, as the recursion below is entered with two objects.
  if (!target.is_object() || !patch.is_object()) {
    target = patch;
    return;
  }
  for (const auto& [key, value] : patch.items()) {
    auto it = target.find(key);
    // {"a":{"x":2}} laid over {"a":{"x":1,"y":3}} gives {"a":{"x":2,"y":3}}. A null in the patch
    // is stored as null and does not remove the key, and a stored "order_types" of one entry
    // replaces all three default ones.
    if (it != target.end() && it->is_object() && value.is_object()) deep_merge(*it, value);
    else target[key] = value;
  }
}

StoreResult<Json> load_business_setting(Connection& c, std::string_view business_id, std::string_view key) {
  Json setting = default_setting(key);
  auto row = setting_row(c, business_id, key);
  if (!row) return std::unexpected(std::move(row.error()));
  if (*row && (*row)->is_object()) {
    const auto value = (*row)->find("value");
    if (value != (*row)->end() && value->is_object()) deep_merge(setting, *value);
  }
  return setting;
}

namespace {

// The keys the till itself saves; the web app keeps the others.
constexpr std::array<std::string_view, 9> kTillSavedSettings = {
    "books_lock",         "payment_methods",     "credit_settings",         "document_settings",
    "register_settings",  "document_numbering",  "restaurant_settings",     "purchase_order_settings",
    "parent_company_registry",
};

}  // namespace

// The list's size is written out by hand, so keep it equal to the names listed: a shorter list
// would be filled up with empty names, and an empty key would then pass.
bool till_saves_setting(std::string_view key) {
  for (const auto k : kTillSavedSettings) {
    if (k == key) return true;
  }
  return false;
}

StoreResult<Json> save_setting_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                   std::string_view key, const Json& value) {
  if (!till_saves_setting(key)) return std::unexpected(store_error(fmt::format("{} is not a setting this till changes.", key)));
  if (!value.is_object()) return std::unexpected(store_error("A setting is saved whole, as an object."));
  auto row = setting_row(c, business_id, key);
  if (!row) return std::unexpected(std::move(row.error()));

  // Starts from the stored object and not from the defaults, so a later change of a built-in
  // default still reaches a business that never set that member.
  Json merged = Json::object();
  if (*row) {
    const auto stored = (*row)->find("value");
    if (stored != (*row)->end() && stored->is_object()) merged = *stored;
  }
  // Members that `value` does not name keep their stored value, so a caller may pass only what
  // changed, but can't remove a member this way.
  deep_merge(merged, value);
  constexpr std::string_view kLabel = "Settings changed";
  if (*row) {
    const std::string row_id = json_string(**row, "id").value_or("");
    Json patch = Json::object();
    patch["value"] = std::move(merged);
    patch["updated_at"] = now_text();
    if (auto w = update_row(c, ctx, "cloud_settings", row_id, std::move(patch), kLabel); !w) {
      return std::unexpected(std::move(w.error()));
    }
  } else {
    Json fresh = Json::object();
    // One row per business and key, also when two tills save the key for the first time offline.
    fresh["id"] = named_id(fmt::format("cloud_settings:{}:{}", business_id, key));
    fresh["business_id"] = std::string(business_id);
    fresh["key"] = std::string(key);
    fresh["value"] = std::move(merged);
    if (auto w = insert_row(c, ctx, "cloud_settings", std::move(fresh), kLabel); !w) {
      return std::unexpected(std::move(w.error()));
    }
  }
  // Read through the same transaction, so it sees the row just written. A failure here is returned
  // as an error after the write was made.
  return load_business_setting(c, business_id, key);
}

Json set_cod_currencies(const std::optional<Json>& delivery_options, std::string_view base_currency,
                        std::string_view currency, bool on) {
  Json result = Json::object();
  Json map = Json::object();
  if (delivery_options && delivery_options->is_object()) {
    result = *delivery_options;
    const auto stored = result.find("cod_enabled_currencies");
    if (stored != result.end() && stored->is_object()) {
      // Anything but a true boolean becomes false, so the map holds booleans only. The loop over
      // the flags below relies on that, as get<bool> throws on other types.
      for (const auto& [code, flag] : stored->items()) map[code] = flag.is_boolean() && flag.get<bool>();
    } else if (const auto enabled = result.find("cod_enabled"); enabled != result.end() && enabled->is_boolean() &&
                                                                enabled->get<bool>()) {
      // Reached only without a stored map. With "cod_enabled" true, a base of "USD" and "EUR"
      // being switched off, the map becomes USD true and EUR false, and "cod_enabled" stays true.
      map[std::string(base_currency)] = true;
    }
  }
  // Comes after the stored flags are copied, so that this choice wins over an older one for the
  // same currency.
  map[std::string(currency)] = on;
  bool any = false;
  for (const auto& flag : map) any = any || flag.get<bool>();
  result["cod_enabled"] = any;
  // The map is moved away here, so the flags have to be counted before this.
  result["cod_enabled_currencies"] = std::move(map);
  return result;
}

}  // namespace pos
