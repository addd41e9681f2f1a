#include "core/kept/customer_balances.hpp"

#include <array>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"

#include "core/lists/list_pieces.hpp"

namespace pos {
namespace {

// The invoice members the balance rule reads, so that a write changing none of them (a pull
// writing an invoice again as it is, a note) leaves the figures alone.
constexpr std::array<std::string_view, 8> kBalanceMembers = {"customer_id", "deleted_at",  "type",
                                                             "status",      "balance_due", "total",
                                                             "amount_paid", "exchange_rate"};

// Works out again the balance of the customers that `where` picks out of cloud_customers. Taken
// out and written again rather than replaced: inside a trigger, the conflict policy of the
// statement that fired it (an INSERT OR IGNORE, say) would stand in for the body's own.
std::string recompute(std::string_view where) {
  return fmt::format(
      "DELETE FROM customer_balances WHERE customer_rowid IN (SELECT rowid FROM cloud_customers WHERE {1});"
      "INSERT INTO customer_balances(customer_rowid, balance) SELECT rowid, {0} FROM cloud_customers WHERE {1};",
      list_outstanding_expr(), where);
}

// The customer an invoice row (`row`: "new" or "old") is counted for. Compared with the id column
// (text affinity), this may also pick a customer whose id only equals the invoice's after
// conversion, which the rule does not count: working that one out again changes nothing.
std::string invoice_customer(std::string_view row) {
  return recompute(fmt::format("id = json_extract({0}.data, '$.customer_id') AND business_id = {0}.business_id", row));
}

}  // namespace

std::string kept_customer_balance_expr() {
  return "(SELECT balance FROM customer_balances WHERE customer_rowid = \"cloud_customers\".rowid)";
}

StoreResult<std::string> customer_balance_expr(Connection& c) {
  auto build = kept_build_state(c, kCustomerBalancesBuild);
  if (!build) return std::unexpected(build.error());
  if (build->whole) return kept_customer_balance_expr();
  return fmt::format("(CASE WHEN \"cloud_customers\".rowid > {} THEN {} ELSE {} END)", build->mark,
                     list_outstanding_expr(), kept_customer_balance_expr());
}

StoreResult<void> run_customer_balances_build(Connection& c, std::int64_t from, std::int64_t to) {
  // The run's customers worked out again, whether the triggers reached them meanwhile or not.
  return c.execute_batch(recompute(fmt::format("rowid > {} AND rowid <= {}", from, to)));
}

StoreResult<void> create_customer_balances(Connection& c) {
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'customer_balances'");
  if (!had) return std::unexpected(had.error());
  std::string changed = "old.business_id IS NOT new.business_id";
  for (const auto member : kBalanceMembers) {
    changed += fmt::format(" OR json_extract(old.data, '$.{0}') IS NOT json_extract(new.data, '$.{0}')", member);
  }
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  // The balance has no type of its own: the rule gives an integer 0 or a real, kept as it is.
  const std::string batch = fmt::format(
      "CREATE TABLE IF NOT EXISTS customer_balances (customer_rowid INTEGER PRIMARY KEY, balance);"
      "CREATE TRIGGER IF NOT EXISTS customer_balances_customer_insert AFTER INSERT ON cloud_customers BEGIN {0} END;"
      "CREATE TRIGGER IF NOT EXISTS customer_balances_customer_update AFTER UPDATE OF business_id, id, data ON "
      "cloud_customers BEGIN DELETE FROM customer_balances WHERE customer_rowid = old.rowid; {0} END;"
      "CREATE TRIGGER IF NOT EXISTS customer_balances_customer_delete AFTER DELETE ON cloud_customers BEGIN "
      "DELETE FROM customer_balances WHERE customer_rowid = old.rowid; END;"
      "CREATE TRIGGER IF NOT EXISTS customer_balances_invoice_insert AFTER INSERT ON cloud_invoices BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS customer_balances_invoice_update AFTER UPDATE OF business_id, data ON "
      "cloud_invoices WHEN {3} BEGIN {2}{1} END;"
      "CREATE TRIGGER IF NOT EXISTS customer_balances_invoice_delete AFTER DELETE ON cloud_invoices BEGIN {2} END;",
      recompute("rowid = new.rowid"), invoice_customer("new"), invoice_customer("old"), changed);
  if (auto r = c.execute_batch(batch); !r) return r;
  // A store made before the table: every customer's balance from the rows, in the background.
  if (*had == 0) {
    if (auto r = start_kept_build(c, kCustomerBalancesBuild); !r) return r;
  }
  return tx->commit();
}

}  // namespace pos
