// The sales report of a period from stored rows: local days in the business zone, the channels,
// registers, methods, products and categories, cancelled till sales, and the order of the sales.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>
#include <tuple>
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/util/money.hpp"
#include "reports/sales_breakdown.hpp"
#include "tests/reports/report_fixtures.hpp"

namespace pos {
namespace {

using testing_reports::texts_of;

// March 2024 of a shop in the Maldives (UTC+5).
SalesReportSource march_fixture() {
  SalesReportSource s;
  s.timezone = "Indian/Maldives";
  s.register_rows = texts_of(R"([
      {"id":"r1","name":"Front","location":" Male "},
      {"id":"r2","name":"  "},
      {"name":"No id"}])");
  s.session_rows = texts_of(R"([
      {"id":"s1","register_id":"r1"},
      {"id":"s2","register_id":"r2"},
      {"id":"s3","register_id":"gone"}])");
  s.transaction_rows = texts_of(R"([
      {"id":"t1","created_at":"2024-03-01T04:00:00Z","status":"completed","register_session_id":"s1",
       "transaction_number":"T-0002","cashier_name":"Aisha","total":100,"tax_amount":8,"discount_amount":5,
       "payments":[{"method":"cash","amount":60},{"method":"card","amount":40}],
       "items":[{"product_id":"p1","name":"Tea","quantity":1,"total":50,"tax_amount":4},
                {"product_id":"p1","name":"Tea","quantity":1,"total":50,"tax_amount":4}]},
      {"id":"t2","created_at":"2024-03-01T05:00:00Z","status":"completed","register_session_id":"s2",
       "transaction_number":"T-0001","cashier_name":"Badr","total":50,
       "payments":[{"method":"card","amount":50}],
       "items":[{"product_id":"p2","name":"Juice","quantity":2,"total":50,"cost_price":10}]},
      {"id":"t3","created_at":"2024-03-02T10:00:00Z","status":"completed","transaction_number":"T-0003",
       "total":30,"payment_method":"cash","fee_lines":[{"id":"service_charge","amount":3}],
       "items":[{"name":"Coffee","quantity":1,"price":30}]},
      {"id":"t4","created_at":"2024-03-02T12:00:00Z","status":"completed","source":"payment_link",
       "register_session_id":"s1","total":20,"payments":[{"method":"bank_transfer","amount":20}],
       "items":[{"name":"coffee","quantity":1,"total":20}]},
      {"id":"t5","created_at":"2024-03-03T00:00:00Z","status":"cancelled","source":"pos","total":25,
       "base_currency_total":0,"exchange_rate":0},
      {"id":"t6","created_at":"2024-03-03T00:00:00Z","status":"cancelled","source":"storefront","total":99},
      {"id":"t7","created_at":"2024-03-03T01:00:00Z","status":"cancelled","total":25,"base_currency_total":500},
      {"id":"t8","created_at":"2024-03-31T20:00:00Z","status":"completed","total":1000},
      {"id":"t9","created_at":"2024-02-29T10:00:00Z","status":"cancelled","total":7},
      {"id":"t10","created_at":"2024-03-05T10:00:00","status":"completed","total":1000},
      {"id":"t11","created_at":"2024-03-06T10:00:00Z","status":"refunded","total":1000}])");
  s.order_rows = texts_of(R"([
      {"id":"o1","created_at":"2024-03-04T06:00:00Z","status":"shipped","order_number":"W-1","total":40,
       "discount":2,"coupon_discount":1,"payments":[{"method":"wallet","amount":40}],
       "items":[{"product_id":"p1","name":"Tea","quantity":1,"total":40}]},
      {"id":"o2","created_at":"2024-03-04T06:00:00Z","status":"pending","total":1000}])");
  s.invoice_rows = texts_of(R"([
      {"id":"i1","status":"sent","issue_date":"2024-03-04T21:00:00Z","invoice_number":"INV-1","total":200,
       "tax_amount":20,"items":[{"product_id":"p3","name":"Panel","quantity":1,"total":200}]},
      {"id":"i2","status":"paid","issue_date":"2024-02-29","total":1000},
      {"id":"i3","status":"paid","issue_date":"2024-03-10","deleted_at":"2024-03-11T00:00:00Z","total":1000},
      {"id":"i4","status":"paid","issue_date":"2024-03-31T19:30:00Z","total":1000}])");
  s.category_rows = texts_of(R"([
      {"id":"c1","name":"Drinks"},{"id":"c2","name":" Drinks "},{"id":"c3","name":""}])");
  s.product_rows = texts_of(R"([
      {"id":"p1","category_id":"c1"},{"id":"p2","category_id":"c2"},{"id":"p3","category_id":"c3"}])");
  return s;
}

