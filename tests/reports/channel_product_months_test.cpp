// The web-shop orders' and invoices' lines kept by the shop's local month and year and by product,
// and what they change of the margin the till's kept rows give: after every kind of write (orders
// either side of midnight in the shop's zone, a zone change, an order cancelled or edited, an
// invoice voided, its lines changed or removed, an invoice in dollars, invoices filed by a plain or
// odd issue day, the till's own sales voided and returned) the kept rows are those made again from
// the documents, and the margin of a month or a year answers byte for byte what it answers from
// the documents; while the rows are made in the background it answers from those.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/kept/channel_product_months.hpp"
#include "core/kept/kept_sums.hpp"
#include "core/kept/kept_local_time.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/time/report_periods.hpp"
#include "reports/period_figures.hpp"
#include "reports/period_sales.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

std::string channel_till_sale(std::string_view id, std::string_view at, std::string_view product, double quantity,
                      double total, std::string_view status = "completed", std::string_view cost = "") {
  return fmt::format(
      R"({{"id": "{0}", "business_id": "mv", "source": "pos", "status": "{5}", "transaction_type": "sale",
        "transaction_number": "T-{0}", "created_at": "{1}", "total": {4}, "payments": [{{"method": "cash",
        "amount": {4}}}], "items": [{{"product_id": "{2}", "name": "{2}", "quantity": {3}, "total": {4}{6}}}]}})",
      id, at, product, quantity, total, status, cost);
}

std::string channel_till_return(std::string_view id, std::string_view sale, std::string_view at, std::string_view product,
                        double total) {
  return fmt::format(
      R"({{"id": "{0}", "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "return",
        "invoice_id": "{1}", "transaction_number": "R-{0}", "created_at": "{2}", "total": {4},
        "payment_method": "cash", "payments": [{{"method": "cash", "amount": {4}}}],
        "items": [{{"product_id": "{3}", "name": "{3}", "quantity": -1, "total": {5}}}]}})",
      id, sale, at, product, -total, total);
}

// An order's lines: product, quantity, unit price, unit cost (below 0: none).
struct MarginLine {
  std::string product;
  double quantity, price, cost = -1;
};

std::string channel_lines_json(const std::vector<MarginLine>& lines, std::string_view description, double& total,
                       std::string& costs) {
  std::string items;
  total = 0;
  costs.clear();
  for (const MarginLine& l : lines) {
    items += fmt::format(R"({}{{"product_id": "{}", {}"quantity": {}, "unit_price": {}, "total": {}}})",
                         items.empty() ? "" : ", ", l.product,
                         description.empty() ? "" : fmt::format(R"("description": "{}", )", l.product), l.quantity,
                         l.price, l.quantity * l.price);
    costs += fmt::format("{}{}", costs.empty() ? "" : ", ",
                         l.cost < 0 ? std::string("{}") : fmt::format(R"({{"cost": {}}})", l.cost));
    total += l.quantity * l.price;
  }
  return items;
}

std::string channel_order(std::string_view id, std::string_view at, const std::vector<MarginLine>& lines,
                      std::string_view status = "completed", std::string_view business = "mv") {
  double total = 0;
  std::string costs;
  const std::string items = channel_lines_json(lines, "", total, costs);
  return fmt::format(
      R"({{"id": "{0}", "business_id": "{5}", "order_number": "WO-{0}", "status": "{2}", "payment_status": "paid",
        "created_at": "{1}", "items": [{3}], "profit_data": [{6}], "total": {4}}})",
      id, at, status, items, total, business, costs);
}

std::string channel_invoice(std::string_view id, std::string_view issued, const std::vector<MarginLine>& lines,
                         std::string_view status = "sent", std::string_view currency = "") {
  double total = 0;
  std::string costs;
  const std::string items = channel_lines_json(lines, "yes", total, costs);
  return fmt::format(
      R"({{"id": "{0}", "business_id": "mv", "type": "invoice", "invoice_number": "INV-{0}", "status": "{2}",
        "issue_date": "{1}", "items": [{3}], "profit_data": [{5}], "total": {4}, "amount_paid": 0,
        "balance_due": {4}{6}}})",
      id, issued, status, items, total, costs, currency);
}

