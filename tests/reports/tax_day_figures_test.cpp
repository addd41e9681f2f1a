// The GST report's output tax kept by the shop's local day: after every kind of write (sales and
// orders either side of midnight in the shop's zone, a zone change, a till sale voided, a return, a
// sale in dollars, an order cancelled or its tax changed, an invoice in dollars, one filed by its
// plain issue day, one removed) the kept
// days are those made again from the documents, and the GST report answers byte for byte what it
// answers from the sales one by one; while the days are made in the background it answers from
// those.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/tax_day_figures.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "reports/tax_payments.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// A shop in the Maldives (UTC+5): wo1 at 23:59 there on 30 April, wo2 at 00:01 on 1 May, a pending
// order (no sale), a dollar invoice issued on 1 May there, an invoice filed by its plain issue day,
// a till sale at 00:30 on 1 May, and another business's order at wo1's instant.
constexpr std::string_view kDayShopRows = R"([
  ["businesses", {"id": "mv", "timezone": "Indian/Maldives", "currency": "MVR"}],
  ["businesses", {"id": "other", "timezone": "UTC", "currency": "USD"}],
  ["cloud_webshop_orders", {"id": "wo1", "business_id": "mv", "order_number": "WO-1", "status": "completed",
    "created_at": "2026-04-30T18:59:00Z", "total": 108, "tax_amount": 8,
    "items": [{"product_id": "p1", "quantity": 2, "unit_price": 54, "tax_rate": 8}]}],
  ["cloud_webshop_orders", {"id": "wo2", "business_id": "mv", "order_number": "WO-2", "status": "shipped",
    "created_at": "2026-04-30T19:01:00Z", "total": 55.5, "tax_amount": 5.5, "delivery_fee": 5,
    "items": [{"product_id": "p2", "quantity": 1, "unit_price": 50.5}]}],
  ["cloud_webshop_orders", {"id": "wo3", "business_id": "mv", "order_number": "WO-3", "status": "pending",
    "created_at": "2026-05-01T06:00:00Z", "total": 20, "tax_amount": 1,
    "items": [{"product_id": "p1", "quantity": 1, "unit_price": 20}]}],
  ["cloud_invoices", {"id": "inv1", "business_id": "mv", "type": "invoice", "status": "sent",
    "invoice_number": "INV-1", "issue_date": "2026-05-01T10:00:00+05:00", "currency": "USD", "exchange_rate": 15.42,
    "total": 108.1, "subtotal": 100, "tax_amount": 8.1,
    "items": [{"description": "Work", "quantity": 1, "unit_price": 100, "tax_rate": 8.1, "tax_amount": 8.1,
               "total": 108.1}]}],
  ["cloud_invoices", {"id": "inv2", "business_id": "mv", "type": "invoice", "status": "paid",
    "invoice_number": "INV-2", "issue_date": "2026-05-02", "total": 112, "subtotal": 100, "tax_amount": 12,
    "items": [{"description": "Parts", "quantity": 4, "unit_price": 25, "tax_rate": 12, "tax_amount": 12,
               "total": 112}]}],
  ["cloud_transactions", {"id": "s1", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T1-1", "created_at": "2026-04-30T19:30:00Z", "total": 106,
    "tax_amount": 6, "payments": [{"method": "cash", "amount": 106}],
    "items": [{"product_id": "p1", "name": "Tea", "quantity": 2, "total": 106, "tax_rate": 6}]}],
  ["cloud_webshop_orders", {"id": "xo", "business_id": "other", "order_number": "X-1", "status": "completed",
    "created_at": "2026-04-30T18:59:00Z", "total": 999, "tax_amount": 99,
    "items": [{"product_id": "p1", "quantity": 1, "unit_price": 999}]}]
])";

struct DayWrite {
  std::string table;
  std::string row;  // the document, or the id of the row removed when `remove`
  bool remove = false;
};

struct DayCase {
  std::string name;
  std::vector<DayWrite> writes;
  // The shop's orders and invoices by local day, worked by hand from the documents.
  std::map<std::string, std::int64_t> sales_by_day;
};

