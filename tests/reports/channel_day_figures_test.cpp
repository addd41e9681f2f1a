// The web-shop orders', invoice payments' and instalment allocations' takings kept by the shop's
// local hour: after every kind of write (documents either side of midnight in the shop's zone, a
// zone change, a cancelled order, a reversed payment, a payment in its invoice's currency, the
// invoice changed, written after its payment or gone, documents moved and removed) the kept hours
// are those made again from the documents, fall on the local days the documents give, and the
// period reports that read them answer what they answer from the documents one by one.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/channel_day_figures.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/lists/trading_dashboard.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "reports/period_figures.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// A shop in the Maldives (UTC+5): o1 at 23:50 there on 1 May and o2 at 00:10 on 2 May, p1 at 23:55
// and p2 at 00:05, p2 and p3 in the dollars of their invoice (p2 naming no currency, p3 naming it
// without a rate), p4 reversed, an allocation at 00:30, a till sale, another business's payment at
// p1's instant, and a payment and an allocation of no business.
constexpr std::string_view kChannelShopRows = R"([
  ["businesses", {"id": "mv", "timezone": "Indian/Maldives", "currency": "MVR"}],
  ["businesses", {"id": "other", "timezone": "Pacific/Kiritimati", "currency": "USD"}],
  ["cloud_transactions", {"id": "s1", "business_id": "mv", "source": "pos", "status": "completed",
    "transaction_type": "sale", "transaction_number": "T1-1", "created_at": "2025-05-01T18:40:00Z", "total": 35,
    "tax_amount": 2.5, "payments": [{"method": "cash", "amount": 35}],
    "items": [{"product_id": "tea", "name": "Tea", "quantity": 1, "total": 35}]}],
  ["cloud_webshop_orders", {"id": "o1", "business_id": "mv", "status": "confirmed", "order_number": "W1",
    "created_at": "2025-05-01T18:50:00Z", "total": 150, "tax_amount": 10.25, "discount": 5,
    "payment_method": "cod", "items": [{"product_id": "tea", "name": "Tea", "quantity": 3, "total": 150}]}],
  ["cloud_webshop_orders", {"id": "o2", "business_id": "mv", "status": "confirmed", "order_number": "W2",
    "created_at": "2025-05-01T19:10:00Z", "total": 80.5, "payment_method": "card",
    "items": [{"product_id": "cake", "name": "Cake", "quantity": 1, "total": 80.5}]}],
  ["cloud_invoices", {"id": "inv-mvr", "business_id": "mv", "type": "invoice", "status": "paid", "currency": "MVR",
    "total": 100, "amount_paid": 100, "balance_due": 0, "issue_date": "2025-04-20"}],
  ["cloud_invoices", {"id": "inv-usd", "business_id": "mv", "type": "invoice", "status": "partial", "currency": "USD",
    "exchange_rate": 15.42, "total": 100, "amount_paid": 30, "balance_due": 70, "issue_date": "2025-04-21"}],
  ["cloud_invoice_payments", {"id": "p1", "business_id": "mv", "invoice_id": "inv-mvr", "amount": 100,
    "currency": "MVR", "payment_method": "cash", "paid_at": "2025-05-01T18:55:00.000000+00:00"}],
  ["cloud_invoice_payments", {"id": "p2", "business_id": "mv", "invoice_id": "inv-usd", "amount": 10,
    "payment_method": "bank_transfer", "paid_at": "2025-05-01T19:05:00Z"}],
  ["cloud_invoice_payments", {"id": "p3", "business_id": "mv", "invoice_id": "inv-usd", "amount": 20,
    "currency": "USD", "payment_method": "card", "created_at": "2025-05-02T04:00:00Z"}],
  ["cloud_invoice_payments", {"id": "p4", "business_id": "mv", "invoice_id": "inv-mvr", "amount": 30,
    "currency": "MVR", "payment_method": "cash", "paid_at": "2025-05-02T05:00:00Z",
    "reversed_at": "2025-05-02T06:00:00Z"}],
  ["cloud_invoice_payments", {"id": "x1", "business_id": "other", "invoice_id": "inv-x", "amount": 999,
    "payment_method": "cash", "paid_at": "2025-05-01T18:55:00Z"}],
  ["cloud_installment_allocations", {"id": "a1", "business_id": "mv", "applied_at": "2025-05-01T19:30:00Z",
    "amount": 250, "payment_method": "cash"}],
  ["cloud_invoice_payments", {"id": "nobody", "amount": 5, "paid_at": "2025-05-01T18:55:00Z"}],
  ["cloud_installment_allocations", {"id": "nobody", "applied_at": "2025-05-01T19:30:00Z", "amount": 5}]
])";

