// A customer's account read from the store, and the small readers of the customer pages.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/country/country_pack.hpp"
#include "core/customers/customer_rows.hpp"
#include "core/store/rows.hpp"
#include "tests/support/os_zone.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Stores rows as JSON, has customer_ledger_rows build a customer's statement from them, and checks
// which rows are taken, how they are dated and which currency applies. The customer's own row
// comes first in this: it names the business, and that business supplies the currency and the time
// zone. The tests after the fixture's need no store; they call the small helpers for balances,
// notes, dates and grouping directly with literal values.
class CustomersLedger : public StoreTest {
 protected:
  // The ASSERT ends only this helper when a row is refused, so the calling test carries on without
  // that row; the JSON is printed to identify it.
  void keep(const char* table, const char* json) {
    ASSERT_TRUE(upsert_row(conn(), table, Json::parse(json)).has_value()) << json;
  }
  // Shows which lines appear and in what order, but no amounts; those are covered by the balances
  // checked beside it.
  static std::vector<std::string> kinds(const StatementData& data) {
    std::vector<std::string> out;
    for (const auto& line : data.lines) out.push_back(line.kind + " " + line.reference);
    return out;
  }
};

// Only i1, p1, cp1 and t1 belong on the statement: 100 - 40 - 5 + 20 = 75 at the close. The other
// rows each miss by one thing, such as a deletion, another customer or another business.
TEST_F(CustomersLedger, GathersTheCustomersRowsOnly) {
  keep("businesses", R"({"id":"b1","timezone":"Indian/Maldives","currency":"MVR"})");
  keep("cloud_customers", R"({"id":"c1","business_id":"b1","name":"Aisha"})");
  keep("cloud_customers", R"({"id":"c2","business_id":"b1","name":"Other"})");
  keep("cloud_invoices", R"({"id":"i1","business_id":"b1","customer_id":"c1","invoice_number":"INV-1",
                            "issue_date":"2024-04-01","total":100,"amount_paid":40,"balance_due":60})");
  keep("cloud_invoices", R"({"id":"i2","business_id":"b1","customer_id":"c1","invoice_number":"INV-2",
                            "issue_date":"2024-04-02","total":70,"deleted_at":"2024-04-03T00:00:00Z"})");
  keep("cloud_invoices", R"({"id":"i3","business_id":"b1","customer_id":"c2","invoice_number":"INV-3",
                            "issue_date":"2024-04-02","total":30})");
  // The customer matches but the business does not, so matching invoices on customer_id alone
  // would let this one in.
  keep("cloud_invoices", R"({"id":"i4","business_id":"b2","customer_id":"c1","invoice_number":"INV-4",
                            "issue_date":"2024-04-02","total":30})");
  keep("cloud_invoice_payments", R"({"id":"p1","business_id":"b1","invoice_id":"i1","amount":40,"method":"cash",
                                    "paid_at":"2024-04-05T10:00:00Z"})");
  // This payment has no deletion mark of its own; it is left out because its invoice i2 is
  // deleted. p3 likewise drops out through its invoice, which belongs to c2.
  keep("cloud_invoice_payments", R"({"id":"p2","business_id":"b1","invoice_id":"i2","amount":70,"paid_at":"2024-04-03"})");
  keep("cloud_invoice_payments", R"({"id":"p3","business_id":"b1","invoice_id":"i3","amount":30,"paid_at":"2024-04-03"})");
  keep("cloud_customer_payments", R"({"id":"cp1","business_id":"b1","customer_id":"c1","amount":5,
                                     "received_at":"2024-04-06","reference":"CP-1"})");
  keep("cloud_customer_payments", R"({"id":"cp2","business_id":"b1","customer_id":"c2","amount":9,
                                     "received_at":"2024-04-06","reference":"CP-2"})");
  // Indian/Maldives is five hours ahead of UTC, so 20:00 on the 7th is 01:00 on the 8th there.
  keep("cloud_transactions", R"({"id":"t1","business_id":"b1","customer_id":"c1","transaction_number":"T-1",
                                "created_at":"2024-04-07T20:00:00Z","total":20,"balance_due":20,
                                "payments":[{"method":"credit","amount":20}]})");
  keep("cloud_transactions", R"({"id":"t2","business_id":"b1","customer_id":"c2","transaction_number":"T-2",
                                "created_at":"2024-04-07T10:00:00Z","total":20,"balance_due":20,
                                "payments":[{"method":"credit","amount":20}]})");

  const StatementData data = UNWRAP(customer_ledger_rows(conn(), "c1", std::nullopt, std::nullopt, "2024-05-15"));
  EXPECT_EQ(kinds(data), (std::vector<std::string>{"Invoice INV-1", "Payment \u00B7 Cash INV-1",
                                                   "Payment on account CP-1", "Sale on account T-1"}));
  EXPECT_EQ(data.currency, "MVR");
  EXPECT_EQ(data.customer["name"], "Aisha");
  // The till sale at 20:00 UTC is on the 8th in the business's zone.
  EXPECT_EQ(data.lines[3].date, "2024-04-08");
  EXPECT_EQ(data.closing_balance, 75);
  // Counts invoices only: the 60 left on i1, without the 20 sale on account or the 5 paid on
  // account.
  EXPECT_EQ(data.invoices_due, 60);

  // Both ends of the period are included, as the payments of the 5th and the 6th both appear. The
  // invoice of 1 April falls before it and becomes the opening 100, and the sale of the 8th falls
  // after it.
  const StatementData period = UNWRAP(customer_ledger_rows(conn(), "c1", "2024-04-05", "2024-04-06", "2024-05-15"));
  EXPECT_EQ(period.opening_balance, 100);
  EXPECT_EQ(kinds(period), (std::vector<std::string>{"Payment \u00B7 Cash INV-1", "Payment on account CP-1"}));
}