const std::vector<DayCase>& day_cases() {
  static const std::vector<DayCase> kCases = {
      {"either side of midnight in the shop's zone", {}, {{"2026-04-30", 1}, {"2026-05-01", 4}, {"2026-05-02", 1}}},
      {"the zone changed to UTC",
       {{"businesses", R"({"id": "mv", "timezone": "UTC", "currency": "MVR"})"}},
       {{"2026-04-30", 3}, {"2026-05-01", 2}, {"2026-05-02", 1}}},
      {"the till's sale voided, then a return of it given before midnight",
       {{"cloud_transactions", R"({"id": "s1", "business_id": "mv", "source": "pos", "status": "cancelled",
          "transaction_type": "sale", "transaction_number": "T1-1", "created_at": "2026-04-30T19:30:00Z",
          "total": 106, "tax_amount": 6, "payments": [{"method": "cash", "amount": 106}],
          "items": [{"product_id": "p1", "name": "Tea", "quantity": 2, "total": 106, "tax_rate": 6}]})"},
        {"cloud_transactions", R"({"id": "r1", "business_id": "mv", "source": "pos", "status": "completed",
          "transaction_type": "return", "invoice_id": "s1", "transaction_number": "R-1",
          "created_at": "2026-04-30T18:30:00Z", "total": -53, "tax_amount": -3, "payment_method": "cash",
          "payments": [{"method": "cash", "amount": -53}],
          "items": [{"product_id": "p1", "name": "Tea", "quantity": 1, "total": 53, "tax_rate": 6}]})"}},
       {{"2026-04-30", 2}, {"2026-05-01", 4}, {"2026-05-02", 1}}},
      {"a till sale in dollars pulled from another till",
       {{"cloud_transactions", R"({"id": "usd", "business_id": "mv", "source": "pos", "status": "completed",
          "transaction_type": "sale", "transaction_number": "T2-8", "created_at": "2026-05-02T05:00:00Z",
          "currency": "USD", "exchange_rate": 15.42, "total": 10.01, "tax_amount": 0.74,
          "payments": [{"method": "card", "amount": 10.01}],
          "items": [{"product_id": "p1", "name": "Tea", "quantity": 1, "total": 10.01, "tax_rate": 8}]})"}},
       {{"2026-04-30", 1}, {"2026-05-01", 4}, {"2026-05-02", 2}}},
      {"an order cancelled and one confirmed",
       {{"cloud_webshop_orders", R"({"id": "wo1", "business_id": "mv", "order_number": "WO-1", "status": "cancelled",
          "created_at": "2026-04-30T18:59:00Z", "total": 108, "tax_amount": 8,
          "items": [{"product_id": "p1", "quantity": 2, "unit_price": 54, "tax_rate": 8}]})"},
        {"cloud_webshop_orders", R"({"id": "wo3", "business_id": "mv", "order_number": "WO-3", "status": "confirmed",
          "created_at": "2026-05-01T06:00:00Z", "total": 20, "tax_amount": 1,
          "items": [{"product_id": "p1", "quantity": 1, "unit_price": 20}]})"}},
       {{"2026-04-30", 1}, {"2026-05-01", 4}, {"2026-05-02", 1}}},
      {"an order's tax changed and moved past midnight",
       {{"cloud_webshop_orders", R"({"id": "wo1", "business_id": "mv", "order_number": "WO-1", "status": "completed",
          "created_at": "2026-04-30T19:00:00Z", "total": 112, "tax_amount": 12,
          "items": [{"product_id": "p1", "quantity": 2, "unit_price": 56, "tax_rate": 12}]})"}},
       {{"2026-05-01", 5}, {"2026-05-02", 1}}},
      {"an invoice removed and the other moved to another day",
       {{"cloud_invoices", "inv1", true},
        {"cloud_invoices", R"({"id": "inv2", "business_id": "mv", "type": "invoice", "status": "overdue",
          "invoice_number": "INV-2", "issue_date": "2026-04-30", "total": 112, "subtotal": 100, "tax_amount": 12,
          "items": [{"description": "Parts", "quantity": 4, "unit_price": 25, "tax_rate": 12, "tax_amount": 12,
                     "total": 112}]})"}},
       {{"2026-04-30", 2}, {"2026-05-01", 3}}},
      {"another business's order moved to the shop",
       {{"cloud_webshop_orders", R"({"id": "xo", "business_id": "mv", "order_number": "X-1", "status": "completed",
          "created_at": "2026-04-30T18:59:00Z", "total": 999, "tax_amount": 99,
          "items": [{"product_id": "p1", "quantity": 1, "unit_price": 999}]})"}},
       {{"2026-04-30", 2}, {"2026-05-01", 4}, {"2026-05-02", 1}}},
  };
  return kCases;
}

