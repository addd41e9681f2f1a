#pragma once
// The bill inbox: papers that came in and wait to be sorted into a supplier bill or an expense.
// Saving an item keeps only the keys the inbox knows and works out which facts it still lacks;
// filing links it to the bill or expense it became and carries its files over.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The facts an item still lacks, in order: "supplier", "date", "total", "kind".
std::vector<std::string> bill_inbox_missing(const Json& item);

// Creates (no or empty text "id") or updates an item of `business_id` from the page's row; gives
// the stored row. Refuses "Nothing to save.", "An item is stock, an expense or an asset.", "Not a
// state this list knows.", "That item is not here.". Requires: the caller's transaction.
StoreResult<Json> save_bill_inbox_row(Tx& c, std::string_view business_id,
                                      const std::optional<std::string>& user_id, const Json& row);

// Marks the item filed as the bill or expense `filed_id` ("bill" or "expense", exactly) and adds
// to that record the item's attachments whose paths it lacks; gives the filed item. Refuses "An
// item is filed as a bill or an expense.", "That item is not here.", "The record it was filed as
// is not here.". Requires: the caller's transaction.
StoreResult<Json> file_bill_inbox_row(Tx& c, std::string_view business_id,
                                      const std::optional<std::string>& user_id, std::string_view item_id,
                                      std::string_view filed_type, std::string_view filed_id);

}  // namespace pos
