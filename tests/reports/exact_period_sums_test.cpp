// The period reports that answer sums of their sales (sales by day, payments by method, top
// products, the margin, the GST report's output tax) answer the exact sum of the amounts, the
// same whichever order the sales are added in: checked against a recomputation from the
// documents with an exact sum of its own, over sales either side of midnight in the shop's zone,
// a zone change, a void, a return, a sale pulled again at another time, a sale in another
// currency, a fractional quantity, and products' lines summed by day (with their costs, a line
// named by its name alone, two products of the same gross, a voided sale that first named one). Three sales of 0.10, 0.20 and 0.30 added in their order
// give 0.6000000000000001, and taxes of 0.10, 0.70 and 1.005 give 1.8049999999999997 (1.80 to
// the cent): the exact sums are 0.6 and 1.805 (1.81).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/kept/channel_product_months.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_numbers.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/time/report_periods.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"
#include "core/util/text_case.hpp"
#include "reports/period_figures.hpp"
#include "reports/period_sales.hpp"
#include "reports/tax_payments.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// The exact sum of doubles rounded once to the nearest (ties to even), by Shewchuk's partials: an
// algorithm of its own, so the reports' sums are checked against something they do not share.
double exact_sum(const std::vector<double>& values) {
  std::vector<double> partials;
  for (double x : values) {
    std::size_t i = 0;
    for (double y : partials) {
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double hi = x + y;
      const double lo = y - (hi - x);
      if (lo != 0) partials[i++] = lo;
      x = hi;
    }
    partials.resize(i);
    partials.push_back(x);
  }
  if (partials.empty()) return 0;
  std::size_t n = partials.size() - 1;
  double hi = partials[n];
  double lo = 0;
  while (n > 0) {
    const double x = hi;
    const double y = partials[--n];
    hi = x + y;
    lo = y - (hi - x);
    if (lo != 0) break;
  }
  // Half-way between two numbers: the partials below say which way.
  if (n > 0 && ((lo < 0 && partials[n - 1] < 0) || (lo > 0 && partials[n - 1] > 0))) {
    const double y = lo * 2;
    const double x = hi + y;
    if (y == x - hi) hi = x;
  }
  return hi;
}

TEST(ExactSumOfAmounts, IsTheNearestNumberToTheExactSumInAnyOrder) {
  const std::vector<std::vector<double>> cases = {
      {0.1, 0.2, 0.3},
      {0.1, 0.7, 1.005},
      {1e16, 1.0, -1e16, 0.5},
      {154.3542, -25, 0.3333333333333333, 12.25, 1e-30, 3e-25},  // the last two finer than the unit
      {},
  };
  for (const std::vector<double>& values : cases) {
    std::vector<double> order = values;
    std::ranges::sort(order);
    do {
      ExactSum sum;
      for (const double v : order) sum.add(v);
      EXPECT_EQ(sum.value(), exact_sum(values)) << fmt::format("{}", fmt::join(order, " + "));
    } while (std::ranges::next_permutation(order).found);
  }
  // An amount's exact form: whole 2^-64 units under 2^126 of them, read back as the same number.
  for (const double v : {0.0, -0.0, 0.1, -154.3542, 0x1p-64, 0x1p-65, 3 * 0x1p-65, 0x1p61, 0x1p62 - 1024, 0x1p62,
                         -0x1p62, 1e300, 5e-324, 1e-30, 123456789.125}) {
    SCOPED_TRACE(v);
    const double units = std::ldexp(v, 64);
    const bool whole = units == std::trunc(units) && std::fabs(units) < 0x1p126;
    const auto exact = exact_money(v);
    ASSERT_EQ(exact.has_value(), whole);
    if (exact) {
      EXPECT_EQ(money_of(*exact), v);
    }
  }
  // Every exact sum and count reads back from its kept bytes as written, and not from fewer of them.
  for (const __int128 v : {__int128{0}, __int128{1}, __int128{-1}, __int128{3} << 64, *exact_money(0.1),
                           *exact_money(-154.3542), *exact_money(0x1p61), -(*exact_money(0x1p61)),
                           static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1),
                           static_cast<__int128>(static_cast<unsigned __int128>(1) << 127)}) {
    std::string bytes;
    kept_numbers::put_sum(bytes, v);
    kept_numbers::put_count(bytes, static_cast<std::int64_t>(v));
    std::size_t at = 0;
    __int128 sum = 0;
    std::int64_t count = 0;
    ASSERT_TRUE(kept_numbers::take_sum(bytes, at, sum) && kept_numbers::take_count(bytes, at, count));
    EXPECT_TRUE(sum == v && count == static_cast<std::int64_t>(v) && at == bytes.size()) << money_of(v);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      std::size_t from = 0;
      EXPECT_FALSE(kept_numbers::take_sum(bytes.substr(0, cut), from, sum) &&
                   kept_numbers::take_count(bytes.substr(0, cut), from, count));
    }
  }
  ExactSum special;
  special.add(1);
  special.add(INFINITY);
  EXPECT_EQ(special.value(), INFINITY);
  special.add(-INFINITY);
  EXPECT_TRUE(std::isnan(special.value()));
}

// A shop in the Maldives (UTC+5). On 1 May: three sales of 0.10, 0.20 and 0.30 in that order,
// the last at 23:59 local time; taxed sales at 10 % whose taxes are 0.10, 0.70 and 1.005 on 2 May,
// the first at 00:01; a sale in dollars at 15.42; a voided sale; a return.
constexpr std::string_view kSumsBusiness = R"({"id": "mv", "timezone": "Indian/Maldives", "currency": "MVR"})";

std::string shop_sale(std::string_view id, std::string_view at, double total, std::string_view method,
                 std::string_view items, std::string_view more = "") {
  return fmt::format(
      R"({{"id": "{0}", "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "sale",
        "transaction_number": "N-{0}", "created_at": "{1}", "total": {2}, "payments": [{{"method": "{3}",
        "amount": {2}}}], "items": [{4}]{5}}})",
      id, at, total, method, items, more);
}

std::string shop_line(std::string_view product, double quantity, double total, double tax = 0,
                      std::string_view more = "") {
  std::string out = fmt::format(R"({{"product_id": "{0}", "name": "{0}", "quantity": {1}, "total": {2})", product,
                                quantity, total);
  if (tax != 0) out += fmt::format(R"(, "tax_rate": 10, "tax_amount": {})", tax);
  return out + std::string(more) + "}";
}

// A line of no product, known by its name.
std::string named_line(std::string_view name, double total) {
  return fmt::format(R"({{"name": "{0}", "quantity": 1, "total": {1}}})", name, total);
}

std::vector<std::string> shop_sales() {
  return {
      shop_sale("a1", "2025-05-01T10:00:00Z", 0.1, "cash", shop_line("tea", 1, 0.1, 0, R"(, "cost_price": 0.03)")),
      shop_sale("a2", "2025-05-01T12:00:00Z", 0.2, "cash",
                R"({"product_id": "tea", "name": "Tea, large", "quantity": 2, "total": 0.2, "cost_price": 0.07})"),
      shop_sale("a3", "2025-05-01T18:59:00Z", 0.3, "cash", shop_line("tea", 3, 0.3)),
      shop_sale("b1", "2025-05-01T19:01:00Z", 1.1, "card", shop_line("cake", 1, 1.1, 0.1), R"(, "tax_amount": 0.1)"),
      shop_sale("b2", "2025-05-02T03:00:00Z", 7.7, "card", shop_line("cake", 7, 7.7, 0.7), R"(, "tax_amount": 0.7)"),
      shop_sale("b3", "2025-05-02T04:00:00Z", 11.055, "card", shop_line("cake", 10, 11.055, 1.005),
                R"(, "tax_amount": 1.005)"),
      // Jam and the bun bring in as much: they are listed as their first lines come, jam's first.
      shop_sale("j1", "2025-05-01T09:00:00Z", 5, "cash", shop_line("jam", 1, 2.5) + ", " + named_line("Bun", 2.5)),
      shop_sale("j0", "2025-05-02T09:00:00Z", 5, "cash", named_line("BUN", 2.5) + ", " + shop_line("jam", 1, 2.5)),
      shop_sale("d1", "2025-05-02T06:00:00Z", 10.01, "card", shop_line("coffee", 1, 10.01),
           R"(, "currency": "USD", "exchange_rate": 15.42)"),
      R"({"id": "v1", "business_id": "mv", "source": "pos", "status": "cancelled", "transaction_type": "sale",
        "transaction_number": "N-v1", "created_at": "2025-05-02T07:00:00Z", "total": 40.5,
        "payments": [{"method": "cash", "amount": 40.5}],
        "items": [{"product_id": "tea", "name": "tea", "quantity": 1, "total": 40.5}]})",
      R"({"id": "r1", "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "return",
        "invoice_id": "b2", "transaction_number": "N-r1", "created_at": "2025-05-02T08:00:00Z", "total": -0.25,
        "payment_method": "cash", "payments": [{"method": "cash", "amount": -0.25}]})",
  };
}

