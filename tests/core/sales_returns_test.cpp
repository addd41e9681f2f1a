/*
 * Checks record_return, and the helpers that read return rows, against a local database: what a
 * returned line is worth, which returns are refused, what the return row holds, and what moves in
 * stock and customer balances. A test stores a sale through the fixture or sells one through
 * record_sale, builds a ReturnInput with request() and refund(), then runs it through give_back()
 * or refused(). State builds up inside a test: a return recorded by one step lowers what the next
 * step may take, so the order of steps matters. The last two tests feed hand-made rows to the
 * reading helpers alone.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sales/record_sale.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/sales/sale_returns.hpp"
#include "core/util/money.hpp"
#include "tests/core/sales_after_fixture.hpp"

namespace pos::test {
namespace {

// Quantities and refunds go in positive and come back negative on the return row, which is why the
// tests compare stored figures with minus the amount they asked for.
class SalesReturns : public SalesAfterTest {
 protected:
  // The one string serves as id, kind and label, so a test that looks at payment_method or
  // balances needs to choose only the kind. The same tender also pays for the sales that go
  // through record_sale.
  static Tender refund(const std::string& kind, double amount) {
    Tender t;
    t.id = kind;
    t.kind = kind;
    t.label = kind;
    t.amount = amount;
    return t;
  }
  // A line is written as {index into the sale's items, quantity}, so {{0, 1}} is one unit of the
  // first item. Nothing here works out the refund: the caller states it, because record_return
  // compares it with its own figure. restock and transaction_number keep their defaults unless a
  // test sets them afterwards.
  static ReturnInput request(const std::string& sale_id, std::vector<ReturnLine> lines, std::vector<Tender> refunds) {
    ReturnInput in;
    in.transaction_id = sale_id;
    in.lines = std::move(lines);
    in.refunds = std::move(refunds);
    in.cashier_id = "u1";
    in.cashier_name = "Mariyam";
    return in;
  }
  // Runs one return in an in_tx call of its own, so consecutive calls see what the earlier ones
  // recorded. The business is a parameter of record_return and not part of the request, which lets
  // a test ask for a sale under another business.
  StoreResult<RecordedSale> give_back(const ReturnInput& in, const std::string& business = "b1") {
    return in_tx([&](Tx& c) { return record_return(c, business, in); });
  }
  // Gives the refusal's text and checks at the same time that nothing was queued. The outbox is
  // counted on both sides of the call, so rows left by earlier successful returns in the same test
  // do not disturb the check.
  std::string refused(const ReturnInput& in) {
    const auto before = count("SELECT count(*) FROM outbox");
    auto r = give_back(in);
    EXPECT_FALSE(r.has_value()) << "a return was recorded";
    EXPECT_EQ(count("SELECT count(*) FROM outbox"), before) << "a refused return left rows behind";
    // An unexpected success gives an empty string, so the caller's comparison with the refusal
    // text fails as well, and error() is not read from a result that holds a value.
    return r ? std::string() : r.error().text;
  }
};

// What one unit of line 0 gives back, by what else the sale's total holds.
TEST_F(SalesReturns, LineValueFollowsTheChargedShareOfTheSale) {
  // extra is laid over the stored sale. Taking the first case, the lines come to 100 but the sale
  // charged 90, so one of two units is worth 50 * 90 / 100 = 45. With a delivery fee the share is
  // (105 - 5) / 100 = 1, and the unit keeps its full 50.
  struct Case {
    const char* what;
    Json items;
    Json extra;
    double expected;
  };
  const Case cases[] = {
      {"an order discount takes 10 of 100", Json::array({item("tea", 2, 50, 100)}), {{"total", 90}, {"amount_paid", 90}},
       45.0},
      {"a delivery fee is never refunded", Json::array({item("tea", 2, 50, 100)}),
       {{"total", 105}, {"delivery_fee", 5}, {"amount_paid", 105}}, 50.0},
      {"nor is a fee line", Json::array({item("tea", 2, 50, 100)}),
       {{"total", 110}, {"fee_lines", Json::array({{{"amount", 10}}})}, {"amount_paid", 110}}, 50.0},
      {"tax left out of the price is added", Json::array({item("tea", 1, 10, 10.8, {{"tax_exclusive", true}, {"tax_rate", 8}})}),
       {}, 10.8},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one database, so every sale gets an id of its own (s1, s2 and so on);
    // otherwise a return from one case would count against the next.
    const std::string id = "s" + std::to_string(++n);
    sale(id, c.items, c.extra);
    // The refund is set to the expected value, so a wrong line value already shows up here as a
    // refusal whose text names both amounts.
    auto r = give_back(request(id, {{0, 1}}, {refund("cash", c.expected)}));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_DOUBLE_EQ(r->transaction()["total"].get<double>(), -c.expected);
    EXPECT_DOUBLE_EQ(r->totals.total, -c.expected);
    // The subtotal is the line at its price; what the order took off it is the discount.
    const bool on_top = c.items[0].value("tax_exclusive", false);
    // Tax is added only when the price left it out. For the last case that is 10 - 0 + 0.8 = 10.8
    // with the signs turned; for the first it is 50 - 5 = 45. Adding the tax to a price that
    // already holds it would count it twice.
    EXPECT_NEAR(r->totals.subtotal - r->totals.order_discount_amount + (on_top ? r->totals.tax_amount : 0.0),
                r->totals.total, 1e-9);
  }
}

// A return's row adds up as the sale's did: subtotal - discount + tax = total, or subtotal -
// discount = total when the prices hold the tax, its tax rounded to cents once. The returns that
// take back the whole sale give back exactly the sale's total and tax.
TEST_F(SalesReturns, AReturnsRowAddsUpAndTheWholeSaleComesBackExactly) {
  struct Back {
    double quantity;
    double total, tax;  // given back, positive
  };
  // The last case in numbers: 3 * 7.77 = 23.31, less 1 is 22.31, and 8% tax rounds to 1.78, so the
  // sale is 24.09. One unit gives back 8.03 with 0.59 tax, and the remaining two 16.06 with 1.19.
  // Together that is 24.09 and 1.78 again, with no cent lost to rounding.
  struct Case {
    const char* what;
    double quantity, price, rate;
    bool exclusive;
    std::optional<Discount> line_discount, order_discount;
    std::vector<Back> returns;  // in order; the last takes back what is left when they add up to all
  };
  const Case cases[] = {
      {"tax added, whole", 1, 17.35, 8, true, {}, {}, {{1, 18.74, 1.39}}},
      {"tax added, one and then the other", 2, 17.35, 8, true, {}, {}, {{1, 18.74, 1.39}, {1, 18.74, 1.39}}},
      {"tax in the price, whole", 1, 21.60, 8, false, {}, {}, {{1, 21.60, 1.60}}},
      {"tax in the price, part", 3, 5.55, 8, false, {}, {}, {{1, 5.55, 0.41}}},
      {"a discounted line, part", 3, 10, 8, true, Discount{"percent", 10}, {}, {{1, 9.72, 0.72}}},
      {"an order discount, one and then the rest", 3, 7.77, 8, true, {}, Discount{"fixed", 1},
       {{1, 8.03, 0.59}, {2, 16.06, 1.19}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line tea;
    tea.line_id = "l1";
    tea.product_id = "tea";
    tea.name = "Tea";
    tea.quantity = c.quantity;
    tea.unit_price = c.price;
    tea.tax_rate = c.rate;
    tea.tax_exclusive = c.exclusive;
    tea.line_discount = c.line_discount;
    SaleInput in;
    in.business_id = "b1";
    in.lines = {tea};
    in.order_discount = c.order_discount;
    in.transaction_number = "S-" + std::to_string(++n);
    // A cash tender of 1000 is more than any case costs (the dearest is 37.48), so the sale is
    // fully paid and the limit on refunding unpaid money does not come into play.
    in.tenders = {refund("cash", 1000)};
    auto sold = in_tx([&](Tx& tx) {
      return record_sale(tx, in, [](Connection&) -> StoreResult<std::string> { return std::string("P-1"); });
    });
    ASSERT_TRUE(sold) << sold.error().text;
    const Json& sale_row = sold->transaction();
    const std::string sale_id = sale_row["id"];

    // The sums are kept from the expected figures, not the stored ones. That is enough, because
    // the exact comparisons below tie each stored figure to its expected one.
    double total_back = 0, tax_back = 0, returned = 0;
    for (const Back& b : c.returns) {
      auto r = give_back(request(sale_id, {{0, b.quantity}}, {refund("cash", b.total)}));
      ASSERT_TRUE(r) << r.error().text;
      const Json row = r->transaction();
      const double total = row["total"], tax = row["tax_amount"], subtotal = row["subtotal"];
      const double discount = row["discount_amount"];
      // Compared exactly, not within a tolerance: a stored total must be the double nearest to its
      // cent value, so a leftover such as 18.738 or a trace of binary error fails.
      EXPECT_EQ(total, -b.total);
      EXPECT_EQ(tax, -b.tax);
      // A value that rounding leaves unchanged is already in whole cents. Subtotal and discount
      // have no expected figure in the table, so this and the sum below are what pins them down.
      EXPECT_EQ(subtotal, round_money(subtotal));
      EXPECT_EQ(discount, round_money(discount));
      EXPECT_NEAR(subtotal - discount + (c.exclusive ? tax : 0.0), total, 1e-9);
      EXPECT_EQ(r->totals.subtotal, subtotal);
      EXPECT_EQ(r->totals.tax_amount, tax);
      total_back += b.total;
      tax_back += b.tax;
      returned += b.quantity;
    }
    // Only cases that take everything back are held against the sale's own figures; the two marked
    // as part stop at one of three units, as does the discounted line. The quantities are small
    // whole numbers, so comparing doubles with == is exact here.
    if (returned == c.quantity) {
      EXPECT_EQ(round_money(total_back), sale_row["total"].get<double>());
      EXPECT_EQ(round_money(tax_back), sale_row["tax_amount"].get<double>());
    }
  }
}

// A line sold with its own discount gives back what it charged, not its price before the discount.
TEST_F(SalesReturns, FullReturnOfADiscountedLineRefundsWhatWasPaid) {
  // Three at 10 less a fixed 2 charge 28. A refund of 30, the price before the discount, must be
  // refused, and 28 accepted.
  Line tea;
  tea.line_id = "l1";
  tea.product_id = "tea";
  tea.name = "Tea";
  tea.quantity = 3;
  tea.unit_price = 10;
  tea.track_stock = true;
  tea.line_discount = Discount{"fixed", 2};
  SaleInput in;
  in.business_id = "b1";
  in.lines = {tea};
  in.tenders = {refund("cash", 28)};
  in.transaction_number = "S-9";
  auto recorded = in_tx([&](Tx& c) {
    return record_sale(c, in, [](Connection&) -> StoreResult<std::string> { return std::string("P-1"); });
  });
  ASSERT_TRUE(recorded) << recorded.error().text;
  const std::string sale_id = recorded->transaction()["id"];

  EXPECT_EQ(refused(request(sale_id, {{0, 3}}, {refund("cash", 30)})),
            "The refund (30.00) must match what is returned (28.00).");
  auto r = give_back(request(sale_id, {{0, 3}}, {refund("cash", 28)}));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->transaction()["total"], -28.0);

  // A stored row whose price still carries the discount: its line total decides.
  sale("old", Json::array({item("tea", 3, 10, 28)}));
  EXPECT_EQ(refused(request("old", {{0, 3}}, {refund("cash", 30)})),
            "The refund (30.00) must match what is returned (28.00).");
  // This row holds 3 at 10 with a line total of 28 and no separate discount. Price times quantity
  // would give 30, so the accepted 28 shows that the value comes from the line total.
  EXPECT_TRUE(give_back(request("old", {{0, 3}}, {refund("cash", 28)})));
}

TEST_F(SalesReturns, NoLineComesBackTwice) {
  sale("s", Json::array({item("tea", 2, 5, 10), item("cup", 1, 3, 3)}));
  ASSERT_TRUE(give_back(request("s", {{0, 1}}, {refund("cash", 5)})));

  EXPECT_EQ(refused(request("s", {{0, 1.5}}, {refund("cash", 7.5)})), "Only 1 of Tea can still be returned.");
  // A quantity of zero is refused with the same text as one that is too large, so an entry that
  // returns nothing cannot slip into a return.
  EXPECT_EQ(refused(request("s", {{0, 0}}, {})), "Only 1 of Tea can still be returned.");
  // The same line twice in one return counts the first entry against the second.
  EXPECT_EQ(refused(request("s", {{1, 1}, {1, 1}}, {refund("cash", 6)})), "Only 0 of Cup can still be returned.");
  // The first entry alone would pass and use up the last tea, leaving 0 for the second. The
  // message therefore says 0 although the stored returns still leave 1.
  EXPECT_EQ(refused(request("s", {{0, 1}, {0, 0.5}}, {refund("cash", 7.5)})), "Only 0 of Tea can still be returned.");
  // A hair above what remains is rounding, not a second unit.
  ASSERT_TRUE(give_back(request("s", {{0, 1 + 1e-10}}, {refund("cash", 5)})));
  // After the return above nothing remains. The tolerance that let 1e-10 pass must not stretch to
  // 0.001, or small quantities could be taken again and again.
  EXPECT_FALSE(give_back(request("s", {{0, 0.001}}, {refund("cash", 0)})));
}

// Parts that each round up must not add up to more than the line charged.
TEST_F(SalesReturns, PartReturnsNeverRefundMoreThanTheLineCharged) {
  // A third of 10.01 is 3.3367, which rounds up to 3.34. Three such refunds would pay 10.02, so
  // the last part gets what is left: 10.01 - 6.68 = 3.33.
  sale("s", Json::array({item("tea", 3, 3.3367, 10.01)}));
  ASSERT_TRUE(give_back(request("s", {{0, 1}}, {refund("cash", 3.34)})));
  ASSERT_TRUE(give_back(request("s", {{0, 1}}, {refund("cash", 3.34)})));
  auto last = give_back(request("s", {{0, 1}}, {refund("cash", 3.33)}));
  ASSERT_TRUE(last) << last.error().text;
  EXPECT_EQ(last->transaction()["total"], -3.33);
  auto earlier = UNWRAP(sale_return_rows(conn(), "b1", "s"));
  EXPECT_NEAR(sum_row_totals(earlier), 10.01, 1e-9);
}

// A return may be right in quantity and value and still be refused, because it can pay out only
// money that came in: amount_paid less what live returns of the same sale already gave back.
TEST_F(SalesReturns, RefundsStayWithinWhatWasPaid) {
  sale("unpaid", Json::array({item("tea", 2, 50, 100)}), {{"amount_paid", 0}, {"balance_due", 100}});
  EXPECT_EQ(refused(request("unpaid", {{0, 1}}, {refund("cash", 50)})),
            "Nothing on S-1 is paid yet, so there is nothing to refund. Change the order instead: what comes back "
            "goes off what is owed.");

  // Of the 60 paid, 20 went back on an earlier return, so 40 is left and a unit worth 50 is too
  // much. The null transaction_number makes the refusal say "this sale" where it would otherwise
  // show the number.
  sale("part", Json::array({item("tea", 2, 50, 100)}),
       {{"amount_paid", 60}, {"balance_due", 40}, {"transaction_number", nullptr}});
  // An earlier return with a total but no items lowers the refundable money without using up any
  // quantity, so the refusal below can come only from the money.
  put("cloud_transactions", {{"id", "r-old"}, {"business_id", "b1"}, {"transaction_type", "return"},
                             {"invoice_id", "part"}, {"status", "completed"}, {"total", -20}, {"items", Json::array()}});
  // A cancelled return must not count. If its 60 did, nothing would be left of the 60 paid and the
  // message could not say 40.00.
  put("cloud_transactions", {{"id", "r-gone"}, {"business_id", "b1"}, {"transaction_type", "return"},
                             {"invoice_id", "part"}, {"status", "cancelled"}, {"total", -60}});
  sale("part-45", Json::array({item("tea", 1, 45, 45), item("cup", 1, 55, 55)}), {{"amount_paid", 60}, {"balance_due", 40}});
  put("cloud_transactions", {{"id", "r-old2"}, {"business_id", "b1"}, {"transaction_type", "return"},
                             {"invoice_id", "part-45"}, {"status", "completed"}, {"total", -20}});
  EXPECT_EQ(refused(request("part-45", {{0, 1}}, {refund("cash", 45)})),
            "Only 40.00 of what was paid on S-1 can still be refunded; the rest is still owed. Take the payment first.");
  // Refunding to credit does not get round the limit: the amount is checked before the rule about
  // sales that are still owed, whose text is expected further down.
  EXPECT_EQ(refused(request("part", {{0, 1}}, {refund("credit", 50)})),
            "Only 40.00 of what was paid on this sale can still be refunded; the rest is still owed. Take the payment "
            "first.");

  sale("owing", Json::array({item("tea", 2, 20, 40)}), {{"amount_paid", 20}, {"balance_due", 20}});
  EXPECT_EQ(refused(request("owing", {{0, 1}}, {refund("credit", 20)})),
            "S-1 is still owed, so a refund can't go onto the account. Refund it another way.");
  // The same return passes in cash: 20 was paid and 20 goes back. The rule above is about where
  // the refund goes, not about returning goods from a sale that is partly paid.
  EXPECT_TRUE(give_back(request("owing", {{0, 1}}, {refund("cash", 20)})));
}

// One unit of this sale is worth 12.50. The refusals leave the sale untouched, so the accepted
// return at the end still finds both units.
TEST_F(SalesReturns, RefusesWhatDoesNotMatch) {
  sale("s", Json::array({item("tea", 2, 12.5, 25)}));
  EXPECT_EQ(refused(request("s", {{0, 1}}, {})), "The refund (0.00) must match what is returned (12.50).");
  EXPECT_EQ(refused(request("s", {{0, 1}}, {refund("cash", 12.52)})),
            "The refund (12.52) must match what is returned (12.50).");
  // A refund below zero would pay another refund kind beyond what came back.
  EXPECT_EQ(refused(request("s", {{0, 1}}, {refund("cash", -50), refund("wallet", 62.5)})),
            "A refund cannot be below zero.");
  // The sale has a single item, so index 5 points past its end and must be refused before any item
  // is read.
  EXPECT_EQ(refused(request("s", {{5, 1}}, {})), "That line is not on the sale.");
  EXPECT_EQ(refused(request("s", {}, {})), "Pick what is being returned.");
  EXPECT_EQ(refused(request("nope", {{0, 1}}, {})), "That sale is not here.");
  sale("void", Json::array({item("tea", 1, 5, 5)}), {{"status", "cancelled"}});
  EXPECT_EQ(refused(request("void", {{0, 1}}, {refund("cash", 5)})), "That sale was voided.");
  // A sale of another business is not here for this one.
  sale("theirs", Json::array({item("tea", 1, 5, 5)}), {{"business_id", "b2"}});
  auto r = give_back(request("theirs", {{0, 1}}, {refund("cash", 5)}), "b1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "That sale is not here.");
  // Refunds of 45.004 against 45.00 are within the cent.
  EXPECT_TRUE(give_back(request("s", {{0, 1}}, {refund("cash", 12.504)})));
}

TEST_F(SalesReturns, TheReturnRowPointsAtItsSaleAndLeavesItAlone) {
  // The register session is found through this key, which carries the business id. The return row
  // must then name rs1, the open session, as its register_session_id.
  ASSERT_TRUE(conn().execute("INSERT INTO meta (key, value) VALUES ('register_session:b1', 'rs1')"));
  put("cloud_register_sessions", {{"id", "rs1"}, {"business_id", "b1"}, {"status", "open"}});
  const Json before = sale("s", Json::array({item("tea", 2, 50, 100, {{"tax_amount", 8}, {"sku", "T-1"}})}),
                           {{"total", 100}, {"base_currency_total", 1542}, {"customer_id", "c1"},
                            {"customer_name", "Aishath"}, {"tax_rate", 8}, {"currency", "USD"}});
  ReturnInput in = request("s", {{0, 1}}, {refund("cash", 50)});
  in.reason = "Broken";
  auto r = give_back(in);
  ASSERT_TRUE(r) << r.error().text;
  const Json& row = r->transaction();
  EXPECT_EQ(row["transaction_type"], "return");
  EXPECT_EQ(row["invoice_id"], "s");
  EXPECT_EQ(row["status"], "completed");
  EXPECT_EQ(row["payment_status"], "paid");
  EXPECT_EQ(row["payment_method"], "cash");
  EXPECT_EQ(row["notes"], "Return of S-1: Broken");
  EXPECT_EQ(row["customer_id"], "c1");
  EXPECT_EQ(row["currency"], "USD");
  EXPECT_EQ(row["tax_rate"], 8);
  EXPECT_EQ(row["register_session_id"], "rs1");
  EXPECT_EQ(row["restocked"], false);
  EXPECT_EQ(row["amount_paid"], -50.0);
  EXPECT_EQ(row["tax_amount"], -4.0);
  // The sale stores no exchange rate. It follows from the two totals, 1542 / 100 = 15.42, so the
  // return is converted at the rate the sale was made at.
  EXPECT_DOUBLE_EQ(row["exchange_rate"].get<double>(), 15.42);
  EXPECT_EQ(row["base_currency_total"], -771.0);
  EXPECT_EQ(row["cashier_name"], "Mariyam");
  EXPECT_TRUE(row["transaction_number"].get<std::string>().starts_with("R-"));
  ASSERT_EQ(row["items"].size(), 1u);
  const Json& back = row["items"][0];
  EXPECT_EQ(back["quantity"], -1.0);
  EXPECT_EQ(back["total"], -50.0);
  EXPECT_EQ(back["lineTotal"], -50.0);
  EXPECT_EQ(back["returned_index"], 0);
  // The comparison above would also hold for 0.0, since the JSON library compares numbers across
  // types. The type matters because returned_quantities passes over an index such as 1.0; a line
  // stored that way would look as if it had never come back.
  EXPECT_TRUE(back["returned_index"].is_number_unsigned());
  EXPECT_EQ(back["sku"], "T-1");
  ASSERT_EQ(row["payments"].size(), 1u);
  EXPECT_EQ(row["payments"][0]["amount"], -50.0);
  // Payment and row carry the same time.
  EXPECT_EQ(row["payments"][0]["paid_at"], row["created_at"]);
  // The sale keeps every figure; only its stamp moves, queued ahead of the return so a return the
  // other till took first refuses this one before its refund goes out.
  Json sale_after = stored("cloud_transactions", "s");
  EXPECT_TRUE(sale_after.contains("updated_at"));
  sale_after.erase("updated_at");
  // The stamp is taken out first because it is the one field allowed to change. Comparing the
  // whole row then catches any other figure the return might touch.
  EXPECT_EQ(sale_after, before);
  // The return names the sale's customer: the naming of her goes before it (core/store/registry.hpp).
  const std::string returned = row["transaction_number"].get<std::string>();
  EXPECT_EQ(outbox_labels(), (std::vector<std::string>{"cloud_transactions:Return on S-1",
                                                       "cloud_customers:Return " + returned,
                                                       "cloud_transactions:Return " + returned}));

  // Given a number, the return keeps it; two refunds make a split; nothing of the sale's money is
  // kept on a return worth nothing.
  ReturnInput two = request("s", {{0, 1}}, {refund("cash", 30), refund("card", 20)});
  two.transaction_number = "R-CLOUD-1";
  auto second = give_back(two);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->transaction()["transaction_number"], "R-CLOUD-1");
  EXPECT_EQ(second->transaction()["payment_method"], "split");
  EXPECT_EQ(UNWRAP(returned_quantities(conn(), "b1", "s")), std::vector<double>{2});
}

// Stock moves in base units, not in packs: two boxes of six put back 12, taking tea from 10 to 22.
// The gift keeps no stock and the third line has no product id; both are refunded (120 + 5 + 5 =
// 130) without a stock movement or a failure.
TEST_F(SalesReturns, RestockPutsTheUnitsBack) {
  sale("s", Json::array({item("tea", 3, 60, 180, {{"selling_unit", {{"name", "Box"}, {"quantity", 6}}}}),
                         item("gift", 1, 5, 5), item("none", 1, 5, 5, {{"productId", nullptr}})}));
  ReturnInput in = request("s", {{0, 2}, {1, 1}, {2, 1}}, {refund("cash", 130)});
  in.restock = true;
  in.reason = "Wrong size";
  auto r = give_back(in);
  ASSERT_TRUE(r) << r.error().text;
  const std::string number = r->transaction()["transaction_number"];
  EXPECT_EQ(stored("cloud_products", "tea")["stock"], 22.0);
  auto batches = rows_of("cloud_product_inventory", "tea");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["quantity"], 12.0);
  EXPECT_EQ(batches[0]["location_id"], "loc");
  EXPECT_EQ(batches[0]["cost_per_unit"], 4);
  EXPECT_EQ(batches[0]["notes"], "Returned on " + number);
  auto moves = rows_of("cloud_stock_adjustments", "tea");
  // One movement for the line, not one for each box. Its previous and new stock differ by the same
  // 12 that the batch holds.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]["adjustment_type"], "returned");
  EXPECT_EQ(moves[0]["reason"], "Return " + number + " of S-1");
  EXPECT_EQ(moves[0]["previous_stock"], 10.0);
  EXPECT_EQ(moves[0]["new_stock"], 22.0);
  EXPECT_EQ(moves[0]["adjusted_by"], "Mariyam");
  EXPECT_EQ(moves[0]["notes"], "Wrong size");
  EXPECT_EQ(moves[0]["reference_id"], r->transaction()["id"]);
  EXPECT_TRUE(rows_of("cloud_stock_adjustments", "gift").empty());

  // Without a location the movement is still written, without a batch; without restock nothing.
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_inventory_locations"));
  sale("s2", Json::array({item("cup", 2, 3, 6)}));
  ReturnInput no_place = request("s2", {{0, 1}}, {refund("cash", 3)});
  no_place.restock = true;
  ASSERT_TRUE(give_back(no_place));
  EXPECT_TRUE(rows_of("cloud_product_inventory", "cup").empty());
  EXPECT_EQ(stored("cloud_products", "cup")["stock"], 6.0);
  // The second cup comes back without restock, so the count below stays at the one movement
  // written by the first.
  ASSERT_TRUE(give_back(request("s2", {{0, 1}}, {refund("cash", 3)})));
  EXPECT_EQ(rows_of("cloud_stock_adjustments", "cup").size(), 1u);
}

// A restocked bundle line puts back its stock-kept parts in the share of the line that came back,
// counted per pack as the sale took them; the two halves together put back what a void would.
TEST_F(SalesReturns, RestockPutsBackTheBundlesParts) {
  put("cloud_products", {{"id", "hamper"}, {"business_id", "b1"}, {"name", "Hamper"}, {"track_stock", false}});
  // Two pairs of hampers, each hamper with one tea and two cups; the gift card keeps no stock.
  sale("s", Json::array({item("hamper", 2, 40, 80,
                              {{"selling_unit", {{"name", "Pair"}, {"quantity", 2}}},
                               {"base_quantity", 4},
                               {"bundleItems", Json::array({{{"productId", "tea"}, {"quantity", 2}},
                                                            {{"productId", "cup"}, {"quantity", 4}},
                                                            {{"productId", "gift"}, {"quantity", 2}}})}})}));
  ReturnInput first = request("s", {{0, 1}}, {refund("cash", 40)});
  first.restock = true;
  auto r = give_back(first);
  ASSERT_TRUE(r) << r.error().text;
  const std::string number = r->transaction()["transaction_number"];
  // Part quantities are stored per pack, so one returned pair gives back 2 teas and 4 cups: tea
  // goes from 10 to 12 and cups from 5 to 9. Multiplying by the pack size again would put back 4
  // and 8.
  EXPECT_EQ(stored("cloud_products", "tea")["stock"], 12.0);
  EXPECT_EQ(stored("cloud_products", "cup")["stock"], 9.0);
  auto moves = rows_of("cloud_stock_adjustments", "cup");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]["adjustment_type"], "returned");
  EXPECT_EQ(moves[0]["quantity_change"], 4.0);
  EXPECT_EQ(moves[0]["reason"], "Return " + number + " of S-1");
  EXPECT_EQ(moves[0]["reference_id"], r->transaction()["id"]);
  auto batches = rows_of("cloud_product_inventory", "tea");
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["quantity"], 2.0);
  EXPECT_EQ(batches[0]["notes"], "Returned on " + number);
  // The hamper itself has track_stock off, so only its parts move, and the gift card among the
  // parts is passed over for the same reason.
  EXPECT_TRUE(rows_of("cloud_stock_adjustments", "hamper").empty());
  EXPECT_TRUE(rows_of("cloud_stock_adjustments", "gift").empty());

  ReturnInput rest = request("s", {{0, 1}}, {refund("cash", 40)});
  rest.restock = true;
  ASSERT_TRUE(give_back(rest));
  // The second half adds the same again, 12 + 2 and 9 + 4, and ends at the 14 and 13 that voiding
  // the same sale gives.
  EXPECT_EQ(stored("cloud_products", "tea")["stock"], 14.0);
  EXPECT_EQ(stored("cloud_products", "cup")["stock"], 13.0);

  // Without restock the parts stay where they are.
  sale("s2", Json::array({item("hamper", 1, 40, 40,
                               {{"bundleItems", Json::array({{{"productId", "tea"}, {"quantity", 1}}})}})}));
  ASSERT_TRUE(give_back(request("s2", {{0, 1}}, {refund("cash", 40)})));
  EXPECT_EQ(stored("cloud_products", "tea")["stock"], 14.0);
}

TEST_F(SalesReturns, RefundsOntoTheAccountAndWallet) {
  put("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"outstanding_balance", 20}, {"wallet_balance", 5}});
  sale("s", Json::array({item("tea", 3, 15, 45)}), {{"customer_id", "c1"}});
  auto r = give_back(request("s", {{0, 3}}, {refund("credit", 30), refund("wallet", 15)}));
  ASSERT_TRUE(r) << r.error().text;
  const Json c1 = stored("cloud_customers", "c1");
  // A credit refund lowers what the customer owes and stops at 0: 30 against a debt of 20 leaves
  // 0. The wallet takes only its own refund, 5 + 15 = 20.
  EXPECT_EQ(c1["outstanding_balance"], 0.0);
  EXPECT_EQ(c1["wallet_balance"], 20.0);
  const std::string number = r->transaction()["transaction_number"];
  // The order is part of the check: the sale's stamp, the customer's naming, the return itself,
  // and only then the balances that depend on it.
  EXPECT_EQ(outbox_labels(),
            (std::vector<std::string>{"cloud_transactions:Return on S-1", "cloud_customers:Return " + number,
                                      "cloud_transactions:Return " + number, "cloud_customers:Refund " + number,
                                      "cloud_customer_balance_changes:Refund " + number}));

  // A sale without a customer moves no balance whatever the refund kinds.
  sale("walk", Json::array({item("tea", 1, 15, 15)}));
  ASSERT_TRUE(give_back(request("walk", {{0, 1}}, {refund("wallet", 15)})));
  // The whole customer row is compared with the copy taken earlier, so a wallet refund on a sale
  // without a customer must not reach any field of c1.
  EXPECT_EQ(stored("cloud_customers", "c1"), c1);
}

// The rate is base total over total, and two negative figures still give a positive rate. A total
// of 0 cannot be divided by, so exchange_rate is used instead; when that is zero, negative, text
// or absent, the rate is 1 and amounts pass through unchanged.
TEST(SalesReturnedRows, BaseCurrencyRateAndTotals) {
  struct Case {
    Json row;
    double rate;
  };
  const Case cases[] = {
      {{{"total", 100}, {"base_currency_total", 1542}}, 15.42},
      {{{"total", -100}, {"base_currency_total", -1542}}, 15.42},
      {{{"total", 0}, {"base_currency_total", 10}, {"exchange_rate", 15.4}}, 15.4},
      {{{"exchange_rate", 0}}, 1},
      {{{"exchange_rate", -2}}, 1},
      {{{"exchange_rate", "15"}}, 1},
      {Json::object(), 1},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(base_currency_rate(c.row), c.rate) << c.row.dump();
  const std::vector<Json> rows{{{"total", -20}}, {{"total", -5.5}}, Json::object()};
  // Return totals are stored negative but summed as a positive amount, 20 + 5.5 = 25.5. A row
  // without a total adds nothing.
  EXPECT_DOUBLE_EQ(sum_row_totals(rows), 25.5);
}

TEST_F(SalesReturns, ReturnedQuantitiesCountOnlyLiveReturnsOfTheSale) {
  auto ret = [&](const std::string& id, Json items, Json extra = {}) {
    Json r = {{"id", id}, {"business_id", "b1"}, {"transaction_type", "return"}, {"invoice_id", "s"},
              {"status", "completed"}, {"items", items}};
    // The default for extra is a null JSON value, not an empty object, and update() throws on
    // null, hence the test first.
    if (extra.is_object()) r.update(extra);
    put("cloud_transactions", r);
  };
  EXPECT_TRUE(UNWRAP(returned_quantities(conn(), "b1", "s")).empty());
  ret("r1", Json::array({{{"returned_index", 0}, {"quantity", -1}}}));
  ret("r2", Json::array({{{"returned_index", 0}, {"quantity", -2}}, {{"returned_index", 2}, {"quantity", -1.5}}}));
  // None of these may count: an index that is a float, negative or text, and an item that is not
  // an object. The 9s are large so that a single one counted by mistake would show at once.
  ret("r3", Json::array({{{"returned_index", 1.0}, {"quantity", -9}}, {{"returned_index", -1}, {"quantity", -9}},
                         {{"returned_index", "1"}, {"quantity", -9}}, 7}));
  ret("r4", Json::array({{{"returned_index", 0}, {"quantity", -9}}}), {{"status", "cancelled"}});
  ret("r5", Json::array({{{"returned_index", 0}, {"quantity", -9}}}), {{"invoice_id", "other"}});
  ret("r6", Json::array({{{"returned_index", 0}, {"quantity", -9}}}), {{"business_id", "b2"}});
  // A return whose items are null is read as having none, and does not make the whole query fail.
  ret("r7", nullptr);
  EXPECT_EQ(UNWRAP(returned_quantities(conn(), "b1", "s")), (std::vector<double>{3, 0, 1.5}));
}

}  // namespace
}  // namespace pos::test
