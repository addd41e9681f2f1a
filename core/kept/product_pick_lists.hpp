#pragma once
// What the catalogue's pick lists offer, kept beside the products: how many listed products carry
// each tag, and how many carry each feature's key and value. Opening a filter then reads a few
// rows instead of every product's document (a catalogue of 100,000 products took a third of a
// second). Triggers on the products' rows keep both; a sale's stock figure is no write of theirs.
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

inline constexpr std::string_view kProductTagCounts = "product_tag_counts";
inline constexpr std::string_view kProductFeatureCounts = "product_feature_counts";

// Creates both tables and their triggers, filling them once from the products a store made before
// them already holds.
StoreResult<void> create_product_pick_lists(Connection& c);

}  // namespace pos
