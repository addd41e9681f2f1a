#pragma once
// Categories of products, and the tax that products following a category take from it.
#include <cstdint>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// Gives every product of the category that follows it (and those products' variants that follow
// their parent) the category's tax; rows already carrying it are not written. Gives how many rows
// changed. Requires: the caller's transaction open; a failure leaves the rollback to it.
StoreResult<std::int64_t> apply_category_tax(Tx& c, const ChangeContext& ctx, std::string_view category_id);

// Saves a category of `business_id` as the save command does: name check, the self-parent check,
// the write with the label "Category {name}". The tax it passes on to its products is the
// command's next step, `apply_category_tax` in a transaction of its own. A non-empty text id edits that stored category, which keeps its
// own `id`, `business_id` and `created_at`; an id that no row has is refused with
// "cloud_categories {id} is not here", and an id of another business's category with
// "That category is not here.". Gives the stored document.
// Requires: the caller's transaction open on the locked store.
StoreResult<Json> save_category_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                    Json category);

}  // namespace pos
