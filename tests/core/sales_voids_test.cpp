/*
 * Checks record_void against a local database: which rows may be voided, and how a void gives back
 * stock, account debt, wallet money and loyalty points. A test stores a sale through the fixture,
 * voids it with void_sale(), then reads the product, customer and movement rows along with the
 * outbox. Steps within a test share that database, so an earlier void shows in later stock
 * figures. Returns come in where the two meet: a live return blocks the void of its sale, and a
 * return cannot itself be voided.
 */
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sales/returned_quantities.hpp"
#include "core/sales/sale_returns.hpp"
#include "core/sales/sale_voids.hpp"
#include "tests/core/sales_after_fixture.hpp"

namespace pos::test {
namespace {

// The void reason is the same in every test, so the notes and movement reasons expected below all
// contain it.
class SalesVoids : public SalesAfterTest {
 protected:
  // Without a user name the user id is left out as well, so a test can ask for a void by nobody in
  // particular with a single argument. The request holds only the sale's id; the business is
  // passed to record_void separately.
  StoreResult<Json> void_sale(const std::string& id, const std::string& business = "b1",
                              std::optional<std::string> by = "Mariyam") {
    VoidRequest r;
    r.sale_id = id;
    r.reason = "Rang up twice";
    r.user_name = std::move(by);
    r.user_id = r.user_name ? std::optional<std::string>("u1") : std::nullopt;
    return in_tx([&](Tx& c) { return record_void(c, business, r); });
  }
  // Builds the payments array in the order given. Only method and amount are filled in, which is
  // all these tests need to work out what the customer gets back.
  static Json paid_by(std::initializer_list<std::pair<const char*, double>> parts) {
    Json out = Json::array();
    for (const auto& [method, amount] : parts) out.push_back({{"method", method}, {"amount", amount}});
    return out;
  }
};

TEST_F(SalesVoids, RefusalsWriteNothing) {
  sale("s", Json::array({item("tea", 1, 5, 5)}));
  ASSERT_TRUE(void_sale("s"));
  // The baseline is taken after the one void that succeeds, so every row queued beyond it must
  // come from a refusal.
  const auto after_first = count("SELECT count(*) FROM outbox");
  EXPECT_EQ(void_sale("s").error().text, "That sale is already voided.");
  EXPECT_EQ(void_sale("missing").error().text, "That sale is not here.");
  sale("theirs", Json::array({item("tea", 1, 5, 5)}), {{"business_id", "b2"}});
  EXPECT_EQ(void_sale("theirs").error().text, "That sale is not here.");

  sale("part", Json::array({item("tea", 3, 5, 15)}));
  put("cloud_transactions", {{"id", "r1"}, {"business_id", "b1"}, {"transaction_type", "return"},
                             {"invoice_id", "part"}, {"status", "completed"},
                             {"items", Json::array({{{"returned_index", 0}, {"quantity", -1}}})}});
  // One of three units has come back. A void gives back whole lines, so allowing it here would put
  // that unit into stock a second time.
  EXPECT_EQ(void_sale("part").error().text, "Part of this sale was returned; it cannot be voided.");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), after_first);
  // 10 at the start plus the 1 from the first void. The refused voids of s and part would have
  // made it more.
  EXPECT_EQ(stored("cloud_products", "tea")["stock"], 11.0);

  // Once that return is cancelled the sale can be voided.
  put("cloud_transactions", {{"id", "r1"}, {"business_id", "b1"}, {"transaction_type", "return"},
                             {"invoice_id", "part"}, {"status", "cancelled"},
                             {"items", Json::array({{{"returned_index", 0}, {"quantity", -1}}})}});
  // The second put uses the same id, so it replaces the return and no live one is left.
  EXPECT_TRUE(void_sale("part"));
}

