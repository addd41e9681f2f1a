#pragma once
// The business as a printed document shows it on the document's date: the owner of that day from
// the filed history, and no TIN or tax titles before the GST registration.
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The identity on `date` of the business row, reading its filed past owners. A row without a text
// "id" comes back as it is.
StoreResult<Json> identity_on_date(Connection& c, const Json& business, std::optional<std::string_view> date);

// The identity from a history already read (oldest `until` first). An absent or empty date gives
// the row unchanged.
Json identity_on(const Json& business, const std::vector<Json>& history, std::optional<std::string_view> date);

// The date lies before the business's GST registration day (a registration on that day counts).
bool dated_before_gst_registration(const Json& identity, std::string_view date);

// The identity marked as unregistered on that date: no GST, no TIN, "before_gst_registration".
Json mark_before_gst_registration(Json identity, std::string_view date);

// Drops every "titleOverride" of "shared" and of each kind's "options" that holds the word TAX,
// GST or VAT, so a paper from before the registration never calls itself a tax invoice.
void strip_tax_title_overrides(Json& settings);

}  // namespace pos
