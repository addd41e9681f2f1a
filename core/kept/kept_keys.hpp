#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// The open of kept keys that stand in place of documents' indexes: narrow tables beside the
// documents, kept by triggers on them and filled in the background (kept_builds.hpp) a run of
// rowids at a time, where an index on the documents would be made in one statement that reads
// every document, holding the store's lock for seconds with the till waiting behind it.
//
// Each such set of keys is a table of its parts (`KeptKeys`); `open_kept_keys` does its open. A
// store that holds every object is not written at all (one opened over a read-only file must
// open). Otherwise, in one transaction, the objects are dropped and made again from nothing (the
// tables hold only the few rows that name something), and the keys are either read off the
// documents' indexes they replace, where those read them and a store holds them all, whole at
// once, or left to the build begun over the documents already here. Indexes the keys are read off
// go at the open, whatever the keys' state; the others serve the readers until the build is
// whole, and go then.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

struct KeptKeys {
  std::string_view build;             // the background build that makes them (kept_builds.hpp)
  std::vector<std::string> tables;    // the keys' tables
  std::vector<std::string> triggers;  // the documents' triggers that keep them
  std::string schema;                 // the tables' "CREATE TABLE IF NOT EXISTS" batch
  std::string trigger_schema;         // the triggers' "CREATE TRIGGER IF NOT EXISTS" batch
  std::vector<std::string> indexes;   // the documents' indexes the keys replace
  // The batch that fills the tables from `indexes`, run where the store holds every one of them;
  // empty where the keys are only ever made by the build, whose last run then drops the indexes
  // (`drop_replaced_indexes_sql`).
  std::string read_off_indexes;
};

// Makes `keys` where any of its objects is missing, and drops the indexes they replace where that
// is due (above).
StoreResult<void> open_kept_keys(Connection& c, const KeptKeys& keys);

// The same of keys declared as rows of a document (kept_rows.hpp): the engine's open of the kept
// table `figure`, and, where a store still holds the documents' indexes they replace, the keys its
// build `build` has not yet made read off them by `read_off` (where it holds every one), whole at
// once, and those indexes dropped. A store without them is not written by this.
StoreResult<void> open_kept_keys_rows(Connection& c, std::string_view figure, std::string_view build,
                                      std::span<const std::string_view> indexes, std::string_view read_off);

// Drops each of the indexes `keys` replace, where it exists.
std::string drop_replaced_indexes_sql(const KeptKeys& keys);

// For `read_off_indexes`, what follows a SELECT's FROM: the documents of `source` (as "t") that
// hold `key` (an SQL text over "t."), read off the index `index` of (business_id, that key). The
// index sorts a business's rows without the key first, and every key (a number, a text, ...) at
// or above minus infinity: only the rows that hold one are read.
std::string keyed_documents_off_index_sql(std::string_view source, std::string_view index, std::string_view key);

}  // namespace pos