// A return keeps the sale's positive quantities and has paid its refund out: voiding it would put
// the goods back a second time and let them be returned and refunded again.
TEST_F(SalesVoids, OnlyASaleCanBeVoided) {
  sale("s", Json::array({item("tea", 2, 25, 50)}));
  // Takes back everything, with restock, so that the goods are in stock and the money is paid out
  // before anyone tries to void the return.
  ReturnInput back;
  back.transaction_id = "s";
  back.lines = {ReturnLine{0, 2}};
  back.restock = true;
  Tender cash;
  cash.id = "cash";
  cash.kind = "cash";
  cash.label = "Cash";
  cash.amount = 50;
  back.refunds = {cash};
  auto returned = in_tx([&](Tx& c) { return record_return(c, "b1", back); });
  ASSERT_TRUE(returned) << returned.error().text;
  const std::string return_id = returned->transaction()["id"].get<std::string>();
  // Copies of the return and the product, taken just before the attempts. Comparing whole rows
  // afterwards catches any changed field, not only status and stock.
  const Json return_row = stored("cloud_transactions", return_id);
  const Json tea = stored("cloud_products", "tea");
  const auto outbox_before = count("SELECT count(*) FROM outbox");

  struct Case {
    const char* what;
    std::string id;
    const char* refusal;
  };
  put("cloud_transactions", {{"id", "untyped"}, {"business_id", "b1"}, {"status", "completed"},
                             {"items", Json::array({item("tea", 1, 5, 5)})}});
  put("cloud_transactions", {{"id", "quote"}, {"business_id", "b1"}, {"transaction_type", "quote"},
                             {"status", "completed"}, {"items", Json::array({item("tea", 1, 5, 5)})}});
  // A return gets a refusal that names it; a row with another type, or with none, gets the general
  // one. A missing type is therefore not taken to mean a sale.
  const Case cases[] = {
      {"a return", return_id, "Only a sale can be voided; this is a return."},
      {"a row without a type", "untyped", "Only a sale can be voided."},
      {"another type", "quote", "Only a sale can be voided."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = void_sale(c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.refusal);
  }
  EXPECT_EQ(stored("cloud_transactions", return_id), return_row);
  EXPECT_EQ(stored("cloud_products", "tea"), tea);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), outbox_before);
  // The return still counts, so the same goods cannot be returned and refunded again.
  EXPECT_EQ(UNWRAP(returned_quantities(conn(), "b1", "s")), (std::vector<double>{2}));
  // The request is the one that passed before, and its 50 still matches 2 * 25. What stops it is
  // that both units count as returned, which would no longer hold if the return had been voided.
  EXPECT_FALSE(in_tx([&](Tx& c) { return record_return(c, "b1", back); }));
}

// The sale mixes lines that move stock with lines that must not: a product without stock keeping,
// one that does not exist, a quantity of 0 and a numeric product id. None of the latter may stop
// the void or leave a movement.
TEST_F(SalesVoids, StockComesBackLineByLine) {
  sale("s", Json::array({item("tea", 2, 5, 10), item("tea", 3, 5, 15),
                         item("cup", 1, 30, 30, {{"base_quantity", 6}}), item("gift", 1, 5, 5),
                         item("gone", 1, 5, 5), item("tea", 0, 5, 0), item("tea", 1, 5, 5, {{"productId", 12}})}),
       {{"notes", "first note"}});
  auto r = void_sale("s");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["status"], "cancelled");
  // The reason takes the place of the sale's earlier note, while amount_paid keeps the full 70 of
  // the seven lines.
  EXPECT_EQ((*r)["notes"], "Voided: Rang up twice");
  EXPECT_EQ((*r)["amount_paid"], 70.0);

  auto tea_moves = rows_of("cloud_stock_adjustments", "tea");
  // Two movements for four lines that name tea or carry its name: the one with quantity 0 and the
  // one with product id 12 write none.
  ASSERT_EQ(tea_moves.size(), 2u);
  // Each line reads the product afresh, so the two lines of tea add up.
  EXPECT_EQ(tea_moves[0]["previous_stock"], 10.0);
  // 10 + 2 = 12, and the next line goes on from there to 12 + 3 = 15. Had both started from the
  // stock before the void, the second would have overwritten the first and left 13.
  EXPECT_EQ(tea_moves[0]["new_stock"], 12.0);
  EXPECT_EQ(tea_moves[1]["previous_stock"], 12.0);
  EXPECT_EQ(tea_moves[1]["new_stock"], 15.0);
  EXPECT_EQ(tea_moves[0]["adjustment_type"], "order_cancelled");
  EXPECT_EQ(tea_moves[0]["reason"], "Voided sale S-1: Rang up twice");
  EXPECT_EQ(tea_moves[0]["adjusted_by"], "Mariyam");
  EXPECT_EQ(tea_moves[0]["reference_id"], "s");
  EXPECT_EQ(stored("cloud_products", "tea")["stock"], 15.0);
  // A pack of six puts six back.
  EXPECT_EQ(stored("cloud_products", "cup")["stock"], 11.0);
  auto cup_batches = rows_of("cloud_product_inventory", "cup");
  ASSERT_EQ(cup_batches.size(), 1u);
  EXPECT_EQ(cup_batches[0]["quantity"], 6.0);
  EXPECT_EQ(cup_batches[0]["notes"], "Voided sale S-1");
  // A batch is written even when there is no cost for it; the cost stays null and is not turned
  // into 0.
  EXPECT_EQ(cup_batches[0]["cost_per_unit"], nullptr);
  EXPECT_EQ(rows_of("cloud_product_inventory", "tea")[0]["cost_per_unit"], 4);
  EXPECT_TRUE(rows_of("cloud_stock_adjustments", "gift").empty());
  // The sale goes first, so a void the cloud refuses (the other till's step came first) takes the
  // stock it put back with it.
  const auto labels = outbox_labels();
  // The label is searched for because other rows may be queued around it; what matters is only its
  // place relative to the stock movements.
  const auto voided = std::find(labels.begin(), labels.end(), "cloud_transactions:Void S-1");
  ASSERT_NE(voided, labels.end());
  EXPECT_EQ(std::count_if(labels.begin(), voided,
                          [](const std::string& l) { return l.starts_with("cloud_stock_adjustments"); }),
            0);
  // Without this second count the check above would also pass if no stock movement had been queued
  // at all.
  EXPECT_GT(std::count_if(voided, labels.end(),
                          [](const std::string& l) { return l.starts_with("cloud_stock_adjustments"); }),
            0);
}