struct GroupFigures {
  std::string key;
  std::string label;
  std::int64_t count;
  double gross;
};

void expect_groups(const std::vector<SalesGroupRow>& got, const std::vector<GroupFigures>& want, const char* list) {
  ASSERT_EQ(got.size(), want.size()) << list;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].key, want[i].key) << list << " " << i;
    EXPECT_EQ(got[i].label, want[i].label) << list << " " << i;
    EXPECT_EQ(got[i].count, want[i].count) << list << " " << i;
    EXPECT_DOUBLE_EQ(got[i].gross, want[i].gross) << list << " " << i;
    EXPECT_DOUBLE_EQ(got[i].net, got[i].gross - got[i].tax) << list << " " << i;
    EXPECT_DOUBLE_EQ(got[i].average, round_money(got[i].gross / static_cast<double>(got[i].count))) << list << " " << i;
  }
}

TEST(SalesBreakdown, PeriodOfEveryChannel) {
  const SalesReport report = build_sales_breakdown(march_fixture(), "2024-03-01", "2024-03-31");

  std::vector<std::string> ids;
  for (const auto& sale : report.sales) ids.push_back(sale.id + "@" + sale.day);
  // t8 and i4 fall on 1 April locally; rows without a number lead their day.
  EXPECT_EQ(ids, (std::vector<std::string>{"t2@2024-03-01", "t1@2024-03-01", "t4@2024-03-02", "t3@2024-03-02",
                                           "o1@2024-03-04", "i1@2024-03-05"}));

  EXPECT_EQ(report.from, "2024-03-01");
  EXPECT_EQ(report.to, "2024-03-31");
  EXPECT_EQ(report.totals.count, 6);
  EXPECT_DOUBLE_EQ(report.totals.gross, 440);
  EXPECT_DOUBLE_EQ(report.totals.tax, 28);
  EXPECT_DOUBLE_EQ(report.totals.net, 412);
  EXPECT_DOUBLE_EQ(report.totals.discount, 8);
  EXPECT_DOUBLE_EQ(report.totals.fees, 3);
  EXPECT_DOUBLE_EQ(report.totals.average, 73.33);  // 440 / 6 to cents

  expect_groups(report.by_day,
                {{"2024-03-01", "2024-03-01", 2, 150}, {"2024-03-02", "2024-03-02", 2, 50},
                 {"2024-03-04", "2024-03-04", 1, 40}, {"2024-03-05", "2024-03-05", 1, 200}},
                "byDay");
  expect_groups(report.by_channel,
                {{"invoice", "Invoices", 1, 200}, {"pos", "Point of sale", 3, 180}, {"storefront", "Storefront", 1, 40},
                 {"payment_link", "Payment links", 1, 20}},
                "byChannel");
  expect_groups(report.by_staff, {{"", "Not recorded", 4, 290}, {"Aisha", "Aisha", 1, 100}, {"Badr", "Badr", 1, 50}},
                "byStaff");
  // The payment-link sale has a register session but is not a till sale.
  expect_groups(report.by_register,
                {{"Front \u00B7 Male", "Front \u00B7 Male", 1, 100}, {"Register", "Register", 1, 50},
                 {"", "No register", 1, 30}},
                "byRegister");
  expect_groups(report.by_category, {{"Uncategorised", "Uncategorised", 3, 247}, {"Drinks", "Drinks", 3, 190}},
                "byCategory");
  EXPECT_DOUBLE_EQ(report.by_category[1].tax, 8);

  struct Method {
    std::string key;
    std::int64_t count;
    double amount;
  };
  const std::vector<Method> methods = {
      {"Credit", 1, 200}, {"Card", 2, 90}, {"Cash", 2, 90}, {"Wallet", 1, 40}, {"Bank transfer", 1, 20}};
  ASSERT_EQ(report.by_method.size(), methods.size());
  for (std::size_t i = 0; i < methods.size(); ++i) {
    EXPECT_EQ(report.by_method[i].key, methods[i].key);
    EXPECT_EQ(report.by_method[i].label, methods[i].key);
    EXPECT_EQ(report.by_method[i].count, methods[i].count) << methods[i].key;
    EXPECT_DOUBLE_EQ(report.by_method[i].amount, methods[i].amount) << methods[i].key;
  }

  const auto& products = report.by_product;
  ASSERT_EQ(products.size(), 4u);
  EXPECT_EQ(products[0].key, "p3");
  EXPECT_EQ(products[0].category, "Uncategorised");  // its category has no name
  EXPECT_EQ(products[1].key, "p1");
  EXPECT_EQ(products[1].category, "Drinks");
  EXPECT_EQ(products[1].count, 2);  // two lines in one sale count once
  EXPECT_DOUBLE_EQ(products[1].quantity, 3);
  EXPECT_DOUBLE_EQ(products[1].gross, 140);
  EXPECT_DOUBLE_EQ(products[1].net, 132);
  EXPECT_DOUBLE_EQ(products[1].uncosted_gross, 140);
  EXPECT_EQ(products[1].uncosted_lines, 3);
  EXPECT_EQ(products[2].key, "p2");
  EXPECT_DOUBLE_EQ(products[2].cost, 20);
  EXPECT_DOUBLE_EQ(products[2].costed_gross, 50);
  EXPECT_EQ(products[2].uncosted_lines, 0);
  EXPECT_EQ(products[3].key, "name:coffee");
  EXPECT_EQ(products[3].name, "coffee");  // named after the first line in the sorted sales (t4)
  EXPECT_EQ(products[3].product_id, std::nullopt);
  EXPECT_EQ(products[3].category, "Uncategorised");
  EXPECT_EQ(products[3].count, 2);
  EXPECT_DOUBLE_EQ(products[3].gross, 47);

  EXPECT_EQ(report.cancelled.count, 2);
  EXPECT_DOUBLE_EQ(report.cancelled.value, 525);
}