constexpr std::string_view kChannelShop = R"({"id": "mv", "timezone": "Indian/Maldives", "currency": "MVR"})";
constexpr std::string_view kChannelDollars = R"(, "currency": "USD", "exchange_rate": 15.42)";

// A shop in the Maldives (UTC+5): an order at 23:59 there on 30 April and one at 00:01 on 1 May
// (both 30 April in UTC), a pending order (no sale), orders of products the till sells too (tea,
// milk; the bowl's May at the till is a return alone, below zero, which an order lifts above), an
// order of a product of its own (rice), a dollar invoice, one filed by its plain issue day, two by
// odd issue days (30-something April is in the year and no month; "2026-05-1" sorts inside May),
// and another business's order at the shop's first order's instant.
std::vector<std::pair<std::string, std::string>> channel_shop_rows() {
  return {
      {"businesses", std::string(kChannelShop)},
      {"businesses", R"({"id": "other", "timezone": "UTC", "currency": "USD"})"},
      {"cloud_transactions", channel_till_sale("t1", "2026-04-30T10:00:00Z", "tea", 2, 10, "completed", R"(, "cost_price": 2)")},
      {"cloud_transactions", channel_till_sale("t2", "2026-03-10T10:00:00Z", "bowl", 1, 4, "completed", R"(, "cost_price": 1)")},
      {"cloud_transactions", channel_till_return("t3", "t2", "2026-05-03T10:00:00Z", "bowl", 4)},
      {"cloud_transactions", channel_till_sale("t4", "2026-05-05T10:00:00Z", "milk", 1, 1, "completed", R"(, "cost_price": 0.4)")},
      {"cloud_webshop_orders", channel_order("o1", "2026-04-30T18:59:00Z", {{"tea", 4, 5, 1.5}})},
      {"cloud_webshop_orders", channel_order("o2", "2026-04-30T19:01:00Z", {{"milk", 4, 1.25, 0.5}, {"tea", 1, 5}})},
      {"cloud_webshop_orders", channel_order("o3", "2026-05-10T10:00:00Z", {{"rice", 2, 2.5, 1}})},
      {"cloud_webshop_orders", channel_order("o4", "2026-05-11T10:00:00Z", {{"bowl", 2, 3}})},
      {"cloud_webshop_orders", channel_order("o5", "2026-05-12T10:00:00Z", {{"tea", 9, 5}}, "pending")},
      {"cloud_webshop_orders", channel_order("xo", "2026-04-30T18:59:00Z", {{"tea", 1, 999}}, "completed", "other")},
      {"cloud_invoices", channel_invoice("i1", "2026-05-01T10:00:00+05:00", {{"tea", 1, 10.01}}, "sent", kChannelDollars)},
      {"cloud_invoices", channel_invoice("i2", "2026-05-12", {{"salt", 2, 2.5, 0.75}}, "paid")},
      {"cloud_invoices", channel_invoice("i3", "2026-04-31", {{"cake", 1, 7}})},
      {"cloud_invoices", channel_invoice("i4", "2026-05-1", {{"cake", 1, 3}})},
  };
}

struct MarginWrite {
  std::string table;
  std::string row;  // the document, or the id of the row removed when `remove`
  bool remove = false;
};

struct MarginCase {
  std::string name;
  std::vector<MarginWrite> writes;
  // Whether the margin reads the kept totals (else a product of no exact figures sends it to the
  // documents).
  bool read_kept = true;
};

constexpr char kMarginFirstId[] = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kMarginLastId[] = "fe1d2c3b-4a59-4687-9a0b-1c2d3e4f5a6b";