struct SumCase {
  std::string name;
  std::optional<std::string> business;  // the business's row after the sales, when it changes
  std::vector<std::string> writes;      // sales written after the shop's
  bool kept = true;                     // whether the whole days read the till's kept hours
  bool products_kept = true;            // and the till's kept product days
};

// The figures worked out from the documents: a completed sale counts its total (in the shop's
// currency) under its method and its lines under their products; a return counts its (negative)
// total; a voided sale counts nowhere.
struct ExpectedSums {
  std::map<std::string, std::pair<std::int64_t, std::vector<double>>> days;
  std::map<std::string, std::pair<std::int64_t, std::vector<double>>> methods;
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> products;  // quantities, gross
  std::vector<double> taxes;
  // By local month ("YYYY-MM") and year ("Y" and "YYYY") and product key: the lines' count,
  // quantities, gross, costs and costed gross, and the first line's day, sale number, sale id and name.
  struct ProductPeriod {
    std::int64_t lines = 0;
    std::vector<double> quantity, gross, cost, costed_gross;
    std::string day, number, id, name;
  };
  std::map<std::pair<std::string, std::string>, ProductPeriod> product_periods;
};

std::string product_key_of(const Json& line) {
  return line.contains("product_id") ? line["product_id"].get<std::string>()
                                     : "name:" + lower_text(line["name"].get<std::string>());
}

ExpectedSums expected_sums_of(const std::vector<Json>& sales, std::optional<std::string_view> zone_name) {
  const date::time_zone* zone = find_zone(zone_name);
  ExpectedSums e;
  for (const Json& s : sales) {
    if (s["status"] != "completed") continue;
    const double rate = s.contains("exchange_rate") ? s["exchange_rate"].get<double>() : 1.0;
    const std::string day = date_in_zone(s["created_at"].get<std::string>(), zone);
    const double total = s["total"].get<double>() * rate;
    const bool back = s["transaction_type"] == "return";
    auto& d = e.days[day];
    if (!back) d.first += 1;
    d.second.push_back(total);
    auto& m = e.methods[payment_method_label(s["payments"][0]["method"].get<std::string>())];
    m.first += std::abs(total) >= 0.005 ? 1 : 0;
    m.second.push_back(total);
    if (!s.contains("items")) continue;
    for (const Json& l : s["items"]) {
      const std::string key = product_key_of(l);
      auto& p = e.products[key];
      p.first.push_back(l["quantity"].get<double>());
      p.second.push_back(l["total"].get<double>() * rate);
      const std::string number = s["transaction_number"].get<std::string>();
      const std::string id = s["id"].get<std::string>();
      for (const std::string& period : {day.substr(0, 7), "Y" + day.substr(0, 4)}) {
        auto& pd = e.product_periods[{period, key}];
        // The first line is that of the earliest day, then the least sale number, then id; a sale's
        // own lines by their place, the first of the product kept.
        if (pd.lines == 0 || std::tuple(day, number, id) < std::tuple(pd.day, pd.number, pd.id)) {
          pd.day = day;
          pd.number = number;
          pd.id = id;
          pd.name = l["name"].get<std::string>();
        }
        pd.lines += 1;
        pd.quantity.push_back(l["quantity"].get<double>());
        pd.gross.push_back(l["total"].get<double>() * rate);
        if (l.contains("cost_price")) {
          pd.cost.push_back(l["cost_price"].get<double>() * l["quantity"].get<double>());
          pd.costed_gross.push_back(l["total"].get<double>() * rate);
        }
      }
      if (l.contains("tax_amount")) e.taxes.push_back(l["tax_amount"].get<double>() * rate);
    }
  }
  return e;
}

// The business's kept product months and years hold what the documents give: each row's exact sums
// and its first line.
void expect_kept_products_as_documents(Connection& c, const ExpectedSums& want) {
  const std::vector<TillProductPeriod> kept_products = UNWRAP(read_till_product_months(c, "mv"));
  ASSERT_EQ(kept_products.size(), want.product_periods.size());
  for (const TillProductPeriod& d : kept_products) {
    SCOPED_TRACE(d.period + " " + d.key);
    ASSERT_TRUE(want.product_periods.contains({d.period, d.key}));
    const auto& w = want.product_periods.at({d.period, d.key});
    EXPECT_EQ(d.figures.lines, w.lines);
    EXPECT_EQ(money_of(d.figures.quantity), exact_sum(w.quantity));
    EXPECT_EQ(money_of(d.figures.gross), exact_sum(w.gross));
    EXPECT_EQ(money_of(d.figures.cost), exact_sum(w.cost));
    EXPECT_EQ(money_of(d.figures.costed_gross), exact_sum(w.costed_gross));
    EXPECT_EQ(d.figures.first.day, w.day);
    EXPECT_EQ(d.figures.first.number, w.number);
    EXPECT_EQ(d.figures.first.id, w.id);
    EXPECT_EQ(d.figures.first.name, w.name);
  }
}

class ExactPeriodSums : public StoreTest {};

