#pragma once
// What the background's next document index (core/store/document_indexes.hpp) is made over, so
// one over a large table can wait for an idle till: it is made in one statement, which holds the
// store's lock from its start to its end.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

// The index `make_next_document_index` makes next and its table's rows (its last rowid), or none
// when every one is made.
struct NextDocumentIndex {
  std::string name;
  std::int64_t rows = 0;
};
StoreResult<std::optional<NextDocumentIndex>> next_document_index(Connection& c);

// Makes the next document index as `make_next_document_index` does, and in the same transaction
// those after it over tables of at most `rows_at_most` rows while the rows of each, at the pace of
// those made so far, keep the whole within `within`: made apart, each changes the schema once and
// leaves the writer's statements to be prepared again (a sale that comes before that pays it).
// Gives the names made, in order; none when every one is made.
StoreResult<std::vector<std::string>> make_next_document_indexes(Store& s, std::int64_t rows_at_most,
                                                                 std::chrono::microseconds within);

// Makes the next document index alone, as `make_next_document_index` does, but gives way to any
// call that waits for the store's lock meanwhile: the index's statement is stopped, its transaction
// rolled back, and the call goes first (`gave_way`, nothing made). An index over a large table is
// one statement that holds the lock from its start to its end (a third of a second at 100,000
// products, seconds at a million sales), and a till's burst that comes in the middle of it would
// wait for all of it.
struct IndexesMade {
  std::vector<std::string> names;
  bool gave_way = false;
};
StoreResult<IndexesMade> make_next_document_index_giving_way(Store& s);

}  // namespace pos