TEST_F(SalesVoids, WithoutALocationTheStockStillMoves) {
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_inventory_locations"));
  sale("s", Json::array({item("tea", 2, 5, 10)}));
  // With no user given, the movement is signed "Staff" and its user id is null, so the row still
  // has a name to show.
  ASSERT_TRUE(void_sale("s", "b1", std::nullopt));
  EXPECT_TRUE(rows_of("cloud_product_inventory", "tea").empty());
  auto moves = rows_of("cloud_stock_adjustments", "tea");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]["adjusted_by"], "Staff");
  EXPECT_EQ(moves[0]["adjusted_by_user_id"], nullptr);
  EXPECT_EQ(stored("cloud_products", "tea")["stock"], 12.0);
}

// The parts of a bundle left stock when it was sold; a void brings them back too.
TEST_F(SalesVoids, BundlePartsComeBack) {
  put("cloud_products", {{"id", "hamper"}, {"business_id", "b1"}, {"name", "Hamper"}, {"track_stock", false}});
  sale("s", Json::array({item("hamper", 2, 40, 80,
                              {{"selling_unit", {{"name", "Pair"}, {"quantity", 2}}},
                               {"base_quantity", 4},
                               {"bundleItems", Json::array({{{"productId", "tea"}, {"quantity", 2}},
                                                            {{"productId", "cup"}, {"quantity", 4}},
                                                            {{"productId", "gift"}, {"quantity", 2}}})}})}));
  ASSERT_TRUE(void_sale("s"));
  // Two pairs of hampers, each hamper with one tea and two cups.
  EXPECT_EQ(stored("cloud_products", "tea")["stock"], 14.0);
  EXPECT_EQ(stored("cloud_products", "cup")["stock"], 13.0);
  EXPECT_TRUE(rows_of("cloud_stock_adjustments", "hamper").empty());
  EXPECT_TRUE(rows_of("cloud_stock_adjustments", "gift").empty());
}