const std::vector<MarginCase>& margin_cases() {
  static const std::vector<MarginCase> kCases = {
      {"as placed", {}},
      {"the zone changed to UTC", {{"businesses", R"({"id": "mv", "timezone": "UTC", "currency": "MVR"})"}}},
      {"an order cancelled", {{"cloud_webshop_orders", channel_order("o3", "2026-05-10T10:00:00Z", {{"rice", 2, 2.5, 1}}, "cancelled")}}},
      {"an order's lines edited and the order moved past midnight",
       {{"cloud_webshop_orders",
         channel_order("o1", "2026-04-30T19:00:00Z", {{"tea", 1, 5, 1.5}, {"honey", 2, 4.5, 3}, {"tea", 1, 4}})}}},
      {"the pending order confirmed", {{"cloud_webshop_orders", channel_order("o5", "2026-05-12T10:00:00Z", {{"tea", 9, 5}}, "confirmed")}}},
      {"an invoice voided", {{"cloud_invoices", channel_invoice("i2", "2026-05-12", {{"salt", 2, 2.5, 0.75}}, "void")}}},
      {"an invoice's lines changed",
       {{"cloud_invoices", channel_invoice("i1", "2026-05-01T10:00:00+05:00", {{"tea", 1, 10.01}, {"salt", 3, 1, 0.5}}, "sent", kChannelDollars)}}},
      {"invoices removed and one moved to another month",
       {{"cloud_invoices", "i4", true},
        {"cloud_invoices", "i3", true},
        {"cloud_invoices", channel_invoice("i2", "2026-04-12", {{"salt", 2, 2.5, 0.75}}, "overdue")}}},
      // The till's side of products with orders moves the totals too.
      {"the till's milk voided and its tea returned",
       {{"cloud_transactions", channel_till_sale("t4", "2026-05-05T10:00:00Z", "milk", 1, 1, "cancelled", R"(, "cost_price": 0.4)")},
        {"cloud_transactions", channel_till_return("t5", "t1", "2026-05-06T10:00:00Z", "tea", 5)}}},
      {"a till sale of the order's own product", {{"cloud_transactions", channel_till_sale("t6", "2026-05-20T10:00:00Z", "rice", 1, 2)}}},
      {"another business's order moved to the shop",
       {{"cloud_webshop_orders", channel_order("xo", "2026-04-30T18:59:00Z", {{"tea", 1, 999}})}}},
      // Products named by ids of the canonical form, which the till's rows keep packed, so that they
      // come after every other key where as texts the first would come before them: the till's May
      // of it a return alone, below zero, which an order lifts above.
      {"products named by canonical ids",
       {{"cloud_transactions", channel_till_sale("t8", "2026-03-12T10:00:00Z", kMarginFirstId, 1, 4, "completed",
                                                 R"(, "cost_price": 1)")},
        {"cloud_transactions", channel_till_return("t9", "t8", "2026-05-04T10:00:00Z", kMarginFirstId, 4)},
        {"cloud_webshop_orders", channel_order("o7", "2026-05-13T10:00:00Z", {{kMarginFirstId, 2, 3}})},
        {"cloud_transactions", channel_till_sale("t10", "2026-05-14T10:00:00Z", kMarginLastId, 1, 2)},
        {"cloud_webshop_orders", channel_order("o8", "2026-05-15T10:00:00Z", {{kMarginLastId, 1, 6, 2}})}}},
      // Its sums would hang on the order they are added in: the margin reads the documents.
      {"a trace ordered", {{"cloud_webshop_orders", channel_order("o6", "2026-05-14T10:00:00Z", {{"saffron", 1e-30, 1}})}}, false},
  };
  return kCases;
}

// The periods the margin is asked for: the two kept months either side of the orders' midnight,
// the year, and two periods of several months or part months that read the documents either way.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMarginPeriods = {{
    {"2026-04-01", "2026-04-30"},
    {"2026-05-01", "2026-05-31"},
    {"2026-01-01", "2026-12-31"},
    {"2026-04-01", "2026-05-31"},
    {"2026-05-02", "2026-05-31"},
}};

