/*
 * Checks how stored JSON rows become analytics facts, and how rows that other rows refer to are
 * read from the store. The fact readers share one shape: each call moves a span past the rows it
 * has read and returns the next usable fact, or nothing once the span is used up, so callers loop
 * until the result is empty. The fact tests need only JSON in memory, while the store tests use a
 * database connection from their fixture.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/lists/analytics_facts.hpp"
#include "core/lists/referenced_rows.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

std::vector<InvoicePaymentFact> payment_facts(const std::vector<Json>& rows, BusinessZone zone) {
  // The span only views the rows, so they must outlive the loop; the reader shrinks it on each
  // call, which is what ends the loop.
  std::span<const Json> unread(rows);
  std::vector<InvoicePaymentFact> out;
  while (auto f = next_invoice_payment_fact(unread, zone)) out.push_back(*f);
  return out;
}

TEST(ListsAnalyticsFacts, InvoicePaymentsInTheBaseCurrencyOnTheirLocalDay) {
  // In i1, 10 at a rate of 2 gives 20, and 19:30 UTC is 00:30 the next day at UTC+5. A zero or
  // negative rate counts as 1, a paid_at that is missing or not text gives way to created_at, and
  // an amount held as text counts as 0. The last three rows lack a text invoice id or any date, so
  // they yield no fact.
  const std::vector<Json> rows = {
      Json::parse(R"({"invoice_id":"i1","amount":10,"exchange_rate":2,"paid_at":"2024-04-30T19:30:00+00:00",
                      "payment_method":"card"})"),
      Json::parse(R"({"invoice_id":"i2","amount":10,"exchange_rate":0,"created_at":"2024-05-02"})"),
      Json::parse(R"({"invoice_id":"i3","amount":10,"exchange_rate":-3,"paid_at":5,"created_at":"2024-05-03"})"),
      Json::parse(R"({"invoice_id":"i4","amount":"10","paid_at":"2024-05-04","payment_method":7})"),
      Json::parse(R"({"invoice_id":7,"amount":10,"paid_at":"2024-05-05"})"),
      Json::parse(R"({"amount":10,"paid_at":"2024-05-06"})"),
      Json::parse(R"({"invoice_id":"i7","amount":10})"),
  };
  const std::vector<InvoicePaymentFact> want = {
      {"i1", "2024-05-01", 20, "card"},
      {"i2", "2024-05-02", 10, std::nullopt},
      {"i3", "2024-05-03", 10, std::nullopt},
      {"i4", "2024-05-04", 0, std::nullopt},
  };
  EXPECT_EQ(payment_facts(rows, "Indian/Maldives"), want);
  // With no zone the same payment stays on the day written in its timestamp.
  EXPECT_EQ(payment_facts(rows, std::nullopt)[0].date, "2024-04-30");
}

TEST(ListsAnalyticsFacts, PlanAllocations) {
  // The amount stays 50 despite the rate of 3, and 01:00+05:00 stays on 1 May although it is still
  // 30 April in UTC. "Advance" is not an advance, because the component is compared with case. The
  // third row has no usable date and is dropped.
  const std::vector<Json> rows = {
      Json::parse(R"({"applied_at":"2024-05-01T01:00:00+05:00","amount":50,"component":"advance",
                      "payment_method":"cash","exchange_rate":3})"),
      Json::parse(R"({"created_at":"2024-05-02","amount":20,"component":"Advance"})"),
      Json::parse(R"({"applied_at":null,"amount":5})"),
      Json::parse(R"({"applied_at":9,"created_at":"2024-05-03","amount":"5"})"),
  };
  std::span<const Json> unread(rows);
  std::vector<AllocationFact> got;
  while (auto f = next_plan_allocation_fact(unread, std::nullopt)) got.push_back(*f);
  const std::vector<AllocationFact> want = {
      {"2024-05-01", 50, true, "cash"},
      {"2024-05-02", 20, false, std::nullopt},
      {"2024-05-03", 0, false, std::nullopt},
  };
  EXPECT_EQ(got, want);
}

TEST(ListsAnalyticsFacts, DaysToPayOfPaidInvoicesPaidInThePeriod) {
  const std::unordered_map<std::string, Json> documents = {
      {"paid", Json::parse(R"({"status":"paid","issue_date":"2024-05-01"})")},
      {"early", Json::parse(R"({"status":"paid","issue_date":"2024-05-20"})")},
      {"stamped", Json::parse(R"({"status":"paid","created_at":"2024-04-30T20:00:00+00:00"})")},
      {"no-status", Json::parse(R"({"issue_date":"2024-05-01"})")},
      {"empty-status", Json::parse(R"({"status":"","issue_date":"2024-05-01"})")},
      {"sent", Json::parse(R"({"status":"sent","issue_date":"2024-05-01"})")},
      {"no-issue", Json::parse(R"({"status":"paid"})")},
      {"bad-issue", Json::parse(R"({"status":"paid","issue_date":"someday"})")},
  };
  std::unordered_map<std::string, InvoiceFacts> invoices;
  for (const auto& [id, doc] : documents) invoices.emplace(id, invoice_facts_of(doc));
  // Results follow this order, not the map's. Both ends of the period count: 31 May gives 30 days
  // and 1 June is left out. An invoice listed twice is measured for each entry.
  const std::vector<LatestPayment> latest = {
      {"paid", "2024-05-11"},     {"early", "2024-05-10"},  {"stamped", "2024-05-11"}, {"no-status", "2024-05-11"},
      {"empty-status", "2024-05-11"}, {"sent", "2024-05-11"}, {"no-issue", "2024-05-11"}, {"bad-issue", "2024-05-11"},
      {"unknown", "2024-05-11"},  {"paid", "2024-06-01"},   {"paid", "2024-05-31"},
  };
  std::span<const LatestPayment> unread(latest);
  std::vector<double> days;
  while (auto d = next_days_to_pay(unread, invoices, "2024-05-01", "2024-05-31", "Indian/Maldives")) days.push_back(*d);
  // paid: 10 days; early: paid before issue, 0; stamped: issued on 1 May locally, 10; then 30.
  EXPECT_EQ(days, (std::vector<double>{10, 0, 10, 30}));

  std::span<const LatestPayment> again(latest);
  // With no invoices to match, a single call reads past every payment and leaves the span empty.
  EXPECT_FALSE(next_days_to_pay(again, {}, "2024-05-01", "2024-05-31", std::nullopt));
  EXPECT_TRUE(again.empty());
}

class ListsReferencedRowsTest : public StoreTest {};

TEST_F(ListsReferencedRowsTest, FollowsTextKeysInOrderWithoutMergingWithinTheBusiness) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_expenses", {{"id", "e1"}, {"business_id", "b1"}, {"amount", 10}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_expenses", {{"id", "e2"}, {"business_id", "b1"}, {"amount", 20}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_expenses", {{"id", "e3"}, {"business_id", "b2"}, {"amount", 30}}));
  // Only text under the asked key is followed, so the number 1 and the bill_id row find nothing.
  const std::vector<Json> payments = {
      {{"expense_id", "e2"}}, {{"expense_id", "e1"}}, {{"expense_id", 1}}, {{"bill_id", "e1"}},
      {{"expense_id", "gone"}}, {{"expense_id", "e3"}}, {{"expense_id", "e2"}},
  };
  auto rows = UNWRAP(referenced_rows(conn(), "cloud_expenses", "b1", payments, "expense_id"));
  EXPECT_EQ(row_ids(rows), (std::vector<std::string>{"e2", "e1", "e2"}));
  EXPECT_EQ(row_ids(UNWRAP(referenced_rows(conn(), "cloud_expenses", "b2", payments, "expense_id"))),
            (std::vector<std::string>{"e3"}));

  auto refused = referenced_rows(conn(), "expenses; DROP TABLE meta", "b1", payments, "expense_id");
  // Stops here on failure, since the error can be read only when there is no value.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreError::Kind::Message);

  ASSERT_TRUE(conn().execute("INSERT INTO cloud_expenses (id, data) VALUES ('bad', CAST(X'7B226E223A22FF227D' AS TEXT))"));
  const std::vector<Json> with_bad = {{{"expense_id", "e1"}}, {{"expense_id", "bad"}}};
  // An id that matches no row is skipped, but a row that cannot be read fails the whole call, even
  // with e1 readable.
  EXPECT_FALSE(referenced_rows(conn(), "cloud_expenses", "b1", with_bad, "expense_id").has_value());
}

TEST_F(ListsReferencedRowsTest, DataRowsAreTextAndCount) {
  auto st = UNWRAP(conn().prepare("SELECT 'food', 3 UNION ALL SELECT 'drinks', 2"));
  std::vector<std::pair<std::string, std::int64_t>> got;
  while (auto row = UNWRAP(read_data_row(st))) got.push_back(*row);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{"food", 3}, {"drinks", 2}}));

  // SQLite's column readers would quietly convert these, for example 2.5 to 2, so the column types
  // themselves have to be checked.
  for (const char* bad : {"SELECT 5, 3", "SELECT NULL, 3", "SELECT 'vip', 2.5", "SELECT 'vip', '2'"}) {
    auto s = UNWRAP(conn().prepare(bad));
    auto r = read_data_row(s);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind, StoreError::Kind::Sqlite) << bad;
  }
}

}  // namespace
}  // namespace pos::test