struct ChannelWrite {
  std::string table;
  std::string row;  // the document, or the id of the row removed when `remove`
  bool remove = false;
};

struct ChannelCase {
  std::string name;
  std::vector<ChannelWrite> writes;
  // The business's orders, payments and allocations by local day, worked by hand.
  std::map<std::string, std::int64_t> documents_by_day;
  // Whether the reports read the kept hours (else the documents, one by one).
  bool read_kept = true;
};

const std::vector<ChannelCase>& channel_cases() {
  static const std::vector<ChannelCase> kCases = {
      {"either side of midnight in the shop's zone", {}, {{"2025-05-01", 2}, {"2025-05-02", 5}}},
      {"the zone changed to UTC",
       {{"businesses", R"({"id": "mv", "timezone": "UTC", "currency": "MVR"})"}},
       {{"2025-05-01", 5}, {"2025-05-02", 2}}},
      {"an order cancelled",
       {{"cloud_webshop_orders", R"({"id": "o2", "business_id": "mv", "status": "cancelled", "order_number": "W2",
          "created_at": "2025-05-01T19:10:00Z", "total": 80.5, "payment_method": "card",
          "items": [{"product_id": "cake", "name": "Cake", "quantity": 1, "total": 80.5}]})"}},
       {{"2025-05-01", 2}, {"2025-05-02", 5}}},
      {"a payment reversed",
       {{"cloud_invoice_payments", R"({"id": "p1", "business_id": "mv", "invoice_id": "inv-mvr", "amount": 100,
          "currency": "MVR", "payment_method": "cash", "paid_at": "2025-05-01T18:55:00Z",
          "reversed_at": "2025-05-03T10:00:00Z"})"}},
       {{"2025-05-01", 2}, {"2025-05-02", 5}}},
      {"the invoice's rate changed",
       {{"cloud_invoices", R"({"id": "inv-usd", "business_id": "mv", "type": "invoice", "status": "partial",
          "currency": "USD", "exchange_rate": 16.5, "total": 100, "amount_paid": 30, "issue_date": "2025-04-21"})"}},
       {{"2025-05-01", 2}, {"2025-05-02", 5}}},
      {"a payment written before its invoice",
       {{"cloud_invoice_payments", R"({"id": "p5", "business_id": "mv", "invoice_id": "inv-eur", "amount": 5,
          "payment_method": "cash", "paid_at": "2025-05-02T06:00:00Z"})"},
        {"cloud_invoices", R"({"id": "inv-eur", "business_id": "mv", "type": "invoice", "status": "partial",
          "currency": "EUR", "exchange_rate": 17.25, "total": 50, "issue_date": "2025-04-22"})"}},
       {{"2025-05-01", 2}, {"2025-05-02", 6}}},
      {"the invoice gone", {{"cloud_invoices", "inv-usd", true}}, {{"2025-05-01", 2}, {"2025-05-02", 5}}},
      {"the shop's currency changed",
       {{"businesses", R"({"id": "mv", "timezone": "Indian/Maldives", "currency": "USD"})"}},
       {{"2025-05-01", 2}, {"2025-05-02", 5}}},
      {"an order, a payment and an allocation removed",
       {{"cloud_webshop_orders", "o1", true},
        {"cloud_invoice_payments", "p1", true},
        {"cloud_installment_allocations", "a1", true}},
       {{"2025-05-02", 4}}},
      {"a payment and an allocation moved to another day",
       {{"cloud_invoice_payments", R"({"id": "p2", "business_id": "mv", "invoice_id": "inv-usd", "amount": 10,
          "payment_method": "bank_transfer", "paid_at": "2025-05-03T10:00:00Z"})"},
        {"cloud_installment_allocations", R"({"id": "a1", "business_id": "mv", "applied_at": "2025-05-01T10:00:00Z",
          "amount": 250, "payment_method": "card"})"}},
       {{"2025-05-01", 3}, {"2025-05-02", 3}, {"2025-05-03", 1}}},
      // A stored time in the shop's own offset, 23:00 on 1 May there: the dashboard's reading of
      // the documents compares its text with UTC bounds and leaves it out of 1 May, so its period
      // reads the documents.
      {"a payment stored in local time",
       {{"cloud_invoice_payments", R"({"id": "p6", "business_id": "mv", "amount": 7, "currency": "MVR",
          "payment_method": "cash", "paid_at": "2025-05-01T23:00:00+05:00"})"}},
       {{"2025-05-01", 3}, {"2025-05-02", 5}},
       false},
      // The till's 1 May on a half cent (10.125 more), its week's same hour and the month not: the
      // month's reports read that day alone from its documents, the rest from the kept hours.
      {"a day of the till on a half cent",
       {{"cloud_transactions", R"({"id": "s2", "business_id": "mv", "source": "pos", "status": "completed",
          "transaction_type": "sale", "transaction_number": "T1-2", "created_at": "2025-05-01T05:00:00Z",
          "total": 10.125, "payments": [{"method": "cash", "amount": 10.125}],
          "items": [{"product_id": "tea", "name": "Tea", "quantity": 1, "total": 10.125}]})"},
        {"cloud_transactions", R"({"id": "s3", "business_id": "mv", "source": "pos", "status": "completed",
          "transaction_type": "sale", "transaction_number": "T1-3", "created_at": "2025-05-08T05:00:00Z",
          "total": 0.0625, "payments": [{"method": "cash", "amount": 0.0625}],
          "items": [{"product_id": "tea", "name": "Tea", "quantity": 1, "total": 0.0625}]})"}},
       {{"2025-05-01", 2}, {"2025-05-02", 5}}},
      // Amounts in the device's own country's currency: not the store's to keep.
      {"the shop without a currency",
       {{"businesses", R"({"id": "mv", "timezone": "Indian/Maldives"})"}},
       {{"2025-05-01", 2}, {"2025-05-02", 5}},
       false},
  };
  return kCases;
}