class ChannelProductMonths : public StoreTest {
 protected:
  void write(const MarginWrite& w) {
    if (w.remove) {
      UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), w.table, w.row); }));
    } else {
      UNWRAP(upsert_row(conn(), w.table, Json::parse(w.row)));
    }
  }

  void seed() {
    for (const auto& [table, row] : channel_shop_rows()) UNWRAP(upsert_row(conn(), table, Json::parse(row)));
  }

  void build(std::int64_t rows) {
    unlock();
    while (!UNWRAP(advance_kept_builds(*store_, rows)).name.empty()) {
    }
  }

  std::optional<ChannelMarginTotals> totals(std::string_view period) {
    return UNWRAP(read_channel_margin_totals(conn(), "mv", period));
  }

  std::vector<std::string> kept_rows() {
    return UNWRAP(conn().query_texts(
        "SELECT * FROM (SELECT business_id || ' ' || period || ' ' || product || ' ' || hex(figures) FROM "
        "channel_product_months ORDER BY business_id, period, product) UNION ALL SELECT * FROM (SELECT "
        "business_id || ' ' || period || ' ' || hex(figures) FROM channel_margin_totals ORDER BY business_id, period)"));
  }

  // The months' rows as read while their builds run (the kept rows and the documents past each
  // build's mark), in the form of `kept_rows()`; none where they cannot be read so.
  std::optional<std::vector<std::string>> made_rows() {
    auto st = UNWRAP(kept::read_made(conn(), "channel_product_months", "business_id = ?1", {std::string("mv")}));
    if (!st) return std::nullopt;
    std::vector<std::string> out;
    while (UNWRAP(st->step())) {
      std::string hex;
      for (const char ch : st->bytes(3)) hex += fmt::format("{:02X}", static_cast<unsigned char>(ch));
      out.push_back(fmt::format("{} {} {} {}", st->bytes(0), st->bytes(1), st->bytes(2), hex));
    }
    return out;
  }

  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (const auto& [from, to] : kMarginPeriods) {
      out.push_back(dump_json(write_sales_margin(UNWRAP(query_sales_margin(conn(), "mv", {std::string(from), std::string(to), false})))));
    }
    return out;
  }

  // The margin of the sales report's walk over every sale, order and invoice of each period.
  std::vector<std::string> walked_answers() {
    std::vector<std::string> out;
    for (const auto& [from, to] : kMarginPeriods) {
      const ReportPeriod period = period_bounds(conn(), "mv", from, to, false);
      ExactSum billed, costed, cost;
      for (const ProductSalesRow& r : UNWRAP(period_product_sales(conn(), "mv", period.start, period.end))) {
        if (!(r.gross > 0.005)) continue;
        billed.add(r.gross);
        costed.add(r.costed_gross);
        cost.add(r.cost);
      }
      SalesMargin m;
      m.profit = costed.value() - cost.value();
      if (costed.value() > 0) m.margin = m.profit / costed.value();
      m.coverage = billed.value() > 0 ? costed.value() / billed.value() : 0;
      m.billed = billed.value();
      out.push_back(dump_json(write_sales_margin(m)));
    }
    return out;
  }
};

TEST_F(ChannelProductMonths, KeptRowsFollowEveryWriteAndTheMarginAnswersAsFromTheDocuments) {
  for (const MarginCase& c : margin_cases()) {
    SCOPED_TRACE(c.name);
    UNWRAP(conn().execute_batch(
        "DELETE FROM cloud_webshop_orders; DELETE FROM cloud_invoices; DELETE FROM cloud_transactions; "
        "DELETE FROM businesses;"));
    seed();
    for (const MarginWrite& w : c.writes) write(w);
    // A zone changed starts the rows over in the background.
    build(3);

    for (const std::string_view period : {"2026-04", "2026-05", "Y2026"}) {
      SCOPED_TRACE(period);
      EXPECT_EQ(totals(period).has_value(), c.read_kept || period == "2026-04");
    }
    const std::vector<std::string> kept = kept_rows();
    const std::vector<std::string> from_kept = answers();
    EXPECT_EQ(from_kept, walked_answers());

    // With these rows set aside the margin reads the orders and invoices one by one: its answers
    // are the ones to keep.
    UNWRAP(meta_set(conn(), "channel_product_months_version", "0"));
    ASSERT_FALSE(totals("Y2026").has_value());
    EXPECT_EQ(answers(), from_kept);
    UNWRAP(create_channel_product_months(conn()));
    EXPECT_TRUE(kept_rows().empty());
    // Made again in the background, two documents a run, so runs meet in a month.
    build(2);
    EXPECT_EQ(kept_rows(), kept);
    EXPECT_EQ(answers(), from_kept);
  }
}