TEST_F(CustomersLedger, MissingCustomerIsRefused) {
  auto r = customer_ledger_rows(conn(), "nobody", std::nullopt, std::nullopt, "2024-05-15");
  ASSERT_FALSE(r.has_value());
  // Kind::Message marks a refusal with text for the user, unlike the Kind::Json that an unreadable
  // row gives.
  EXPECT_EQ(r.error().kind, StoreError::Kind::Message);
  EXPECT_EQ(r.error().text, "That customer is not here.");
}

TEST_F(CustomersLedger, CustomerWithoutBusinessUsesTheComputersCurrency) {
  keep("cloud_customers", R"({"id":"c1","name":"Walk-in"})");
  // The invoice names this customer but sits under b1. Since the customer has no business, it is
  // not picked up and the statement stays empty.
  keep("cloud_invoices", R"({"id":"i1","business_id":"b1","customer_id":"c1","issue_date":"2024-04-01","total":5})");
  const std::pair<std::optional<std::string>, const char*> cases[] = {{"Indian/Maldives", "MVR"},
                                                                      {"US/Eastern", "USD"},
                                                                      {"Asia/Bangkok", "THB"}};
  for (const auto& [zone, currency] : cases) {
    // The zone is set for one pass of the loop only, so each case reads the currency from its own
    // zone.
    ScopedOsZone os(zone);
    const StatementData data = UNWRAP(customer_ledger_rows(conn(), "c1", std::nullopt, std::nullopt, "2024-05-15"));
    EXPECT_TRUE(data.lines.empty());
    EXPECT_EQ(data.currency, currency);
    EXPECT_EQ(data.base_currency, currency);
  }
}

TEST_F(CustomersLedger, BusinessWithoutCurrencyUsesTheComputersCurrency) {
  ScopedOsZone os("Asia/Singapore");
  // A currency that is a number and not text counts as none, so the computer's zone decides:
  // Asia/Singapore gives SGD.
  keep("businesses", R"({"id":"b1","currency":7})");
  keep("cloud_customers", R"({"id":"c1","business_id":"b1"})");
  EXPECT_EQ(UNWRAP(customer_ledger_rows(conn(), "c1", std::nullopt, std::nullopt, "2024-05-15")).currency, "SGD");
}

TEST_F(CustomersLedger, UnreadableRowsFailTheStatement) {
  keep("cloud_customers", R"({"id":"c1","business_id":"b1"})");
  keep("cloud_invoices", R"({"id":"i1","business_id":"b1","customer_id":"c1","total":5})");
  // A payment of the customer's invoice that the row reader refuses, stored beside readable rows.
  const std::string too_deep =
      R"({"invoice_id":"i1","business_id":"b1","note":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // Written with plain SQL, so the row does not pass through upsert_row. Its invoice_id is i1,
  // which makes it part of this customer's account, and the whole statement fails instead of
  // leaving the payment out.
  ASSERT_TRUE(conn()
                  .execute("INSERT INTO cloud_invoice_payments (id, business_id, data) VALUES ('bad', 'b1', ?1)",
                           {too_deep})
                  .has_value());
  auto r = customer_ledger_rows(conn(), "c1", std::nullopt, std::nullopt, "2024-05-15");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, StoreError::Kind::Json);
}

