#include "core/lists/customer_bills.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/documents/customer_payments.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos {

std::string bill_due_key(const Json& invoice) {
  for (const std::string_view key : {"due_date", "issue_date", "created_at"}) {
    if (auto text = json_str(invoice, key)) return std::string(*text);
  }
  return "9999";
}

bool due_key_before(const Json& a, const Json& b) {
  const std::string ka = bill_due_key(a);
  const std::string kb = bill_due_key(b);
  if (ka != kb) return ka < kb;
  const auto na = json_str(a, "invoice_number");
  const auto nb = json_str(b, "invoice_number");
  if (!na || !nb) return !na && nb;
  return *na < *nb;
}

StoreResult<std::vector<Json>> query_customer_open_bills(Connection& c, std::string_view business_id,
                                                         std::string_view customer_id) {
  auto rows = select_rows(c, kInvoicesTable,
                          "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2 AND "
                          "json_extract(data, '$.deleted_at') IS NULL",
                          {std::string(business_id), std::string(customer_id)}, "id", 10000, 0);
  if (!rows) return rows;
  std::vector<Json> open;
  for (auto& row : *rows) {
    if (is_quotation(row)) continue;
    if (auto type = json_str(row, "type"); type && *type != "invoice") continue;
    if (auto status = json_str(row, "status");
        status && (*status == "void" || *status == "paid" || *status == "cancelled" || *status == "converted" ||
                   *status == "draft")) {
      continue;
    }
    if (!(invoice_balance_due(row) > 0.005)) continue;
    open.push_back(std::move(row));
  }
  std::stable_sort(open.begin(), open.end(), due_key_before);
  return open;
}

}  // namespace pos