TEST(SalesBreakdown, QuietPeriodsAndTillsWithoutRegisters) {
  SalesReportSource s = march_fixture();
  // A day with only cancelled sales: nothing sold, the cancellations still counted.
  const SalesReport quiet = build_sales_breakdown(s, "2024-03-03", "2024-03-03");
  EXPECT_EQ(quiet.totals.count, 0);
  EXPECT_DOUBLE_EQ(quiet.totals.average, 0);
  EXPECT_TRUE(quiet.by_day.empty() && quiet.by_channel.empty() && quiet.by_method.empty() &&
              quiet.by_register.empty() && quiet.by_product.empty() && quiet.sales.empty());
  EXPECT_EQ(quiet.cancelled.count, 2);

  // Without a zone the days are UTC days: t8 and i4 move into March.
  s.timezone = "Nowhere/Unknown";
  const SalesReport utc = build_sales_breakdown(s, "2024-03-31", "2024-03-31");
  ASSERT_EQ(utc.sales.size(), 2u);
  EXPECT_EQ(utc.sales[0].id, "t8");
  EXPECT_EQ(utc.sales[1].id, "i4");

  // Till sales of which none has a register give no "No register" group.
  s.session_rows.clear();
  const SalesReport no_registers = build_sales_breakdown(s, "2024-03-01", "2024-03-02");
  EXPECT_EQ(no_registers.totals.count, 4);
  EXPECT_TRUE(no_registers.by_register.empty());
}