constexpr std::array<KeptChannel, 3> kKeptChannels = {KeptChannel::orders, KeptChannel::payments,
                                                  KeptChannel::allocations};

class ChannelDayFigures : public StoreTest {
 protected:
  void seed(std::string_view rows) {
    for (const Json& pair : Json::parse(rows)) UNWRAP(upsert_row(conn(), pair[0].get<std::string>(), pair[1]));
  }

  void write(const ChannelWrite& w) {
    if (w.remove) {
      UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), w.table, w.row); }));
    } else {
      UNWRAP(upsert_row(conn(), w.table, Json::parse(w.row)));
    }
  }

  // Runs the background builds to the end, `rows` documents a run.
  void build(std::int64_t rows) {
    unlock();
    while (!UNWRAP(advance_kept_builds(*store_, rows)).name.empty()) {
    }
  }

  KeptBuildState payments_build() { return UNWRAP(kept_build_state(conn(), kPaymentDaysBuild)); }

  // The business's kept hours of every channel, none when one of them is not read.
  std::optional<std::vector<ChannelHourFigures>> kept_hours() {
    std::vector<ChannelHourFigures> out;
    for (const KeptChannel channel : kKeptChannels) {
      auto hours = UNWRAP(read_channel_hours(conn(), channel, "mv", "0000", "9999"));
      if (!hours) return std::nullopt;
      out.insert(out.end(), hours->begin(), hours->end());
    }
    return out;
  }

  // Every kept hour of every business and channel, as its row reads.
  std::vector<std::string> kept_rows() {
    std::vector<std::string> out;
    for (const std::string_view table : {"order_day_figures", "payment_day_figures", "allocation_day_figures"}) {
      for (std::string& row : UNWRAP(conn().query_texts(fmt::format(
               "SELECT '{0}' || ' ' || business_id || ' ' || day || ' ' || hour || ' ' || hex(figures) FROM {0} "
               "ORDER BY business_id, day, hour",
               table)))) {
        out.push_back(std::move(row));
      }
    }
    return out;
  }

  // The kept figures left out of the reports (another version's): they read the documents.
  void read_documents() {
    UNWRAP(meta_set(conn(), "channel_day_figures_version", "0"));
    UNWRAP(meta_set(conn(), "sale_day_figures_version", "0"));
  }
  void keep_again() {
    UNWRAP(create_sale_day_figures(conn()));
    UNWRAP(create_channel_day_figures(conn()));
  }

  std::optional<std::string> zone() {
    const auto business = UNWRAP(get_row(conn(), "businesses", "mv"));
    if (business && business->contains("timezone")) return (*business)["timezone"].get<std::string>();
    return std::nullopt;
  }

  // The answers of the reports that read the kept hours, over a few periods.
  std::vector<std::string> answers() {
    const auto z = zone();
    std::vector<std::string> out;
    for (const auto& [from, to] : {std::pair{"2025-05-01", "2025-05-01"}, std::pair{"2025-05-02", "2025-05-02"},
                                   std::pair{"2025-05-01", "2025-05-31"}, std::pair{"2025-04-01", "2025-06-30"},
                                   std::pair{"0000", "9999"}}) {
      const ReportBoundsArgs bounds{from, to, false};
      out.push_back(dump_json(write_sales_summary(UNWRAP(query_sales_summary(conn(), "mv", bounds)))));
      out.push_back(dump_json(write_channel_takings(UNWRAP(query_takings_by_channel(conn(), "mv", bounds)))));
      out.push_back(dump_json(write_day_sales(UNWRAP(query_sales_by_day(conn(), "mv", bounds)))));
      out.push_back(dump_json(write_method_totals_list(UNWRAP(payments_by_method_rows(conn(), "mv", bounds)))));
      if (std::string_view(from) != "0000") {
        out.push_back(dump_json(write_trading_dashboard(
            dashboard_round(UNWRAP(query_dashboard_trading(conn(), "mv", from, to, z))), std::nullopt, {})));
      }
    }
    return out;
  }
};

