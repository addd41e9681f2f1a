#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// What the catalogue's pick lists offer, kept beside the products: how many listed products carry
// each tag, and how many carry each feature's key and value. Opening a filter then reads a few
// rows instead of every product's document (a catalogue of 100,000 products took a third of a
// second). Triggers on the products' rows keep both; a sale's stock figure is no write of theirs.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

inline constexpr std::string_view kProductTagCounts = "product_tag_counts";
inline constexpr std::string_view kProductFeatureCounts = "product_feature_counts";

// Declared with the kept figures (kept_tables.cpp) and opened by the engine. On a store made
// before them, the products it already holds are counted in the background (kept_builds.hpp), a
// run of rowids in (from, to] at a time, the triggers counting only the products the build has
// passed.
inline constexpr std::string_view kProductPickListsBuild = "product pick lists";
// The statements of that run, of the rowids in (?1, ?2].
std::string product_pick_lists_run_sql();

// A statement of the business ?1's tags with how many products carry each (tag, n; n above 0),
// and of its features' keys and values (key, value, n): from the kept lists, and while they are
// made in the background, the products past the build's mark counted from their documents.
StoreResult<std::string> product_tag_counts_sql(Connection& c);
StoreResult<std::string> product_feature_counts_sql(Connection& c);

}  // namespace pos