TEST_F(ExactPeriodSums, ReportsAnswerTheExactSumsOfTheDocuments) {
  const std::vector<SumCase> cases = {
      {"the shop's own zone", std::nullopt, {}},
      {"the zone changed to UTC", R"({"id": "mv", "timezone": "UTC", "currency": "MVR"})", {}},
      {"a sale pulled again at another time, across midnight",
       std::nullopt,
       {shop_sale("a2", "2025-05-01T19:30:00Z", 0.2, "cash", shop_line("tea", 2, 0.2))}},
      // Its quantity's sums would hang on the order: the till's days are read sale by sale.
      {"half a kilo sold",
       std::nullopt,
       {shop_sale("c1", "2025-05-02T05:00:00Z", 2.35, "card", shop_line("flour", 0.5, 2.35))},
       false},
      // The first of tea's lines on 1 May goes with its sale: the day's next names it.
      {"the day's first sale voided",
       std::nullopt,
       {R"({"id": "a1", "business_id": "mv", "source": "pos", "status": "cancelled", "transaction_type": "sale",
        "transaction_number": "N-a1", "created_at": "2025-05-01T10:00:00Z", "total": 0.1,
        "payments": [{"method": "cash", "amount": 0.1}],
        "items": [{"product_id": "tea", "name": "tea", "quantity": 1, "total": 0.1, "cost_price": 0.03}]})",
        // and the bun's and jam's first lines of the period are the next day's, the bun's first.
        R"({"id": "j1", "business_id": "mv", "source": "pos", "status": "cancelled", "transaction_type": "sale",
        "transaction_number": "N-j1", "created_at": "2025-05-01T09:00:00Z", "total": 5,
        "payments": [{"method": "cash", "amount": 5}], "items": []})"}},
      // Tea's first line of May and of the year, whose sale came later on the same day but with a
      // lower number: its number, id and name, read from its own sale, come before the first's.
      {"a sale of the day numbered before its first",
       std::nullopt,
       {shop_sale("a0", "2025-05-01T12:00:00Z", 0.4, "cash",
                  R"j({"product_id": "tea", "name": "Tea (large)", "quantity": 1, "total": 0.4})j")}},
      // A return of a cake: its lines count against the product, below zero.
      {"a cake returned",
       std::nullopt,
       {R"({"id": "r2", "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "return",
        "invoice_id": "b2", "transaction_number": "N-r2", "created_at": "2025-05-02T09:30:00Z", "total": -1.1,
        "payment_method": "cash", "payments": [{"method": "cash", "amount": -1.1}],
        "items": [{"product_id": "cake", "name": "cake", "quantity": -1, "total": -1.1, "cost_price": 0.5}]})"}},
      // A quantity finer than the exact unit: its sums would hang on the order, so the sales are read.
      {"a trace sold",
       std::nullopt,
       {shop_sale("c2", "2025-05-02T05:00:00Z", 1, "card", shop_line("saffron", 1e-30, 1))},
       false,
       false},
  };
  for (const SumCase& c : cases) {
    SCOPED_TRACE(c.name);
    UNWRAP(conn().execute_batch("DELETE FROM cloud_transactions; DELETE FROM businesses;"));
    UNWRAP(upsert_row(conn(), "businesses", Json::parse(kSumsBusiness)));
    std::map<std::string, Json> documents;
    for (const std::string& text : shop_sales()) {
      Json doc = Json::parse(text);
      UNWRAP(upsert_row(conn(), "cloud_transactions", doc));
      documents[doc["id"].get<std::string>()] = doc;
    }
    for (const std::string& text : c.writes) {
      Json doc = Json::parse(text);
      UNWRAP(upsert_row(conn(), "cloud_transactions", doc));
      documents[doc["id"].get<std::string>()] = doc;
    }
    const Json business = Json::parse(c.business.value_or(std::string(kSumsBusiness)));
    if (c.business) UNWRAP(upsert_row(conn(), "businesses", business));
    // A zone changed makes the till's hours again in the background: run to the end here.
    unlock();
    while (!UNWRAP(advance_kept_builds(*store_, 5)).name.empty()) {
    }
    std::vector<Json> sales;
    for (auto& [id, doc] : documents) sales.push_back(doc);
    const ExpectedSums want = expected_sums_of(sales, business["timezone"].get<std::string>());
    // The whole days read the till's kept hours but where a sale cannot be summed in any order.
    EXPECT_EQ(UNWRAP(read_till_hours(conn(), "mv", "2025-04-01", "2025-05-31")).has_value(), c.kept);

    // The kept product months and years are those of the documents: by the days in the shop's zone,
    // with the exact sums and the first line of each.
    const bool products_read = UNWRAP(visit_till_product_periods(
        conn(), "mv", "2025-04-01", "2025-05-31",
        [](std::string_view, std::string_view, const ProductPeriodFigures&, std::string_view) {}));
    ASSERT_EQ(products_read, c.products_kept);
    if (products_read) expect_kept_products_as_documents(conn(), want);
    // A month's row holds its first line by its sale: none of the sales' numbers is in its bytes.
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM till_product_months WHERE instr(figures, 'N-') > 0")), 0);

    // Whole days (the till's from its kept hours where they serve) and a period of instants (the
    // sales one by one) answer alike.
    for (const ReportBoundsArgs& bounds : {ReportBoundsArgs{"2025-04-01", "2025-05-31", false},
                                           ReportBoundsArgs{"2025-04-30T00:00:00Z", "2025-05-31T00:00:00Z", true}}) {
      SCOPED_TRACE(bounds.from);
      const std::vector<DaySales> days = UNWRAP(query_sales_by_day(conn(), "mv", bounds));
      ASSERT_EQ(days.size(), want.days.size());
      for (const DaySales& d : days) {
        SCOPED_TRACE(d.day);
        ASSERT_TRUE(want.days.contains(d.day));
        EXPECT_EQ(d.sales, want.days.at(d.day).first);
        EXPECT_EQ(d.revenue, exact_sum(want.days.at(d.day).second));
      }

      const std::vector<MethodTotal> methods = UNWRAP(payments_by_method_rows(conn(), "mv", bounds));
      ASSERT_EQ(methods.size(), want.methods.size());
      for (const MethodTotal& m : methods) {
        SCOPED_TRACE(m.method);
        ASSERT_TRUE(want.methods.contains(m.method));
        EXPECT_EQ(m.count, want.methods.at(m.method).first);
        EXPECT_EQ(m.amount, exact_sum(want.methods.at(m.method).second));
      }

      const std::vector<TopProduct> top = UNWRAP(query_top_products(conn(), "mv", bounds, 50));
      ASSERT_EQ(top.size(), want.products.size());
      std::vector<double> billed;
      for (const TopProduct& p : top) {
        const std::string key = p.product_id.value_or("name:" + lower_text(p.name));
        SCOPED_TRACE(key);
        ASSERT_TRUE(want.products.contains(key));
        const auto& [quantities, gross] = want.products.at(key);
        EXPECT_EQ(p.quantity, exact_sum(quantities));
        EXPECT_EQ(p.revenue, exact_sum(gross));
        billed.push_back(exact_sum(gross));
      }
      EXPECT_EQ(UNWRAP(query_sales_margin(conn(), "mv", bounds)).billed, exact_sum(billed));

      // The top list and the margin are those of the sales report's walk over every sale: the same
      // products in the same order (ties by their first line) under the same names.
      const ReportPeriod period = period_bounds(conn(), "mv", bounds.from, bounds.to, bounds.instants);
      const std::vector<ProductSalesRow> walked = UNWRAP(period_product_sales(conn(), "mv", period.start, period.end));
      std::vector<TopProduct> walked_top;
      ExactSum walked_billed, walked_costed, walked_cost;
      for (const ProductSalesRow& r : walked) {
        if (!(r.gross > 0.005)) continue;
        TopProduct t{r.product_id, r.name, r.quantity, r.gross, std::nullopt, false};
        if (r.costed_gross > 0.005) t.margin = (r.costed_gross - r.cost) / r.costed_gross;
        walked_top.push_back(t);
        walked_billed.add(r.gross);
        walked_costed.add(r.costed_gross);
        walked_cost.add(r.cost);
      }
      EXPECT_EQ(write_top_products(top).dump(), write_top_products(walked_top).dump());
      // A shorter list is the walk's first products, the cut falling among products of one gross.
      for (std::size_t limit = 1; limit < walked_top.size(); ++limit) {
        SCOPED_TRACE(limit);
        const std::vector<TopProduct> first(walked_top.begin(), walked_top.begin() + static_cast<std::ptrdiff_t>(limit));
        EXPECT_EQ(write_top_products(UNWRAP(query_top_products(conn(), "mv", bounds, limit))).dump(),
                  write_top_products(first).dump());
      }
      const SalesMargin margin = UNWRAP(query_sales_margin(conn(), "mv", bounds));
      EXPECT_EQ(margin.billed, walked_billed.value());
      EXPECT_EQ(margin.profit, walked_costed.value() - walked_cost.value());
    }

    const TaxReport gst = UNWRAP(tax_payments_data(conn(), "mv", "2025-04-01", "2025-05-31"));
    EXPECT_EQ(gst.output_tax, round_money(exact_sum(want.taxes)));
    double taxed = 0;
    for (const TaxRateRow& r : gst.supplies) {
      if (r.rate == 10) taxed = r.tax;
    }
    EXPECT_EQ(taxed, round_money(exact_sum(want.taxes)));
  }
}

// A month of the shop's with the till's sales beside web-shop orders and invoices, so the top list
// of one kept month or year meets products of one gross across the three (salt on an invoice, jam
// and a bun on one sale, rice on an order, all 5.00), products an order lifts (tea, milk) and one a
// return takes back (the mug); the list and the margin are those of the walk over every sale,
// whatever the list's length, and after a void, a return, a sale pulled again in another month, an
// order cancelled, a zone change and a line of no exact form.
std::string web_order(std::string_view id, std::string_view at, std::string_view product, double quantity,
                      double price, std::string_view status = "completed") {
  return fmt::format(
      R"({{"id": "{0}", "business_id": "mv", "order_number": "WO-{0}", "status": "{4}", "payment_status": "paid",
        "created_at": "{1}", "items": [{{"product_id": "{2}", "quantity": {3}, "unit_price": {5}}}],
        "total": {6}}})",
      id, at, product, quantity, status, price, quantity * price);
}

std::string shop_invoice(std::string_view id, std::string_view day, std::string_view product, double quantity,
                         double price) {
  return fmt::format(
      R"({{"id": "{0}", "business_id": "mv", "type": "invoice", "invoice_number": "INV-{0}", "status": "sent",
        "issue_date": "{1}", "created_at": "{1}T06:00:00Z", "items": [{{"product_id": "{2}", "description": "{2}",
        "quantity": {3}, "unit_price": {4}, "total": {5}}}], "total": {5}, "amount_paid": 0, "balance_due": {5}}})",
      id, day, product, quantity, price, quantity * price);
}

