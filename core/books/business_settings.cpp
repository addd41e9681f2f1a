#include "core/books/business_settings.hpp"

#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"

namespace pos {

StoreResult<std::optional<Json>> setting_row(Connection& c, std::string_view business_id, std::string_view key) {
  auto rows = select_rows(c, "cloud_settings", "business_id = ?1 AND json_extract(data, '$.key') = ?2",
                          {std::string(business_id), std::string(key)}, "id", 1, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<Json>{};
  return std::optional<Json>(std::move(rows->front()));
}

Json default_setting(std::string_view key) {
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
  return Json::object();
}

void deep_merge(Json& target, const Json& patch) {
  if (!target.is_object() || !patch.is_object()) {
    target = patch;
    return;
  }
  for (const auto& [key, value] : patch.items()) {
    auto it = target.find(key);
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

}  // namespace pos
