#pragma once
// The program's own SQL functions, registered on every connection `open_database` opens (the
// writer and the readers alike), so a trigger or a query can work a figure out by the same C++ rule
// a command uses, rather than by a second copy of the rule in SQL that may drift from it. A
// trigger that calls one fails on a connection without it: every connection of the program has
// them, since every one is opened there.
#include <sqlite3.h>

namespace pos {

// Registers every function below on `db`; SQLITE_OK or the first failure's code.
//
// pos_sale_base_total(total, base_currency_total, exchange_rate): a till sale's total in the
// business currency, as the month series counts it (`base_currency_rate`): each argument is the
// JSON text of that key of the sale's document (`data -> '$.total'`), NULL when missing. A
// missing or non-numeric total is 0.
//
// pos_utc_hour(created): "YYYY-MM-DDTHH", the UTC hour of a stored time that reads as one
// (`parse_rfc3339`) and begins with that same hour, so the text's own first 13 characters name
// the hour its instant falls in; NULL for anything else (another offset, not a time, not text).
//
// pos_order_key(v), pos_order_value(k): a value's key that sorts as it does, and back again (see
// core/kept/order_keys.hpp).
//
// The sales reports' facts of a till sale, an order and an invoice, and the columns read from them
// (till_sale_fact, webshop_order_fact, invoice_sale_fact, sale_fact_at, sale_fact_owed,
// sale_fact_day): see core/kept/sale_facts.hpp.
//
// pos_stock_value(stock, cost), an aggregate: the catalogue summary's stock value, see
// core/lists/catalogue_summaries.hpp.
int register_sql_functions(sqlite3* db);

}  // namespace pos