TEST_F(ExactPeriodSums, TopProductsAndMarginOfAMonthOrYearAreThoseOfTheWalk) {
  std::vector<std::pair<std::string, std::string>> shop = {
      {"cloud_transactions", shop_sale("s1", "2025-05-01T10:00:00Z", 3, "cash", shop_line("tea", 1, 3, 0, R"(, "cost_price": 1)"))},
      {"cloud_transactions", shop_sale("s2", "2025-05-03T10:00:00Z", 6, "cash", shop_line("cake", 2, 6, 0, R"(, "cost_price": 2)"))},
      {"cloud_transactions", shop_sale("s3", "2025-05-04T10:00:00Z", 10, "cash", shop_line("jam", 1, 5) + ", " + named_line("Bun", 5))},
      {"cloud_transactions", shop_sale("s4", "2025-05-05T10:00:00Z", 1, "card", shop_line("milk", 1, 1, 0, R"(, "cost_price": 0.4)"))},
      // 01:00 on 1 May in the shop's zone, 30 April in UTC; and 00:30 on 1 June, 31 May in UTC.
      {"cloud_transactions", shop_sale("s5", "2025-04-30T20:00:00Z", 4, "cash", shop_line("honey", 1, 4))},
      {"cloud_transactions", shop_sale("s6", "2025-05-31T19:30:00Z", 9, "cash", shop_line("honey", 1, 9))},
      {"cloud_transactions", shop_sale("s7", "2025-05-08T10:00:00Z", 2, "cash", shop_line("mug", 1, 2))},
      {"cloud_transactions",
       R"({"id": "s8", "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "return",
        "invoice_id": "s7", "transaction_number": "N-s8", "created_at": "2025-05-09T10:00:00Z", "total": -2,
        "payment_method": "cash", "payments": [{"method": "cash", "amount": -2}],
        "items": [{"product_id": "mug", "name": "mug", "quantity": -1, "total": -2}]})"},
      {"cloud_transactions", shop_sale("s9", "2025-03-10T10:00:00Z", 7, "cash", shop_line("cake", 1, 7))},
      {"cloud_webshop_orders", web_order("o1", "2025-05-06T10:00:00Z", "milk", 4, 1.25)},
      {"cloud_webshop_orders", web_order("o2", "2025-05-07T10:00:00Z", "rice", 2, 2.5)},
      {"cloud_webshop_orders", web_order("o3", "2025-05-10T10:00:00Z", "tea", 4, 5)},
      {"cloud_webshop_orders", web_order("o4", "2025-05-11T10:00:00Z", "mug", 1, 8)},
      {"cloud_invoices", shop_invoice("i1", "2025-05-02", "salt", 2, 2.5)},
      {"cloud_invoices", shop_invoice("i2", "2025-05-12", "cake", 1, 0.5)},
  };
  // A March sale of many small lines: the year holds far more of the till's products than of the
  // orders', the month fewer, so each is read its own way.
  std::string many;
  for (int i = 0; i < 30; ++i) many += (i ? ", " : "") + shop_line(fmt::format("p{:02}", i), 1, 0.01 * (i % 7 + 1));
  shop.emplace_back("cloud_transactions", shop_sale("s12", "2025-03-11T10:00:00Z", 1, "cash",
                                                   many + ", " + shop_line("vase", 1, 3) + ", " + shop_line("bowl", 1, 1)));
  // The bowl's till lines come below zero in May and in the year, an order brings it above: the
  // margin counts it whole, not its till's part alone.
  shop.emplace_back("cloud_transactions",
                    R"({"id": "s14", "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "return",
        "invoice_id": "s12", "transaction_number": "N-s14", "created_at": "2025-05-16T10:00:00Z", "total": -4,
        "payment_method": "cash", "payments": [{"method": "cash", "amount": -4}],
        "items": [{"product_id": "bowl", "name": "bowl", "quantity": -1, "total": -4}]})");
  shop.emplace_back("cloud_webshop_orders", web_order("o5", "2025-05-17T10:00:00Z", "bowl", 2, 3));
  // Its May is below zero: the walk by gross meets it last.
  shop.emplace_back("cloud_transactions",
                    R"({"id": "s13", "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "return",
        "invoice_id": "s12", "transaction_number": "N-s13", "created_at": "2025-05-15T10:00:00Z", "total": -3,
        "payment_method": "cash", "payments": [{"method": "cash", "amount": -3}],
        "items": [{"product_id": "vase", "name": "vase", "quantity": -1, "total": -3}]})");
  struct ListCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> writes;  // after the shop's documents
    std::optional<std::string> business;                      // the business's row after them
  };
  const std::vector<ListCase> cases = {
      {"as sold", {}, std::nullopt},
      {"cake's first sale voided",
       {{"cloud_transactions",
         R"({"id": "s2", "business_id": "mv", "source": "pos", "status": "cancelled", "transaction_type": "sale",
          "transaction_number": "N-s2", "created_at": "2025-05-03T10:00:00Z", "total": 6,
          "payments": [{"method": "cash", "amount": 6}],
          "items": [{"product_id": "cake", "name": "cake", "quantity": 2, "total": 6, "cost_price": 2}]})"}},
       std::nullopt},
      {"jam returned",
       {{"cloud_transactions",
         R"({"id": "s10", "business_id": "mv", "source": "pos", "status": "completed", "transaction_type": "return",
          "invoice_id": "s3", "transaction_number": "N-s10", "created_at": "2025-05-13T10:00:00Z", "total": -2.5,
          "payment_method": "cash", "payments": [{"method": "cash", "amount": -2.5}],
          "items": [{"product_id": "jam", "name": "jam", "quantity": -1, "total": -2.5}]})"}},
       std::nullopt},
      {"milk's sale pulled again in April",
       {{"cloud_transactions", shop_sale("s4", "2025-04-20T10:00:00Z", 1, "card", shop_line("milk", 1, 1))}},
       std::nullopt},
      {"rice's order cancelled", {{"cloud_webshop_orders", web_order("o2", "2025-05-07T10:00:00Z", "rice", 2, 2.5, "cancelled")}},
       std::nullopt},
      {"the zone changed to UTC", {}, R"({"id": "mv", "timezone": "UTC", "currency": "MVR"})"},
      // Its sums would hang on the order they are added in: the period is walked instead.
      {"a trace sold",
       {{"cloud_transactions", shop_sale("s11", "2025-05-14T10:00:00Z", 1, "card", shop_line("saffron", 1e-30, 1))}},
       std::nullopt},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    UNWRAP(conn().execute_batch("DELETE FROM cloud_transactions; DELETE FROM cloud_webshop_orders; "
                                "DELETE FROM cloud_invoices; DELETE FROM businesses;"));
    UNWRAP(upsert_row(conn(), "businesses", Json::parse(kSumsBusiness)));
    for (const auto& [table, text] : shop) UNWRAP(upsert_row(conn(), table, Json::parse(text)));
    for (const auto& [table, text] : c.writes) UNWRAP(upsert_row(conn(), table, Json::parse(text)));
    if (c.business) UNWRAP(upsert_row(conn(), "businesses", Json::parse(*c.business)));
    advance_kept_builds_by(5, 0);
    for (const auto& [from, to] : {std::pair{"2025-05-01", "2025-05-31"}, std::pair{"2025-01-01", "2025-12-31"},
                                   std::pair{"2025-04-01", "2025-05-31"}, std::pair{"2025-05-02", "2025-05-31"}}) {
      SCOPED_TRACE(fmt::format("{} to {}", from, to));
      const ReportBoundsArgs bounds{from, to, false};
      const ReportPeriod period = period_bounds(conn(), "mv", bounds.from, bounds.to, false);
      const std::vector<ProductSalesRow> walked = UNWRAP(period_product_sales(conn(), "mv", period.start, period.end));
      std::vector<TopProduct> walked_top;
      ExactSum billed, costed, cost;
      for (const ProductSalesRow& r : walked) {
        if (!(r.gross > 0.005)) continue;
        TopProduct t{r.product_id, r.name, r.quantity, r.gross, std::nullopt, false};
        if (r.costed_gross > 0.005) t.margin = (r.costed_gross - r.cost) / r.costed_gross;
        walked_top.push_back(t);
        billed.add(r.gross);
        costed.add(r.costed_gross);
        cost.add(r.cost);
      }
      // The orders and invoices are in the walk: the fixture shows what the kept rows alone miss.
      if (std::string_view(from) == "2025-05-01" && c.name == "as sold") {
        ASSERT_GE(walked_top.size(), 9u);
        EXPECT_EQ(walked_top[0].product_id, "tea");
        EXPECT_TRUE(std::ranges::any_of(walked_top, [](const TopProduct& t) { return t.product_id == "salt"; }));
      }
      for (std::size_t limit = 1; limit <= walked_top.size() + 1; ++limit) {
        SCOPED_TRACE(limit);
        const std::vector<TopProduct> first(
            walked_top.begin(), walked_top.begin() + static_cast<std::ptrdiff_t>(std::min(limit, walked_top.size())));
        EXPECT_EQ(write_top_products(UNWRAP(query_top_products(conn(), "mv", bounds, limit))).dump(),
                  write_top_products(first).dump());
      }
      SalesMargin want;
      want.profit = costed.value() - cost.value();
      if (costed.value() > 0) want.margin = want.profit / costed.value();
      want.coverage = billed.value() > 0 ? costed.value() / billed.value() : 0;
      want.billed = billed.value();
      EXPECT_EQ(write_sales_margin(UNWRAP(query_sales_margin(conn(), "mv", bounds))).dump(),
                write_sales_margin(want).dump());
    }
  }
}

