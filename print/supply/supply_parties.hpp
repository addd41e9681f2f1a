#pragma once
// The parties and goods of a supply agreement: customers kept by older stored edits, edited
// customers laid over the defaults by position, and the goods lines of Schedule A.
#include "core/json/json.hpp"

namespace pos::print {

// Stored edits with the four legacy "customer..." keys turned into a one-entry "customers" list;
// edits that hold "customers" or none of those keys come back unchanged.
Json supply_customers(Json edits);

// The edited customers laid over the defaults' by position: as many entries as `edited`, each
// the default entry (or a blank customer) with the edit's non-null keys set.
Json merge_supply_customers(const Json& defaults, const Json& edited);

// The schedule items of the invoice's "items" lines (`supply_agreement_lines`), in line order.
Json supply_agreement_items(const Json& invoice, const Json& products);

}  // namespace pos::print
