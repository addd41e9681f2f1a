// The figures above the customers and products lists, and the catalogue's feature values.
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lists/catalogue_summaries.hpp"
#include "core/lists/month_series.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

// Pairs each month with its count so a whole series can be compared at once. On the way it checks
// that the month's total equals its count. That check is an EXPECT because gtest's ASSERT macros
// return without a value and cannot be used in a function that returns one.
std::vector<std::pair<std::string, std::int64_t>> month_counts(const std::vector<SalesMonth>& months) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& m : months) {
    EXPECT_EQ(m.total, static_cast<double>(m.sales)) << m.month;
    out.emplace_back(m.month, m.sales);
  }
  return out;
}

class Summaries : public test::ListStore {
 protected:
  // Gives put and put_twin the identical document, so a test states its data once.
  void both(std::string_view table, const Json& doc) {
    put(table, doc);
    put_twin(table, doc);
  }
};

// The day asked about, 15 June 2024, makes the series January to June 2024.
TEST_F(Summaries, CustomerSummaryCountsOwingAndMonthsInTheBusinessZone) {
  both("cloud_customers", {{"id", "c1"}, {"outstanding_balance", 0.004}, {"created_at", "2024-01-05T10:00:00Z"}});
  // 10:00 UTC is 15:00 on the same day in Karachi, so c2 joined before the first month in either
  // zone: it counts in the total but in no month.
  both("cloud_customers", {{"id", "c2"}, {"outstanding_balance", 0.006}, {"created_at", "2023-12-31T10:00:00Z"}});
  // The capital B keeps c3 out of the businesses, which are matched by exact case.
  both("cloud_customers", {{"id", "c3"}, {"type", "Business"}});
  both("cloud_customers", {{"id", "c4"}, {"type", "business"}, {"created_at", "2024-06-01T00:00:00+00:00"}});
  // Five hours ahead, 20:00 UTC on 31 May is already June.
  both("cloud_customers", {{"id", "c5"}, {"created_at", "2024-05-31T20:00:00+00:00"}});
  // 18:00 UTC is 23:00 in Karachi, still 31 May, so c6 stays in May where c5 moves on. Its stored
  // balance of -10 must not lower the sum owed, which would otherwise come to 110.01.
  both("cloud_customers", {{"id", "c6"}, {"outstanding_balance", -10}, {"created_at", "2024-05-31T18:00:00+00:00"}});
  // c6 owes 60 at rate 2 on a live invoice; quotations, drafts and deleted invoices owe nothing.
  const auto invoice = [&](const char* id, Json extra) {
    Json doc = {{"id", id}, {"customer_id", "c6"}, {"total", 100}, {"amount_paid", 40}, {"exchange_rate", 2}};
    // The extra fields are laid over the base invoice, so i2, i3 and i4 each differ from the
    // counted i1 by a single field.
    doc.update(extra);
    both("cloud_invoices", doc);
  };
  invoice("i1", Json::object());
  invoice("i2", {{"type", "quotation"}});
  invoice("i3", {{"status", "draft"}});
  invoice("i4", {{"deleted_at", "2024-05-01T00:00:00Z"}});

  const auto s = UNWRAP(query_customer_summary(conn(), test::kListShop, "2024-06-15", "Asia/Karachi"));
  EXPECT_EQ(s.total, 6);
  EXPECT_EQ(s.businesses, 1);
  EXPECT_EQ(s.owing, 2);  // c2 at 0.01 and c6; c1's 0.004 rounds to nothing
  // c2's 0.006 rounded to 0.01, plus (100 - 40) * 2 = 120 for c6.
  EXPECT_DOUBLE_EQ(s.owed, 120.01);
  // Months without a customer are still listed, with 0. The counts add up to 4 of the 6 customers,
  // as c2 is too early and c3 has no creation time.
  const std::vector<std::pair<std::string, std::int64_t>> months = {
      {"2024-01", 1}, {"2024-02", 0}, {"2024-03", 0}, {"2024-04", 0}, {"2024-05", 1}, {"2024-06", 2}};
  EXPECT_EQ(month_counts(s.months), months);

  // In UTC the same customer joined in May.
  const auto utc = UNWRAP(query_customer_summary(conn(), test::kListShop, "2024-06-15", std::nullopt));
  // Indexes 4 and 5 are May and June: c5 falls back into May beside c6, leaving c4 alone in June.
  EXPECT_EQ(utc.months[4].sales, 2);
  EXPECT_EQ(utc.months[5].sales, 1);

  // A day not written year first gives a failed result, not an empty summary.
  const auto bad = query_customer_summary(conn(), test::kListShop, "15/06/2024", std::nullopt);
  ASSERT_FALSE(bad);
}

