// Currency rates and expense categories of the books: their checks, what is stored, and that a
// change stays within its own business.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/books/rates_categories.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Every test starts from the single business b1. The two builders fill in the least a save needs,
// and a test then alters the one field it is about. Both save overloads run in a transaction with
// the same change context, and the tests compare the returned row with what the tables and the
// outbox hold afterwards.
class RatesAndCategories : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The currency is stored in small letters on purpose: RateRefusals expects "MVR" to be refused
    // as the business's own currency, which holds only if letter case is ignored in the
    // comparison.
    UNWRAP(upsert_row(conn(), "businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "mvr"}}));
  }
  // The id stays unset, so saving this input adds a rate; a test that sets the id turns the same
  // input into a change of that row.
  static CurrencyRateInput rate(std::string code, double value) {
    CurrencyRateInput in;
    in.business_id = "b1";
    in.currency_code = std::move(code);
    in.exchange_rate = value;
    return in;
  }
  static ExpenseCategoryInput category(std::string name, bool active = true) {
    ExpenseCategoryInput in;
    in.business_id = "b1";
    in.name = std::move(name);
    in.is_active = active;
    return in;
  }
  StoreResult<Json> save(const CurrencyRateInput& in) {
    return in_tx([&](Tx& db) { return save_currency_rate_row(db, group_, in); });
  }
  StoreResult<Json> save(const ExpenseCategoryInput& in) {
    return in_tx([&](Tx& db) { return save_expense_category_row(db, group_, in); });
  }
  std::int64_t count(std::string_view sql) { return UNWRAP(conn().query_int(sql)); }

  ChangeContext group_ = make_change_context("u1", "b1");
};

TEST_F(RatesAndCategories, ARateIsStoredByItsCodeInCapitals) {
  CurrencyRateInput usd = rate(" usd ", 15.42);
  usd.currency_name = "  ";
  const Json stored = UNWRAP(save(usd));
  EXPECT_EQ(stored["currency_code"], "USD");
  // A name of blanks only is stored as null, not as an empty text.
  EXPECT_EQ(stored["currency_name"], nullptr);
  EXPECT_EQ(stored["exchange_rate"], 15.42);
  // Rates keep their business under tenant_id, while categories keep it under business_id.
  EXPECT_EQ(stored["tenant_id"], "b1");
  EXPECT_EQ(stored["is_active"], true);
  EXPECT_TRUE(stored["last_updated_at"].is_string());
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Exchange rate added'"), 1);

  // The rate changed under its own id passes the duplicate check.
  CurrencyRateInput change = rate("USD", 15.5);
  change.id = stored["id"].get<std::string>();
  change.currency_name = " US dollar ";
  const Json changed = UNWRAP(save(change));
  EXPECT_EQ(changed["exchange_rate"], 15.5);
  EXPECT_EQ(changed["currency_name"], "US dollar");
  EXPECT_EQ(changed["tenant_id"], "b1");
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Exchange rate changed'"), 1);
  // 0.0001 is above zero and so must be accepted; a check made after rounding to cents would see 0
  // and refuse it.
  EXPECT_TRUE(UNWRAP(save(rate("EUR", 0.0001))).is_object());
}

TEST_F(RatesAndCategories, RateRefusals) {
  CurrencyRateInput inactive = rate("GBP", 19);
  inactive.is_active = false;
  UNWRAP(save(inactive));
  // The id is kept so that to_gbp can try to move an existing rate onto a code that another row
  // holds.
  const std::string usd = UNWRAP(save(rate("USD", 15.42)))["id"];
  CurrencyRateInput to_gbp = rate("gbp", 20);
  to_gbp.id = usd;
  CurrencyRateInput foreign = rate("JPY", 1);
  // Written straight to the table, past the checks of a save. b1 has no JPY rate, so the duplicate
  // check cannot be what refuses the change: the row's owner is.
  UNWRAP(upsert_row(conn(), "cloud_currency_rates", {{"id", "b2-rate"}, {"tenant_id", "b2"}, {"currency_code", "JPY"}}));
  foreign.id = "b2-rate";
  // " usd" and "gbp" are caught only because the code is trimmed and capitalised before the
  // duplicate lookup. The wrong codes cover a length of two, a length of four, a symbol and a
  // digit.
  const std::pair<CurrencyRateInput, std::string> cases[] = {
      {rate("US", 1), "A currency is its three-letter code: USD, EUR, INR."},
      {rate("U$D", 1), "A currency is its three-letter code: USD, EUR, INR."},
      {rate("US1", 1), "A currency is its three-letter code: USD, EUR, INR."},
      {rate("USDX", 1), "A currency is its three-letter code: USD, EUR, INR."},
      {rate("EUR", 0), "Enter what one of it is worth, more than zero."},
      {rate("EUR", -1), "Enter what one of it is worth, more than zero."},
      {rate("MVR", 1), "MVR is the business's own currency."},
      {rate(" usd", 16), "There is already a rate for USD. Change that one."},
      {rate("gbp", 20), "There is already a rate for GBP. Change that one."},  // the inactive one counts
      {to_gbp, "There is already a rate for GBP. Change that one."},
      {foreign, "cloud_currency_rates b2-rate is not here"},
  };
  // Counted after the two accepted saves, so that the comparison below shows the refusals alone
  // queued nothing.
  const auto outbox = count("SELECT count(*) FROM outbox");
  for (const auto& [in, refusal] : cases) {
    SCOPED_TRACE(in.currency_code);
    auto r = save(in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, refusal);
  }
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), outbox);
  // The refused change did not take the row over for b1.
  EXPECT_EQ(UNWRAP(get_row(conn(), "cloud_currency_rates", "b2-rate")).value()["tenant_id"], "b2");
}

