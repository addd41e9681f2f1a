#pragma once
// The program's own SQL functions, registered on every connection `open_database` opens (the
// writer and the readers alike), so a trigger or a query can work a figure out by the same C++ rule
// a command uses, rather than by a second copy of the rule in SQL that may drift from it. A
// trigger that calls one fails on a connection without it: every connection of the program has
// them, since every one is opened there.
#include <sqlite3.h>

#include "core/json/json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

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
// pos_json_text(member): the text of a JSON string given as its JSON text (what `data -> '$.key'`
// gives), whole, a NUL in it kept; NULL for any other value. SQLite's own readers (json_extract,
// "->>") end a text at an escaped NUL ("\u0000"): see whole_json_text_sql.
//
// pos_json_may_name(text, key): 0 when the JSON text cannot hold a member named `key`, which
// SQLite's JSON functions would find (the key in quotes nowhere in it, and no \u code that might
// spell it); 1 otherwise, and for anything but two texts. A test that passes over the documents
// without the member at a fraction of SQLite's reading of them.
//
// pos_stock_value(stock, cost), an aggregate: the catalogue summary's stock value
// (core/lists/catalogue_summaries.hpp) over the rows in the order SQLite steps them, each row's
// JSON number texts of stock and cost read by `json_number_of_text` and added by
// `product_stock_value`; NULL when one does not parse or the sum is not a number.
//
// Then the kept figures' functions (`register_kept_functions`, core/store/kept_seam.hpp): the
// engine's own (the order keys, pos_order_key and pos_order_value; the packed ids; the local days)
// and each entry's (the sales reports' facts, till_sale_fact and the columns read from them, with
// the sale facts' entry).
int register_sql_functions(sqlite3* db);

// A JSON number text (none: none) as the documents' own parser reads it; none for another value.
std::expected<std::optional<double>, JsonError> json_number_of_text(std::optional<std::string_view> text);
// What a tracked product adds to the catalogue summary's stock value: its stock (none or below
// zero: 0) times its cost (none: 0).
double product_stock_value(std::optional<double> stock, std::optional<double> cost);

// The text SQLite's reader `read` (`json_extract(d, p)` or `d ->> p`) gives of the member whose
// JSON text `member` (`d -> p`) is, whole where that holds an escaped NUL, at which `read` ends the
// text. Only such a member (none of the common ones) is read again, by pos_json_text.
std::string whole_json_text_sql(std::string_view member, std::string_view read);
// The member `key` of the document `{alias}.data` where it is a text, whole; else `fallback` (SQL).
std::string document_text_sql(std::string_view alias, std::string_view key, std::string_view fallback);

}  // namespace pos
