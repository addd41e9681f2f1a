#pragma once
// The stored documents of rows as their texts, read in place for readers that pick a few members
// of very many rows (core/json/json_pick.hpp) rather than building a tree of each.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

// The stored text of each row that select_rows(c, table, condition, params, order, kEveryRow, 0)
// gives, in its order, handed to `each` without a copy (valid while `each` runs). `each` returns
// false for a text that is not JSON; the read then ends with the error select_rows gives for it.
StoreResult<void> each_row_text(Connection& c, std::string_view table, std::string_view condition,
                                const std::vector<std::string>& params, std::string_view order,
                                const std::function<bool(std::string_view)>& each);

}  // namespace pos
