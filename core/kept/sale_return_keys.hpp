#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The till's returns by the sale they name, kept in a narrow table beside the documents in place of
// an index on the documents' "invoice_id": sale_return_keys, per sale row naming one (a return, a
// void), its business, that key as the documents hold it (untyped, so it compares as their value
// does) and its rowid, keyed in that order.
//
// Every sale's commit looks its returns up (the kept facts of its returns are made again with it),
// so a store without the lookup walks every sale per sale. An index on the documents is made in one
// statement that reads every sale, which held the store's lock for seconds on a year of a busy till
// (2.3 s at 300,000 sales) with the till waiting behind it. A store without the table gets it empty
// with its triggers on, filled in the background (kept_builds.hpp) a run of rowids at a time before
// any other build; until it is whole the readers take the keys up to its mark and the documents
// past it (`sale_return_docs_sql`), with the same answers.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

inline constexpr std::string_view kSaleReturnKeysBuild = "sale return keys";
inline constexpr std::string_view kSaleReturnKeys = "sale_return_keys";
// The documents' index the keys replace (the registry's key index of "invoice_id" once): left at
// the open for `create_sale_return_keys`, which reads the keys off it before it drops it.
inline constexpr std::string_view kSaleReturnsIndexBefore = "cloud_transactions_x4";

// The keys' open: the engine's open of their declared rows (kept_tables.cpp; the table made again
// where it or a trigger is missing, the build begun over the sales already here), and, where a
// store still has the documents' index they replace, the keys not yet whole read off it, whole at
// once, and that index dropped.
StoreResult<void> create_sale_return_keys(Connection& c);

// The build's run: the keys of the sale rows of rowids in (from, to].
StoreResult<void> run_sale_return_keys_build(Connection& c, std::int64_t from, std::int64_t to);

// The rowids of the sale rows of business `business` whose "invoice_id" is `sale` (SQL texts, e.g.
// "?1" or "new.id"), as a SELECT for "rowid IN (...)": the keys the build has made, and the
// documents past its mark. A caller keeps its own test of the key beside it.
std::string sale_return_docs_sql(std::string_view business, std::string_view sale);

}  // namespace pos