// A year's kept row names its first line by the month whose row holds it (its earliest month with
// lines) rather than keeping it a second time: a product sold in one month, one sold in two months
// of a year, and one sold either side of the year's end in the shop's zone (+05:00) read as the
// documents give them, as do the years' top lists and margins beside the walk over every sale,
// after a void of a product's earliest month, of its later one, and a sale pulled to another month.
// Two of the products are named by ids of the canonical form, which the rows keep packed (sorting
// after the other keys, where as texts they sort among them): the one sorting first as a text.
// Rows kept under the business's and the product's ids as text, as the form before kept them, are
// made again in the background and read the same.
const std::string kYearPan = "0b7e5a10-3c1d-4f2e-9a8b-1c2d3e4f5a6b";
const std::string kYearCup = "f3a9c2e1-7b6d-4c5e-8f90-a1b2c3d4e5f6";
class ProductYearRows : public StoreTest {
 protected:
  static std::vector<std::string> shop() {
    return {
        shop_sale("j1", "2025-07-10T10:00:00Z", 4, "cash", shop_line("jug", 1, 4)),
        shop_sale("p1", "2025-03-05T10:00:00Z", 6, "cash", shop_line(kYearPan, 1, 6, 0, R"(, "cost_price": 2)")),
        shop_sale("p2", "2025-08-06T10:00:00Z", 10, "cash", shop_line(kYearPan, 1, 6) + ", " + shop_line("jug", 1, 4)),
        // 01:00 on 1 January 2026 in the shop's zone, and 23:30 on 31 December 2025.
        shop_sale("c1", "2025-12-31T20:00:00Z", 3, "card", shop_line(kYearCup, 1, 3)),
        shop_sale("c2", "2025-12-31T18:30:00Z", 3, "card", shop_line(kYearCup, 1, 3)),
        // Of jug's gross in the year, one sold before it and one after: a short list cuts among them
        // by their first lines' months.
        shop_sale("m1", "2025-09-02T10:00:00Z", 8, "cash", shop_line("mat", 1, 8)),
        shop_sale("x1", "2025-02-02T10:00:00Z", 8, "cash", shop_line("box", 1, 8)),
    };
  }
  static std::string voided(const std::string& sale) {
    Json doc = Json::parse(sale);
    doc["status"] = "cancelled";
    return doc.dump();
  }
  void sell(const std::vector<std::string>& sales, std::map<std::string, Json>& documents) {
    for (const std::string& text : sales) {
      Json doc = Json::parse(text);
      UNWRAP(upsert_row(conn(), "cloud_transactions", doc));
      documents[doc["id"].get<std::string>()] = doc;
    }
  }
  std::int64_t count(const std::string& sql) { return UNWRAP(conn().query_int(sql)); }
  // The kept rows against the documents, and each year's top list and margin against the walk.
  // The kept rows are left out while they are made (`rows_whole` false).
  void expect_as_documents(const std::map<std::string, Json>& documents, bool rows_whole = true) {
    std::vector<Json> sales;
    for (const auto& [id, doc] : documents) sales.push_back(doc);
    if (rows_whole) expect_kept_products_as_documents(conn(), expected_sums_of(sales, "Indian/Maldives"));
    for (const auto& [from, to] : {std::pair{"2025-01-01", "2025-12-31"}, std::pair{"2026-01-01", "2026-12-31"},
                                   std::pair{"2025-01-01", "2026-12-31"}}) {
      SCOPED_TRACE(fmt::format("{} to {}", from, to));
      const ReportBoundsArgs bounds{from, to, false};
      const ReportPeriod period = period_bounds(conn(), "mv", bounds.from, bounds.to, false);
      std::vector<TopProduct> walked_top;
      for (const ProductSalesRow& r : UNWRAP(period_product_sales(conn(), "mv", period.start, period.end))) {
        if (!(r.gross > 0.005)) continue;
        TopProduct t{r.product_id, r.name, r.quantity, r.gross, std::nullopt, false};
        if (r.costed_gross > 0.005) t.margin = (r.costed_gross - r.cost) / r.costed_gross;
        walked_top.push_back(t);
      }
      for (std::size_t limit = 1; limit <= walked_top.size() + 1; ++limit) {
        const std::vector<TopProduct> first(
            walked_top.begin(), walked_top.begin() + static_cast<std::ptrdiff_t>(std::min(limit, walked_top.size())));
        EXPECT_EQ(write_top_products(UNWRAP(query_top_products(conn(), "mv", bounds, limit))).dump(),
                  write_top_products(first).dump());
      }
    }
  }
  // Every year's row names its first line by its month: none holds it whole.
  std::int64_t years_kept_whole() {
    return count("SELECT count(*) FROM till_product_months WHERE kept_period_text(period) LIKE 'Y%' AND "
                 "product_period_first_month(figures) IS NULL");
  }
};

// The looks a month row's first line takes at a fact of its sale: the prepares of the statement
// that reads a fact by its document (its sale's facts read), counted by the authorizer SQLite asks
// at every prepare.
int facts_read_by_document(void* looks, int action, const char* table, const char* column, const char*, const char*) {
  if (action == SQLITE_READ && table && column && std::string_view(table) == "till_sale_facts" &&
      std::string_view(column) == "doc") {
    ++*static_cast<int*>(looks);
  }
  return SQLITE_OK;
}

// A product sold again on the day of its month's first line is placed against that line by the
// sales' numbers, read from both sales' facts: through one statement for both, not one each, at
// each of the month row's two sums (its figures and its place by gross).
TEST_F(ProductYearRows, ASecondSaleOnTheFirstLinesDayReadsBothFactsThroughOneStatement) {
  UNWRAP(conn().execute_batch("DELETE FROM cloud_transactions; DELETE FROM businesses;"));
  UNWRAP(upsert_row(conn(), "businesses", Json::parse(kSumsBusiness)));
  std::map<std::string, Json> documents;
  int looks = 0;
  // Set before the first sale: setting it has every statement prepared again, triggers and all.
  sqlite3_set_authorizer(conn().handle(), facts_read_by_document, &looks);
  sell({shop_sale("d1", "2025-07-10T10:00:00Z", 4, "cash", shop_line("jug", 1, 4))}, documents);
  looks = 0;
  sell({shop_sale("d2", "2025-07-10T11:00:00Z", 4, "cash", shop_line("jug", 1, 4))}, documents);
  const int second_sale = looks;
  looks = 0;
  // Sold earlier that day: its line becomes the month's first.
  sell({shop_sale("d0", "2025-07-10T08:00:00Z", 4, "cash", shop_line("jug", 1, 4))}, documents);
  const int earlier_sale = looks;
  sqlite3_set_authorizer(conn().handle(), nullptr, nullptr);
  EXPECT_EQ(second_sale, 2);
  EXPECT_EQ(earlier_sale, 2);
  expect_as_documents(documents);
}

