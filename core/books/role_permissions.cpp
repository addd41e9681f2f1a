/*
 * Decides whether a role may use an area by laying a business's stored rows over lists built in
 * here. check_role_permission settles owner and admin at once; for others it loads the rows, which
 * next_role_permission picks out one by one, and asks role_permission_defaults, where a stored row
 * outranks the built-in list. write_role_permissions turns such rows into answer text.
 * till_setup_changed stands apart: it compares two settings records and reads no rows.
 */
#include "core/books/role_permissions.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/till/till_settings.hpp"

#include <algorithm>
#include <array>
#include <tuple>

namespace pos {

std::optional<RolePermission> next_role_permission(std::span<const Json>& rows) {
  while (!rows.empty()) {
    const Json& row = rows.front();
    rows = rows.subspan(1);
    auto role = json_string(row, "role");
    auto key = json_string(row, "permission_key");
    // Skipping inside the loop keeps the empty answer for one meaning, the end of the rows; a
    // caller's loop would otherwise stop at the first malformed row.
    if (!role || !key) continue;
    return RolePermission{std::move(*role), std::move(*key), json_bool(row, "is_enabled")};
  }
  return std::nullopt;
}

namespace {

using KeyList = std::span<const std::string_view>;

// This list has two uses: what an admin gets by default, and what is_role_area accepts. A new area
// must be added here to be known at all, with the stated count raised to match.
constexpr std::array<std::string_view, 20> kAdmin{
    "products", "inventory", "purchase_orders", "expenses", "pos", "orders", "invoices",
    "installments", "subscriptions", "payment_links", "crm", "fulfillment", "delivery", "shipping",
    "storefront", "marketing", "analytics", "accounting", "reports", "settings"};
constexpr std::array<std::string_view, 9> kCashier{"pos", "products", "orders", "invoices", "installments",
                                                   "subscriptions", "payment_links", "crm", "fulfillment"};
constexpr std::array<std::string_view, 9> kDelivery{"pos", "orders", "invoices", "installments", "subscriptions",
                                                    "payment_links", "delivery", "shipping", "fulfillment"};
constexpr std::array<std::string_view, 12> kAccountant{"pos", "orders", "invoices", "installments", "subscriptions",
                                                       "payment_links", "expenses", "accounting", "analytics",
                                                       "reports", "marketing", "fulfillment"};
constexpr std::array<std::string_view, 5> kGodown{"pos", "products", "inventory", "purchase_orders", "fulfillment"};
constexpr std::array<std::string_view, 11> kWarehouse{"pos", "products", "inventory", "purchase_orders", "expenses",
                                                      "orders", "invoices", "installments", "subscriptions",
                                                      "payment_links", "fulfillment"};

// The spans view arrays that last as long as the program, so they may be kept. The match is exact:
// "Cashier" gets the empty list.
KeyList built_in_keys(std::string_view role) {
  if (role == "admin") return kAdmin;
  if (role == "cashier") return kCashier;
  if (role == "delivery") return kDelivery;
  if (role == "accountant") return kAccountant;
  if (role == "godown_staff") return kGodown;
  if (role == "warehouse_manager") return kWarehouse;
  return {};
}

}  // namespace

bool is_role_area(std::string_view key) {
  // The admin's built-in list is every area there is.
  return std::find(kAdmin.begin(), kAdmin.end(), key) != kAdmin.end();
}

StoreResult<std::vector<RolePermission>> load_role_permissions(Connection& c, std::string_view business_id) {
  auto docs = select_rows(c, "business_role_permissions", "json_extract(data, '$.business_id') = ?1",
                          {std::string(business_id)}, "id", kEveryRow, 0);
  if (!docs) return std::unexpected(std::move(docs.error()));
  std::vector<RolePermission> out;
  // The span views the documents in `docs` and shrinks with each call, which is what ends the
  // loop.
  std::span<const Json> rest(*docs);
  while (auto row = next_role_permission(rest)) out.push_back(std::move(*row));
  return out;
}

bool role_permission_defaults(std::string_view role, std::string_view key, const std::vector<RolePermission>& rows) {
  for (const auto& row : rows) {
    // The first match decides, even when it says no: a row (cashier, orders, false) takes away an
    // area that the cashier's built-in list has. Among duplicates the earlier row wins.
    if (row.role == role && row.permission_key == key) return row.enabled;
  }
  const KeyList keys = built_in_keys(role);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

StoreResult<bool> check_role_permission(Connection& c, std::string_view business_id,
                                        const std::optional<std::string>& role, std::string_view key) {
  // Returning here means that stored rows for "admin" have no effect on this check.
  if (role && (*role == "owner" || *role == "admin")) return true;
  auto rows = load_role_permissions(c, business_id);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // This comes after the load, so a failed read is reported as an error even when there is no
  // role.
  if (!role) return false;
  return role_permission_defaults(*role, key, *rows);
}

std::string write_role_permissions(const std::vector<RolePermission>& rows) {
  OrderedJson out = OrderedJson::array();
  for (const auto& row : rows) {
    out.push_back(RecordWriter()
                      .put("role", row.role)
                      .put("permission_key", row.permission_key)
                      .put("is_enabled", row.enabled)
                      .take());
  }
  return dump_json(out);
}

bool till_setup_changed(const Settings& stored, const Settings& next) {
  const auto setup = [](const Settings& s) {
    // std::tie holds references, so nothing is copied for the comparison. A field that is not
    // listed here is not compared: a new setting that belongs to the till's setup has to be added.
    return std::tie(s.till_code, s.receipt_printer, s.document_printer, s.register_id, s.location_id, s.receipt_logo,
                    s.label_printer, s.label_sheet, s.drawer_rule, s.no_sale_needs_pin, s.scanner,
                    s.idle_lock_minutes, s.customer_display, s.customer_display_monitor);
  };
  return setup(stored) != setup(next);
}

}  // namespace pos