TEST_F(ChannelDayFigures, KeptHoursFollowEveryWriteAndTheReportsAnswerAsFromTheDocuments) {
  for (const ChannelCase& c : channel_cases()) {
    SCOPED_TRACE(c.name);
    UNWRAP(conn().execute_batch(
        "DELETE FROM cloud_webshop_orders; DELETE FROM cloud_invoice_payments; DELETE FROM cloud_invoices; "
        "DELETE FROM cloud_installment_allocations; DELETE FROM cloud_transactions; DELETE FROM businesses;"));
    seed(kChannelShopRows);
    for (const ChannelWrite& w : c.writes) write(w);
    // A zone or currency changed starts the hours over in the background.
    build(3);

    const auto hours = kept_hours();
    EXPECT_EQ(hours.has_value(), c.read_kept);
    if (hours) {
      std::map<std::string, std::int64_t> by_day;
      for (const ChannelHourFigures& h : *hours) by_day[h.day] += h.documents;
      EXPECT_EQ(by_day, c.documents_by_day);
    }

    // The hours kept write by write are those made again from the documents.
    const std::vector<std::string> kept = kept_rows();
    read_documents();
    ASSERT_FALSE(kept_hours().has_value());
    const std::vector<std::string> from_documents = answers();
    keep_again();
    // Made again in the background, two documents a run, so runs meet in an hour.
    build(2);
    EXPECT_EQ(kept_rows(), kept);
    EXPECT_EQ(kept_hours().has_value(), c.read_kept);
    EXPECT_EQ(answers(), from_documents);
  }
}

