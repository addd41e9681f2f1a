/*
 * Fixes the exact JSON that the till and sales writers produce, down to key order, null handling
 * and whether a number has a fraction. The till writers append text to a string or return it,
 * while the sales and activity writers add members to an OrderedJson that dump_json then turns
 * into text. Comparing whole strings matters here, because a parsed comparison would miss a change
 * in key order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sales/recent_activity.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/till/register_records.hpp"

namespace pos::test {
namespace {

// JSON has no form for NaN or infinity, so the tests below expect null wherever one of these goes
// in.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// All three optional fields are empty, so the row shows which keys are written as null. The
// summary test reuses it to check that a nested movement has the same form.
CashMovement bare_movement() { return {"m1", "b1", std::nullopt, "2024-05-01T09:00:00Z", "in", 50, "float", std::nullopt, std::nullopt}; }

TEST(TillOutputRecords, CashMovementKeepsEveryKeyInOrderWithNullsForWhatIsAbsent) {
  // Starting with a bracket shows that the writer appends to the string and leaves earlier text
  // alone; the expected text therefore opens with "[{" and has no closing bracket.
  std::string out = "[";
  write_cash_movement(bare_movement(), out);
  EXPECT_EQ(out,
            R"([{"id":"m1","businessId":"b1","sessionId":null,"createdAt":"2024-05-01T09:00:00Z","kind":"in",)"
            R"("amount":50.0,"reason":"float","expenseId":null,"byName":null})");
}

TEST(TillOutputRecords, SessionSummaryWritesItsFieldsInOrder) {
  SessionSummary s;
  s.session_id = "s1";
  s.opened_at = "2024-05-01T08:00:00Z";
  s.opening_cash = 100;
  s.sales = 3;
  s.returns = 1;
  s.sales_total = 12.5;
  s.returns_total = kNaN;
  // Given as card, cash, bank_transfer but written in key order: bank_transfer, card, cash. The
  // infinite cash amount keeps its key with a null value.
  s.by_method = {{"card", 15}, {"cash", kInf}, {"bank_transfer", 2}};
  s.paid_in = 50;
  // The movement has no session id, and it stays null inside the summary of s1: the writer does
  // not fill it in from the parent.
  s.movements = {bare_movement()};
  s.drawer_events = {{"d1", "b1", "s1", "2024-05-01T10:00:00Z", "no sale", std::nullopt, "Ali"}};
  s.expected_cash = 150;
  std::string out;
  write_session_summary(s, out);
  // Fields not set above still appear with their defaults, such as "openingBank":0.0 and
  // "accountPayments":{}. Counts stay integers (3) while money has a fraction (100.0).
  EXPECT_EQ(out,
            R"({"sessionId":"s1","openedAt":"2024-05-01T08:00:00Z","openingCash":100.0,"openingBank":0.0,)"
            R"("sales":3,"returns":1,"salesTotal":12.5,"returnsTotal":null,)"
            R"("byMethod":{"bank_transfer":2.0,"card":15.0,"cash":null},"accountPayments":{},"paidIn":50.0,"paidOut":0.0,)"
            R"("movements":[{"id":"m1","businessId":"b1","sessionId":null,"createdAt":"2024-05-01T09:00:00Z",)"
            R"("kind":"in","amount":50.0,"reason":"float","expenseId":null,"byName":null}],)"
            R"("drawerEvents":[{"id":"d1","businessId":"b1","sessionId":"s1","createdAt":"2024-05-01T10:00:00Z",)"
            R"("reason":"no sale","transactionId":null,"byName":"Ali"}],"expectedCash":150.0,"expectedBank":0.0})");

  std::string empty;
  // Empty collections must be written as {} and [], not null or left out, so a client can loop
  // over them without a check.
  write_session_summary(SessionSummary{}, empty);
  const Json read = Json::parse(empty);
  EXPECT_EQ(read["byMethod"], Json::object());
  EXPECT_EQ(read["movements"], Json::array());
  EXPECT_EQ(read["drawerEvents"], Json::array());
}

TEST(TillOutputRecords, RegisterSessionAnswerHasBothMembersOrNeither) {
  EXPECT_EQ(write_register_session(std::nullopt), R"({"session":null,"summary":null})");

  // The keys are deliberately out of order: the session is written with sorted keys, while the
  // summary keeps its own fixed order. The integer 0 in the document stays 0 and does not become
  // 0.0.
  Json doc = Json::parse(R"({"status":"closed","cash_difference":-2.5,"business_id":"b1","bank_difference":0,"id":"s1"})");
  SessionSummary s;
  s.session_id = "s1";
  const std::string text = write_register_session(SessionWithSummary{doc, s});
  // Only both ends are compared, since the summary's full text is covered by the test above.
  EXPECT_TRUE(text.starts_with(
      R"({"session":{"bank_difference":0,"business_id":"b1","cash_difference":-2.5,"id":"s1","status":"closed"},)"
      R"("summary":{"sessionId":"s1",)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("expectedCash":0.0,"expectedBank":0.0}})")) << text;
}

TEST(TillOutputRecords, DayTakingsWriteNonFiniteAsNull) {
  std::string out;
  // The total is written as given: 12.5 comes out even though the plan amount is NaN, which a sum
  // made here would have turned into null.
  write_day_takings({"2024-05-01", 10, 0, 2.5, kNaN, 12.5}, out);
  EXPECT_EQ(out, R"({"day":"2024-05-01","pos":10.0,"storefront":0.0,"invoice":2.5,"plan":null,"total":12.5})");
}

TEST(SalesReportRecords, GroupsMethodsAndProductsKeepTheirKeysAndIntegers) {
  // Members come out in the order they were added, so the order of the write calls below is the
  // order of the keys in the expected text.
  OrderedJson answer = OrderedJson::object();
  answer["from"] = "2024-05-01";
  const std::vector<SalesGroupRow> days = {{"2024-05-01", "1 May", 12, 100, 8, 92, 5, 1, kNaN}};
  write_sales_group(answer, "byDay", days);
  // A group without rows still gets its key, with an empty array.
  write_sales_group(answer, "byChannel", {});
  const std::vector<MethodTotalRow> methods = {{"cash", "Cash", 2, 40}};
  write_method_totals(answer, methods);
  // The quantities and money left unset come out as 0.0 and the missing sku as null, while count
  // and uncostedLines remain integers.
  ProductSalesRow p;
  p.key = "p1";
  p.product_id = "p1";
  p.name = "Tea";
  p.category = "Drinks";
  p.count = 4;
  p.uncosted_lines = 1;
  const std::vector<ProductSalesRow> products = {p};
  write_product_sales(answer, products);
  write_cancelled_totals(answer, 2, 30);
  EXPECT_EQ(dump_json(answer),
            R"({"from":"2024-05-01","byDay":[{"key":"2024-05-01","label":"1 May","count":12,"gross":100.0,"tax":8.0,)"
            R"("net":92.0,"discount":5.0,"fees":1.0,"average":null}],"byChannel":[],)"
            R"("byMethod":[{"key":"cash","label":"Cash","count":2,"amount":40.0}],)"
            R"("byProduct":[{"key":"p1","productId":"p1","name":"Tea","sku":null,"category":"Drinks","quantity":0.0,)"
            R"("gross":0.0,"tax":0.0,"net":0.0,"count":4,"cost":0.0,"costedGross":0.0,"uncostedGross":0.0,)"
            R"("uncostedBaseQuantity":0.0,"uncostedLines":1}],"cancelled":{"count":2,"value":30.0}})");
}

TEST(SalesReportRecords, SalesListLeavesOutTaxedFeesAndCostOnlyWhenAbsent) {
  SalesListRow bare;
  bare.id = "t1";
  bare.channel = "pos";
  bare.day = "2024-05-01";
  // Copying bare keeps channel and day the same. The total stays 0.0 although a cash amount of 10
  // is added below, so the writer does no summing.
  SalesListRow full = bare;
  full.id = "t2";
  full.number = "P-T1-0001";
  full.register_name = "Till T1";
  full.methods = {{"cash", 10}};
  full.taxed_fees = {{std::nullopt, 5, 0.4}};
  // The three lines separate the cases for cost: nullopt leaves the key out, 0.0 is written as a
  // known zero, and NaN is written as null. A missing tax rate differs from a missing cost in that
  // its key stays, with null.
  full.lines = {{"p1", "Tea", std::nullopt, 1, 10, 0, std::nullopt, std::nullopt, 1},
                {std::nullopt, "Cake", "C1", 2, 6, 0.5, 8, 0.0, 2},
                {std::nullopt, "Odd", std::nullopt, 1, 1, 0, 0, kNaN, 1}};
  OrderedJson answer = OrderedJson::object();
  const std::vector<SalesListRow> rows = {bare, full};
  write_sales_list(answer, rows);
  EXPECT_EQ(dump_json(answer),
            R"({"sales":[{"id":"t1","channel":"pos","number":null,"day":"2024-05-01","customer":null,"staff":null,)"
            R"("register":null,"methods":[],"total":0.0,"tax":0.0,"discount":0.0,"fees":0.0,"serviceCharge":0.0,)"
            R"("lines":[]},)"
            R"({"id":"t2","channel":"pos","number":"P-T1-0001","day":"2024-05-01","customer":null,"staff":null,)"
            R"("register":"Till T1","methods":[{"method":"cash","amount":10.0}],"total":0.0,"tax":0.0,"discount":0.0,)"
            R"("fees":0.0,"serviceCharge":0.0,"taxedFees":[{"rate":null,"net":5.0,"tax":0.4}],)"
            R"("lines":[{"productId":"p1","name":"Tea","sku":null,"quantity":1.0,"gross":10.0,"tax":0.0,"taxRate":null,)"
            R"("baseQuantity":1.0},)"
            R"({"productId":null,"name":"Cake","sku":"C1","quantity":2.0,"gross":6.0,"tax":0.5,"taxRate":8.0,"cost":0.0,)"
            R"("baseQuantity":2.0},)"
            R"({"productId":null,"name":"Odd","sku":null,"quantity":1.0,"gross":1.0,"tax":0.0,"taxRate":0.0,"cost":null,)"
            R"("baseQuantity":1.0}]}]})");
}

TEST(SalesReportRecords, HeatmapAndLabelledRowsAreWrittenAsGiven) {
  OrderedJson answer = OrderedJson::object();
  std::vector<std::vector<double>> grid(7, std::vector<double>(24, 0.0));
  // One infinite cell shows that a bad value becomes null in place, so its row keeps 24 entries
  // and later hours do not shift.
  grid[0][23] = kInf;
  write_heatmap(answer, grid);
  const std::vector<LabelledValueRow> statuses = {{"active", "Active", 1200.5, 3}};
  write_key_count_rows(answer, "statuses", statuses);
  const Json read = Json::parse(dump_json(answer));
  ASSERT_EQ(read["heatmap"].size(), 7u);
  for (const auto& row : read["heatmap"]) EXPECT_EQ(row.size(), 24u);
  EXPECT_TRUE(read["heatmap"][0][23].is_null());
  // Zero cells must be written as 0.0; a plain 0 would parse back as an integer.
  EXPECT_TRUE(read["heatmap"][6][0].is_number_float());
  // Cutting the text at "statuses" skips the long grid, and the closing brace at the end shows
  // that nothing follows the rows.
  EXPECT_EQ(dump_json(answer).substr(dump_json(answer).find("\"statuses\"")),
            R"("statuses":[{"key":"active","label":"Active","value":1200.5,"count":3}]})");
}

TEST(RecentActivityRecord, RowsKeepEveryKeyAndTotalsHaveAFraction) {
  OrderedJson answer = OrderedJson::object();
  answer["customer"] = "c1";
  // Between them the rows leave out number, at and status, and each key must still appear as null.
  // A whole total such as 250 is written as 250.0.
  const std::vector<RecentActivity> rows = {{"sale", "t1", std::nullopt, "2024-05-01T09:00:00Z", 250, "completed"},
                                            {"order", "o1", "W-1", std::nullopt, 12.5, std::nullopt},
                                            {"sale", "t2", "P-1", std::nullopt, kNaN, std::nullopt}};
  write_recent_activity(answer, rows);
  EXPECT_EQ(dump_json(answer),
            R"({"customer":"c1","recent":[{"kind":"sale","id":"t1","number":null,"at":"2024-05-01T09:00:00Z",)"
            R"("total":250.0,"status":"completed"},{"kind":"order","id":"o1","number":"W-1","at":null,"total":12.5,)"
            R"("status":null},{"kind":"sale","id":"t2","number":"P-1","at":null,"total":null,"status":null}]})");
  // With no rows the "recent" key is still written, as an empty array.
  OrderedJson empty = OrderedJson::object();
  write_recent_activity(empty, {});
  EXPECT_EQ(dump_json(empty), R"({"recent":[]})");
}

}  // namespace
}  // namespace pos::test