TEST(SalesBreakdown, AssembledFromRowsOrdersTiesStably) {
  const auto sale = [](std::string id, std::string day, std::optional<std::string> number, std::string channel,
                       double total) {
    SaleRow r;
    r.id = std::move(id);
    r.day = std::move(day);
    r.number = std::move(number);
    r.channel = std::move(channel);
    r.total = total;
    r.methods = {{r.channel == "pos" ? "Cash" : "Card", total}};
    return r;
  };
  std::vector<SaleRow> rows = {sale("a", "2024-03-02", "N-2", "storefront", 10), sale("b", "2024-03-02", std::nullopt, "pos", 5),
                               sale("c", "2024-03-01", "N-9", "invoice", 10), sale("d", "2024-03-02", std::nullopt, "pos", 5)};
  const SalesReport report = assemble_sales_report(std::move(rows), {}, "2024-03-01", "2024-03-02", 0, 0);
  std::string order;
  for (const auto& s : report.sales) order += s.id;
  EXPECT_EQ(order, "cbda");
  // Equal gross: the channel whose first sale comes first in the sorted sales leads.
  ASSERT_EQ(report.by_channel.size(), 3u);
  EXPECT_EQ(report.by_channel[0].key, "invoice");
  EXPECT_EQ(report.by_channel[1].key, "pos");
  EXPECT_EQ(report.by_channel[2].key, "storefront");
  ASSERT_EQ(report.by_method.size(), 2u);
  EXPECT_EQ(report.by_method[0].key, "Card");
  EXPECT_EQ(report.by_method[1].key, "Cash");

  OrderedJson written = write_sales_report(report);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "to", "totals", "byDay", "byChannel", "byMethod", "byStaff",
                                            "byRegister", "byProduct", "byCategory", "cancelled", "sales"}));
  EXPECT_EQ(dump_json(written["totals"]),
            R"({"count":4,"gross":30.0,"tax":0.0,"net":30.0,"discount":0.0,"fees":0.0,"average":7.5})");
}

// The sales are ordered by day, then number (none first), then the order they came in, exactly as
// texts compare: numbers that share their first 16 bytes, one the start of another, bytes past
// 0x7F, days that are not dates.
TEST(SalesBreakdown, OrdersSalesAsTheirTextsCompare) {
  const std::vector<std::string> days = {"2024-03-01", "2024-03-01T", "2024-03-0", "", "2024-03-01 extra text here!",
                                         "2024-03-01 extra text here?"};
  const std::vector<std::optional<std::string>> numbers = {
      std::nullopt, "", "INV-2024-000000001", "INV-2024-000000002", "INV-2024-0000000", "INV-2024-00000000",
      "INV-2024-0000000\x01", "INV-2024-0000000\xc3\xa9", "T-9", "T-10", "t-1", "INV-2024-000000001"};
  std::vector<SaleRow> rows;
  for (std::size_t i = 0; i < 300; ++i) {
    SaleRow r;
    r.id = std::to_string(i);
    r.day = days[(i * 7) % days.size()];
    r.number = numbers[(i * 5 + i / 3) % numbers.size()];
    r.channel = "pos";
    r.methods = {{"Cash", 1}};
    rows.push_back(std::move(r));
  }
  std::vector<std::string> want;
  {
    std::vector<SaleRow> sorted = rows;
    std::ranges::stable_sort(sorted, [](const SaleRow& a, const SaleRow& b) {
      if (a.day != b.day) return a.day < b.day;
      if (!a.number || !b.number) return !a.number && b.number;
      return *a.number < *b.number;
    });
    for (const SaleRow& r : sorted) want.push_back(r.id);
  }
  const SalesReport report = assemble_sales_report(std::move(rows), {}, "", "~", 0, 0);
  std::vector<std::string> got;
  for (const SaleRow& r : report.sales) got.push_back(r.id);
  EXPECT_EQ(got, want);
}