TEST_F(ProductYearRows, AYearNamesItsEarliestMonthAndReadsAsTheDocuments) {
  struct Case {
    std::string name;
    std::vector<std::string> writes;
    // The month each product's year row names, by "period product".
    std::map<std::string, std::int64_t> named;
  };
  const std::vector<Case> cases = {
      {"as sold", {}, {{"Y2025 jug", 7}, {"Y2025 " + kYearPan, 3}, {"Y2025 " + kYearCup, 12}, {"Y2026 " + kYearCup, 1}, {"Y2025 box", 2}, {"Y2025 mat", 9}}},
      {"pan's March sale voided",
       {voided(shop()[1])},
       {{"Y2025 jug", 7}, {"Y2025 " + kYearPan, 8}, {"Y2025 " + kYearCup, 12}, {"Y2026 " + kYearCup, 1}, {"Y2025 box", 2}, {"Y2025 mat", 9}}},
      {"pan's August sale voided, and jug's with it",
       {voided(shop()[2])},
       {{"Y2025 jug", 7}, {"Y2025 " + kYearPan, 3}, {"Y2025 " + kYearCup, 12}, {"Y2026 " + kYearCup, 1}, {"Y2025 box", 2}, {"Y2025 mat", 9}}},
      {"pan sold again in March, then its first March sale voided: the month's first line is the later sale's",
       {shop_sale("p3", "2025-03-20T10:00:00Z", 6, "cash", shop_line(kYearPan, 1, 6)), voided(shop()[1])},
       {{"Y2025 jug", 7}, {"Y2025 " + kYearPan, 3}, {"Y2025 " + kYearCup, 12}, {"Y2026 " + kYearCup, 1}, {"Y2025 box", 2}, {"Y2025 mat", 9}}},
      {"jug's July sale voided: its year names August",
       {voided(shop()[0])},
       {{"Y2025 jug", 8}, {"Y2025 " + kYearPan, 3}, {"Y2025 " + kYearCup, 12}, {"Y2026 " + kYearCup, 1}, {"Y2025 box", 2}, {"Y2025 mat", 9}}},
      {"cup's new year's sale pulled again in February, then an earlier one in January",
       {shop_sale("c1", "2026-02-10T10:00:00Z", 3, "card", shop_line(kYearCup, 1, 3)),
        shop_sale("c3", "2026-01-20T10:00:00Z", 2, "card", shop_line(kYearCup, 1, 2))},
       {{"Y2025 jug", 7}, {"Y2025 " + kYearPan, 3}, {"Y2025 " + kYearCup, 12}, {"Y2026 " + kYearCup, 1}, {"Y2025 box", 2}, {"Y2025 mat", 9}}},
      {"cup's new year's sale voided: 2026 has none",
       {voided(shop()[3])},
       {{"Y2025 jug", 7}, {"Y2025 " + kYearPan, 3}, {"Y2025 " + kYearCup, 12}, {"Y2025 box", 2}, {"Y2025 mat", 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UNWRAP(conn().execute_batch("DELETE FROM cloud_transactions; DELETE FROM businesses;"));
    UNWRAP(upsert_row(conn(), "businesses", Json::parse(kSumsBusiness)));
    std::map<std::string, Json> documents;
    sell(shop(), documents);
    sell(c.writes, documents);
    advance_kept_builds_by(5, 0);
    EXPECT_EQ(years_kept_whole(), 0);
    std::map<std::string, std::int64_t> named;
    for (const auto& row : UNWRAP(conn().query_texts(
             "SELECT kept_period_text(period) || ' ' || pos_unpacked_ids(product) || ' ' || "
             "product_period_first_month(figures) FROM till_product_months WHERE kept_period_text(period) LIKE 'Y%'"))) {
      const auto space = row.rfind(' ');
      named[row.substr(0, space)] = std::stoll(row.substr(space + 1));
    }
    EXPECT_EQ(named, c.named);
    // The year's row holds its sums alone: shorter than its month's, which holds the first line.
    EXPECT_EQ(count("SELECT count(*) FROM till_product_months y JOIN till_product_months m ON m.shop = "
                    "y.shop AND m.product = y.product AND kept_period_text(m.period) = substr(kept_period_text("
                    "y.period), 2) || '-' || printf('%02d', product_period_first_month(y.figures)) WHERE "
                    "kept_period_text(y.period) LIKE 'Y%' AND length(y.figures) < length(m.figures)"),
              static_cast<std::int64_t>(c.named.size()));
    expect_as_documents(documents);
    // Made again from the sales in the background, the rows are those the sales' triggers wrote.
    const auto kept = UNWRAP(conn().query_texts(
        "SELECT period || product || hex(figures) || gross_key FROM till_product_months ORDER BY 1"));
    UNWRAP(meta_set(conn(), "till_product_months_version", "0"));
    reopen();
    advance_kept_builds_by(5, 0);
    EXPECT_EQ(UNWRAP(conn().query_texts(
                  "SELECT period || product || hex(figures) || gross_key FROM till_product_months ORDER BY 1")),
              kept);
  }
}

TEST_F(ProductYearRows, RowsOfTheFormsBeforeAreMadeAgainInTheBackgroundAndReadTheSame) {
  UNWRAP(upsert_row(conn(), "businesses", Json::parse(kSumsBusiness)));
  std::map<std::string, Json> documents;
  sell(shop(), documents);
  advance_kept_builds_by(5, 0);
  const auto rows = [&] {
    return UNWRAP(conn().query_texts(
        "SELECT s.business_id || ' ' || kept_period_text(m.period) || ' ' || pos_unpacked_ids(m.product) || ' ' || "
        "hex(m.figures) || ' ' || m.gross_key FROM till_product_months m JOIN till_product_shops s USING (shop) "
        "ORDER BY 1"));
  };
  const auto before = rows();
  ASSERT_FALSE(before.empty());
  // This form's rows hold the period as its number, in the rows and in the index by gross.
  EXPECT_EQ(count("SELECT count(*) FROM till_product_months WHERE typeof(period) <> 'integer'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM till_product_months INDEXED BY till_product_months_by_gross WHERE shop = "
                  "(SELECT shop FROM till_product_shops WHERE business_id = 'mv') AND period = kept_period_number('Y2025')"),
            count("SELECT count(*) FROM till_product_months WHERE kept_period_text(period) = 'Y2025'"));
  struct Form {
    std::string version;
    // The table's rows and totals as that form kept them, from this form's.
    std::string rows, totals, months, index, totals_table;
  };
  const std::vector<Form> forms = {
      // Each row under the business's and the product's ids and the period as text, the index by
      // gross repeating them, the totals by the business's id.
      {"4",
       "SELECT s.business_id, kept_period_text(m.period), pos_unpacked_ids(m.product) AS product, m.figures, "
       "m.gross_key FROM till_product_months m JOIN till_product_shops s USING (shop)",
       "SELECT s.business_id, kept_period_text(t.period), t.figures FROM till_product_totals t JOIN "
       "till_product_shops s USING (shop)",
       "CREATE TABLE till_product_months (business_id TEXT NOT NULL, period TEXT NOT NULL, product TEXT NOT NULL, "
       "figures BLOB, gross_key INTEGER, PRIMARY KEY (business_id, period, product)) WITHOUT ROWID;",
       "CREATE INDEX till_product_months_by_gross ON till_product_months(business_id, period, gross_key);",
       "CREATE TABLE till_product_totals (business_id TEXT NOT NULL, period TEXT NOT NULL, figures BLOB, "
       "PRIMARY KEY (business_id, period)) WITHOUT ROWID;"},
      // The business by its number and the product packed, the period still as text.
      {"5",
       "SELECT m.shop, kept_period_text(m.period), m.product, m.figures, m.gross_key FROM till_product_months m",
       "SELECT t.shop, kept_period_text(t.period), t.figures FROM till_product_totals t",
       "CREATE TABLE till_product_months (shop INTEGER NOT NULL, period TEXT NOT NULL, product BLOB NOT NULL, "
       "figures BLOB, gross_key INTEGER, PRIMARY KEY (shop, period, product)) WITHOUT ROWID;",
       "CREATE INDEX till_product_months_by_gross ON till_product_months(shop, period, gross_key);",
       "CREATE TABLE till_product_totals (shop INTEGER NOT NULL, period TEXT NOT NULL, figures BLOB, PRIMARY KEY "
       "(shop, period)) WITHOUT ROWID;"},
      // The period as its number, a month's first line whole: the tables as this form's, under the
      // version before (none of its months' rows is kept as this form's, so all are made again).
      {"6", "SELECT * FROM till_product_months", "SELECT * FROM till_product_totals",
       "CREATE TABLE till_product_months (shop INTEGER NOT NULL, period INTEGER NOT NULL, product BLOB NOT NULL, "
       "figures BLOB, gross_key INTEGER, PRIMARY KEY (shop, period, product)) WITHOUT ROWID;",
       "CREATE INDEX till_product_months_by_gross ON till_product_months(shop, period, gross_key);",
       "CREATE TABLE till_product_totals (shop INTEGER NOT NULL, period INTEGER NOT NULL, figures BLOB, PRIMARY KEY "
       "(shop, period)) WITHOUT ROWID;"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE("version " + f.version);
    const bool by_number = f.version != "4";
    UNWRAP(conn().execute_batch(fmt::format(
        "CREATE TABLE old_rows AS {}; CREATE TABLE old_totals AS {};"
        "DROP TABLE till_product_months; DROP TABLE till_product_totals; {} {}{}{}"
        "INSERT INTO till_product_months SELECT * FROM old_rows; INSERT INTO till_product_totals SELECT * FROM "
        "old_totals; DROP TABLE old_rows; DROP TABLE old_totals;",
        f.rows, f.totals, by_number ? "" : "DROP TABLE till_product_shops;", f.months, f.index, f.totals_table)));
    if (f.version != "6") ASSERT_GT(count("SELECT count(*) FROM till_product_months WHERE typeof(period) = 'text'"), 0);
    UNWRAP(meta_set(conn(), "till_product_months_version", f.version));
    reopen();
    EXPECT_EQ(UNWRAP(meta_get(conn(), "till_product_months_version")), "9");
    EXPECT_EQ(UNWRAP(conn().query_texts("SELECT name || ' ' || type FROM pragma_table_info('till_product_months') "
                                        "ORDER BY cid")),
              (std::vector<std::string>{"shop INTEGER", "period INTEGER", "product BLOB", "figures BLOB",
                                        "gross_key INTEGER"}));
    // Until the rows are whole the reports read the sales.
    EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).whole);
    expect_as_documents(documents, false);
    advance_kept_builds_by(5, 0);
    EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).whole);
    EXPECT_EQ(rows(), before);
    expect_as_documents(documents);
  }
  // A sale after it moves the rows as the triggers of this form write them.
  sell({voided(shop()[1]), shop_sale("c3", "2026-03-01T10:00:00Z", 2, "card", shop_line(kYearCup, 1, 2))}, documents);
  expect_as_documents(documents);
}

