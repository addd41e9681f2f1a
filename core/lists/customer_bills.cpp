/*
 * Loads all of one customer's undeleted invoices with a single SQL query, then drops in C++ the
 * kinds, statuses and settled balances that make no open bill, and sorts what is left.
 */
#include "core/lists/customer_bills.hpp"

#include <nlohmann/json.hpp>

#include "core/documents/customer_payments.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/till/list_orders.hpp"

namespace pos {

StoreResult<std::vector<Json>> query_customer_open_bills(Connection& c, std::string_view business_id,
                                                         std::string_view customer_id) {
  auto rows = select_rows(c, kInvoicesTable,
                          "business_id = ?1 AND json_extract(data, '$.customer_id') = ?2 AND "
                          "json_extract(data, '$.deleted_at') IS NULL",
                          {std::string(business_id), std::string(customer_id)}, "id", kEveryRow, 0);
  if (!rows) return rows;
  std::vector<Json> open;
  for (auto& row : *rows) {
    if (is_quotation(row)) continue;
    // A row without a type passes as an invoice, and one without a status passes the next test as
    // open; only a differing type or a listed status drops it.
    if (auto type = json_str(row, "type"); type && *type != "invoice") continue;
    if (auto status = json_str(row, "status");
        status && (*status == "void" || *status == "paid" || *status == "cancelled" || *status == "converted" ||
                   *status == "draft")) {
      continue;
    }
    // The negated test also skips a balance that is not a number.
    if (!(invoice_balance_due(row) > 0.005)) continue;
    open.push_back(std::move(row));
  }
  sort_open_bills(open);
  return open;
}

}  // namespace pos
