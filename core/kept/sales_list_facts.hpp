#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// Creates the till sales' kept list facts (see sales_figures_index.hpp): the tables, their
// indexes and the triggers that keep them. The rows of the sales a store made before them (or
// under another version) already holds are made in the background (core/kept/kept_builds.hpp).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

inline constexpr std::string_view kSaleListRowsBuild = "sale_list_rows";

StoreResult<void> create_sales_list_facts(Connection& c);

// The background build's run: the kept rows of the sales of rowids in (from, to].
StoreResult<void> run_sale_list_rows_build(Connection& c, std::int64_t from, std::int64_t to);
// Before the build's last run, on a reader: the documents' figures index dropped after it, read
// through (cold, its 30 MB at a million sales took 1.5 s to read, all of it under the lock).
void read_sale_list_rows_drops(Store& s);
// Once the rows are whole, what served while they were made, each in a step of its own after the
// last run: the release before's search (once the texts are whole too, `drop_transaction_search_left`),
// then the documents' figures index. Whether either is still there (`drop` false), or the first of
// them dropped (`drop` true).
StoreResult<bool> drop_sale_list_rows_left(Connection& c, bool drop);

// The figures index of the release before the kept rows, over the sales' documents (the business,
// the method, the state and the amount of each). A store of that release keeps it while its rows
// are made in the background, so the figures of the sales not made yet are read off it rather
// than off every document; it goes once they are whole. `kDocumentFigures*` are its expressions,
// as a statement over cloud_transactions names them for SQLite to read them off the index.
inline constexpr std::string_view kDocumentFiguresIndex = "cloud_transactions_figures";
inline constexpr std::string_view kDocumentFiguresMethod = "json_extract(data, '$.payment_method')";
inline constexpr std::string_view kDocumentFiguresState =
    "CASE WHEN json_extract(data, '$.status') = 'cancelled' THEN 3 WHEN coalesce(json_extract(data, "
    "'$.transaction_type'), 'sale') = 'return' THEN 2 WHEN coalesce(json_extract(data, '$.payment_status'), 'paid') = "
    "'paid' THEN 0 ELSE 1 END";
inline constexpr std::string_view kDocumentFiguresAmount =
    "CASE WHEN json_extract(data, '$.status') = 'cancelled' THEN 0 ELSE coalesce(CAST(json_extract(data, '$.total') AS "
    "REAL), 0) END";
// The index as that release made it (its text in sqlite_master): an index of the same name in any
// other form is dropped when the store opens.
std::string document_figures_index_sql();

// What a read of the kept list facts reads: the tables themselves once they are whole; while
// they are made, FROM items of the same columns and answers, worked out from the documents for the
// sales not made yet. Only whole tables have the indexes a read may name.
struct SaleListSource {
  std::string rows;   // as sale_list_rows
  std::string days;   // as sale_list_days
  std::string hours;  // as sale_month_hours
  bool whole = true;
  // While they are made: the sales up to this rowid are kept, and whether the documents' figures
  // index is there.
  std::int64_t mark = 0;
  bool document_figures = false;
};
StoreResult<SaleListSource> sale_list_source(Connection& c);

// While the rows are made: the rows of the business bound as ?1 that the build has not reached,
// worked out from their documents as the triggers would, with the columns of sale_list_rows (but
// `base_amount`: `base` is the amount in the base currency, whatever it is) and `created_at`, the
// stored time itself. Each column is read from the
// document where a statement names it (one parse of a document serves them all), so a read of a
// few columns parses each document once and computes no other; `t` is the documents' table, whose
// index of the business and the time serves a condition on `created_at`. `by_time` keeps the mark
// out of the documents' indexes, for a read that walks the documents by their time (the mark is
// still tested on each entry); `by_sale` keeps the business's indexes out, for a read whose
// candidates name the documents by their rowids (a condition `sale IN (...)`).
std::string sale_rows_past_mark(std::int64_t mark, bool by_time = false, bool by_sale = false);

}  // namespace pos