// The rows, the periods' totals and the margin's (what the web shop's orders add to it), as text by
// the business's id, each row with its place by gross.
std::vector<std::string> product_rows_and_totals(Connection& c) {
  return UNWRAP(c.query_texts(
      "SELECT s.business_id || ' ' || kept_period_text(m.period) || ' ' || quote(m.product) || ' ' || hex(m.figures) "
      "|| ' ' || m.gross_key FROM till_product_months m JOIN till_product_shops s USING (shop) UNION ALL "
      "SELECT s.business_id || ' ' || kept_period_text(t.period) || ' totals ' || hex(t.figures) FROM "
      "till_product_totals t JOIN till_product_shops s USING (shop) UNION ALL "
      "SELECT business_id || ' ' || period || ' margin ' || hex(figures) FROM channel_margin_totals ORDER BY 1"));
}

// Made again in the background, run by run, the rows, the periods' totals and the margin's beside
// the web shop's orders are byte for byte those the sales' triggers keep: over runs that each add to rows the runs before made (products
// sold in every month, two sales of a day of one product in different runs), a month and a year
// left, returns with lines, a voided sale, and sales written while the build is part way: edited
// at its mark and just past it, voided before it, a new one past it; and once its months are whole,
// while its years are made from them, sales of both years voided, edited and new.
TEST_F(ProductYearRows, TheBuildMakesTheRowsAndTotalsTheTriggersKeep) {
  const std::vector<std::string> products = {"tea", "cake", kYearPan, kYearCup, "jug"};
  std::vector<std::string> first;
  for (int i = 0; i < 60; ++i) {
    std::string lines;
    for (int k = 0; k <= i % 3; ++k) {
      if (!lines.empty()) lines += ", ";
      const std::string& product = products[static_cast<std::size_t>(i + 2 * k) % products.size()];
      lines += i % 7 == 3 && k == 0 ? named_line("Bun", 2.5)
                                    : shop_line(product, 1 + k, 2 + i % 4 + k, 0,
                                                i % 2 == 0 ? R"(, "cost_price": 1.25)" : "");
    }
    // Two sales a day, from 15 December to 13 January in the shop's zone.
    const std::string at = fmt::format("{}T{:02}:00:00Z", i / 2 < 17 ? fmt::format("2025-12-{:02}", 15 + i / 2)
                                                                     : fmt::format("2026-01-{:02}", i / 2 - 16),
                                       4 + (i % 2) * 6);
    first.push_back(shop_sale(fmt::format("s{:02}", i), at, 10, i % 5 == 0 ? "card" : "cash", lines));
  }
  Json returned = Json::parse(shop_sale("r1", "2026-01-05T06:00:00Z", -4, "cash",
                                        shop_line("tea", -1, -2) + ", " + shop_line(kYearPan, -1, -2)));
  returned["transaction_type"] = "return";
  returned["invoice_id"] = "s03";
  first.push_back(returned.dump());
  first.push_back(voided(first[10]));

  // The web shop's orders of two of the products in both months (not of the first sale's).
  std::vector<Json> orders;
  for (int i = 0; i < 4; ++i) {
    const std::string& product = products[static_cast<std::size_t>(1 + (i % 2) * 2)];
    orders.push_back({{"id", fmt::format("o{}", i)}, {"business_id", "mv"}, {"order_number", fmt::format("WO-{}", i)},
                      {"status", "completed"}, {"created_at", i < 2 ? "2025-12-20T10:00:00Z" : "2026-01-08T10:00:00Z"},
                      {"total", 7 + i},
                      {"items", Json::array({{{"product_id", product}, {"quantity", 1}, {"unit_price", 7 + i},
                                              {"total", 7 + i}}})}});
  }
  // The same sales written in the same order where the triggers keep every one.
  const auto kept_by_triggers = [&](const std::vector<std::string>& meanwhile,
                                    const std::vector<std::string>& during_years) {
    TempDir kept_dir;
    auto kept_store = UNWRAP(open_store(kept_dir.path()));
    auto kept = lock_db(*kept_store);
    UNWRAP(upsert_row(*kept, "businesses", Json::parse(kSumsBusiness)));
    for (const Json& order : orders) UNWRAP(upsert_row(*kept, "cloud_webshop_orders", order));
    for (const std::vector<std::string>& writes : {first, meanwhile, during_years}) {
      for (const std::string& text : writes) UNWRAP(upsert_row(*kept, "cloud_transactions", Json::parse(text)));
    }
    EXPECT_TRUE(UNWRAP(kept_build_state(*kept, kTillProductMonthsBuild)).whole);
    return product_rows_and_totals(*kept);
  };

  // Made again from the start as on the first start after an upgrade (the web shop's rows made
  // again after it), or started over alone beside the web shop's rows, which the margin's totals
  // then follow (the first sale's product has none, so its rows go with nothing of the margin).
  // The year rows are made from the months once those are whole, a step at a time (two products a
  // step here): sales written between those steps as well, or not.
  const TillProductYearsStepForTests two_a_step(2);
  for (const auto& [beside_the_web_shops, sold_during_years] :
       {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
    SCOPED_TRACE(beside_the_web_shops ? "started over beside the web shop's rows" : "made again at an upgrade");
    SCOPED_TRACE(sold_during_years ? "sales while the years are made" : "no sale while the years are made");
    unlock();
    store_.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove_all(entry);
    store_ = UNWRAP(open_store(dir_.path()));
    UNWRAP(upsert_row(conn(), "businesses", Json::parse(kSumsBusiness)));
    for (const Json& order : orders) UNWRAP(upsert_row(conn(), "cloud_webshop_orders", order));
    std::map<std::string, Json> documents;
    if (beside_the_web_shops) {
      sell({first[0]}, documents);
      UNWRAP(conn().execute_batch(
          restart_kept_build_sql("till_product_months", kTillProductMonthsBuild, "cloud_transactions") +
          "DELETE FROM till_product_totals;"));
      sell(std::vector<std::string>(first.begin() + 1, first.end()), documents);
    } else {
      sell(first, documents);
      UNWRAP(meta_set(conn(), "till_product_months_version", "0"));
      reopen();
    }
    ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).whole);
    // Part way, then sales written.
    while (UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).mark < 30) {
      unlock();
      ASSERT_FALSE(UNWRAP(advance_kept_builds(*store_, 7)).name.empty());
    }
    const std::int64_t mark = UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).mark;
    ASSERT_LT(mark, 60);
    const auto sale_at = [&](std::int64_t doc) {
      const auto id = UNWRAP(conn().query_texts("SELECT id FROM cloud_transactions WHERE rowid = ?1", {doc}));
      EXPECT_EQ(id.size(), 1u);
      return documents.at(id.at(0)).dump();
    };
    const auto edited = [&](std::int64_t doc) {
      Json sale = Json::parse(sale_at(doc));
      sale["items"].push_back(Json::parse(shop_line(kYearCup, 2, 6, 0, R"(, "cost_price": 2)")));
      sale["total"] = sale["total"].get<double>() + 6;
      return sale.dump();
    };
    const std::vector<std::string> meanwhile = {
        edited(mark), edited(mark + 1), voided(sale_at(2)),
        shop_sale("n1", "2025-12-20T05:00:00Z", 3, "cash", shop_line("jug", 1, 3, 0, R"(, "cost_price": 1)"))};
    sell(meanwhile, documents);
    std::vector<std::string> during_years;
    if (sold_during_years) {
      // The months whole, the years part made: a year of one part made, its other part not, the
      // other year not begun.
      while (!UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).whole) {
        unlock();
        ASSERT_FALSE(UNWRAP(advance_kept_builds(*store_, 7)).name.empty());
      }
      for (int step = 0; step < 2; ++step) {
        ASSERT_FALSE(UNWRAP(till_product_years_made(conn())));
        unlock();
        ASSERT_FALSE(UNWRAP(advance_kept_builds(*store_, 7)).name.empty());
      }
      ASSERT_FALSE(UNWRAP(till_product_years_made(conn())));
      // The years' rows are not read while they are made: the reports read the sales.
      EXPECT_FALSE(UNWRAP(visit_till_product_periods(conn(), "mv", "2025-01-01", "2025-12-31",
                                                     [](auto, auto, const auto&, auto) {})));
      during_years = {voided(sale_at(5)), voided(sale_at(50)), edited(mark + 2),
                      shop_sale("n2", "2025-12-28T05:00:00Z", 4, "cash", shop_line("tea", 2, 4)),
                      shop_sale("n3", "2026-01-12T05:00:00Z", 5, "card", shop_line(kYearCup, 1, 5))};
      sell(during_years, documents);
    }
    advance_kept_builds_by(7, 0);
    ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).whole);
    EXPECT_TRUE(UNWRAP(till_product_years_made(conn())));
    const auto by_triggers = kept_by_triggers(meanwhile, during_years);
    for (const std::string_view kind : {" totals ", " margin "}) {
      EXPECT_GE(std::ranges::count_if(by_triggers, [&](const std::string& r) { return r.find(kind) != r.npos; }), 3)
          << kind;
    }
    EXPECT_EQ(product_rows_and_totals(conn()), by_triggers);
  }
}