// Money taken on credit comes off the debt, wallet and store credit go back to the wallet, and
// cash touches no balance. The first case gives 100 - 40 = 60 and 5 + 10 = 15; in the second, 40
// against a debt of 25 stops at 0.
TEST_F(SalesVoids, TheCustomerGetsBackWhatTheSaleTook) {
  struct Case {
    const char* what;
    Json payments;
    // Must hold every key that expected names: the change is worked out below from
    // c.customer[key], and reading an absent key of a const JSON object is undefined.
    Json customer;     // balances before
    Json expected;     // balances after; null: no update at all
  };
  const Case cases[] = {
      {"credit and wallet", paid_by({{"credit", 40}, {"wallet", 10}}),
       {{"outstanding_balance", 100}, {"wallet_balance", 5}}, {{"outstanding_balance", 60.0}, {"wallet_balance", 15.0}}},
      {"credit beyond what is owed", paid_by({{"credit", 40}}), {{"outstanding_balance", 25}},
       {{"outstanding_balance", 0.0}}},
      {"store credit is wallet money", paid_by({{"store_credit", 10}, {"cash", 5}}), {{"wallet_balance", 0.5}},
       {{"wallet_balance", 10.5}}},
      {"cash alone", paid_by({{"cash", 50}}), {{"outstanding_balance", 7}}, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "s" + std::to_string(++n);
    Json customer = {{"id", "c-" + id}, {"business_id", "b1"}};
    customer.update(c.customer);
    put("cloud_customers", customer);
    // As the till records it: what went on account is still owed.
    double on_account = 0;
    for (const Json& p : c.payments) {
      if (p["method"] == "credit") on_account += p["amount"].get<double>();
    }
    sale(id, Json::array({item("gift", 1, 50, 50)}),
         {{"customer_id", "c-" + id}, {"payments", c.payments}, {"balance_due", on_account}});
    // Counted after the customer and sale are stored, so the difference is what the void alone
    // queued.
    const auto before = count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_customers'");
    ASSERT_TRUE(void_sale(id));
    const Json after = stored("cloud_customers", "c-" + id);
    // With cash alone the customer must be left out altogether: the row is the same and no update
    // is queued, not even one that changes nothing.
    if (c.expected.is_null()) {
      EXPECT_EQ(after, customer);
      EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_customers'"), before);
      continue;
    }
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(after[key], value) << key;
    // The cloud is told how far each figure moved, which is what the customer got back here.
    const Json change = stored("cloud_customer_balance_changes", UNWRAP(conn().query_texts(
        "SELECT id FROM \"cloud_customer_balance_changes\" WHERE json_extract(data, '$.customer_id') = ?1",
        {"c-" + id})).at(0));
    for (const auto& [key, value] : c.expected.items()) {
      // The change is the real movement, not the amount paid. In the case that stops at 0 it is 0
      // - 25 = -25, although 40 was on credit.
      EXPECT_EQ(change[key + "_change"], value.get<double>() - c.customer[key].get<double>()) << key;
    }
    // before counts customer rows under any label, while this counts only those of a void. They
    // can be compared because the customer rows queued so far all come from the voids of earlier
    // cases.
    EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_customers' AND label = 'Void S-1'"),
              before + 1);
  }
  // A sale on account that later payments have partly settled takes only what it still owes off
  // the balance, leaving the customer's other debts alone.
  put("cloud_customers", {{"id", "c-later"}, {"business_id", "b1"}, {"outstanding_balance", 130}});
  sale("later", Json::array({item("gift", 1, 80, 80)}),
       {{"customer_id", "c-later"}, {"payments", paid_by({{"credit", 80}, {"cash", 50}})}, {"balance_due", 30}});
  ASSERT_TRUE(void_sale("later"));
  // 130 - 30 = 100. Taking off the full 80 that first went on account would leave 50 and wipe out
  // debt from other sales.
  EXPECT_EQ(stored("cloud_customers", "c-later")["outstanding_balance"], 100.0);

  // A customer whose row is gone does not stop the void.
  sale("lost", Json::array({item("gift", 1, 50, 50)}), {{"customer_id", "c-none"}, {"payments", paid_by({{"credit", 50}})}});
  EXPECT_TRUE(void_sale("lost"));
}

TEST_F(SalesVoids, LoyaltyPointsGoBackBothWays) {
  sale("s", Json::array({item("gift", 1, 50, 50)}),
       {{"customer_id", "c1"}, {"loyalty_points_redeemed", 20}, {"loyalty_points_earned", 5}});
  ASSERT_TRUE(void_sale("s"));
  // The 20 points redeemed come back and the 5 earned are taken away, a net gain of 15.
  EXPECT_EQ(stored("cloud_customers", "c1")["loyalty_points"], 65);
  // Sorted by points so that the two entries have a fixed place: -5 first, then 20. Each keeps the
  // type of the movement it undoes, and the sign shows that it runs the other way.
  auto ledger = UNWRAP(select_rows(conn(), "cloud_loyalty_transactions", "", {}, "json_extract(data, '$.points')", 10, 0));
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0]["points"], -5);
  EXPECT_EQ(ledger[0]["transaction_type"], "earn");
  EXPECT_EQ(ledger[1]["points"], 20);
  EXPECT_EQ(ledger[1]["transaction_type"], "redeem");
  EXPECT_EQ(ledger[1]["notes"], "Void S-1");
  EXPECT_EQ(ledger[1]["reference_id"], "s");

  // Points already spent elsewhere leave the customer at 0, not below.
  put("cloud_customers", {{"id", "c2"}, {"business_id", "b1"}, {"loyalty_points", 3}});
  sale("s2", Json::array({item("gift", 1, 50, 50)}), {{"customer_id", "c2"}, {"loyalty_points_earned", 5}});
  ASSERT_TRUE(void_sale("s2"));
  // Taking 5 from 3 would give -2; the balance stops at 0 and the void still goes through.
  EXPECT_EQ(stored("cloud_customers", "c2")["loyalty_points"], 0);
}

}  // namespace
}  // namespace pos::test
