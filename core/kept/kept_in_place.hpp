#pragma once
// Part of the kept figures' engine, which every figure's entry goes through (the way in:
// kept_tables.hpp, where a figure is declared).
//
// A kept figure whose older forms its own opening brings to this build's form where they stand:
// their rows read as this form's do, and its part makes its triggers (and what else changed)
// again at open, leaving the rows to the background or as they are. The store's record of its
// kept objects (kept_objects.hpp) leaves such a figure's objects to its part when the store holds
// one of those older versions, rather than putting the whole figure away to be made again: a
// shop's first start after the upgrade then costs what the part's own change costs.
#include <span>
#include <string_view>

namespace pos {

struct KeptOlderForms {
  std::string_view key;                     // the figure's version key in meta
  std::span<const std::string_view> older;  // the versions its part brings to this form in place
};

// Each such figure's, declared beside the code that brings them in place.
KeptOlderForms sale_fact_products_older_forms();
KeptOlderForms sale_fact_figures_older_forms();
KeptOlderForms sale_product_months_older_forms();
KeptOlderForms sales_list_older_forms();
KeptOlderForms movement_search_older_forms();
KeptOlderForms channel_product_months_older_forms();

}  // namespace pos
