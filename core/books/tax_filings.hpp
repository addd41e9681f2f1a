#pragma once
// Tax filings whose payment is already recorded: by its journal entry, or by the posting job
// that still waits to make it.
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// True when the business has a journal entry for the filing's tax payment, or a job with the
// dedupe key "tax:{filing id}" that was not refused.
StoreResult<bool> tax_payment_posted(Connection& c, std::string_view business_id, std::string_view filing_id);

// The next filing row with whether its payment is recorded, advancing past it; none at the end.
StoreResult<std::optional<std::pair<Json, bool>>> next_filing_with_posted(std::span<const Json>& filings,
                                                                          Connection& c,
                                                                          std::string_view business_id);

}  // namespace pos
