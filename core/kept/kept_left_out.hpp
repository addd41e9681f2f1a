#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// What a copy of the store (a backup) leaves out: the kept figures of kept_tables.hpp. Each is
// made again from the documents when the copy is opened, as on a store of a version before them
// (in the background, the reads answering from the documents meanwhile), so a backup holds only
// what cannot be made again: the documents, the outbox, jobs and the store's other own rows, and
// meta. Its copy and its full check then cost what the documents cost.
#include <string_view>
#include <vector>

#include "core/store/kept_seam.hpp"
#include "core/store/store.hpp"

namespace pos {

// The kept tables a copy leaves out, a search table (fts5) standing for its own tables. Only
// names listed here are left out: a table missed here stays in the copy, whole and made again
// where its version is gone, where a table of the store's own dropped by mistake would be lost.
const std::vector<std::string_view>& kept_table_names();

// The meta keys of the kept figures' versions: kKeptMetaKeys (core/store/kept_seam.hpp).

// Drops from `c` (a store made to stand for the documents alone, never the live store; a backup
// leaves the same out as it copies) every kept table and older form put away, every trigger and
// view (the open makes again those the store uses), the kept figures' version keys (every meta
// key ending in "_version") and the background builds' marks, in the caller's transaction.
StoreResult<void> drop_kept_figures(Connection& c);

}  // namespace pos
