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

}  // namespace pos
