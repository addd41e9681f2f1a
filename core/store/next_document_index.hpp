#pragma once
// What the background's next document index (core/store/document_indexes.hpp) is made over, so
// one over a large table can wait for an idle till: it is made in one statement, which holds the
// store's lock from its start to its end.
#include <cstdint>
#include <optional>
#include <string>

#include "core/store/store.hpp"

namespace pos {

// The index `make_next_document_index` makes next and its table's rows (its last rowid), or none
// when every one is made.
struct NextDocumentIndex {
  std::string name;
  std::int64_t rows = 0;
};
StoreResult<std::optional<NextDocumentIndex>> next_document_index(Connection& c);

}  // namespace pos
