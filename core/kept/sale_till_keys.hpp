#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The till's sales by register session and those whose payments carry a confirmation mark, kept
// in two narrow tables beside the documents in place of indexes on the documents:
//
//   sale_sessions: a number for each session a sale row of a business names, with its business
//     and that session as the document holds it (untyped, so it compares as the document's value
//     does).
//   sale_session_keys: per sale row naming a session, that session's number, its rowid and whether
//     it is of type "sale". A session's sales are counted and read from it.
//   sale_mark_keys: per sale row whose payments name a mark ("verification"), its business, rowid,
//     time and whether a payment waits ("pending"). The sales waiting for a person to confirm a
//     payment, and today's marked sales, are found among these few.
//
// A day's sales outside any session are found through the sales list's kept rows by their time
// (`sale_list_rows`, whose dates walk is keyed by it), each tested on its document.
//
// Indexes on the documents were made in one statement that reads every sale, which held the
// store's lock for seconds on a year of a busy till (1.9-8.4 s at 300,000 sales) with the till
// waiting behind it. A store without the tables gets them empty with their triggers on, filled in
// the background (kept_builds.hpp) a run of rowids at a time; until it is whole the readers take
// the keys up to its mark and the documents past it, with the same answers. A store that has the
// indexes keeps them until the build is whole, and its last run drops them.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

inline constexpr std::string_view kSaleTillKeysBuild = "sale till keys";

// Creates the tables and their triggers where any is missing, the build begun over the sales
// already here.
StoreResult<void> create_sale_till_keys(Connection& c);

// The build's run: the keys of the sale rows of rowids in (from, to]; the last drops the
// documents' indexes the keys replace.
StoreResult<void> run_sale_till_keys_build(Connection& c, std::int64_t from, std::int64_t to);

// As SELECTs for "rowid IN (...)", each the kept keys up to the build's mark and the documents past
// it; a caller keeps its own exact test of each row beside it. `business`, `session`, `from` and
// `to` are SQL texts (e.g. "?1").
// The sale rows of `business` naming session `session`.
std::string session_sale_docs_sql(std::string_view business, std::string_view session);
// The sale rows of `business` whose payments may carry a mark; with `pending`, only those whose
// payments may wait for one; with `from`, only those whose time is at or after it.
std::string marked_sale_docs_sql(std::string_view business, bool pending, std::string_view from = {});
// The sale rows of `business` whose time (as text) lies in [from, to), from the sales list's kept
// rows.
std::string day_sale_docs_sql(std::string_view business, std::string_view from, std::string_view to);

// How many sale rows of `business` of type "sale" name `session`.
StoreResult<std::int64_t> session_sale_count(Connection& c, std::string_view business, std::string_view session);

}  // namespace pos
