/*
 * Stores bank accounts, mobile wallets, crypto wallets and currency rates, then checks the
 * checkout options that load_tender_options builds from them. The helpers put and bank fill in the
 * columns a listed account needs, so a row that leaves one out or overrides it is there to be
 * filtered. The first test fixes which options appear, their order, their texts and their rates.
 * The second covers a business with accounts but no row of its own.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/sales/tender_options.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class TillTenderOptionsTest : public StoreTest {
 protected:
  void put(std::string_view table, Json row) {
    // Rows land under b1 unless they name a business. Rate rows are left alone because they carry
    // tenant_id instead.
    if (!row.contains("business_id") && table != "cloud_currency_rates") row["business_id"] = "b1";
    UNWRAP(upsert_row(conn(), table, row));
  }
  Json bank(const std::string& id, Json extra) {
    Json row = {{"id", id}, {"is_active", true}, {"enabled_for_checkout", true}};
    // The extra fields go on last, so they win over the ones set here; k-other's own business_id
    // also survives put, which fills it only when absent.
    row.update(extra);
    return row;
  }
  Json option_of(const Json& options, const std::string& id) {
    for (const auto& o : options) {
      if (o["id"] == id) return o;
    }
    // ADD_FAILURE does not stop the test: the caller gets null and its own comparison then fails
    // too.
    ADD_FAILURE() << "no option " << id << " in " << options;
    return nullptr;
  }
};

TEST_F(TillTenderOptionsTest, AccountsComeInGroupsWithLabelsDescriptionsAndRates) {
  put("businesses", {{"id", "b1"}, {"currency", "USD"}});
  // Two rows for the same code: a holds 0 and b holds 20. The rate of 1 expected below shows that
  // b is not used in place of a.
  put("cloud_currency_rates", {{"id", "a"}, {"tenant_id", "b1"}, {"currency_code", "eur"}, {"exchange_rate", 0}});
  put("cloud_currency_rates", {{"id", "b"}, {"tenant_id", "b1"}, {"currency_code", "eur"}, {"exchange_rate", 20}});
  put("cloud_currency_rates", {{"id", "c"}, {"tenant_id", "b1"}, {"currency_code", "MVR"}, {"exchange_rate", 0.065}});
  put("cloud_currency_rates", {{"id", "d"}, {"tenant_id", "b1"}, {"currency_code", "GBP"}, {"is_active", false},
                               {"exchange_rate", 1.3}});
  put("cloud_bank_accounts", bank("k-usd", {{"bank_name", "BML"}, {"currency", "usd"}, {"sort_order", 1}}));
  put("cloud_bank_accounts", bank("k-eur", {{"bank_name", "Euro bank"}, {"currency", "EUR"}, {"sort_order", 2}}));
  put("cloud_bank_accounts", bank("k-mvr", {{"bank_name", ""}, {"account_number", "123"}, {"currency", "MVR"}, {"sort_order", 3}}));
  put("cloud_bank_accounts", bank("k-gbp", {{"bank_name", "Pound bank"}, {"currency", "GBP"}, {"sort_order", 4}}));
  put("cloud_bank_accounts", bank("k-none", {{"sort_order", 5}}));
  // Written without bank(), so enabled_for_checkout is missing and the account must not be listed.
  put("cloud_bank_accounts", {{"id", "k-hidden"}, {"is_active", true}, {"bank_name", "Not for checkout"}});
  put("cloud_bank_accounts", bank("k-other", {{"business_id", "b2"}}));
  put("cloud_mobile_wallets", {{"id", "w1"}, {"is_active", true}, {"provider", "mFaisaa"}, {"mobile_number", ""}});
  put("cloud_mobile_wallets", {{"id", "w2"}, {"is_active", false}, {"provider", "Off"}});
  put("cloud_crypto_wallets", {{"id", "c1"}, {"is_active", true}});
  put("cloud_crypto_wallets", {{"id", "c2"}, {"is_active", true}, {"network", "Tron"}});

  const Json options = UNWRAP(load_tender_options(conn(), "b1"));
  std::vector<std::string> ids;
  for (const auto& o : options) ids.push_back(o["id"]);
  // Comparing the whole vector checks order and filtering at once: banks by sort_order, then
  // wallets, then crypto, without k-hidden, b2's k-other or the inactive w2.
  EXPECT_EQ(ids, (std::vector<std::string>{"bank-k-usd", "bank-k-eur", "bank-k-mvr", "bank-k-gbp", "bank-k-none",
                                           "wallet-w1", "crypto-c1", "crypto-c2"}));

  // The currency keeps its stored lower case, yet usd still counts as the business's own USD at
  // rate 1. With no account number either, the description is null.
  EXPECT_EQ(option_of(options, "bank-k-usd"),
            Json({{"id", "bank-k-usd"}, {"kind", "bank_transfer"}, {"label", "BML"}, {"description", nullptr},
                  {"accountId", "k-usd"}, {"currency", "usd"}, {"defaultExchangeRate", 1}}));
  EXPECT_EQ(option_of(options, "bank-k-eur")["defaultExchangeRate"], 1);  // the first rate row decides, and 0 is no rate
  const Json mvr = option_of(options, "bank-k-mvr");
  EXPECT_EQ(mvr["label"], "Bank transfer");
  // Account number and currency are joined by a middle dot. The empty bank_name is what gives the
  // general label above.
  EXPECT_EQ(mvr["description"], "123 \u00B7 MVR");
  EXPECT_DOUBLE_EQ(mvr["defaultExchangeRate"].get<double>(), 0.065);
  EXPECT_EQ(option_of(options, "bank-k-gbp")["defaultExchangeRate"], 1);  // its rate row is switched off
  // An account without a currency takes the business's.
  EXPECT_EQ(option_of(options, "bank-k-none")["currency"], "USD");
  // An empty mobile_number stays an empty description, while c1's missing network gives null.
  EXPECT_EQ(option_of(options, "wallet-w1"),
            Json({{"id", "wallet-w1"}, {"kind", "mobile_wallet"}, {"label", "mFaisaa"}, {"description", ""},
                  {"accountId", "w1"}, {"currency", "USD"}, {"defaultExchangeRate", 1}}));
  EXPECT_EQ(option_of(options, "crypto-c1")["label"], "Crypto");
  EXPECT_TRUE(option_of(options, "crypto-c1")["description"].is_null());
  EXPECT_EQ(option_of(options, "crypto-c2")["label"], "Tron");
  EXPECT_EQ(option_of(options, "crypto-c2")["description"], "Tron");
  // Keys of a stored-style object come out in byte order.
  EXPECT_EQ(dump_json(options[0]).substr(0, 14), R"({"accountId":")");
}

TEST_F(TillTenderOptionsTest, ABusinessWithoutARowFallsBackToTheDefaultCurrency) {
  put("cloud_bank_accounts", bank("k1", {{"bank_name", "BML"}}));
  const Json options = UNWRAP(load_tender_options(conn(), "b1"));
  ASSERT_EQ(options.size(), 1u);
  // Compared with business_currency, not a fixed code, so the test holds whatever the default is.
  EXPECT_EQ(options[0]["currency"], UNWRAP(business_currency(conn(), "b1")));
  EXPECT_EQ(options[0]["defaultExchangeRate"], 1);
  // An unknown business gives an empty list, not an error.
  EXPECT_TRUE(UNWRAP(load_tender_options(conn(), "nobody")).empty());
}

}  // namespace
}  // namespace pos::test
