#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The customers' kept balances: per customer (by the row's rowid) what it owes as
// list_outstanding_expr() works it out, in `customer_balances`, a table of our own kept by
// triggers on cloud_customers and cloud_invoices. The triggers work each figure out with the very
// SQL text the lists used over the rows, so the kept figure is that rule's answer and cannot drift
// from it; the customers list (its owing filter, sum and sort) and the customer summary read one
// kept row per customer instead of summing each customer's invoices.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// The kept table: one row per customer, `customer_rowid` and `balance`.
inline constexpr std::string_view kCustomerBalancesTable = "customer_balances";

// Over `cloud_customers` rows: the customer's kept balance.
std::string kept_customer_balance_expr();

// Creates the table and its triggers. On a store made before it, the customers' balances are
// worked out in the background (kept_builds.hpp), a run of customers' rowids in (from, to] at a
// time, the triggers keeping every write meanwhile.
StoreResult<void> create_customer_balances(Connection& c);
inline constexpr std::string_view kCustomerBalancesBuild = "customer balances";
StoreResult<void> run_customer_balances_build(Connection& c, std::int64_t from, std::int64_t to);

// The balance a read on `c` takes over `cloud_customers` rows: the kept one, and while the table is
// made in the background, the one the rule works out for the customers past the build's mark.
StoreResult<std::string> customer_balance_expr(Connection& c);

}  // namespace pos