// Sales that come partly in order (each kind read by instant, then the next kind) are put in the
// same order as sales that come in any order: by day, number (none first), kind, tie text, then
// place. Shapes: in order, one to many runs in order, reversed, shuffled; a few sales of three days,
// and a period's worth of many days of uneven size, whose days are sorted in shares at once. The
// sales given in two parts are ordered as the one list of both.
TEST(SalesBreakdown, ReportOrderIsOneWhateverRunsTheSalesComeIn) {
  std::mt19937 rng(2077);
  const std::vector<std::string> numbers = {"P-T1-000001", "P-T1-000002", "P-T1-000010", "INV-2024-0000000001",
                                            "INV-2024-0000000002", "INV-2024-000000000", "WO-9"};
  const std::vector<std::string> ties = {"a1", "a2", "b"};
  struct Sale {
    std::string day;
    std::optional<std::string> number;
    std::uint32_t group;
    std::string tie;
  };
  const auto later = [](const Sale& a, const Sale& b) {
    return std::tie(a.day, a.number, a.group, a.tie) < std::tie(b.day, b.number, b.group, b.tie);
  };
  for (const auto& [count, day_count] : {std::pair{400, 3}, std::pair{90000, 50}}) {
    std::vector<std::string> days;
    for (int d = 0; d < day_count; ++d) days.push_back(fmt::format("2024-{:02}-{:02}", 3 + d / 28, 1 + d % 28));
    for (const int runs : {1, 2, 3, 16, 17, 18, 0, -1}) {
      // The many days' shapes: in order, many runs, reversed, shuffled.
      if (count > 400 && runs != 1 && runs != 17 && runs != 0 && runs != -1) continue;
      SCOPED_TRACE(fmt::format("{} sales, {} runs", count, runs));
      std::vector<Sale> sales;
      for (int i = 0; i < count; ++i) {
        std::optional<std::string> number;
        if (rng() % 5 != 0) number = numbers[rng() % numbers.size()];
        // Days of uneven size: the earlier ones far fuller.
        const std::size_t day = std::min(rng() % days.size(), rng() % days.size());
        sales.push_back({days[day], number, static_cast<std::uint32_t>(rng() % 3), ties[rng() % ties.size()]});
      }
      if (runs > 0) {
        // `runs` stretches, each in order within itself (equal sales keep their places).
        const std::size_t each = sales.size() / static_cast<std::size_t>(runs);
        for (int r = 0; r < runs; ++r) {
          const auto from = sales.begin() + static_cast<std::ptrdiff_t>(each * static_cast<std::size_t>(r));
          const auto to = r + 1 == runs ? sales.end() : from + static_cast<std::ptrdiff_t>(each);
          std::stable_sort(from, to, later);
        }
      } else if (runs == 0) {
        std::stable_sort(sales.begin(), sales.end(), later);
        std::reverse(sales.begin(), sales.end());
      }
      std::vector<SaleOrderText> texts;
      for (const Sale& s : sales) {
        texts.push_back({s.day, s.number ? std::optional<std::string_view>(*s.number) : std::nullopt, s.group, s.tie});
      }
      std::vector<std::size_t> want(sales.size());
      for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
      std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) { return later(sales[a], sales[b]); });
      EXPECT_EQ(report_order(texts), want);
      const std::span<const SaleOrderText> all(texts);
      for (const std::size_t cut : {std::size_t{0}, texts.size() / 3, texts.size()}) {
        EXPECT_EQ(report_order(all.first(cut), all.subspan(cut)), want) << "in two parts at " << cut;
      }
    }
  }
}

TEST(SalesBreakdown, ProductsAndTheirCategories) {
  SalesReportSource s;
  s.category_rows = texts_of(R"([{"id":"c1","name":"Drinks"}])");
  s.product_rows = texts_of(R"([{"id":"name:tea","category_id":"c1"}])");
  // A product id spelled like the key of unnamed lines meets them in one product, while those
  // lines stay uncategorised; and more products than the report first made room for.
  std::string sales = R"([{"id":"t1","created_at":"2024-03-01T04:00:00Z","status":"completed","total":30,
      "items":[{"product_id":"name:tea","name":"Tea","quantity":1,"total":10},
               {"name":"TEA","quantity":2,"total":20}]})";
  for (int i = 0; i < 3000; ++i) {
    sales += R"(,{"id":"u)" + std::to_string(i) + R"(","created_at":"2024-03-02T04:00:00Z","status":"completed",
        "total":3,"items":[{"product_id":"p)" + std::to_string(i) + R"(","name":"P","quantity":1,"total":1},
                           {"product_id":"p)" + std::to_string(i / 2) + R"(","name":"P","quantity":1,"total":2}]})";
  }
  s.transaction_rows = texts_of(sales + "]");
  const SalesReport report = build_sales_breakdown(s, "2024-03-01", "2024-03-02");

  ASSERT_EQ(report.by_product.size(), 3001u);
  const auto tea = std::ranges::find(report.by_product, std::string("name:tea"), &ProductSalesRow::key);
  ASSERT_NE(tea, report.by_product.end());
  EXPECT_EQ(tea->category, "Drinks");
  EXPECT_EQ(tea->count, 1);
  EXPECT_DOUBLE_EQ(tea->quantity, 3);
  EXPECT_DOUBLE_EQ(tea->gross, 30);
  // pK has a line of 1 in sale uK and lines of 2 in sales u(2K) and u(2K+1), while they exist.
  for (const auto& [key, count, gross] : {std::tuple{"p0", 2, 5.0}, {"p1", 3, 5.0}, {"p1499", 3, 5.0}, {"p1500", 1, 1.0},
                                          {"p2999", 1, 1.0}}) {
    const auto it = std::ranges::find(report.by_product, std::string(key), &ProductSalesRow::key);
    ASSERT_NE(it, report.by_product.end()) << key;
    EXPECT_EQ(it->count, count) << key;
    EXPECT_DOUBLE_EQ(it->gross, gross) << key;
    EXPECT_EQ(it->category, "Uncategorised") << key;
  }
  expect_groups(report.by_category, {{"Uncategorised", "Uncategorised", 3001, 9020}, {"Drinks", "Drinks", 1, 10}},
                "byCategory");
}

