#pragma once
// Agreement schedule lines made from document rows: the goods of an instalment plan, the goods of
// a supply agreement and its warranties.
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "print/agreement_model.hpp"

namespace pos::print {

// One goods-table row per object of a plan's "items": name and description joined with " - ",
// quantity (1 when not a number), unit price, line total.
std::vector<std::vector<TableCell>> plan_item_lines(const Json& items);

// A schedule item {name, description, specification, qty, unit} per line sold in a positive
// quantity; `products` maps product ids to descriptions that complete lines without one.
std::vector<Json> supply_agreement_lines(const Json& items, const Json& products);

// "2 years on the inverter" per printable warranty row.
std::vector<std::string> warranty_rows(const Json& warranties);

}  // namespace pos::print