TEST(CustomersBalances, IssuedInvoiceBalanceInBaseCurrency) {
  // The balance is multiplied by the rate: 40 x 15.5 = 620. A missing or zero rate counts as 1, a
  // missing balance_due falls back to the total, and a missing status still counts as issued.
  // Quotations, drafts and cancelled invoices owe 0, as does the paid invoice with -5.
  const std::pair<const char*, double> cases[] = {
      {R"({"status":"sent","balance_due":40,"exchange_rate":15.5})", 620},
      {R"({"status":"sent","balance_due":"40","total":100,"amount_paid":60,"exchange_rate":15.5})", 620},
      {R"({"balance_due":40})", 40},
      {R"({"total":100})", 100},
      {R"({"status":"paid","balance_due":-5,"exchange_rate":15.5})", 0},
      {R"({"status":"sent","balance_due":40,"exchange_rate":0})", 40},
      {R"({"type":"quotation","balance_due":40})", 0},
      {R"({"status":"draft","balance_due":40})", 0},
      {R"({"status":"cancelled","balance_due":40})", 0},
  };
  for (const auto& [invoice, expected] : cases) {
    EXPECT_DOUBLE_EQ(issued_invoice_balance_base(Json::parse(invoice)), expected) << invoice;
  }
}

TEST(CustomersNotes, ForeignAmountNote) {
  struct Case {
    const char* row;
    double amount;
    double rate;
    const char* note;
  };
  // The code is upper-cased before it is compared with the base, so "mvr" gives no note and "usd"
  // prints as USD. Spaces are kept, so " MVR" counts as a different currency, while a blank or
  // non-text code gives no note. Amounts have two decimals, but a rate of 1 prints as plain 1.
  const Case cases[] = {
      {R"({"currency":"usd"})", 100, 15.42, " (USD 100.00 at 15.42)"},
      {R"({"currency":"USD"})", 12.5, 1, " (USD 12.50 at 1)"},
      {R"({"currency":"mvr"})", 100, 15.42, ""},
      {R"({"currency":"  "})", 100, 15.42, ""},
      {R"({"currency":" MVR"})", 100, 1, " ( MVR 100.00 at 1)"},
      {R"({"currency":5})", 100, 15.42, ""},
      {R"({})", 100, 15.42, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(foreign_amount_note("MVR", Json::parse(c.row), c.amount, c.rate), c.note) << c.row;
}

TEST(CustomersDates, DateOrCreatedAtAndBillSortDate) {
  const Json row = Json::parse(R"({"created_at":"2024-05-01T10:00:00Z"})");
  EXPECT_EQ(date_or_created_at("2024-05-03", row), "2024-05-03");
  EXPECT_EQ(date_or_created_at(std::nullopt, row), "2024-05-01T10:00:00Z");
  // A created_at that is not text is treated as absent, so there is no date at all.
  EXPECT_EQ(date_or_created_at(std::nullopt, Json::parse(R"({"created_at":1})")), std::nullopt);

  // The first text value wins, in the order due date, issue date, creation. An empty due date is
  // still text and wins, which sorts that bill first, while null and numbers are skipped. With no
  // date the answer is "9999", which sorts as text after ordinary dates.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"due_date":"2024-06-01","issue_date":"2024-05-01","created_at":"2024-04-30"})", "2024-06-01"},
      {R"({"issue_date":"2024-05-01","created_at":"2024-04-30"})", "2024-05-01"},
      {R"({"due_date":null,"issue_date":7,"created_at":"2024-04-30T08:00:00Z"})", "2024-04-30T08:00:00Z"},
      {R"({"due_date":"","issue_date":"2024-05-01"})", ""},
      {R"({})", "9999"},
      {"null", "9999"},
  };
  for (const auto& [invoice, date] : cases) EXPECT_EQ(bill_sort_date(Json::parse(invoice)), date) << invoice;
}

// A group is found by its whole key, number and text together, with case significant. New keys go
// at the end, so {0, "A"} stays behind {1, "A"}, and "third" joins the group that "first" opened.
TEST(CustomersGroups, KeysKeepTheirFirstOrder) {
  std::vector<Group<std::string>> groups;
  add_to_group<std::string>(groups, {1, "A"}, "first");
  add_to_group<std::string>(groups, {0, "A"}, "second");
  add_to_group<std::string>(groups, {1, "A"}, "third");
  // With no item given the group is still created, and stays empty.
  add_to_group<std::string>(groups, {1, "B"}, std::nullopt);
  add_to_group<std::string>(groups, {1, "a"}, "fifth");
  // Fatal on purpose of the indexing below: groups[3] would read past the end of a shorter list.
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].key, (GroupKey{1, "A"}));
  EXPECT_EQ(groups[0].items, (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(groups[1].key, (GroupKey{0, "A"}));
  EXPECT_EQ(groups[1].items, (std::vector<std::string>{"second"}));
  EXPECT_EQ(groups[2].key, (GroupKey{1, "B"}));
  EXPECT_TRUE(groups[2].items.empty());
  EXPECT_EQ(groups[3].key, (GroupKey{1, "a"}));
}

}  // namespace
}  // namespace pos::test