// The hand-worked figures of the first case's 2 May in the shop's zone: o2 at 00:10, p2 at 00:05
// in its invoice's dollars, p3 at 09:00 naming dollars without a rate, p4 reversed at 10:00, and the
// allocation at 00:30.
TEST_F(ChannelDayFigures, AnHourHoldsWhatItsDocumentsAddUp) {
  seed(kChannelShopRows);
  const auto payments = UNWRAP(read_channel_hours(conn(), KeptChannel::payments, "mv", "2025-05-02", "2025-05-02"));
  ASSERT_TRUE(payments);
  ASSERT_EQ(payments->size(), 3u);
  const ChannelHourFigures& midnight = (*payments)[0];
  EXPECT_EQ(midnight.hour, 0);
  EXPECT_EQ(midnight.rows, 1);
  EXPECT_EQ(money_of(midnight.amount), 10 * 15.42);
  ASSERT_EQ(midnight.methods.size(), 1u);
  EXPECT_EQ(midnight.methods[0].method, "Bank transfer");
  EXPECT_EQ(money_of((*payments)[1].amount), 20 * 15.42);
  // Reversed: no takings, and not on the dashboard.
  const ChannelHourFigures& reversed = (*payments)[2];
  EXPECT_EQ(reversed.hour, 10);
  EXPECT_EQ(reversed.documents, 1);
  EXPECT_EQ(reversed.rows, 0);
  EXPECT_EQ(reversed.dashboard_rows, 0);

  const auto orders = UNWRAP(read_channel_hours(conn(), KeptChannel::orders, "mv", "2025-05-01", "2025-05-01"));
  ASSERT_TRUE(orders);
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].hour, 23);
  EXPECT_EQ(money_of((*orders)[0].amount), 150);
  EXPECT_EQ(money_of((*orders)[0].tax), 10.25);
  EXPECT_EQ(money_of((*orders)[0].discount), 5);
  EXPECT_EQ((*orders)[0].items, 3);

  const auto allocations =
      UNWRAP(read_channel_hours(conn(), KeptChannel::allocations, "mv", "2025-05-02", "2025-05-02"));
  ASSERT_TRUE(allocations);
  ASSERT_EQ(allocations->size(), 1u);
  EXPECT_EQ(money_of((*allocations)[0].amount), 250);
}

