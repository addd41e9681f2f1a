// Readers and sums of the purchasing store over purchase orders, landed costs and lines.
#include <chrono>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/country/country_pack.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/time/days.hpp"
#include "core/util/clock.hpp"
#include "tests/support/os_zone.hpp"

namespace pos {
namespace {

using std::chrono::year_month_day;
using namespace std::chrono_literals;

// The parts are joined without a check that the day exists. The result is always engaged, so
// callers may dereference it, and it is an optional only so that it compares directly with what
// the date readers return.
std::optional<year_month_day> ymd_of(int y, unsigned m, unsigned d) {
  return year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

TEST(PurchasingOrders, BaseTotalUsesOnlyAPositiveRate) {
  // The rate multiplies the total only when it is a number above zero, 200 * 15.5 = 3100. A zero,
  // negative, missing or text rate leaves the total as it stands, while a total held as text
  // counts as 0 whatever the rate.
  const std::pair<const char*, double> cases[] = {
      {R"({"total":200,"exchange_rate":15.5})", 3100},
      {R"({"total":200,"exchange_rate":0})", 200},
      {R"({"total":200,"exchange_rate":-1})", 200},
      {R"({"total":200})", 200},
      {R"({"total":200,"exchange_rate":"15.5"})", 200},
      {R"({"total":"200","exchange_rate":15.5})", 0},
      {R"({})", 0},
      {"null", 0},
  };
  for (const auto& [order, expected] : cases) EXPECT_DOUBLE_EQ(po_base_total(Json::parse(order)), expected) << order;
}

TEST(PurchasingOrders, ExpectedAndOrderDates) {
  // The arrival date is chosen first and parsed afterwards. An empty text or a number there gives
  // way to expected_date, but "soon" is a non-empty text, so it is chosen, fails to parse and
  // leaves no date even though expected_date is good.
  const std::pair<const char*, std::optional<year_month_day>> expected_cases[] = {
      {R"({"expected_arrival_date":"","expected_date":"2024-03-05T10:00:00Z"})", ymd_of(2024, 3, 5)},
      {R"({"expected_arrival_date":"2024-03-07","expected_date":"2024-03-05"})", ymd_of(2024, 3, 7)},
      {R"({"expected_arrival_date":"soon","expected_date":"2024-03-05"})", std::nullopt},
      {R"({"expected_arrival_date":7,"expected_date":"2024-03-05"})", ymd_of(2024, 3, 5)},
      {R"({"expected_date":"2024-02-30"})", std::nullopt},
      {R"({"expected_date":"2024-3-5"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [order, expected] : expected_cases) EXPECT_EQ(po_expected_date(Json::parse(order)), expected) << order;

  // A time and offset after the day do not stop it from being read.
  EXPECT_EQ(po_order_date(Json::parse(R"({"order_date":"2024-01-31T23:00:00+05:00"})")), ymd_of(2024, 1, 31));
  EXPECT_EQ(po_order_date(Json::parse(R"({"order_date":""})")), std::nullopt);
  EXPECT_EQ(po_order_date(Json()), std::nullopt);
}

TEST(PurchasingOrders, OnTimeAnswersOnlyForOrdersWithBothDates) {
  const std::vector<Json> orders = {
      Json::parse(R"({"received_date":"2024-03-05","expected_date":"2024-03-05"})"),
      Json::parse(R"({"received_date":"2024-03-05T09:00:00Z","expected_date":"2024-03-04"})"),
      Json::parse(R"({"received_date":"2024-03-05","expected_arrival_date":"2024-03-09","expected_date":"2024-03-01"})"),
      Json::parse(R"({"expected_date":"2024-03-05"})"),
      Json::parse(R"({"received_date":"2024-03-05"})"),
      Json::parse(R"({"received_date":"not yet","expected_date":"2024-03-05"})"),
  };
  // Orders lacking a readable received or expected day give no entry at all, so six orders yield
  // three answers. Arriving on the expected day is on time, and the third order is on time because
  // its arrival date of the 9th outranks the 1st.
  EXPECT_EQ(po_on_time(orders), (std::vector<bool>{true, false, true}));
}

TEST(PurchasingCosts, AmountInBaseCurrency) {
  struct Case {
    const char* cost;
    double expected;
  };
  // A cost in the base currency, matched without regard to case, keeps its amount even when it
  // carries a rate. Any other takes its own positive rate, 100 * 15.5 = 1550, or else the fallback
  // passed in, 100 * 15.25 = 1525. A missing or non-text currency is treated as foreign and takes
  // the fallback, even beside a rate of 15.5.
  const Case cases[] = {
      {R"({"amount":100,"currency_code":"mvr"})", 100},
      {R"({"amount":100,"currency_code":"MVR","exchange_rate":15.5})", 100},
      {R"({"amount":100,"currency_code":"USD","exchange_rate":15.5})", 1550},
      {R"({"amount":100,"currency_code":"USD"})", 1525},
      {R"({"amount":100,"currency_code":"USD","exchange_rate":0})", 1525},
      {R"({"amount":100})", 1525},
      {R"({"amount":100,"currency_code":7,"exchange_rate":15.5})", 1525},
      {R"({"currency_code":"USD","exchange_rate":15.5})", 0},
      {"null", 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(amount_in_base_currency("MVR", 15.25, Json::parse(c.cost)), c.expected) << c.cost;
  }
}

TEST(PurchasingCosts, AllocationBasisByMethod) {
  const Json line = Json::parse(R"({"orderedQuantity":4,"weight":2.5,"costPerUnit":10})");
  // Weight gives 4 * 2.5 = 10 and value gives 4 * 10 = 40. Method names match by exact case, so
  // "Weight", like every other unrecognised name here, is spread by value.
  const std::pair<const char*, double> cases[] = {
      {"weight", 10}, {"quantity", 4}, {"value", 40}, {"Weight", 40}, {"cbm", 40}, {"duty", 40}, {"", 40},
  };
  for (const auto& [method, expected] : cases) EXPECT_DOUBLE_EQ(allocation_basis(method, line), expected) << method;
  // A recognised method whose figure is missing or not a number gives 0; it does not fall back to
  // value.
  EXPECT_DOUBLE_EQ(allocation_basis("weight", Json::parse(R"({"orderedQuantity":4})")), 0);
  EXPECT_DOUBLE_EQ(allocation_basis("quantity", Json::parse(R"({"orderedQuantity":"4"})")), 0);
  EXPECT_DOUBLE_EQ(allocation_basis("quantity", Json::array({1, 2})), 0);
}

TEST(PurchasingRowReaders, SingleValues) {
  const Json row = Json::parse(
      R"({"timezone":"Indian/Maldives","currency":"usd","stock":12.5,"bill_date":"2024-04-01","business_id":"b1"})");
  EXPECT_EQ(row_timezone(row), "Indian/Maldives");
  EXPECT_EQ(row_currency_text(row), "usd");
  // This reader upper-cases the code, where row_currency_text hands it back as written.
  EXPECT_EQ(currency_of_row_value(row), "USD");
  EXPECT_DOUBLE_EQ(row_stock_number(row), 12.5);
  EXPECT_EQ(bill_date_text(row), "2024-04-01");

  // A field of the wrong type reads as absent and is not converted: the text "12" gives a stock of
  // 0, not 12.
  const Json wrong = Json::parse(R"({"timezone":5,"currency":null,"stock":"12","bill_date":false})");
  EXPECT_EQ(row_timezone(wrong), std::nullopt);
  EXPECT_EQ(row_currency_text(wrong), std::nullopt);
  EXPECT_EQ(currency_of_row_value(wrong), std::nullopt);
  EXPECT_DOUBLE_EQ(row_stock_number(wrong), 0);
  EXPECT_EQ(bill_date_text(wrong), std::nullopt);
  EXPECT_EQ(default_system_name(), "System");
  EXPECT_EQ(batch_label("3f2a9c1e-7b4d-4e2a-9c1e-7b4d4e2a9c1e"), "Batch 3f2a9c1e");
}

TEST(PurchasingRowReaders, BusinessTodayFollowsTheBusinessZone) {
  // 2024-03-31 20:30 UTC is already 1 April in the Maldives (UTC+5).
  ManualClock at(std::chrono::sys_days(std::chrono::year(2024) / 3 / 31) + 20h + 30min);
  // The fixed clock has to be in place before business_today is called, or the answers would
  // follow the real date.
  ScopedClock scoped(at);
  EXPECT_EQ(business_today(Json::parse(R"({"timezone":"Indian/Maldives"})")), "2024-04-01");
  // An unknown zone, a missing one and a null row all give the day it is in UTC at this instant.
  EXPECT_EQ(business_today(Json::parse(R"({"timezone":"Not/AZone"})")), "2024-03-31");
  EXPECT_EQ(business_today(Json::object()), "2024-03-31");
  EXPECT_EQ(business_today(Json()), "2024-03-31");
}

TEST(PurchasingRowReaders, TwoDaysAfterCrossesMonthsAndYears) {
  // The same start day separates leap years: from 28 February, two days on is 1 March in 2024 but
  // 2 March in 2023.
  const std::pair<year_month_day, const char*> cases[] = {
      {*ymd_of(2024, 5, 1), "2024-05-03"},
      {*ymd_of(2024, 2, 28), "2024-03-01"},
      {*ymd_of(2023, 2, 28), "2023-03-02"},
      {*ymd_of(2024, 12, 31), "2025-01-02"},
  };
  for (const auto& [from, expected] : cases) EXPECT_EQ(two_days_after(from), expected);
}

TEST(PurchasingRowReaders, CountryCurrencyFollowsTheComputer) {
  // No readable zone gives MVR, whereas a readable Europe/Kyiv gives USD, so the two cases must
  // not be merged.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"Indian/Maldives", "MVR"}, {"Asia/Singapore", "SGD"}, {"US/Pacific", "USD"}, {"Europe/Kyiv", "USD"},
      {std::nullopt, "MVR"},
  };
  for (const auto& [zone, currency] : cases) {
    // Made anew in each pass, so the zone is set before country_currency reads it and ends with
    // that pass.
    test::ScopedOsZone os(zone);
    EXPECT_EQ(country_currency(), currency) << zone.value_or("(unreadable)");
  }
}

TEST(PurchasingFilters, OwnBusinessAndOrderCost) {
  const Json cost = {{"business_id", "b1"}, {"purchase_order_id", "po1"}};
  EXPECT_EQ(own_business_row(cost, "b1"), cost);
  EXPECT_FALSE(own_business_row(cost, "b2").has_value());
  // The number 1 does not match the text "1", so an id of the wrong type never passes as the
  // business's own.
  EXPECT_FALSE(own_business_row(Json{{"business_id", 1}}, "1").has_value());
  EXPECT_FALSE(own_business_row(std::nullopt, "b1").has_value());
  EXPECT_EQ(order_cost_row(cost, "po1"), cost);
  EXPECT_FALSE(order_cost_row(cost, "PO1").has_value());
  // A missing order id is not equal to an empty one; otherwise a cost without an order would match
  // a blank id.
  EXPECT_FALSE(order_cost_row(Json::object(), "").has_value());
}

TEST(PurchasingErrors, FixedRefusals) {
  const std::pair<StoreError, const char*> cases[] = {
      {missing_filed_record_error(), "The record it was filed as is not here."},
      {missing_payment_bill_error(), "A bill in the payment is not here."},
      {cost_not_on_order_error(), "That cost is not on this order."},
      {no_stock_location_error(), "The business has no stock location yet."},
      {missing_bill_error(), "That bill is not here."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.kind, StoreError::Kind::Message);
    EXPECT_EQ(error.text, text);
  }
}

TEST(PurchasingLines, ObjectAndProductLines) {
  const Json items = Json::parse(
      R"([{"productId":"p1"},5,{"productId":""},{"productId":3},null,{"name":"freight"},{"productId":"p2"}])");
  const auto objects = object_items(json_elements(items));
  // The 5 and the null drop out of the seven elements and the order is kept, which is why
  // objects[3] is items[5]. An object with an empty or missing productId still counts here.
  ASSERT_EQ(objects.size(), 5u);
  EXPECT_EQ(*objects[0], items[0]);
  EXPECT_EQ(*objects[3], items[5]);
  const auto products = product_lines(json_elements(items));
  // A product line needs a non-empty text productId, so "", 3 and the freight line without one are
  // left out.
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ((*products[0])["productId"], "p1");
  EXPECT_EQ((*products[1])["productId"], "p2");
  EXPECT_TRUE(json_elements(Json::object()).empty());

  // One matching product is enough, and an empty set of wanted products matches nothing.
  EXPECT_TRUE(names_any_product(json_elements(items), {"p9", "p2"}));
  EXPECT_FALSE(names_any_product(json_elements(items), {"p9"}));
  EXPECT_FALSE(names_any_product(json_elements(items), {}));
}

TEST(PurchasingLines, NonBlankTextsAndRowsById) {
  // Trimming also removes the no-break space U+00A0 and the tab, and a text left empty by it is
  // dropped.
  EXPECT_EQ(non_blank_texts({" INV-1 ", "   ", "", "\u00A0INV-2\t"}), (std::vector<std::string>{"INV-1", "INV-2"}));

  const Json lines = Json::parse(R"([{"id":"l1","q":1},{"id":"l2"},{"q":3},{"id":4},{"id":"l1","q":2}])");
  const auto by_id = rows_by_id(json_elements(lines));
  ASSERT_EQ(by_id.size(), 2u);
  // The later of two rows with the same id wins. Rows with no id or a numeric one are left out,
  // leaving only l1 and l2.
  EXPECT_EQ(by_id.at("l1")["q"], 2);
  EXPECT_TRUE(by_id.contains("l2"));
}

TEST(PurchasingLines, CopiedLinesGetNewIdsAndNothingReceived) {
  const Json items = Json::parse(R"([
      {"id":"l1","productId":"p1","orderedQuantity":5,"receivedQuantity":5},
      "junk",
      {"id":"l2","productId":"p2","orderedQuantity":2,"receivedQuantity":1},
      {"productName":"no id yet"}])");
  const auto copies = copied_po_lines(items);
  // The "junk" element is skipped, so copies[2] comes from items[3].
  ASSERT_EQ(copies.size(), 3u);
  std::set<std::string> ids;
  for (const auto& copy : copies) {
    // The last line had no receivedQuantity at all and still gets 0.
    EXPECT_EQ(copy["receivedQuantity"], 0);
    ASSERT_TRUE(copy["id"].is_string());
    EXPECT_EQ(copy["id"].get<std::string>().size(), 36u);
    ids.insert(copy["id"].get<std::string>());
  }
  // The set merges equal ids, so a size of 3 shows that each copy got its own, including the line
  // that had none.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_FALSE(ids.contains("l1"));
  EXPECT_EQ(copies[0]["productId"], "p1");
  EXPECT_EQ(copies[0]["orderedQuantity"], 5);
  EXPECT_EQ(copies[2]["productName"], "no id yet");
  // The source lines are untouched.
  EXPECT_EQ(items[0]["receivedQuantity"], 5);
  // A null or an object in place of the list gives no copies and does not throw.
  EXPECT_TRUE(copied_po_lines(Json()).empty());
  EXPECT_TRUE(copied_po_lines(Json::object()).empty());
}

TEST(PurchasingDays, ReadAndWrite) {
  EXPECT_EQ(row_day("2024-02-29T10:00:00Z"), ymd_of(2024, 2, 29));
  // The day must exist in the calendar: 2023 has no 29 February, and there is no month 13.
  EXPECT_EQ(row_day("2023-02-29"), std::nullopt);
  EXPECT_EQ(row_day("2024-13-01"), std::nullopt);
  // This text has the ten characters of a full date, so a length check alone would let it through.
  EXPECT_EQ(row_day("2024-1-01x"), std::nullopt);
  EXPECT_EQ(row_day("20240101"), std::nullopt);
  // Even one trailing space makes parse_day refuse the text, while row_day above accepts a time
  // after the day.
  EXPECT_EQ(parse_day("2024-05-01 "), std::nullopt);
  // The year is padded to four digits.
  EXPECT_EQ(day_text(*ymd_of(987, 1, 2)), "0987-01-02");
}

}  // namespace
}  // namespace pos
