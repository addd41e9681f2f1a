/*
 * Gathers the accounts a business can be paid into and turns each stored row into one JSON option
 * for the till. The business currency is settled first, because bank rows without a currency and
 * all wallet rows take it. The rates, banks, mobile wallets and crypto wallets are then read in
 * turn, and the first failed read ends the call with its error, so a partial list is never
 * returned. Bank rows can carry a currency of their own and get a looked-up rate; both wallet
 * kinds are offered at rate 1.
 */
#include "core/sales/tender_options.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/country/country_pack.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/store/rows.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// Treats an empty text like a missing one, so callers can chain value_or to a fallback label.
std::optional<std::string> non_empty_key_text(const Json& row, std::string_view key) {
  const auto t = json_str(row, key);
  return t && !t->empty() ? std::optional<std::string>(*t) : std::nullopt;
}

// Business-currency units per unit of `currency`: 1 for the business currency itself, else the
// first matching rate row's positive rate; a match without a usable rate, or no match, gives 1.
double default_rate(std::string_view currency, std::string_view business_currency, const std::vector<Json>& rates) {
  if (ascii_iequal(currency, business_currency)) return 1;
  for (const Json& rate : rates) {
    const auto code = json_str(rate, "currency_code");
    // Codes match whatever their ASCII case, so "eur" finds "EUR".
    if (!code || !ascii_iequal(*code, currency)) continue;
    const auto value = json_f64(rate, "exchange_rate");
    // The first match decides even when its rate is unusable: with EUR rows of 0 and then 1.1, the
    // result is 1, not 1.1.
    return value && *value > 0 ? *value : 1;
  }
  return 1;
}

Json option(std::string_view prefix, std::string_view kind, const Json& row, std::string label, Json description,
            std::string currency, double rate) {
  // A row without an id still gives an option: its id is the bare prefix, such as "bank-", and its
  // accountId is null.
  const auto id = json_string(row, "id");
  Json o = Json::object();
  o["id"] = std::string(prefix) + id.value_or("");
  o["kind"] = kind;
  o["label"] = std::move(label);
  o["description"] = std::move(description);
  o["accountId"] = id ? Json(*id) : Json(nullptr);
  o["currency"] = std::move(currency);
  o["defaultExchangeRate"] = finite_or_null(rate);
  return o;
}

}  // namespace

StoreResult<std::string> business_currency(Connection& c, std::string_view business_id) {
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  // A missing business row is not an error; it falls through to the country pack's currency.
  if (*business) {
    if (auto currency = json_string(**business, "currency")) return *currency;
  }
  return currency_value_of(country_config()).get<std::string>();
}

StoreResult<Json> load_tender_options(Connection& c, std::string_view business_id) {
  auto currency = business_currency(c, business_id);
  if (!currency) return std::unexpected(std::move(currency.error()));
  const std::vector<std::string> business{std::string(business_id)};

  // A rate without an is_active flag counts as active, while the account queries below need the
  // flag to be set. Ordering by id keeps the choice between two rates of one currency stable.
  auto rates = select_rows(c, "cloud_currency_rates",
                           "json_extract(data, '$.tenant_id') = ?1 AND coalesce(json_extract(data, '$.is_active'), 1) = 1",
                           business, "id", kEveryRow, 0);
  if (!rates) return std::unexpected(std::move(rates.error()));
  auto banks = select_rows(c, "cloud_bank_accounts",
                           "business_id = ?1 AND json_extract(data, '$.is_active') = 1 AND "
                           "json_extract(data, '$.enabled_for_checkout') = 1",
                           business,
                           "coalesce(json_extract(data, '$.sort_order'), 0), json_extract(data, '$.bank_name')", kEveryRow, 0);
  if (!banks) return std::unexpected(std::move(banks.error()));
  auto wallets = select_rows(c, "cloud_mobile_wallets", "business_id = ?1 AND json_extract(data, '$.is_active') = 1",
                             business, "json_extract(data, '$.provider')", kEveryRow, 0);
  if (!wallets) return std::unexpected(std::move(wallets.error()));
  auto cryptos = select_rows(c, "cloud_crypto_wallets", "business_id = ?1 AND json_extract(data, '$.is_active') = 1",
                             business, "json_extract(data, '$.label')", kEveryRow, 0);
  if (!cryptos) return std::unexpected(std::move(cryptos.error()));

  Json options = Json::array();
  for (const Json& row : *banks) {
    std::string cur = json_string(row, "currency").value_or(*currency);
    const auto number = non_empty_key_text(row, "account_number");
    Json description = number ? Json(*number + " \u00B7 " + cur) : Json(nullptr);
    // Worked out before the call below: function arguments have no fixed evaluation order, so a
    // lookup inside it could read `cur` after it was moved from.
    const double rate = default_rate(cur, *currency, *rates);
    options.push_back(option("bank-", "bank_transfer", row, non_empty_key_text(row, "bank_name").value_or("Bank transfer"),
                             std::move(description), std::move(cur), rate));
  }
  for (const Json& row : *wallets) {
    const auto number = json_string(row, "mobile_number");
    options.push_back(option("wallet-", "mobile_wallet", row, non_empty_key_text(row, "provider").value_or("Mobile wallet"),
                             number ? Json(*number) : Json(nullptr), *currency, 1));
  }
  for (const Json& row : *cryptos) {
    const auto network = non_empty_key_text(row, "network");
    // The label falls back to the network and then to "Crypto"; value_or copies here, so `network`
    // is still intact for the description.
    std::string label = non_empty_key_text(row, "label").value_or(network.value_or("Crypto"));
    options.push_back(option("crypto-", "crypto", row, std::move(label), network ? Json(*network) : Json(nullptr),
                             *currency, 1));
  }
  return options;
}

}  // namespace pos
