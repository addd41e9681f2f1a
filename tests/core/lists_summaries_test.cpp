// The figures above the customers and products lists, and the catalogue's feature values.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lists/catalogue_summaries.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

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
  void both(std::string_view table, const Json& doc) {
    put(table, doc);
    put_twin(table, doc);
  }
};

TEST_F(Summaries, CustomerSummaryCountsOwingAndMonthsInTheBusinessZone) {
  both("cloud_customers", {{"id", "c1"}, {"outstanding_balance", 0.004}, {"created_at", "2024-01-05T10:00:00Z"}});
  both("cloud_customers", {{"id", "c2"}, {"outstanding_balance", 0.006}, {"created_at", "2023-12-31T10:00:00Z"}});
  both("cloud_customers", {{"id", "c3"}, {"type", "Business"}});
  both("cloud_customers", {{"id", "c4"}, {"type", "business"}, {"created_at", "2024-06-01T00:00:00+00:00"}});
  // Five hours ahead, 20:00 UTC on 31 May is already June.
  both("cloud_customers", {{"id", "c5"}, {"created_at", "2024-05-31T20:00:00+00:00"}});
  both("cloud_customers", {{"id", "c6"}, {"outstanding_balance", -10}, {"created_at", "2024-05-31T18:00:00+00:00"}});
  // c6 owes 60 at rate 2 on a live invoice; quotations, drafts and deleted invoices owe nothing.
  const auto invoice = [&](const char* id, Json extra) {
    Json doc = {{"id", id}, {"customer_id", "c6"}, {"total", 100}, {"amount_paid", 40}, {"exchange_rate", 2}};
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
  EXPECT_DOUBLE_EQ(s.owed, 120.01);
  const std::vector<std::pair<std::string, std::int64_t>> months = {
      {"2024-01", 1}, {"2024-02", 0}, {"2024-03", 0}, {"2024-04", 0}, {"2024-05", 1}, {"2024-06", 2}};
  EXPECT_EQ(month_counts(s.months), months);

  // In UTC the same customer joined in May.
  const auto utc = UNWRAP(query_customer_summary(conn(), test::kListShop, "2024-06-15", std::nullopt));
  EXPECT_EQ(utc.months[4].sales, 2);
  EXPECT_EQ(utc.months[5].sales, 1);

  const auto bad = query_customer_summary(conn(), test::kListShop, "15/06/2024", std::nullopt);
  ASSERT_FALSE(bad);
}

TEST_F(Summaries, CatalogueSummaryValuesTrackedStockAndSkipsDeletedProducts) {
  both("cloud_products", {{"id", "p1"}, {"track_stock", true}, {"stock", -3}, {"cost", 10},
                          {"created_at", "2023-08-01T00:00:00Z"}});
  both("cloud_products", {{"id", "p2"}, {"track_stock", true}, {"stock", 4.5}, {"cost", 2},
                          {"created_at", "2024-01-09T23:00:00Z"}});
  // Tracked only when the flag is JSON true.
  both("cloud_products", {{"id", "p3"}, {"track_stock", 1}, {"stock", 100}, {"cost", 100},
                          {"created_at", "2023-07-31T12:00:00Z"}});
  both("cloud_products", {{"id", "p4"}, {"track_stock", true}, {"stock", 10}, {"cost", 10}, {"is_deleted", true},
                          {"created_at", "2024-01-01T00:00:00Z"}});
  both("cloud_products", {{"id", "p5"}, {"track_stock", true}, {"stock", 10}, {"cost", 10},
                          {"deleted_at", "2024-01-02T00:00:00Z"}, {"created_at", "2024-01-01T00:00:00Z"}});
  both("cloud_products", {{"id", "p6"}, {"track_stock", "true"}, {"stock", "7"}, {"cost", 1}});

  const auto s = UNWRAP(query_catalogue_summary(conn(), test::kListShop, "2024-01-10", std::nullopt));
  EXPECT_EQ(s.total, 4);
  EXPECT_EQ(s.tracking, 2);
  EXPECT_DOUBLE_EQ(s.stock_value, 9);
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
  both("cloud_products", {{"id", "c"}, {"features", Json{{"key", "Shape"}, {"value", "Round"}}}});
  // Deleted products keep their features in the choices.
  both("cloud_products", {{"id", "d"},
                          {"is_deleted", true},
                          {"features", Json::array({Json{{"key", "Material"}, {"value", "Wood "}},
                                                    Json{{"key", "Colour"}, {"value", "Red"}}})}});
  put("cloud_products", {{"id", "e"}, {"business_id", test::kListOther},
                         {"features", Json::array({Json{{"key", "Secret"}, {"value", "x"}}})}});

  const ProductFieldValues expected = {{"Colour", {"Blue", "Red"}},
                                       {"Material", {"Wood"}},
                                       {"Size", {}},
                                       {"Weight", {"2.5"}},
                                       {"colour", {"Red"}}};
  EXPECT_EQ(UNWRAP(query_product_field_values(conn(), test::kListShop)), expected);
  EXPECT_TRUE(UNWRAP(query_product_field_values(conn(), "nobody")).empty());
}

}  // namespace
}  // namespace pos
