#include "app/customers/customer_import.hpp"

#include <nlohmann/json.hpp>

#include "core/customers/customer_import_basis.hpp"
#include "core/store/row_writes.hpp"

namespace pos {
namespace {

Json text_or_null_when_empty(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The customer written for one imported row; the id, times and outbox entry come with the insert.
Json imported_customer(std::string_view business_id, const CustomerImportRow& row) {
  Json doc = Json::object();
  doc["business_id"] = business_id;
  doc["name"] = row.name;
  doc["mobile"] = text_or_null_when_empty(row.mobile);
  doc["email"] = text_or_null_when_empty(row.email);
  doc["address"] = text_or_null_when_empty(row.address);
  doc["tin_number"] = text_or_null_when_empty(row.tin_number);
  doc["billing_address_data"] = Json{{"name", row.name},     {"phone", row.mobile},   {"email", row.email},
                                     {"atoll", row.atoll},   {"island", row.island},  {"address", row.street}};
  doc["type"] = row.type;
  doc["notes"] = text_or_null_when_empty(row.notes);
  doc["is_active"] = true;
  doc["outstanding_balance"] = 0;
  doc["loyalty_points"] = 0;
  return doc;
}

}  // namespace

StoreResult<CustomerImportPlan> customer_import_rows(Connection& c, std::string_view business_id, const SheetRows& rows) {
  auto basis = customer_import_basis(c, business_id);
  if (!basis) return std::unexpected(std::move(basis.error()));
  auto plan = customers_from_sheet(basis->existing, rows, basis->postal_form);
  if (!plan) return std::unexpected(store_error(plan.error()));
  return std::move(*plan);
}

StoreResult<std::size_t> import_customer_record(Tx& c, std::string_view business_id,
                                                const CustomerImportPlan& plan, std::optional<std::string> user_id) {
  // One change group for the whole file.
  const ChangeContext ctx = make_change_context(std::move(user_id), std::string(business_id));
  std::size_t written = 0;
  for (const auto& row : plan.rows) {
    if (row.error || row.duplicate_of) continue;
    auto stored = insert_row(c, ctx, "cloud_customers", imported_customer(business_id, row));
    if (!stored) return std::unexpected(std::move(stored.error()));
    ++written;
  }
  return written;
}

OrderedJson write_import_plan_answer(const CustomerImportPlan& plan) {
  OrderedJson out = write_customer_import_plan(plan);
  for (auto& row : out["rows"]) {
    // The two marks close every row, in this order.
    OrderedJson error = row.contains("error") ? row["error"] : OrderedJson(nullptr);
    OrderedJson duplicate = row.contains("duplicateOf") ? row["duplicateOf"] : OrderedJson(nullptr);
    row.erase("error");
    row.erase("duplicateOf");
    row["error"] = std::move(error);
    row["duplicateOf"] = std::move(duplicate);
  }
  return out;
}

}  // namespace pos