// The summary's counts read from index entries, against the documents read one by one over random
// customers: creation times around the months' edges and a week before the first month in several
// shapes (offsets either side of UTC, a space for the "T", white space around it, days that are no
// day, texts that are no time, numbers, none), types of every kind.
TEST_F(Summaries, CustomerSummaryAgreesWithTheDocumentsReadOneByOne) {
  // The fixed seed repeats the same customers on every run of a build, so a failure can be
  // reproduced. Adding or moving a draw changes all the customers after it.
  std::mt19937 rng(77);
  const auto pick = [&](auto const& options) { return options[rng() % std::size(options)]; };
  const char* days[] = {"2023-12-24", "2023-12-25", "2023-12-29", "2023-12-31", "2024-01-01", "2024-02-29",
                        "2024-03-31", "2024-04-01", "2024-06-30", "2024-07-01", "2022-05-05"};
  // Several of these change the month with the zone: 2024-03-31T19:30:00Z is already 1 April in
  // Karachi, and 20:00 at -09:30 is 05:30 UTC on the next day.
  const char* clocks[] = {"T00:10:00Z", "T19:30:00Z", "T23:59:59+00:00", "T02:00:00+05:00", "T20:00:00-09:30",
                          " 21:00:00Z", "T12:00:00.123456+14:00", "x", ""};
  const char* types[] = {"business", "Business", "individual", ""};
  for (int i = 0; i < 400; ++i) {
    Json doc = {{"id", "c" + std::to_string(i)}};
    // Cases 0 to 4 take about a tenth of the customers each; the other half get a day joined to a
    // clock.
    switch (rng() % 10) {
      case 0: break;  // no creation time
      case 1: doc["created_at"] = 20240101; break;
      case 2: doc["created_at"] = std::string(" ") + pick(days) + pick(clocks) + " "; break;
      case 3: doc["created_at"] = "joined " + std::string(pick(days)); break;
      case 4: doc["created_at"] = "2024-02-30T10:00:00Z"; break;
      default: doc["created_at"] = std::string(pick(days)) + pick(clocks);
    }
    // An empty pick leaves the type out altogether instead of storing an empty text.
    if (const std::string type = pick(types); !type.empty()) doc["type"] = type;
    if (rng() % 7 == 0) doc["type"] = 5;
    both("cloud_customers", doc);
    if (rng() % 3 == 0) {
      both("cloud_invoices", {{"id", "i" + std::to_string(i)},
                              {"customer_id", doc["id"]},
                              {"total", static_cast<double>(rng() % 100000) / 100},
                              {"amount_paid", 0.004 * (rng() % 3)}});
    }
  }
  const auto range = UNWRAP(list_month_range("2024-06-15", 6));
  // No zone is read as UTC. Kiritimati, 14 hours ahead, and Pago Pago, 11 behind, push times over
  // a month's edge in opposite directions.
  for (const std::optional<std::string_view> zone :
       {std::optional<std::string_view>(), std::optional<std::string_view>("Pacific/Kiritimati"),
        std::optional<std::string_view>("Pacific/Pago_Pago"), std::optional<std::string_view>("Asia/Karachi")}) {
    SCOPED_TRACE(std::string(zone.value_or("UTC")));
    const auto s = UNWRAP(query_customer_summary(conn(), test::kListShop, "2024-06-15", zone));
    std::int64_t total = 0, businesses = 0;
    std::vector<std::int64_t> months(range.months.size(), 0);
    for (const Json& doc : UNWRAP(select_rows(conn(), "cloud_customers", "business_id = ?1",
                                              {std::string(test::kListShop)}, "id", kEveryRow, 0))) {
      ++total;
      // The key is looked for first because operator[] on a const Json requires it to exist. A
      // type stored as the number 5 simply compares unequal.
      if (doc.contains("type") && doc["type"] == "business") ++businesses;
      if (!doc.contains("created_at") || !doc["created_at"].is_string()) continue;
      // The first seven characters are the year and month. substr accepts shorter texts, so one
      // that is no time just matches no month.
      const std::string month = date_in_zone(doc["created_at"].get<std::string>(), zone).substr(0, 7);
      for (std::size_t m = 0; m < range.months.size(); ++m) months[m] += range.months[m] == month;
    }
    EXPECT_EQ(s.total, total);
    EXPECT_EQ(s.businesses, businesses);
    // Fatal on a mismatch, since the loop below indexes both series by one length.
    ASSERT_EQ(s.months.size(), months.size());
    for (std::size_t m = 0; m < months.size(); ++m) EXPECT_EQ(s.months[m].sales, months[m]) << s.months[m].month;
  }
}