class TaxDayFiguresTest : public StoreTest {
 protected:
  void write(const DayWrite& w) {
    if (w.remove) {
      UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), w.table, w.row); }));
    } else {
      UNWRAP(upsert_row(conn(), w.table, Json::parse(w.row)));
    }
  }

  void seed() {
    for (const Json& pair : Json::parse(kDayShopRows)) {
      UNWRAP(upsert_row(conn(), pair[0].get<std::string>(), pair[1]));
    }
  }

  void build(std::int64_t rows) {
    unlock();
    while (!UNWRAP(advance_kept_builds(*store_, rows)).name.empty()) {
    }
  }

  std::optional<std::vector<TaxDayFigures>> days() { return UNWRAP(read_tax_days(conn(), "mv", "0000", "9999")); }

  std::vector<std::string> kept_rows() {
    return UNWRAP(conn().query_texts(
        "SELECT business_id || ' ' || day || ' ' || side || ' ' || hex(figures) FROM tax_day_figures "
        "ORDER BY business_id, day, side"));
  }

  // The report over single days either side of midnight, a month, an open period and a period
  // starting between the sales' days.
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (const auto& [from, to] :
         {std::pair{"2026-04-30", "2026-04-30"}, std::pair{"2026-05-01", "2026-05-01"},
          std::pair{"2026-05-02", "2026-05-02"}, std::pair{"2026-04-01", "2026-05-31"}, std::pair{"0000", "9999"},
          std::pair{"2026-05-01", "9999"}}) {
      out.push_back(dump_json(write_tax_report(UNWRAP(tax_payments_data(conn(), "mv", from, to)))));
    }
    return out;
  }

  // The same as the sales one by one answer it: the days read as of another version meanwhile.
  std::vector<std::string> answers_from_sales() {
    const std::string version = UNWRAP(meta_get(conn(), "tax_day_figures_version")).value_or("");
    UNWRAP(meta_set(conn(), "tax_day_figures_version", "another"));
    EXPECT_FALSE(days().has_value());
    std::vector<std::string> out = answers();
    UNWRAP(meta_set(conn(), "tax_day_figures_version", version));
    return out;
  }
};

TEST_F(TaxDayFiguresTest, KeptDaysFollowEveryWriteAndTheReportAnswersAsFromTheSales) {
  for (const DayCase& c : day_cases()) {
    SCOPED_TRACE(c.name);
    UNWRAP(conn().execute_batch(
        "DELETE FROM cloud_webshop_orders; DELETE FROM cloud_invoices; DELETE FROM cloud_transactions; "
        "DELETE FROM businesses;"));
    seed();
    for (const DayWrite& w : c.writes) write(w);
    // A zone changed starts the days over in the background.
    build(3);

    const auto kept_days = days();
    ASSERT_TRUE(kept_days.has_value());
    std::map<std::string, std::int64_t> by_day;
    for (const TaxDayFigures& d : *kept_days) by_day[d.day] += d.sales;
    EXPECT_EQ(by_day, c.sales_by_day);
    const std::vector<std::string> kept = kept_rows();
    const std::vector<std::string> from_kept = answers();

    // With these days and the till's hours set aside the report reads the sales one by one: its
    // answers are the ones to keep.
    UNWRAP(meta_set(conn(), "tax_day_figures_version", "0"));
    UNWRAP(meta_set(conn(), "sale_day_figures_version", "0"));
    ASSERT_FALSE(days().has_value());
    const std::vector<std::string> from_sales = answers();
    EXPECT_EQ(from_kept, from_sales);
    UNWRAP(create_sale_day_figures(conn()));
    UNWRAP(create_tax_day_figures(conn()));
    // Made again in the background, two documents a run, so runs meet in a day.
    build(2);
    EXPECT_EQ(kept_rows(), kept);
    EXPECT_EQ(answers(), from_sales);
  }
}