// Rows written by hand or by other programs read as their canonical form does; a row that is not
// JSON is no sale.
TEST(SalesBreakdown, StoredTextsInAnyFormReadAlike) {
  SalesReportSource odd = march_fixture();
  odd.transaction_rows = {
      "\n{ \"id\" : \"t1\" , \"created_at\" : \"2024-03-01T04:00:00Z\" , \"status\" : \"completed\" ,"
      " \"cashier_name\" : \"A\\u0069sha\" , \"total\" : 1E2 , \"tax_amount\" : \"8\" , \"total\" : 100.0 ,"
      " \"payments\" : [ { \"method\" : \"cash\" , \"amount\" : 6e1 } , { \"method\" : \"card\" , \"amount\" : \"40\" } ] ,"
      " \"items\" : [ { \"product_id\" : \"p\\u0031\" , \"name\" : \"Tea\" , \"quantity\" : 1 , \"total\" : 50 } ,"
      " { \"product_id\" : \"p1\" , \"name\" : \"Tea\" , \"quantity\" : 1.0 , \"total\" : 5e1 } ] }\t",
      R"({"id":"t2","created_at":"2024-03-01T05:00:00Z","status":"completed","total":50,)",  // cut short
      R"({"id":"t3","created_at":"2024-03-02T10:00:00Z","status":"completed","total":"30","payment_method":"cash"})",
      R"({"id":"t4","created_at":"2024-03-02T10:00:00Z","status":"completed","total":30,"bad":"\ud800"})"};
  SalesReportSource canonical = odd;
  canonical.transaction_rows = {dump_json(*parse_json(odd.transaction_rows[0])), dump_json(*parse_json(odd.transaction_rows[2]))};
  EXPECT_NE(canonical.transaction_rows[0], odd.transaction_rows[0]);

  const SalesReport from_odd = build_sales_breakdown(odd, "2024-03-01", "2024-03-31");
  ASSERT_EQ(from_odd.sales.size(), 4u);  // t1, t3 and the fixture's order o1 and invoice i1
  EXPECT_EQ(from_odd.sales[0].id, "t1");
  EXPECT_EQ(from_odd.sales[0].staff, "Aisha");
  EXPECT_EQ(dump_json(write_sales_report(from_odd)),
            dump_json(write_sales_report(build_sales_breakdown(canonical, "2024-03-01", "2024-03-31"))));
}