// The hand-worked rows of the shop as placed: each document under its local month and year, an
// invoice of an odd issue day only where a report of whole months or a year reads it.
TEST_F(ChannelProductMonths, ARowHoldsWhatItsOrdersAndInvoicesAddUp) {
  seed();
  std::map<std::pair<std::string, std::string>, ChannelProductFigures> rows;
  for (const ChannelProductPeriod& p : UNWRAP(read_channel_product_months(conn(), "mv"))) {
    rows[{p.period, p.key}] = p.figures;
  }
  const auto gross = [&](std::string_view period, std::string_view key) -> std::optional<double> {
    const auto it = rows.find({std::string(period), std::string(key)});
    if (it == rows.end()) return std::nullopt;
    return money_of(it->second.gross);
  };
  // The dollar invoice's line in rufiyaa, as its rate gives it.
  const double dollars = 10.01 * 15.42;
  EXPECT_EQ(gross("2026-04", "tea"), 20);  // o1 at 23:59 on 30 April
  EXPECT_EQ(gross("2026-05", "milk"), 5);  // o2 at 00:01 on 1 May
  EXPECT_EQ(gross("2026-04", "milk"), std::nullopt);
  EXPECT_NEAR(gross("2026-05", "tea").value_or(0), 5 + dollars, 1e-9);  // o2's and the dollar invoice's
  EXPECT_NEAR(gross("Y2026", "tea").value_or(0), 20 + 5 + dollars, 1e-9);
  EXPECT_EQ(gross("2026-04", "cake"), std::nullopt);  // "2026-04-31" is past April's last day
  EXPECT_EQ(gross("2026-05", "cake"), 3);             // "2026-05-1" sorts inside May
  EXPECT_EQ(gross("Y2026", "cake"), 10);
  const ChannelProductFigures& rice = rows.at({"2026-05", "rice"});
  EXPECT_EQ(rice.lines, 1);
  EXPECT_EQ(money_of(rice.quantity), 2);
  EXPECT_EQ(money_of(rice.cost), 2);
  EXPECT_EQ(money_of(rice.costed_gross), 5);
  EXPECT_EQ(rows.count({"2026-05", "bowl"}), 1u);
  EXPECT_EQ(rows.size(), 13u);  // nothing of the pending order or of the other business

  // May: the bowl counts whole (its till part, -4, alone does not), milk and tea with their till
  // lines, rice and salt and cake alone.
  const ChannelMarginTotals may = *totals("2026-05");
  EXPECT_NEAR(money_of(may.billed), 2 + 5 + (5 + dollars) + 5 + 5 + 3, 1e-9);
  EXPECT_EQ(may.inexact, 0);
}

TEST(KeptPeriodsOfDay, ADayTextLiesInTheMonthAndYearAReportOfThemReads) {
  const std::vector<std::pair<std::string_view, std::vector<std::string>>> cases = {
      {"2026-05-01", {"2026-05", "Y2026"}},
      {"2026-12-31", {"2026-12", "Y2026"}},
      {"2026-02-29", {"Y2026"}},  // no such day: past February's last, within the year
      {"2024-02-29", {"2024-02", "Y2024"}},
      {"2026-04-31", {"Y2026"}},
      {"2026-05-1", {"2026-05", "Y2026"}},
      {"2026-05", {"Y2026"}},  // before "2026-05-01", after "2026-01-01"
      {"2026-13-01", {}},
      {"2026-00-10", {}},
      {"2026/05/01", {}},
      {"26-05-01", {}},
      {"", {}},
  };
  for (const auto& [day, periods] : cases) {
    SCOPED_TRACE(day);
    EXPECT_EQ(kept_periods_of_day(day), periods);
  }
}

