// The program's figures in a process whose locale writes decimals with a comma, as the desktop's
// toolkit sets it from the environment on a German, French or Russian machine: a till line at
// 12.34 keeps its price, its return refunds 12.34, and the texts the front end, the cloud and the
// store hand over read as they are written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/imports/import_fields.hpp"
#include "core/json/object_text.hpp"
#include "core/sales/record_sale.hpp"
#include "core/sales/sale_returns.hpp"
#include "core/store/push_conditions.hpp"
#include "core/till/device_settings.hpp"
#include "core/util/float_text.hpp"
#include "core/util/money.hpp"
#include "tests/core/sales_after_fixture.hpp"
#include "tests/support/decimal_comma_locale.hpp"

namespace pos::test {
namespace {

class DecimalCommaNumbers : public SalesAfterTest {
 protected:
  void SetUp() override {
    SalesAfterTest::SetUp();
    ASSERT_EQ(comma_.failure(), "");
  }

  StoreResult<RecordedSale> sell(const SaleInput& s) {
    return in_tx([&](Tx& c) {
      return record_sale(c, s, [](Connection&) -> StoreResult<std::string> { return std::string("P-1"); });
    });
  }
  StoreResult<RecordedSale> give_back(const ReturnInput& in) {
    return in_tx([&](Tx& c) { return record_return(c, "b1", in); });
  }

  DecimalCommaLocale comma_;
};

TEST_F(DecimalCommaNumbers, ASaleAndItsReturnKeepTheCents) {
  Line tea;
  tea.line_id = "l1";
  tea.product_id = "tea";
  tea.name = "Tea";
  tea.quantity = 1;
  tea.unit_price = 12.34;
  tea.track_stock = true;
  Tender cash;
  cash.id = cash.kind = cash.label = "cash";
  cash.amount = 12.34;
  SaleInput s;
  s.business_id = "b1";
  s.lines = {tea};
  s.tenders = {cash};
  s.cashier_id = "u1";
  s.cashier_name = "Mariyam";
  s.transaction_number = "S-100";
  auto sold = sell(s);
  ASSERT_TRUE(sold) << sold.error().text;
  const Json row = stored("cloud_transactions", sold->transaction()["id"].get<std::string>());
  ASSERT_TRUE(row.is_object());
  const Json& item = row["items"][0];
  EXPECT_EQ(item["price"], 12.34);
  EXPECT_EQ(item["unit_price"], 12.34);
  EXPECT_EQ(item["total"], 12.34);
  EXPECT_EQ(row["total"], 12.34);

  ReturnInput back;
  back.transaction_id = row["id"].get<std::string>();
  back.lines = {{0, 1}};
  back.refunds = {cash};
  back.cashier_id = "u1";
  back.cashier_name = "Mariyam";
  auto returned = give_back(back);
  ASSERT_TRUE(returned) << returned.error().text;
  EXPECT_DOUBLE_EQ(returned->totals.total, -12.34);
}

// Each reader of a number written as text, and the writers beside them.
TEST_F(DecimalCommaNumbers, TextsReadAndWriteAsInTheCLocale) {
  EXPECT_EQ(float_text_value("12.5"), 12.5);
  EXPECT_EQ(float_text_value("12,5"), std::nullopt);
  EXPECT_EQ(without_float_noise(0.1 + 0.2), 0.3);
  EXPECT_EQ(f32_for_json(1.1f), 1.1);
  EXPECT_EQ(json_number_or_text(Json{{"p", " 12.5 "}}, "p"), 12.5);
  EXPECT_TRUE(same_field_value(Json("15.50"), Json(15.5)));
  char* end = nullptr;
  const char* text = "12.34 kg";
  EXPECT_EQ(locale_free_strtod(text, &end), 12.34);
  EXPECT_EQ(end, text + 5);
  EXPECT_EQ(json_number_text(12.34), "12.34");
  EXPECT_EQ(money_text(1234.5, 2), "1234.50");
  EXPECT_EQ(shortest_number_text(0.25), "0.25");
}

}  // namespace
}  // namespace pos::test