// The till sales may be read on several threads; the report must not depend on how many. The
// cancelled values are placed so that summing each reader's share first gives another figure
// (in order 1e16 + 1 + 1 stays 1e16 and the whole is 0.5; 1e16 + (1 + 1 - 1e16 + 0.5) is 2), and
// the numbers run against the texts' order so the joined shares must still be sorted as one.
TEST(SalesBreakdown, ReadersSplittingTheTillSalesGiveTheSameReport) {
  SalesReportSource s = march_fixture();
  s.transaction_rows.clear();
  const std::map<int, double> cancelled = {{5, 1e16}, {130, 1}, {150, 1}, {170, -1e16}, {190, 0.5}};
  for (int i = 0; i < 240; ++i) {
    const int day = 1 + (i * 7) % 28;
    std::string text = "{\"id\":\"t" + std::to_string(i) + "\",\"created_at\":\"2024-03-" + (day < 10 ? "0" : "") +
                       std::to_string(day) + "T0" + std::to_string(i % 10) + ":00:00Z\",";
    if (const auto it = cancelled.find(i); it != cancelled.end()) {
      text += "\"status\":\"cancelled\",\"total\":" + nlohmann::json(it->second).dump() + "}";
    } else {
      text += "\"status\":\"completed\",\"register_session_id\":\"s" + std::to_string(1 + i % 3) +
              "\",\"transaction_number\":\"T-" + std::to_string(1000 - i) + "\",\"cashier_name\":\"C" +
              std::to_string(i % 4) + "\",\"total\":" + std::to_string(10 + i % 13) +
              ",\"payments\":[{\"method\":\"cash\",\"amount\":" + std::to_string(10 + i % 13) +
              "}],\"items\":[{\"product_id\":\"p" + std::to_string(1 + i % 3) +
              "\",\"name\":\"X\",\"quantity\":1,\"total\":" + std::to_string(10 + i % 13) + "}]}";
    }
    s.transaction_rows.push_back(std::move(text));
  }
  const SalesReport one = build_sales_breakdown(s, "2024-03-01", "2024-03-31", 1);
  ASSERT_EQ(one.cancelled.count, 5);
  EXPECT_EQ(one.cancelled.value, 0.5);
  const std::string expected = dump_json(write_sales_report(one));
  for (const unsigned readers : {2u, 3u, 7u, 1000u, 0u}) {
    EXPECT_EQ(dump_json(write_sales_report(build_sales_breakdown(s, "2024-03-01", "2024-03-31", readers))), expected)
        << readers << " readers";
  }
  SalesReportSource none = march_fixture();
  none.transaction_rows.clear();
  EXPECT_EQ(dump_json(write_sales_report(build_sales_breakdown(none, "2024-03-01", "2024-03-31", 4))),
            dump_json(write_sales_report(build_sales_breakdown(none, "2024-03-01", "2024-03-31", 1))));
}

}  // namespace
// The products' categories are found by every byte of their ids: ids that share their first
// eight bytes (the part kept beside each id in the index), ids of eight and nine bytes, an empty
// id, ids that differ only past a zero byte, a product filed again, and ids never filed.
TEST(ProductCategories, FindEachProductByItsWholeId) {
  ProductCategories categories;
  const std::vector<std::string> ids = {"",         "p",         "12345678", "123456789", "12345679",
                                        "product-", "product-1", "ab",       std::string("ab\0", 3),
                                        std::string("ab\0c", 4)};
  for (std::size_t i = 0; i < ids.size(); ++i) categories.insert_or_assign(ids[i], "C" + std::to_string(i));
  // Enough ids with one long head to make the index grow several times.
  for (int i = 0; i < 5000; ++i) categories.insert_or_assign(fmt::format("product-{:06d}", i), i % 2 ? "Odd" : "Even");
  categories.insert_or_assign("12345678", "Moved");
  EXPECT_EQ(categories.size(), ids.size() + 5000);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string* name = categories.find(ids[i]);
    ASSERT_NE(name, nullptr) << i;
    EXPECT_EQ(*name, ids[i] == "12345678" ? "Moved" : "C" + std::to_string(i)) << i;
  }
  for (int i = 0; i < 5000; ++i) {
    const std::string* name = categories.find(fmt::format("product-{:06d}", i));
    ASSERT_NE(name, nullptr) << i;
    EXPECT_EQ(*name, i % 2 ? "Odd" : "Even");
  }
  for (const std::string& missing : {std::string("product-005000"), std::string("product-00000"), std::string("1234567"),
                                     std::string("12345670"), std::string("ab\0\0", 4), std::string("q")}) {
    EXPECT_EQ(categories.find(missing), nullptr) << missing;
  }
  EXPECT_EQ(ProductCategories().find("p"), nullptr);
}

}  // namespace pos
