#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// What the sales reports keep of each stored till transaction, web-shop order and invoice: the
// document's report row and the few figures beside it, worked out by the report's own readers
// (sale_rows.hpp) when the document is written, and kept in tables of their own by triggers on
// the mirror tables (sale_fact_store.hpp). A report then reads these facts of its period's
// instants instead of parsing a document per sale. The local day is not kept: it depends on the
// business's zone, which can change; the instant is.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/kept/sale_rows.hpp"
#include "core/time/zones.hpp"

struct sqlite3;

namespace pos {

// How a till sale's channel and walk-in customer are written in its facts and in its products'
// parts: the two tables keep a flag for each in their place.
inline constexpr std::string_view kTillChannelText = "pos", kWalkInText = "Walk-in";

struct SaleFact {
  // The stored `created_at` (till, order) or `issue_date` (invoice) read as an instant.
  std::optional<MicroTime> at;
  // What the document adds to the money owed on credit; none when it adds nothing.
  std::optional<double> owed;
  // Till: a cancelled sale, counted apart by the sales report at this value.
  bool cancelled = false;
  double cancelled_value = 0;
  // Till: `transaction_type` is exactly "return".
  bool is_return = false;
  // Till and orders: the trading dashboard counts the document (by its status, and a till row only
  // when its source is the till), at this amount.
  bool on_dashboard = false;
  double dashboard_amount = 0;
  // Till: the stored `register_session_id`, whose register labels the row.
  std::optional<std::string> register_session_id;
  // The buyer's customer id: the trimmed `customer_id` when it is not blank.
  std::optional<std::string> customer_id;
  // The report row (`pos_sale_row`, `webshop_sale_row`, `invoice_sale_row`). A till or order row
  // has no day (the reader gives it the local day of `at`) and no register label; an invoice row
  // has the first ten characters of its issue date, the day it files under when `at` is none.
  std::optional<SaleRow> row;
};

// The facts of a till transaction's stored text. `business_id` is the row's business;
// `returned_sale` the stored text of the sale a return gives back (none when not found), whose
// lines give the return's base units; `owed_candidate` whether the store's test of a sale still
// owed on (sale_fact_store.cpp) holds for the document.
SaleFact till_sale_fact(std::string_view text, std::string_view business_id,
                        std::optional<std::string_view> returned_sale, bool owed_candidate);
// The same facts where the store's SQL needs nothing of the document but its text: not a return
// (which takes its sale's text) and read by SQLite's JSON functions as by this reading (JSON that
// reads, no key of the facts twice, no character written as a \u code), the owed test read off
// the document here as SQL compares what `json_extract` gives. None otherwise.
std::optional<SaleFact> plain_till_sale_fact(std::string_view text, std::string_view business_id);
// The facts of a web-shop order's and an invoice's stored text.
SaleFact webshop_order_fact(std::string_view text);
SaleFact invoice_sale_fact(std::string_view text);

// The facts as kept, and read back. A blob that does not read gives empty facts.
std::string encode_sale_fact(const SaleFact& fact);
SaleFact decode_sale_fact(std::string_view blob);

// Kept facts read in place (their texts point into the blob): the members before the row, and the
// row's own bytes. Empty facts for a blob that does not read.
struct SaleFactView {
  std::optional<MicroTime> at;
  std::optional<double> owed;
  bool cancelled = false;
  double cancelled_value = 0;
  bool is_return = false;
  bool on_dashboard = false;
  double dashboard_amount = 0;
  std::optional<KeptFactId> register_session_id;
  std::optional<KeptFactId> customer_id;
  bool has_row = false;
  std::string_view row;
};
SaleFactView view_sale_fact(std::string_view blob);

// The keys a kept row is put in order by, read without the rest of it.
struct SaleRowKeys {
  std::string_view day;  // an invoice's issue day; empty for till sales and orders
  std::string_view id;   // empty where the fact holds it apart
  bool id_apart = false;
  std::optional<std::string_view> number;
};
std::optional<SaleRowKeys> sale_fact_row_keys(std::string_view row);

// The kept row (`SaleFactView::row`) into `out`, its texts pointing into `row`; false, and `out`
// unspecified, when it does not read. Without its lines when `with_lines` is false (`out` then has
// none), for a reader of the sale's money alone.
// A row whose fact holds its id apart reads `fact_id` as its id (the fact's own, from its table's
// row); empty where none is given.
bool read_sale_fact_row(std::string_view row, SaleRowView& out, bool with_lines = true,
                        std::string_view fact_id = {});

// The kept instant (microseconds since 1970, UTC), the owed amount and the day an invoice files
// under when it has no instant, read from a kept blob without decoding the rest.
std::optional<std::int64_t> sale_fact_instant(std::string_view blob);
std::optional<double> sale_fact_owed(std::string_view blob);
std::optional<std::string> sale_fact_day(std::string_view blob);
// The id of a kept blob's row (a view into it); none without a row, or where the fact holds it
// apart.
std::optional<std::string_view> sale_fact_id(std::string_view blob);

// The facts with their row's id left out, under a bit of the row that says so, where the row's id
// is `id` and the fact is owed on nothing: the fact table's row then holds the id apart, packed
// (packed_ids.hpp), in some twenty bytes where the row's text took thirty-seven for a canonical
// id. None where it does not apply (no row, an owed fact, another id, or one held apart already).
// A fact owed on keeps its id whole in both, as the owed amounts are ordered by it.
std::optional<std::string> sale_fact_with_id_apart(std::string_view blob, std::string_view id);
bool sale_fact_id_is_apart(std::string_view blob);

// The few figures of a kept fact that the period's money reports add up (the takings, payments
// by method, sales by day, the summary, the GST report's sales and the trading dashboard), kept
// apart from the facts in a narrow form so a year of them reads in a fraction of the bytes: the
// flags, a cancelled sale's value, the dashboard's amount and, of the row, its number (the
// report order's key), total, tax, discount, service charge, payment methods, taxed fees, and
// each line's quantity, gross, tax and rate. Every number reads back to the same bits (whole
// cents in two or three bytes). A blob that does not read gives no figures.
std::string sale_fact_figures(std::string_view facts);

struct SaleFiguresView {
  bool cancelled = false;
  double cancelled_value = 0;
  bool is_return = false;
  bool on_dashboard = false;
  double dashboard_amount = 0;
  bool has_row = false;
  bool first_method_cash = false;  // the row's first method is "Cash", its text left out
  std::optional<std::string_view> number;
  std::string_view row;  // the row's figures after its number
};
SaleFiguresView view_sale_figures(std::string_view figures);

// The row's figures (`SaleFiguresView::row`) into `out`: its number, total, tax, discount,
// service charge, methods and taxed fees, and without `with_lines` no lines. Every text but the
// methods' and the number is left empty, the lines have no product, name, cost or base units and
// the fees are 0: a reader of the sale's money alone. False when it does not read.
bool read_sale_figures_row(const SaleFiguresView& figures, SaleRowView& out, bool with_lines = true);

// Registers the SQL functions the fact tables' triggers and columns call: till_sale_fact(data,
// business_id, returned_sale_data, owed_candidate), till_sale_fact_plain(data, business_id) (the
// facts of `plain_till_sale_fact`, null where there are none), webshop_order_fact(data),
// invoice_sale_fact(data), sale_fact_at(blob), sale_fact_owed(blob), sale_fact_day(blob),
// sale_fact_id(blob), sale_fact_figures(blob), sale_fact_apart(blob, id), sale_fact_id_is_apart(blob). None of
// them fails: a document that does not read gives empty facts, so a write never fails for them.
int register_sale_fact_functions(sqlite3* db);

}  // namespace pos