// Made in the background after an upgrade: part way, the margin answers from the documents;
// writes on either side of the builds' marks are kept once; stopped and begun again at the next
// start, the builds end with the rows a build in one go makes.
TEST_F(ChannelProductMonths, MadeInTheBackgroundAnswerAsTheDocumentsUntilWhole) {
  seed();
  for (int i = 0; i < 12; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_webshop_orders",
                      Json::parse(channel_order(fmt::format("m{:02}", i), fmt::format("2026-05-{:02}T{:02}:30:00Z", 1 + i % 3, 17 + i % 5),
                                            {{i % 2 ? "tea" : "rice", 1.0 + i, 2.5, 1}}))));
  }
  UNWRAP(meta_set(conn(), "channel_product_months_version", "0"));
  reopen();
  EXPECT_TRUE(kept_rows().empty());
  EXPECT_FALSE(totals("2026-05").has_value());
  const std::vector<std::string> at_first = answers();
  EXPECT_EQ(at_first, walked_answers());

  const std::int64_t last = *conn().query_int("SELECT max(rowid) FROM cloud_webshop_orders");
  unlock();
  while (UNWRAP(kept_build_state(conn(), kOrderProductMonthsBuild)).mark < last / 2) {
    unlock();
    UNWRAP(advance_kept_builds(*store_, 3));
  }
  const KeptBuildState half = UNWRAP(kept_build_state(conn(), kOrderProductMonthsBuild));
  ASSERT_FALSE(half.whole);
  EXPECT_FALSE(kept_rows().empty());
  EXPECT_FALSE(totals("2026-05").has_value());
  EXPECT_EQ(answers(), at_first);

  // Stopped part way, as a kill between two runs leaves it: the next start goes on from the mark.
  reopen();
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kOrderProductMonthsBuild)).mark, half.mark);
  const auto doc_of = [&](std::string_view id) {
    return *conn().query_int(fmt::format("SELECT rowid FROM cloud_webshop_orders WHERE id = '{}'", id));
  };
  ASSERT_LE(doc_of("o3"), half.mark);
  ASSERT_GT(doc_of("m11"), half.mark);
  // Cancelled, one kept and one not yet; edited on both sides; a new order; a till return that
  // takes an ordered product's till part in May below zero; an invoice removed.
  for (const std::string_view id : {"o3", "m10"}) {
    Json doc = *UNWRAP(get_row(conn(), "cloud_webshop_orders", id));
    doc["status"] = "cancelled";
    UNWRAP(upsert_row(conn(), "cloud_webshop_orders", doc));
  }
  UNWRAP(upsert_row(conn(), "cloud_webshop_orders", Json::parse(channel_order("o4", "2026-04-11T10:00:00Z", {{"bowl", 5, 3}}))));
  UNWRAP(upsert_row(conn(), "cloud_webshop_orders", Json::parse(channel_order("m09", "2026-05-20T10:00:00Z", {{"milk", 3, 1}}))));
  UNWRAP(upsert_row(conn(), "cloud_webshop_orders", Json::parse(channel_order("n1", "2026-05-21T10:00:00Z", {{"tea", 2, 5}}))));
  UNWRAP(upsert_row(conn(), "cloud_transactions", Json::parse(channel_till_return("t7", "t1", "2026-05-22T10:00:00Z", "tea", 5))));
  UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_invoices", "i1"); }));
  const std::vector<std::string> meanwhile = answers();
  EXPECT_EQ(meanwhile, walked_answers());
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kOrderProductMonthsBuild)).whole);
  const std::optional<std::vector<std::string>> made = made_rows();

  build(4);
  ASSERT_TRUE(totals("2026-05").has_value());
  ASSERT_TRUE(totals("Y2026").has_value());
  EXPECT_EQ(answers(), meanwhile);
  const std::vector<std::string> kept = kept_rows();
  // Read half made, the rows were those the builds came to (the margin's totals after them).
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, UNWRAP(conn().query_texts("SELECT business_id || ' ' || period || ' ' || product || ' ' || "
                                             "hex(figures) FROM channel_product_months WHERE business_id = 'mv' "
                                             "ORDER BY period, product")));
  EXPECT_EQ(*made_rows(), *made);
  UNWRAP(meta_set(conn(), "channel_product_months_version", "0"));
  reopen();
  build(1000);
  EXPECT_EQ(kept_rows(), kept);
}

}  // namespace
}  // namespace pos::test
