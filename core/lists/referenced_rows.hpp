#pragma once
// Rows that other rows point to, and (text, count) result rows of the grouped list queries.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// For each row in order, the stored row of `table` of `business_id` whose id is the row's text
// `key`; rows without such a text or target add nothing (a target of another business is none),
// and a target named twice is given twice.
StoreResult<std::vector<Json>> referenced_rows(Connection& c, std::string_view table, std::string_view business_id,
                                               std::span<const Json> rows, std::string_view key);

// The next (text, count) result row, advancing the statement; none at the end. A NULL or
// non-text first column, or a non-integer second, is a store error.
StoreResult<std::optional<std::pair<std::string, std::int64_t>>> read_data_row(Stmt& st);

}  // namespace pos