TEST_F(RatesAndCategories, WithoutABusinessRowAnyCodePasses) {
  // With no business row there is no own currency to compare with, so the MVR that is refused
  // above is accepted here instead of the save failing on the missing row.
  UNWRAP(conn().execute("DELETE FROM businesses"));
  EXPECT_EQ(UNWRAP(save(rate("MVR", 1)))["currency_code"], "MVR");
}

TEST_F(RatesAndCategories, ACategoryIsTrimmedAndPostsToGeneralExpensesByDefault) {
  ExpenseCategoryInput fuel = category(" Fuel ");
  fuel.description = "  ";
  // A blank code counts as none given, so the category falls back to account 5900.
  fuel.account_code = " ";
  const Json stored = UNWRAP(save(fuel));
  EXPECT_EQ(stored["name"], "Fuel");
  EXPECT_EQ(stored["description"], nullptr);
  EXPECT_EQ(stored["account_code"], "5900");
  EXPECT_EQ(stored["business_id"], "b1");
  EXPECT_EQ(stored["is_active"], true);

  ExpenseCategoryInput coded = category("Fuel");
  // The name is already held by this very row, so the name check has to leave out the row being
  // changed.
  coded.id = stored["id"].get<std::string>();
  coded.account_code = " 6300 ";
  coded.description = "Boat fuel";
  EXPECT_EQ(UNWRAP(save(coded))["account_code"], "6300");
  // A change that leaves the code and the description out sets them back.
  ExpenseCategoryInput bare = category("Fuel");
  bare.id = coded.id;
  const Json back = UNWRAP(save(bare));
  EXPECT_EQ(back["account_code"], "5900");
  EXPECT_EQ(back["description"], nullptr);
  // The two changes are counted; the first save added the category and goes under another label.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Expense category changed'"), 2);
}

TEST_F(RatesAndCategories, OnlyActiveCategoriesShareNoName) {
  UNWRAP(save(category("Rent")));
  UNWRAP(upsert_row(conn(), "cloud_expense_categories", {{"id", "b2-cat"}, {"business_id", "b2"}, {"name", "Tea"}}));
  // Another business's category with the same name is no clash.
  EXPECT_TRUE(save(category("tea")).has_value());
  // Both clash with the stored "Rent", so case and outer blanks are ignored. The refusal quotes
  // the name as it was sent, trimmed but in its own case.
  for (const auto& [name, refusal] : {std::pair{"rent", "There is already a category called rent."},
                                       std::pair{" RENT ", "There is already a category called RENT."}}) {
    auto r = save(category(name));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().text, refusal);
  }
  // The name is taken by the active "Rent", yet an inactive category may still be saved with it.
  const Json inactive = UNWRAP(save(category("rent", false)));
  EXPECT_EQ(inactive["is_active"], false);
  ExpenseCategoryInput made_active = category("rent");
  // Making that row active brings the name check back, and it now clashes with the other row.
  made_active.id = inactive["id"].get<std::string>();
  auto refused = save(made_active);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "There is already a category called rent.");

  auto blank = save(category(" \t"));
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().text, "It needs a name.");
  // No category is called Ice, so the refusal can only come from the row belonging to b2.
  ExpenseCategoryInput foreign = category("Ice");
  foreign.id = "b2-cat";
  auto other = save(foreign);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().text, "cloud_expense_categories b2-cat is not here");
}

}  // namespace
}  // namespace pos::test
