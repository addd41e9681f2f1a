/*
 * Pins down the small rules that sales are built from: defaults, currencies, customer ids,
 * coupons, fee lines, labels, payment sums and discount tiers. Most cases probe the edge between a
 * value that is kept and one that is dropped, such as empty or blank text, another letter case,
 * zero, or JSON of the wrong type. These tests call the helpers directly, while the last one reads
 * cash movements from rows of a test store and needs the fixture for it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/country/country_pack.hpp"
#include "core/sales/discount_tiers.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/till/device_settings.hpp"
#include "core/sales/till_movements.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

TEST(SalesFields, DefaultsAndRefusal) {
  EXPECT_EQ(default_staff_name(), "Staff");
  EXPECT_EQ(default_customer_name(), "Walk-in");
  EXPECT_EQ(default_fulfillment_type(), "pickup");
  EXPECT_EQ(err_line_not_on_sale(), store_error("That line is not on the sale."));
  EXPECT_EQ(err_line_not_on_sale().kind, StoreError::Kind::Message);
}

TEST(SalesFields, SaleCurrencyPrefersTheSalesOwnEvenWhenEmpty) {
  const Json business = {{"currency", "MVR"}};
  EXPECT_EQ(sale_currency(std::string("USD"), business), "USD");
  // Only a missing currency falls back to the business; an empty one counts as given and stays
  // empty.
  EXPECT_EQ(sale_currency(std::string(""), business), "");
  EXPECT_EQ(sale_currency(std::nullopt, business), "MVR");
  // A currency that is not text gives nothing, neither an error nor "462".
  EXPECT_EQ(sale_currency(std::nullopt, Json{{"currency", 462}}), std::nullopt);
  EXPECT_EQ(sale_currency(std::nullopt, Json::object()), std::nullopt);

  EXPECT_TRUE(row_currency_is(business, "MVR"));
  EXPECT_FALSE(row_currency_is(business, "mvr"));
  // A null currency does not match even the empty code, so null and "" are not the same here.
  EXPECT_FALSE(row_currency_is(Json{{"currency", nullptr}}, ""));
  EXPECT_EQ(take_id({{"id", "t1"}}), "t1");
  EXPECT_EQ(take_id({{"id", 1}}), std::nullopt);
}

// Both functions run over one table because they must agree on who is a customer. Only the empty
// id and exactly "walk-in" mean nobody; another letter case or a trailing space makes it an id
// that is kept as given.
TEST(SalesFields, CustomerIdsAndDeliveryOnlyIds) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},        {"walk-in", std::nullopt},
      {"Walk-in", "Walk-in"},       {"walk-in ", "walk-in "}, {"c1", "c1"},
  };
  for (const auto& [given, want] : cases) {
    EXPECT_EQ(sale_customer_id(given), want) << given.value_or("<none>");
    EXPECT_EQ(payment_customer_id(given), want) << given.value_or("<none>");
  }
  EXPECT_EQ(delivery_only(std::string("area"), std::string("delivery")), "area");
  EXPECT_EQ(delivery_only(std::string("area"), std::string("Delivery")), std::nullopt);
  EXPECT_EQ(delivery_only(std::string("area"), std::string("pickup")), std::nullopt);
  EXPECT_EQ(delivery_only(std::string("area"), std::nullopt), std::nullopt);
  EXPECT_EQ(delivery_only(std::nullopt, std::string("delivery")), std::nullopt);
}

TEST(SalesFields, CurrencyOfTheCountryEntry) {
  // An empty currency falls back to USD here, unlike in `sale_currency`, which keeps it.
  const std::pair<Json, const char*> entries[] = {
      {{{"currency", "MVR"}}, "MVR"}, {{{"currency", nullptr}}, "USD"}, {{{"currency", 462}}, "USD"},
      {{{"currency", ""}}, "USD"},    {Json::object(), "USD"},
  };
  for (const auto& [entry, want] : entries) EXPECT_EQ(currency_value_of(entry), want) << entry.dump();

  // This computer's country decides; a country outside the pack has no currency.
  const auto previous = set_os_zone_source([] { return std::optional<std::string>("Indian/Maldives"); });
  EXPECT_EQ(default_currency_value(), "MVR");
  set_os_zone_source([] { return std::optional<std::string>("Europe/Paris"); });
  EXPECT_EQ(default_currency_value(), "USD");
  // The zone source outlives this test, so the earlier one is put back, or later tests in the same
  // run would still be in Paris. The checks above are EXPECT, not ASSERT, so that a failure still
  // reaches this line.
  set_os_zone_source(previous);
}

// `applied_coupon` works on the caller's own coupon type; a code and an amount are all it needs of
// it here.
struct Coupon {
  std::string code;
  double amount = 0;
};

TEST(SalesFields, AppliedCouponNeedsAnAmountAndACode) {
  // The amount must be above zero and the code must hold more than spaces; failing either drops
  // the coupon.
  const std::pair<Coupon, bool> cases[] = {
      {{"SAVE5", 5}, true}, {{"SAVE5", 0}, false}, {{"SAVE5", -1}, false}, {{"   ", 5}, false}, {{"", 5}, false},
  };
  for (const auto& [coupon, kept] : cases) {
    auto applied = applied_coupon(std::optional<Coupon>(coupon));
    EXPECT_EQ(applied.has_value(), kept) << "'" << coupon.code << "' " << coupon.amount;
    if (applied) {
      EXPECT_EQ(applied->code, coupon.code);
    }
  }
  EXPECT_FALSE(applied_coupon(std::optional<Coupon>()));
}

struct Fee {
  std::optional<std::string> id;
  std::string description;
  double amount = 0;
  double tax = 0;
};

// Of the five lines the first and the last are kept. "Free" falls out for its zero amount, f3 for
// its blank description and "Packing" for its negative amount. A missing id is no reason to drop a
// line, and 0.01 is enough of an amount.
TEST(SalesFields, KeptFeeLinesAreCopiedUnchangedInOrder) {
  const std::vector<Fee> fees = {
      {"f1", " Service ", 10, 0.8}, {"f2", "Free", 0, 0}, {"f3", "   ", 4, 0}, {"f4", "Packing", -2, 0},
      {std::nullopt, "Delivery", 0.01, 0},
  };
  // The span is spelled out because a template parameter inside `std::span` is not deduced from a
  // vector.
  const auto kept = kept_fee_lines(std::span<const Fee>(fees));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "f1");
  // Spaces count only in deciding whether the description is blank; the kept text is not trimmed.
  EXPECT_EQ(kept[0].description, " Service ");
  EXPECT_EQ(kept[0].tax, 0.8);
  EXPECT_EQ(kept[1].description, "Delivery");
}

TEST(SalesFields, MethodLabelAndSessionTag) {
  // Underscores become spaces and the first character alone is made upper case, so "BML" stays as
  // it is and in "_card" the c stays small, the underscore being first. Upper case goes by
  // Unicode, not by byte: the two bytes of é become É, and ß grows to "SS".
  const std::pair<const char*, const char*> labels[] = {
      {"bank_transfer", "Bank transfer"}, {"cash", "Cash"}, {"", ""}, {"_card", " card"},
      {"\xC3\xA9tat", "\xC3\x89tat"}, {"ß_x", "SS x"},  {"BML_pay", "BML pay"},
  };
  for (const auto& [method, label] : labels) EXPECT_EQ(method_label(method), label) << method;

  // The tag shows the first eight characters of the id, or the whole of a shorter one.
  EXPECT_EQ(session_tag("0123456789abcdef"), " (session 01234567)");
  EXPECT_EQ(session_tag("abc"), " (session abc)");
}

TEST(SalesFields, PaymentsTotalByMethodAddsOnlyExactMethodsWithNumericAmounts) {
  const Json sale = Json::parse(R"({"payments":[
    {"method":"credit","amount":5},
    {"method":"credit","amount":"7"},
    {"method":"Credit","amount":3},
    4,
    {"method":"wallet","amount":2.5},
    {"method":"credit","amount":1.25}
  ]})");
  // 5 + 1.25: the amount given as text, the method "Credit" and the bare 4 are passed over without
  // an error.
  EXPECT_EQ(payments_total_by_method(sale, "credit"), 6.25);
  EXPECT_EQ(payments_total_by_method(sale, "wallet"), 2.5);
  EXPECT_EQ(payments_total_by_method(sale, "cash"), 0);
  // Payments that are a single object instead of a list add nothing, and neither does a sale
  // without the key.
  EXPECT_EQ(payments_total_by_method(Json{{"payments", {{"method", "credit"}}}}, "credit"), 0);
  EXPECT_EQ(payments_total_by_method(Json::object(), "credit"), 0);
}

// Five of the eleven entries read. A missing field takes its default, so `[]` is a whole tier of
// defaults. Null is fine for the type and the price but not for `min_qty`, and one value of the
// wrong type or a fifth array element drops the entire entry.
TEST(SalesDiscountTiers, ReadsObjectsAndArraysAndSkipsWhatDoesNotRead) {
  const Json schedules = Json::parse(R"([
    {"min_qty":3,"discount_percentage":10},
    {"min_qty":"3","discount_percentage":10},
    {"min_qty":null},
    {"min_qty":5,"discount_type":"fixed","discounted_price":9.5,"note":"ignored"},
    {"discount_type":7},
    {"discount_type":null,"discounted_price":null},
    [],
    [2, "percentage", 15],
    [1, null, 0, null, "extra"],
    "tier",
    {"discounted_price":"9"}
  ])");
  // The span points into `schedules` and each call moves its start past the entries it has dealt
  // with, so the loop needs no index.
  std::span<const Json> unread(schedules.get_ref<const Json::array_t&>());
  std::vector<DiscountTier> tiers;
  while (auto t = next_discount_tier(unread)) tiers.push_back(*t);
  const std::vector<DiscountTier> want = {
      {3, std::nullopt, 10, std::nullopt},
      {5, "fixed", 0, 9.5},
      {0, std::nullopt, 0, std::nullopt},
      {0, std::nullopt, 0, std::nullopt},
      {2, "percentage", 15, std::nullopt},
  };
  EXPECT_EQ(tiers, want);
  // The last tier comes from the eighth entry, so the call that finds no more must still use up
  // the three unreadable ones after it.
  EXPECT_TRUE(unread.empty());
}

TEST(SalesScanner, DefaultScannerSetting) {
  const ScannerSetting s = default_scanner_setting();
  EXPECT_EQ(s.max_key_ms, 40u);
  EXPECT_EQ(s.min_length, 4u);
  EXPECT_EQ(s.suffix, "enter");
  EXPECT_EQ(s.strip_prefix, "");
}

class SalesTillMovementsTest : public StoreTest {
 protected:
  // Reads until the statement has no more rows. The result has two layers: an error outside, and
  // inside it an empty optional for the end of the rows. An error at any row gives up the
  // movements read before it.
  StoreResult<std::vector<CashMovement>> read_all(std::string_view sql) {
    auto st = conn().prepare(sql);
    if (!st) return std::unexpected(st.error());
    std::vector<CashMovement> out;
    while (true) {
      auto m = read_till_movement(*st);
      if (!m) return std::unexpected(m.error());
      if (!*m) return out;
      out.push_back(std::move(**m));
    }
  }
};

TEST_F(SalesTillMovementsTest, ReadsStoredMovementsAndRefusesBadColumns) {
  ASSERT_TRUE(conn().execute(
      "INSERT INTO till_movements (id, business_id, session_id, created_at, kind, amount, reason, expense_id, by_name) "
      "VALUES ('m1', 'b1', 's1', '2025-01-01', 'out', 12, 'Ice', 'e1', 'Ali'), "
      "('m2', 'b1', NULL, '2025-01-02', 'in', 2.5, 'Float', NULL, NULL)"));
  // The reader takes columns by their place, so this order has to match the fields of
  // `CashMovement`.
  constexpr std::string_view columns =
      "SELECT id, business_id, session_id, created_at, kind, amount, reason, expense_id, by_name FROM till_movements "
      "ORDER BY id";
  auto rows = UNWRAP(read_all(columns));
  const std::vector<CashMovement> want = {
      {"m1", "b1", "s1", "2025-01-01", "out", 12, "Ice", "e1", "Ali"},
      {"m2", "b1", std::nullopt, "2025-01-02", "in", 2.5, "Float", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(rows, want);

  // Each statement spoils one place: a null reason, a text amount, a number as the session. The
  // session may be null, as in m2, but a value of another type is still refused and not read as
  // missing.
  for (const char* bad : {
           "SELECT id, business_id, session_id, created_at, kind, amount, NULL, expense_id, by_name FROM till_movements",
           "SELECT id, business_id, session_id, created_at, kind, 'x', reason, expense_id, by_name FROM till_movements",
           "SELECT id, business_id, 5, created_at, kind, amount, reason, expense_id, by_name FROM till_movements",
       }) {
    auto r = read_all(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind, StoreError::Kind::Sqlite) << bad;
  }
}

}  // namespace
}  // namespace pos::test
