#pragma once
// The documents' indexes beyond each table's business index (the registry's key indexes and list
// indexes, and those of core/store/store.cpp's own lists). A new store has them from the start. A
// store of an older version that lacks some is opened without them, so the till answers at once:
// each is made in the background, one to a transaction (small ones that come together may share
// one), after the kept figures the period reports read (core/kept/kept_builds.hpp). None of them
// is read by a sale's commit: the one it read (the sales' returns by the sale they name) is kept
// keys, made in short runs (core/kept/sale_return_keys.hpp).
// Meanwhile every read answers as it will with the index, only without it: a reader that names an
// index (INDEXED BY) asks `indexed_by_when_made`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

// The document indexes the store lacks (or holds in another shape), in the order the background
// makes them.
StoreResult<std::vector<std::string>> document_indexes_left(Connection& c);

// Makes the first document index the store lacks, in one write transaction under the store's lock;
// its name, or none when every one is made.
StoreResult<std::optional<std::string>> make_next_document_index(Store& s);

// "INDEXED BY index" while `index` is made, else empty (the planner's choice of the same rows).
std::string indexed_by_when_made(Connection& c, std::string_view index);

}  // namespace pos