// The hand-worked figures of 30 April and 1 May in the shop's zone.
TEST_F(TaxDayFiguresTest, ADayHoldsWhatItsOrdersAndInvoicesAddUp) {
  seed();
  const auto read = UNWRAP(read_tax_days(conn(), "mv", "2026-04-30", "2026-05-01"));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 4u);  // 30 April's orders; 1 May's till sale, orders and invoices
  const TaxDayFigures& eve = (*read)[0];
  EXPECT_EQ(eve.day, "2026-04-30");
  EXPECT_EQ(money_of(eve.sales_total), 108);
  ASSERT_EQ(eve.rates.size(), 1u);
  EXPECT_EQ(eve.rates[0].rate, 8);
  EXPECT_EQ(eve.rates[0].sales, 1);
  EXPECT_EQ(money_of(eve.rates[0].tax), 8);
  EXPECT_EQ(money_of(eve.rates[0].taxable), 100);
  const TaxDayFigures& till = (*read)[1];
  EXPECT_EQ(till.sales, 1);
  EXPECT_EQ(money_of(till.sales_total), 106);
  ASSERT_EQ(till.rates.size(), 1u);
  EXPECT_EQ(till.rates[0].rate, 6);
  EXPECT_EQ(money_of(till.rates[0].tax), 6);
  const TaxDayFigures& orders = (*read)[2];
  EXPECT_EQ(orders.day, "2026-05-01");
  EXPECT_EQ(orders.sales, 2);  // wo2 and the pending wo3, which adds nothing
  EXPECT_EQ(money_of(orders.sales_total), 55.5);
  const TaxDayFigures& invoice = (*read)[3];
  EXPECT_EQ(invoice.sales, 1);
  EXPECT_EQ(money_of(invoice.sales_total), 108.1 * 15.42);
  const auto invoices = UNWRAP(read_tax_days(conn(), "mv", "2026-05-02", "2026-05-02"));
  ASSERT_TRUE(invoices.has_value());
  EXPECT_EQ(invoices->size(), 1u);  // inv2, by its plain issue day
}

// Made in the background after an upgrade: part way, the days are read with the sales past their
// builds' marks summed from the facts, and the report answers as from the sales one by one; writes
// on either side of a build's mark are kept once; stopped and begun again at the next start, the
// build ends with the days a build in one go makes.
TEST_F(TaxDayFiguresTest, MadeInTheBackgroundAnswerAsTheSalesUntilWhole) {
  seed();
  for (int i = 0; i < 12; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_webshop_orders", Json::parse(fmt::format(
        R"({{"id": "m{0:02}", "business_id": "mv", "order_number": "M-{0}", "status": "completed",
           "created_at": "2026-05-0{1}T{2:02}:30:00Z", "total": {3}, "tax_amount": {4},
           "items": [{{"product_id": "p1", "quantity": 1, "unit_price": {3}, "tax_rate": 8}}]}})",
        i, 1 + i % 3, 17 + i % 5, 10.8 * (i + 1), 0.8 * (i + 1)))));
  }
  UNWRAP(meta_set(conn(), "tax_day_figures_version", "0"));
  reopen();
  EXPECT_TRUE(kept_rows().empty());
  EXPECT_TRUE(days().has_value()) << "read with every sale past the builds' marks";
  EXPECT_EQ(answers(), answers_from_sales());

  // The till's days (one sale) in a run, then one run of four rowids of the orders' days, then
  // writes below and past its mark.
  advance_kept_builds_by(4, 2);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), "tax till days")).whole);
  const KeptBuildState orders = UNWRAP(kept_build_state(conn(), "tax order days"));
  ASSERT_FALSE(orders.whole);
  ASSERT_EQ(orders.mark, 4);
  EXPECT_TRUE(days().has_value());
  EXPECT_EQ(answers(), answers_from_sales());
  UNWRAP(upsert_row(conn(), "cloud_webshop_orders", Json::parse(R"({"id": "wo2", "business_id": "mv",
      "order_number": "WO-2", "status": "completed", "created_at": "2026-05-02T01:00:00Z", "total": 60,
      "tax_amount": 6, "items": [{"product_id": "p2", "quantity": 1, "unit_price": 60, "tax_rate": 11.11}]})")));
  UNWRAP(upsert_row(conn(), "cloud_webshop_orders", Json::parse(R"({"id": "n1", "business_id": "mv",
      "order_number": "N-1", "status": "completed", "created_at": "2026-05-01T23:00:00Z", "total": 30,
      "tax_amount": 3, "items": [{"product_id": "p1", "quantity": 3, "unit_price": 10}]})")));
  UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_webshop_orders", "m05"); }));
  UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_invoices", "inv1"); }));
  const std::vector<std::string> from_sales = answers_from_sales();
  EXPECT_EQ(answers(), from_sales);

  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), "tax order days")).whole);
  EXPECT_TRUE(days().has_value());
  EXPECT_EQ(answers(), from_sales);
  build(3);
  ASSERT_TRUE(days().has_value());
  EXPECT_EQ(answers(), from_sales);
  const std::vector<std::string> kept = kept_rows();
  UNWRAP(meta_set(conn(), "tax_day_figures_version", "0"));
  UNWRAP(create_tax_day_figures(conn()));
  build(100);
  EXPECT_EQ(kept_rows(), kept);
}

}  // namespace
}  // namespace pos::test