TEST_F(Summaries, CatalogueSummaryValuesTrackedStockAndSkipsDeletedProducts) {
  // Negative stock is worth nothing: p1 counts as tracked but does not take 30 off the value.
  both("cloud_products", {{"id", "p1"}, {"track_stock", true}, {"stock", -3}, {"cost", 10},
                          {"created_at", "2023-08-01T00:00:00Z"}});
  both("cloud_products", {{"id", "p2"}, {"track_stock", true}, {"stock", 4.5}, {"cost", 2},
                          {"created_at", "2024-01-09T23:00:00Z"}});
  // Tracked only when the flag is JSON true.
  both("cloud_products", {{"id", "p3"}, {"track_stock", 1}, {"stock", 100}, {"cost", 100},
                          {"created_at", "2023-07-31T12:00:00Z"}});
  // Either deletion mark is enough alone: p4 has the flag and p5 the time, and each would
  // otherwise add 100 to the value.
  both("cloud_products", {{"id", "p4"}, {"track_stock", true}, {"stock", 10}, {"cost", 10}, {"is_deleted", true},
                          {"created_at", "2024-01-01T00:00:00Z"}});
  both("cloud_products", {{"id", "p5"}, {"track_stock", true}, {"stock", 10}, {"cost", 10},
                          {"deleted_at", "2024-01-02T00:00:00Z"}, {"created_at", "2024-01-01T00:00:00Z"}});
  // The text "true" is not JSON true, so p6 counts in the total but is not tracked, and its 7 adds
  // no value.
  both("cloud_products", {{"id", "p6"}, {"track_stock", "true"}, {"stock", "7"}, {"cost", 1}});

  const auto s = UNWRAP(query_catalogue_summary(conn(), test::kListShop, "2024-01-10", std::nullopt));
  EXPECT_EQ(s.total, 4);
  EXPECT_EQ(s.tracking, 2);
  // All of it is p2's 4.5 * 2.
  EXPECT_DOUBLE_EQ(s.stock_value, 9);
  // The six months run back over the new year. p3 joined a day before the first, and January holds
  // p2 alone because p4 and p5 are deleted.
  const std::vector<std::pair<std::string, std::int64_t>> months = {
      {"2023-08", 1}, {"2023-09", 0}, {"2023-10", 0}, {"2023-11", 0}, {"2023-12", 0}, {"2024-01", 1}};
  EXPECT_EQ(month_counts(s.months), months);
}

TEST_F(Summaries, FeatureValuesByTrimmedCaseSensitiveKey) {
  both("cloud_products",
       {{"id", "a"},
        {"features", Json::array({Json{{"key", "Colour"}, {"value", "Red"}}, Json{{"key", "Colour"}, {"value", "Blue"}},
                                  Json{{"key", " Size "}}})}});
  // Elements that are no objects are no features, not even a text that reads as one.
  both("cloud_products",
       {{"id", "b"},
        {"features", Json::array({Json{{"key", "colour"}, {"value", "Red "}}, Json{{"key", "Size"}, {"value", nullptr}},
                                  Json{{"key", 5}, {"value", "five"}}, Json{{"key", "   "}, {"value", "blank"}},
                                  Json{{"key", "Weight"}, {"value", 2.50}}, "junk",
                                  R"({"key": "Fake", "value": "text"})", 7})}});
  // Features held as a lone object rather than an array give nothing, so Shape is not expected.
  both("cloud_products", {{"id", "c"}, {"features", Json{{"key", "Shape"}, {"value", "Round"}}}});
  // Deleted products keep their features in the choices.
  both("cloud_products", {{"id", "d"},
                          {"is_deleted", true},
                          {"features", Json::array({Json{{"key", "Material"}, {"value", "Wood "}},
                                                    Json{{"key", "Colour"}, {"value", "Red"}}})}});
  // Another business's product: Secret must not show among this shop's keys.
  put("cloud_products", {{"id", "e"}, {"business_id", test::kListOther},
                         {"features", Json::array({Json{{"key", "Secret"}, {"value", "x"}}})}});

  // Keys and values come sorted, capitals before small letters, with repeats such as Red listed
  // once. Values are trimmed too, and the number 2.50 reads as "2.5". Size stays with no values,
  // as one product gives it none and another a null; the number key and the blank key are dropped.
  const ProductFieldValues expected = {{"Colour", {"Blue", "Red"}},
                                       {"Material", {"Wood"}},
                                       {"Size", {}},
                                       {"Weight", {"2.5"}},
                                       {"colour", {"Red"}}};
  EXPECT_EQ(UNWRAP(query_product_field_values(conn(), test::kListShop)), expected);
  // A business without products gets an empty result, not a failure.
  EXPECT_TRUE(UNWRAP(query_product_field_values(conn(), "nobody")).empty());
}

}  // namespace
}  // namespace pos
