#pragma once
// The business's own receiving accounts as till payment choices: bank accounts open for checkout,
// mobile wallets and crypto wallets, each with a label, a short description, the currency it
// receives and a suggested rate to the business currency. Only reads.
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The business's currency: the `currency` text of its `businesses` row, else the currency of the
// country pack's default entry, else "USD".
StoreResult<std::string> business_currency(Connection& c, std::string_view business_id);

// Bank accounts first (at most 100, by sort order then bank name), then mobile wallets (by
// provider) and crypto wallets (by label), at most 100 each. Each option:
// {id, kind, label, description, accountId, currency, defaultExchangeRate}, keys in byte order.
StoreResult<Json> load_tender_options(Connection& c, std::string_view business_id);

}  // namespace pos
