#pragma once
// The item lines of a purchase order as readers hand them on: every line with a stable key and a
// display name, whatever wrote it (price requests keep neither, cloud lines may lack both).
#include "core/json/json.hpp"

namespace pos {

// The order with each object line of `items` keyed and named: a line without a non-empty text `id`
// gets "line-" and its place among the object lines (from 1; other elements are not counted); a
// line whose `name` is blank takes its text `productName`. Anything without an `items` array is
// given back unchanged.
Json po_line_items(Json order);

}  // namespace pos
