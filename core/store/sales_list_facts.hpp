#pragma once
// Creates the till sales' kept list facts (see sales_figures_index.hpp): the tables, their
// indexes and the triggers that keep them, filling them once from the sales a store made before
// them already holds.
#include "core/store/store.hpp"

namespace pos {

StoreResult<void> create_sales_list_facts(Connection& c);

}  // namespace pos