// A store of the forms before, whose rows are this form's but whose triggers on the till's rows
// moved the periods' and the margin's totals on the build's writes too: opened, its triggers are made again and its rows and totals stay as
// they are, not made again; what is sold after moves them as the documents say.
TEST_F(ProductYearRows, TheFormBeforeTheBuildMadeItsOwnTotalsIsBroughtInPlace) {
  UNWRAP(upsert_row(conn(), "businesses", Json::parse(kSumsBusiness)));
  std::map<std::string, Json> documents;
  sell(shop(), documents);
  const auto before = product_rows_and_totals(conn());
  ASSERT_FALSE(before.empty());
  const auto totals_triggers_gated = [&] {
    return count(
        "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'till_product_months' AND "
        "instr(sql, 'product_totals_by_trigger()') > 0");
  };
  ASSERT_EQ(totals_triggers_gated(), 4);
  // The triggers as the forms before wrote them: without their WHEN.
  for (const std::string name : {"till_product_months_totals_insert", "till_product_months_totals_update",
                                 "till_product_months_channel_margin_insert", "till_product_months_channel_margin_update"}) {
    std::string text = UNWRAP(conn().query_texts("SELECT sql FROM sqlite_master WHERE name = ?1", {name})).at(0);
    const std::string when = " WHEN product_totals_by_trigger()";
    ASSERT_NE(text.find(when), std::string::npos);
    text.erase(text.find(when), when.size());
    UNWRAP(conn().execute_batch(fmt::format("DROP TRIGGER {}; {};", name, text)));
  }
  ASSERT_EQ(totals_triggers_gated(), 0);
  UNWRAP(meta_set(conn(), "till_product_months_version", "7"));
  UNWRAP(meta_set(conn(), "channel_product_months_version", "3"));
  reopen();
  EXPECT_EQ(UNWRAP(meta_get(conn(), "till_product_months_version")), "9");
  EXPECT_EQ(UNWRAP(meta_get(conn(), "channel_product_months_version")), "4");
  EXPECT_EQ(totals_triggers_gated(), 4);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kOrderProductMonthsBuild)).whole);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kTillProductMonthsBuild)).whole);
  EXPECT_EQ(product_rows_and_totals(conn()), before);
  sell({voided(shop()[1]), shop_sale("c3", "2026-03-01T10:00:00Z", 2, "card", shop_line(kYearCup, 1, 2))}, documents);
  expect_as_documents(documents);
}

// A kept period's number orders as its text does (every month before every year) and reads back to
// it; a text that is no kept period has none.
TEST(KeptPeriodNumbers, OrderAsTheirTextsAndReadBack) {
  const std::vector<std::string> periods = {"0000-01", "0000-12", "0001-01", "2024-12", "2025-01", "2025-11",
                                            "2730-12", "2731-01", "9999-12", "Y0000",   "Y2025",   "Y9999"};
  std::optional<std::int64_t> last;
  for (const std::string& p : periods) {
    SCOPED_TRACE(p);
    const auto n = kept_period_number(p);
    ASSERT_TRUE(n.has_value());
    if (last) EXPECT_LT(*last, *n);
    last = n;
    EXPECT_EQ(kept_period_text(*n), p);
  }
  // A month of the years a shop trades in holds two bytes in a row (SQLite's integers to 32767).
  EXPECT_LE(*kept_period_number("2729-12"), 32767);
  for (const std::string_view bad : {"", "2025", "2025-1", "2025-00", "2025-13", "2025/11", "20a5-11", "Y25", "Y-025",
                                     "y2025", "2025-11-01", "Y20255"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(kept_period_number(bad).has_value());
  }
  for (const std::int64_t bad : {std::int64_t{-1}, *kept_period_number("Y9999") + 1}) {
    EXPECT_FALSE(kept_period_text(bad).has_value()) << bad;
  }
}

// A product's first line keeps its day as a number of days where it is a calendar day written
// "YYYY-MM-DD" (the rows' days are), its text where it is anything else; both read back to the
// day given, as does the day of figures written as text before (the same bytes, no flag), and a
// period's first line is the earliest across both forms.
class ProductPeriodFirstDay : public StoreTest {
 protected:
  std::string figures_of(std::string_view id, std::string_view day) {
    SaleFact fact;
    fact.at = MicroTime{std::chrono::microseconds{1'772'400'000'000'000}};
    SaleRow row;
    row.id = std::string(id);
    row.channel = "pos";
    row.number = fmt::format("P-{}", id);
    SaleRowLine line;
    line.product_id = "p1";
    line.name = "Tea";
    line.quantity = 1;
    line.gross = 2.5;
    row.lines.push_back(line);
    fact.row = row;
    return select_blob("SELECT product_period_part(?1, ?2, 'p1', ?3)", {encode_sale_fact(fact), std::string(id),
                                                                       std::string(day)});
  }
  std::string select_blob(const std::string& sql, const SqlParams& params) {
    auto st = UNWRAP(conn().prepare(sql));
    UNWRAP(st.bind_all(params));
    EXPECT_TRUE(UNWRAP(st.step()));
    return std::string(st.bytes(0));
  }
};

TEST_F(ProductPeriodFirstDay, ReadsBackAsWrittenPackedWhereItIsACalendarDay) {
  const std::pair<const char*, bool> cases[] = {
      {"2025-01-01", true},  {"1970-01-01", true},   {"1969-12-31", true},  {"2024-02-29", true},
      {"0000-01-01", true},  {"9999-12-31", true},   {"2025-02-29", false}, {"2025-13-01", false},
      {"2025-00-10", false}, {"2025-01-00", false},  {"2025-1-01", false},  {"2025-01-01 ", false},
      {"", false},           {"+025-01-01", false},  {"2025/01/01", false}, {"２025-01-01", false},
  };
  for (const auto& [day, packed] : cases) {
    SCOPED_TRACE(day);
    const std::string figures = figures_of("s1", day);
    ProductPeriodFirst first;
    ASSERT_TRUE(product_period_first_of(figures, first));
    EXPECT_EQ(first.day, day);
    EXPECT_EQ(first.number, "P-s1");
    EXPECT_EQ(first.id, "s1");
    EXPECT_EQ(first.name, "Tea");
    ProductPeriodFigures sums;
    ASSERT_TRUE(product_period_sums_of(figures, sums));
    EXPECT_EQ(sums.lines, 1);
    // Against a day of the same length that is no calendar day, kept as its text.
    if (std::string_view(day).size() == 10) {
      std::string spelt(day);
      spelt[4] = '/';
      const std::string as_text = figures_of("s1", spelt);
      if (packed) {
        EXPECT_LT(figures.size(), as_text.size());
        // The same day as the form before wrote it: its text, no flag.
        std::string before = as_text;
        const std::size_t at = before.find(spelt);
        ASSERT_NE(at, std::string::npos);
        before[at + 4] = '-';
        ASSERT_TRUE(product_period_first_of(before, first));
        EXPECT_EQ(first.day, day);
      } else {
        EXPECT_EQ(figures.size(), as_text.size());
      }
    }
  }
  // Added together in either order, the earlier day's line is the first, whichever form holds it.
  std::string older_form = figures_of("s2", "2025/03-05");
  older_form[older_form.find("2025/03-05") + 4] = '-';
  for (const auto& [a, b, want] : {std::tuple{figures_of("s1", "2025-03-09"), older_form, "2025-03-05"},
                                   std::tuple{older_form, figures_of("s1", "2025-03-01"), "2025-03-01"},
                                   std::tuple{figures_of("s1", "2025-03-09"), figures_of("s2", "2025-03-10"),
                                              "2025-03-09"}}) {
    const std::string both = select_blob("SELECT product_period_add(?1, ?2, 1)", {a, b});
    ProductPeriodFirst first;
    ASSERT_TRUE(product_period_first_of(both, first));
    EXPECT_EQ(first.day, want);
    ProductPeriodFigures sums;
    ASSERT_TRUE(product_period_sums_of(both, sums));
    EXPECT_EQ(sums.lines, 2);
  }
}

}  // namespace
}  // namespace pos::test