// The hours made in the background after an upgrade: while the builds are part way the reports
// answer from the documents; the writes made meanwhile on either side of the payments' mark (a
// payment reversed, an invoice's rate changed, a payment written, an order cancelled) are kept
// once; a zone change starts them over; stopped part way and begun again at the next start, they
// end with the hours a build in one go makes.
TEST_F(ChannelDayFigures, MadeInTheBackgroundAnswerAsTheDocumentsUntilWhole) {
  seed(kChannelShopRows);
  for (int i = 0; i < 12; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_invoice_payments", Json::parse(fmt::format(
        R"({{"id": "m{0:02}", "business_id": "mv", "invoice_id": "{1}", "amount": {2}, "payment_method": "{3}",
           "paid_at": "2025-05-0{4}T{5:02}:30:00Z"}})",
        i, i % 2 ? "inv-usd" : "inv-mvr", 0.1 * (i + 1), i % 3 ? "cash" : "card", 1 + i % 3, 17 + i % 5))));
    UNWRAP(upsert_row(conn(), "cloud_webshop_orders", Json::parse(fmt::format(
        R"({{"id": "w{0:02}", "business_id": "mv", "status": "confirmed", "order_number": "WM{0}",
           "created_at": "2025-05-0{1}T{2:02}:45:00Z", "total": {3}, "payment_method": "card"}})",
        i, 1 + i % 3, 17 + i % 5, 0.3 * (i + 1)))));
  }

  // An older store's hours: made again in the background at the next start.
  read_documents();
  const std::vector<std::string> from_documents = answers();
  reopen();
  ASSERT_FALSE(payments_build().whole);
  EXPECT_TRUE(kept_rows().empty());
  EXPECT_FALSE(kept_hours().has_value());

  const std::int64_t last = *conn().query_int("SELECT max(rowid) FROM cloud_invoice_payments");
  unlock();
  while (payments_build().mark < last / 2) {
    unlock();
    UNWRAP(advance_kept_builds(*store_, 3));
  }
  const KeptBuildState half = payments_build();
  ASSERT_FALSE(half.whole);
  EXPECT_FALSE(kept_rows().empty());
  {
    SCOPED_TRACE("half made");
    EXPECT_FALSE(kept_hours().has_value());
    EXPECT_EQ(answers(), from_documents);
  }

  // Stopped part way, as a kill between two runs leaves it: the next start goes on from the mark.
  reopen();
  EXPECT_EQ(payments_build().mark, half.mark);
  EXPECT_FALSE(payments_build().whole);

  // Writes on both sides of the mark while the build runs.
  const auto doc_of = [&](std::string_view id) {
    return *conn().query_int(fmt::format("SELECT rowid FROM cloud_invoice_payments WHERE id = '{}'", id));
  };
  ASSERT_LE(doc_of("p2"), half.mark);
  ASSERT_GT(doc_of("m11"), half.mark);
  for (const std::string_view id : {"p1", "m10"}) {  // reversed, one kept and one not yet
    Json doc = *UNWRAP(get_row(conn(), "cloud_invoice_payments", id));
    doc["reversed_at"] = "2025-05-04T00:00:00Z";
    UNWRAP(upsert_row(conn(), "cloud_invoice_payments", doc));
  }
  // The dollar invoice lends its new rate to payments on both sides of the mark.
  Json invoice = *UNWRAP(get_row(conn(), "cloud_invoices", "inv-usd"));
  invoice["exchange_rate"] = 16.25;
  UNWRAP(upsert_row(conn(), "cloud_invoices", invoice));
  UNWRAP(upsert_row(conn(), "cloud_invoice_payments", Json::parse(R"({"id": "n1", "business_id": "mv",
      "invoice_id": "inv-usd", "amount": 3, "payment_method": "cash", "paid_at": "2025-05-03T21:00:00Z"})")));
  Json order = *UNWRAP(get_row(conn(), "cloud_webshop_orders", "w03"));
  order["status"] = "cancelled";
  UNWRAP(upsert_row(conn(), "cloud_webshop_orders", order));
  unlock();
  UNWRAP(advance_kept_builds(*store_, 2));
  UNWRAP(upsert_row(conn(), "businesses", Json::parse(R"({"id": "mv", "timezone": "UTC", "currency": "MVR"})")));
  // The zone changed: the hours start over.
  EXPECT_EQ(payments_build().mark, 0);
  EXPECT_TRUE(kept_rows().empty());
  ASSERT_FALSE(payments_build().whole);
  const std::vector<std::string> meanwhile = answers();

  build(4);
  EXPECT_TRUE(payments_build().whole);
  EXPECT_TRUE(kept_hours().has_value());
  EXPECT_EQ(answers(), meanwhile);
  // The same hours as made in one go from the same documents.
  const std::vector<std::string> kept = kept_rows();
  UNWRAP(meta_set(conn(), "channel_day_figures_version", "0"));
  reopen();
  build(1000);
  EXPECT_EQ(kept_rows(), kept);
}

}  // namespace
}  // namespace pos::test
