#pragma once
// A row a page sends back whole after an edit, filled from this till's copy: only the members the
// person changed are the change. Sent alone, they never write this till's old values over a
// member another till changed since (last write wins on the changed fields, docs/second_till.md).
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// The members of `page` whose values differ from `stored`'s; a member `stored` lacks counts as
// changed, also when `page` sets it to null.
Json changed_members(const Json& stored, Json page);

// update_read_row of `stored` (the row as just read in this transaction) with the members of
// `page` that changed; the row's `id`, `business_id` and `created_at` stay as stored, whatever the
// page sent. A page that changed nothing writes nothing and gives the stored row.
StoreResult<Json> update_page_row(Tx& c, const ChangeContext& ctx, std::string_view table, Json stored, Json page,
                                  std::optional<std::string_view> label = std::nullopt);

}  // namespace pos
