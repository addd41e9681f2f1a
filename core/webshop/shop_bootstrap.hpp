#pragma once
// The start data of the locally served shop: who the shop is, how its pages read and what its
// checkout offers, from the business row and its storefront settings.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The member as a JSON text when it is a text (an empty one too), else null; an object that is
// not one reads as empty.
Json json_text_or_null(const Json& object, std::string_view key);
// The member's text, or "" when it is missing or not a text.
std::string json_text_or_empty(const Json& object, std::string_view key);

// The three-letter code of the business's money, upper-cased: `currency` when it is a text of
// three bytes, else `currency_symbol` when it is three ASCII letters, else "USD".
std::string business_currency_code(const Json& business);

// The storefront settings as texts by key, from `cloud_settings` documents in read order (a later
// row of a key wins). Texts stay, booleans become "true"/"false", numbers and arrays or objects
// their compact JSON; a null or missing `value`, or a `key` that is not a text, is skipped.
std::map<std::string, std::string> storefront_settings(const std::vector<Json>& rows);

// The `ShopBootstrap` document (every object's keys in byte order). Refuses "This shop is not on
// this computer." without the business row.
// Requires: a connection of the store (a reader serves); it writes nothing.
StoreResult<Json> shop_bootstrap(Connection& c, std::string_view business_id, std::string_view slug);

// "This shop is not on this computer."
StoreError shop_not_here_error();

}  // namespace pos
