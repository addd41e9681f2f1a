/*
 * Records whole sales through record_sale into an SQLite store and then reads back what was
 * written. Each test starts from the same seeded businesses, builds a SaleInput, and passes it
 * through the fixture's record(), which commits on success and rolls back on a refusal. The checks
 * then compare the returned row with the sale table, the product and batch stock, the customer's
 * balances, the loyalty ledger and the outbox. Those tables have to agree, since a sale and its
 * outbox entries are written in one transaction. Expected figures depend on the seed: 2 tea, 30
 * cups, and a customer with 50 in the wallet and 100 points.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sales/record_sale.hpp"
#include "core/store/rows.hpp"
#include "core/till/session_summary.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// One business "b1" in MVR with two products, a customer and a register session, beside a
// second business "b2" whose customer and session a sale of b1 must not reach.
class SalesRecordSale : public StoreTest {
 protected:
  // put() writes through conn(), so the base fixture has to be set up first. The stock figure of
  // each product equals the quantity of its one batch, so later differences come from the sale
  // alone.
  void SetUp() override {
    StoreTest::SetUp();
    put("businesses", {{"id", "b1"}, {"business_id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}});
    put("cloud_inventory_locations", {{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
    put("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"stock", 2}, {"track_stock", true},
                           {"selling_units", Json::array({Json{{"name", "Box"}, {"quantity", 12}}})}});
    put("cloud_product_inventory", {{"id", "bt1"}, {"business_id", "b1"}, {"product_id", "tea"}, {"quantity", 2},
                                    {"status", "active"}, {"created_at", "2024-01-01"}});
    put("cloud_products", {{"id", "cup"}, {"business_id", "b1"}, {"name", "Cup"}, {"stock", 30}, {"track_stock", true},
                           {"selling_units", Json::array({Json{{"name", "Box"}, {"quantity", 12}}})}});
    put("cloud_product_inventory", {{"id", "bc1"}, {"business_id", "b1"}, {"product_id", "cup"}, {"quantity", 30},
                                    {"status", "active"}, {"expiry_date", "2030-01-01"}, {"created_at", "2024-01-01"}});
    // Limit 500, wallet 50 and 100 points: the refusal texts further down quote these figures.
    put("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aishath"}, {"credit_allowed", true},
                            {"credit_limit", 500}, {"outstanding_balance", 0}, {"wallet_balance", 50},
                            {"loyalty_points", 100}});
    // The wallet of 500 would easily cover the payments tried below, so a refusal of this customer
    // is about the business and not about money.
    put("cloud_customers", {{"id", "cx"}, {"business_id", "b2"}, {"name", "Other"}, {"credit_allowed", true},
                            {"credit_limit", 500}, {"wallet_balance", 500}});
    put("cloud_register_sessions", {{"id", "s1"}, {"business_id", "b1"}, {"status", "open"}});
    put("cloud_register_sessions", {{"id", "sx"}, {"business_id", "b2"}, {"status", "open"}});
    // One account in each currency, for the checks on where a foreign sale may be paid in.
    put("cloud_bank_accounts", {{"id", "acc-usd"}, {"business_id", "b1"}, {"currency", "USD"}});
    put("cloud_bank_accounts", {{"id", "acc-mvr"}, {"business_id", "b1"}, {"currency", "MVR"}});
  }

  // Writes the row without queueing it in the outbox, which the tests expecting an empty outbox
  // count on. A failed ASSERT here leaves only this helper and not the calling test.
  void put(const char* table, const Json& row) { ASSERT_TRUE(upsert_row(conn(), table, row)); }
  // A missing row comes back as JSON null.
  Json stored(const char* table, const std::string& id) {
    auto row = UNWRAP(get_row(conn(), table, id));
    return row ? *row : Json(nullptr);
  }
  std::int64_t count(const std::string& sql) { return UNWRAP(conn().query_int(sql)); }
  std::int64_t outbox_count() { return count("SELECT count(*) FROM outbox"); }
  std::vector<std::string> outbox_labels() {
    std::vector<std::string> out;
    // Ordered by id, so the labels come in the order they were queued. The coalesce matters
    // because joining text with NULL in SQL gives NULL.
    auto st = UNWRAP(conn().prepare("SELECT table_name || ':' || coalesce(label, '') FROM outbox ORDER BY id"));
    while (UNWRAP(st.step())) out.push_back(UNWRAP(st.text(0)));
    return out;
  }

  // Tracks stock by default; a test with a line that moves none has to switch it off. The product
  // id doubles as line id and name.
  static Line line(std::string product, double qty, double price) {
    Line l;
    l.line_id = product;
    l.product_id = product;
    l.name = product;
    l.quantity = qty;
    l.unit_price = price;
    l.track_stock = true;
    return l;
  }
  static Tender tender(std::string kind, double amount) {
    Tender t;
    t.id = kind;
    t.kind = kind;
    // Refusals quote the tender's label, so the gift card needs a readable one.
    t.label = kind == "gift_card" ? "Gift card" : kind;
    t.amount = amount;
    return t;
  }
  // Sets a transaction number, so no number is drawn unless a test blanks it. Every sale built
  // here is S-100 until the test gives it another.
  static SaleInput sale(std::vector<Line> lines, std::vector<Tender> tenders) {
    SaleInput s;
    s.business_id = "b1";
    s.lines = std::move(lines);
    s.tenders = std::move(tenders);
    s.cashier_id = "u1";
    s.cashier_name = "Mariyam";
    s.transaction_number = "S-100";
    return s;
  }

  // Counts the calls of the numbering callback, so a test can tell whether a number was used up.
  int numbers_drawn = 0;
  // Runs the sale in a transaction of its own. On a refusal the transaction is never committed,
  // and leaving the function rolls it back together with whatever record_sale had already written.
  StoreResult<RecordedSale> record(const SaleInput& s) {
    auto tx = Tx::begin(conn());
    if (!tx) return std::unexpected(tx.error());
    auto r = record_sale(*tx, s, [this](Connection&) -> StoreResult<std::string> {
      ++numbers_drawn;
      return "P-T1-" + std::to_string(numbers_drawn);
    });
    // A failed commit is reported as the sale's own failure, since nothing was stored then.
    if (r) {
      if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    }
    return r;
  }
};

TEST_F(SalesRecordSale, SaleEndToEndInOneTransaction) {
  // The rounding step may be a bare number in the payment settings; here it is 0.5.
  put("cloud_settings", {{"id", "set1"}, {"business_id", "b1"}, {"key", "payment_methods"},
                         {"value", {{"cash_rounding", 0.5}}}});
  put("cloud_loyalty_rules", {{"id", "r1"}, {"business_id", "b1"}, {"points_per_amount", 0.1},
                              {"redemption_value_per_point", 0.1}, {"created_at", "2024-01-01"}});
  // The input names no session; the one noted under this key for the business is used, which the
  // row's register_session_id shows.
  ASSERT_TRUE(conn().execute("INSERT INTO meta (key, value) VALUES ('register_session:b1', 's1')"));

  Line tea = line("tea", 3, 10);  // batches hold 2: oversold
  Line cup = line("cup", 2, 12.13);
  // Two boxes of 12 take 24 base units. The amount is 2 × 12.13 = 24.26; the unit's own price of
  // 120 does not enter it.
  cup.unit = SaleUnit{"Box", 0, 120};  // size settled from the product's selling unit
  cup.tax_rate = 8;
  // The order matters: the card takes 20 first, and what is left for cash is the part that gets
  // rounded.
  SaleInput s = sale({tea, cup}, {tender("card", 20), tender("cash", 40)});
  s.customer_id = "c1";
  // The first description is trimmed. The second fee has a blank one and is dropped, so its 5 is
  // missing from the total.
  s.fees = {FeeLine{std::nullopt, " Service ", 2, 0, std::nullopt}, FeeLine{std::nullopt, "  ", 5, 0, std::nullopt}};

  auto r = record(s);
  ASSERT_TRUE(r) << r.error().text;
  const Json& row = r->transaction();
  // 30 + 24.26 + 2 = 56.26; the cash part 36.26 rounds to 36.50.
  EXPECT_EQ(row["subtotal"], 54.26);
  EXPECT_EQ(row["total"], 56.5);
  EXPECT_EQ(row["adjustments"], (Json{{"cash_rounding", 0.24}}));
  // 20 + 40 handed over less 56.50. The amount paid is stored net of this change.
  EXPECT_EQ(row["change_given"], 3.5);
  EXPECT_EQ(row["amount_paid"], 56.5);
  EXPECT_EQ(row["balance_due"], 0.0);
  EXPECT_EQ(row["payment_status"], "paid");
  // Payments of more than one kind are summed up as "split"; the payments list keeps the details.
  EXPECT_EQ(row["payment_method"], "split");
  EXPECT_EQ(row["currency"], "MVR");
  EXPECT_EQ(row["exchange_rate"], 1.0);
  EXPECT_EQ(row["register_session_id"], "s1");
  EXPECT_EQ(row["transaction_number"], "S-100");
  EXPECT_EQ(row["customer_id"], "c1");
  EXPECT_EQ(row["customer_name"], "Aishath");  // the customer's own name: the input gave none
  EXPECT_EQ(row["fulfillment_type"], "pickup");
  EXPECT_TRUE(row["discount_lines"].is_null());
  ASSERT_EQ(row["fee_lines"].size(), 1u);
  EXPECT_EQ(row["fee_lines"][0]["description"], "Service");
  EXPECT_EQ(row["items"][1]["base_quantity"], 24.0);
  EXPECT_EQ(row["items"][1]["selling_unit"]["quantity"], 12.0);
  EXPECT_EQ(row["loyalty_points_earned"], 5);  // floor(0.1 × 56.26)
  // For a tax-inclusive sale the key is left out, not written as false.
  EXPECT_FALSE(row.contains("tax_exclusive"));
  EXPECT_EQ(r->change_due, 3.5);
  EXPECT_EQ(r->totals.total, 56.5);
  // The input brought its own number, so none was drawn.
  EXPECT_EQ(numbers_drawn, 0);

  // Stock: tea short by 1, cup taken by 24 base units out of its batch.
  EXPECT_EQ(r->oversold, std::vector<std::string>{"tea"});
  // 2 − 3 = -1: the product's figure goes below zero and shows the shortage, while the batch
  // simply ends as sold.
  EXPECT_EQ(stored("cloud_products", "tea")["stock"], -1.0);
  EXPECT_EQ(stored("cloud_product_inventory", "bt1")["status"], "sold");
  // 30 − 24 = 6, in the batch as in the product.
  EXPECT_EQ(stored("cloud_product_inventory", "bc1")["quantity"], 6.0);
  EXPECT_EQ(stored("cloud_products", "cup")["stock"], 6.0);
  // The line sold past its batches carries the mark, though the till did not flag it.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_stock_adjustments WHERE json_extract(data, '$.reason') = "
                  "'Retail POS sale (oversell): S-100' AND json_extract(data, '$.product_id') = 'tea' AND "
                  "json_extract(data, '$.adjusted_by') = 'Mariyam'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_stock_adjustments WHERE json_extract(data, '$.reason') = "
                  "'Retail POS sale: S-100' AND json_extract(data, '$.product_id') = 'cup' AND "
                  "json_extract(data, '$.adjusted_by') = 'Mariyam'"),
            1);
  // The movement keeps the figures before and after, so the step from 2 to -1 can be traced
  // without the product row.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_stock_adjustments WHERE json_extract(data, '$.product_id') = 'tea' "
                  "AND json_extract(data, '$.previous_stock') = 2 AND json_extract(data, '$.new_stock') = -1"),
            1);
  // Customer and ledger.
  EXPECT_EQ(stored("cloud_customers", "c1")["loyalty_points"], 105);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_loyalty_transactions WHERE json_extract(data, '$.transaction_type') "
                  "= 'earn' AND json_extract(data, '$.points') = 5"),
            1);
  // Every write has its outbox entry, all in one change group, the sale first.
  const auto labels = outbox_labels();
  ASSERT_FALSE(labels.empty());
  // The naming of the customer goes first (core/store/registry.hpp, RowReference), then the sale.
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(labels[0], "cloud_customers:Sale S-100");
  EXPECT_EQ(labels[1], "cloud_transactions:Sale S-100");
  EXPECT_NE(std::find(labels.begin(), labels.end(), "cloud_customers:Customer on S-100"), labels.end());
  // A single group keeps the entries of one sale together.
  EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM outbox"), 1);
  // One movement for each stock-tracked line.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_stock_adjustments'"), 2);
}

// The movement's mark and the product's figure follow what the batches held, not the line's
// oversell flag; a quantity that differs from the batches only by decimal residue is covered.
TEST_F(SalesRecordSale, OversellMarkAndStockFollowTheBatches) {
  // In doubles 3 × 0.1 is slightly more than 0.3, so a plain comparison would call this sale short
  // although the batch covers it.
  put("cloud_products", {{"id", "flour"}, {"business_id", "b1"}, {"name", "Flour"}, {"stock", 0.3},
                         {"track_stock", true},
                         {"selling_units", Json::array({Json{{"name", "100 g"}, {"quantity", 0.1}}})}});
  put("cloud_product_inventory", {{"id", "bf1"}, {"business_id", "b1"}, {"product_id", "flour"}, {"quantity", 0.3},
                                  {"status", "active"}, {"created_at", "2024-01-01"}});
  // flagged is what the till sends in; marked is what the records should say once the batches have
  // been looked at.
  struct Case {
    std::string number;
    std::string product;
    double quantity;
    std::optional<SaleUnit> unit;
    bool flagged;
    bool marked;
    double new_stock;
  };
  // The cases share one store but each sells another product, so every new_stock starts from the
  // seed: 2 − 3 = -1, 30 − 1 = 29 and 0.3 − 0.3 = 0.
  const std::vector<Case> cases = {
      {"S-1", "tea", 3, std::nullopt, false, true, -1},   // 2 held: short, though not flagged
      {"S-2", "cup", 1, std::nullopt, true, false, 29},   // flagged, but the batches covered it
      {"S-3", "flour", 3, SaleUnit{"100 g", 0, 1}, false, false, 0},  // 3 × 0.1 against 0.3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Line l = line(c.product, c.quantity, 1);
    l.unit = c.unit;
    l.oversell = c.flagged;
    SaleInput s = sale({l}, {tender("cash", 10)});
    // Each sale gets its own number because its movement is looked up by reference below.
    s.transaction_number = c.number;
    auto r = record(s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->oversold, c.marked ? std::vector<std::string>{c.product} : std::vector<std::string>{});
    const std::string reason = std::string("Retail POS sale") + (c.marked ? " (oversell)" : "") + ": " + c.number;
    const std::string movement = "SELECT data FROM cloud_stock_adjustments WHERE json_extract(data, '$.reference') = '" +
                                 c.number + "'";
    auto st = UNWRAP(conn().prepare(movement));
    ASSERT_TRUE(UNWRAP(st.step()));
    const Json m = Json::parse(UNWRAP(st.text(0)));
    EXPECT_EQ(m["reason"], reason);
    // The flour case expects exactly 0, with no tiny remainder left from the decimals.
    EXPECT_EQ(m["new_stock"], c.new_stock);
    EXPECT_EQ(stored("cloud_products", c.product)["stock"], c.new_stock);
    // Only a real shortfall sends the product's figure to the cloud.
    EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_products' AND row_id = '" + c.product + "'"),
              c.marked ? 1 : 0);
  }
  // The batch is closed as well: a leftover of a few billionths would keep it active with nothing
  // to sell.
  EXPECT_EQ(stored("cloud_product_inventory", "bf1")["status"], "sold");
  EXPECT_EQ(stored("cloud_product_inventory", "bf1")["quantity"], 0);
}

TEST_F(SalesRecordSale, AFailurePartWayLeavesNothing) {
  // The ledger table gone: the sale fails at its last writes, after the sale row and the stock.
  put("cloud_loyalty_rules", {{"id", "r1"}, {"business_id", "b1"}, {"points_per_amount", 1}});
  // Opens the transaction itself instead of calling record(), because the half-written state has
  // to be looked at before the rollback.
  auto tx = Tx::begin(conn());
  ASSERT_TRUE(tx);
  // SQLite undoes DROP TABLE on rollback like any other change, so the table is back once the
  // transaction is gone. The rule above makes the sale earn points, which is what leads it to the
  // missing table.
  ASSERT_TRUE(conn().execute("DROP TABLE cloud_loyalty_transactions"));
  SaleInput s = sale({line("cup", 2, 10)}, {tender("cash", 20)});
  // Without a customer no points would be posted and the sale would not reach the ledger.
  s.customer_id = "c1";
  auto r = record_sale(*tx, s, [](Connection&) -> StoreResult<std::string> { return std::string("P-1"); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("cloud_loyalty_transactions"), std::string::npos) << r.error().text;
  // The sale row and its stock were written before the failure.
  EXPECT_GT(outbox_count(), 2);
  { auto dropped = std::move(*tx); }  // rolled back
  EXPECT_EQ(outbox_count(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_transactions"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_stock_adjustments"), 0);
  EXPECT_EQ(stored("cloud_product_inventory", "bc1")["quantity"], 30);
  EXPECT_EQ(stored("cloud_customers", "c1")["loyalty_points"], 100);
}

// Each case takes a sale that would go through and breaks it in one respect, then expects the
// exact refusal. Where several checks could object, the text also fixes which one speaks first.
TEST_F(SalesRecordSale, Refusals) {
  struct C {
    const char* what;
    // Edits the valid sale in place, so a case states only what differs.
    std::function<void(SaleInput&)> change;
    const char* error;
  };
  // Sets a currency other than the business's and a rate, so that the cases using it get past the
  // rate check to the one they are about.
  auto foreign = [](SaleInput& s) {
    s.currency = "USD";
    s.exchange_rate = 15.42;
  };
  // The first case clears the tenders as well, so the empty cart has to be reported before the
  // missing payment; the foreign coupon likewise. A wallet payment of 50.006 is far above the
  // sale's 20, yet the wallet's balance is what gets named. A customer without a row counts as no
  // customer, whereas one of another business is refused as not here.
  const C cases[] = {
      {"empty cart", [](SaleInput& s) { s.lines.clear(), s.tenders.clear(); }, "The cart is empty."},
      {"unknown business", [](SaleInput& s) { s.business_id = "nope"; }, "This business is not on this computer yet."},
      {"foreign without rate", [](SaleInput& s) { s.currency = "USD"; }, "Give the rate: what 1 USD is in MVR."},
      {"foreign with rate 0", [](SaleInput& s) { s.currency = "EUR", s.exchange_rate = 0; },
       "Give the rate: what 1 EUR is in MVR."},
      {"foreign coupon before no tenders",
       [&](SaleInput& s) { foreign(s), s.coupon = CouponUse{"X", 5}, s.tenders.clear(); },
       "A coupon is priced in MVR; take the sale in MVR to use it."},
      {"foreign gift card", [&](SaleInput& s) { foreign(s), s.tenders = {tender("gift_card", 100)}; },
       "Gift card is kept in MVR; take the sale in MVR to use it."},
      {"foreign into an MVR account",
       [&](SaleInput& s) { foreign(s), s.tenders[0].label = "BML", s.tenders[0].account_id = "acc-mvr"; },
       "BML is in MVR; a USD sale is paid into a USD account, in cash or by card."},
      {"no payment", [](SaleInput& s) { s.tenders.clear(); }, "No payment was given."},
      {"credit without customer", [](SaleInput& s) { s.tenders = {tender("credit", 20)}; },
       "Putting a sale on account needs a customer."},
      {"credit past the limit",
       [](SaleInput& s) { s.customer_id = "c1", s.lines[0].unit_price = 600, s.tenders = {tender("credit", 600)}; },
       "Aishath has 500.00 of credit left; 600.00 is over the limit by 100.00."},
      {"wallet without customer", [](SaleInput& s) { s.tenders = {tender("store_credit", 20)}; },
       "A wallet payment needs a customer on the sale."},
      {"wallet of a missing customer row", [](SaleInput& s) { s.customer_id = "ghost", s.tenders = {tender("wallet", 20)}; },
       "A wallet payment needs a customer on the sale."},
      {"wallet past its balance", [](SaleInput& s) { s.customer_id = "c1", s.tenders = {tender("wallet", 50.006)}; },
       "The customer's wallet holds 50.00."},
      {"points without customer", [](SaleInput& s) { s.tenders = {tender("loyalty", 5)}; },
       "Loyalty points need a customer on the sale."},
      {"points without rule", [](SaleInput& s) { s.customer_id = "c1", s.tenders = {tender("loyalty", 5)}; },
       "This business has no loyalty rule."},
      {"another business's customer", [](SaleInput& s) { s.customer_id = "cx", s.tenders = {tender("wallet", 20)}; },
       "That customer is not here."},
      {"another business's session", [](SaleInput& s) { s.register_session_id = "sx"; },
       "That register session is not here."},
      {"negative payment", [](SaleInput& s) { s.tenders = {tender("cash", 40), tender("card", -20)}; },
       "A payment cannot be below zero."},
      {"negative quantity", [](SaleInput& s) { s.lines[0].quantity = -2; }, "A line's quantity cannot be below zero."},
  };
  for (const auto& c : cases) {
    // The starting point: 2 cups at 10 paid with 20 in cash. It is rebuilt for each case, so no
    // edit carries over.
    SaleInput s = sale({line("cup", 2, 10)}, {tender("cash", 20)});
    c.change(s);
    auto r = record(s);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
  }
  // Checked once after the whole list: not one refusal may have left a row, an outbox entry or a
  // changed batch.
  EXPECT_EQ(outbox_count(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_transactions"), 0);
  EXPECT_EQ(stored("cloud_product_inventory", "bc1")["quantity"], 30);
}

TEST_F(SalesRecordSale, LoyaltyRefusalsNamePointsAndMinimum) {
  put("cloud_loyalty_rules", {{"id", "old"}, {"business_id", "b1"}, {"redemption_value_per_point", 0},
                              {"created_at", "2024-01-01"}});
  put("cloud_loyalty_rules", {{"id", "off"}, {"business_id", "b1"}, {"redemption_value_per_point", 1},
                              {"is_active", false}, {"created_at", "2025-01-01"}});
  // The rule "off" is newer than "old" but not active, so "old" is the one in force, and its
  // points are worth 0.
  SaleInput s = sale({line("cup", 1, 20)}, {tender("loyalty", 20)});
  s.customer_id = "c1";
  EXPECT_EQ(record(s).error().text, "The loyalty rule gives points no value.");
  put("cloud_loyalty_rules", {{"id", "new"}, {"business_id", "b1"}, {"redemption_value_per_point", 0.1},
                              {"min_redemption_points", 150}, {"created_at", "2024-06-01"}});
  // "new" now replaces "old" because it was created later. 20 / 0.1 asks for 200 points where 100
  // are held, and the balance is what the refusal names.
  EXPECT_EQ(record(s).error().text, "The customer has 100 points, worth 10.00.");
  // 5 / 0.1 = 50 points, which the customer has, but the rule wants at least 150 at once.
  s.tenders = {tender("loyalty", 5), tender("cash", 15)};
  EXPECT_EQ(record(s).error().text, "At least 150 points must be redeemed at once.");
}

TEST_F(SalesRecordSale, PaymentsCreditAndBalances) {
  // paid and balance are the sale's own figures; owed_after is both the customer's debt afterwards
  // and the credit_due kept on the sale.
  struct C {
    std::vector<Tender> tenders;
    double change, paid, balance;
    const char* status;
    double owed_after;
  };
  // Each sale is 100. Cash 50 with credit 70 is 20 too much: the change comes out of the cash,
  // leaving 30 paid, and the 70 on account stays whole. Cash of 99.996 is short by less than half
  // a cent and settles the sale in full.
  const C cases[] = {
      {{tender("cash", 120)}, 20, 100, 0, "paid", 0},
      {{tender("cash", 30), tender("credit", 70)}, 0, 30, 70, "partial", 70},
      {{tender("credit", 100)}, 0, 0, 100, "unpaid", 100},
      {{tender("cash", 50), tender("credit", 70)}, 20, 30, 70, "partial", 70},
      {{tender("cash", 99.996)}, 0, 100, 0, "paid", 0},
  };
  for (const auto& c : cases) {
    // Puts the debt back to 0 before each case; otherwise the 70 of the second case would still be
    // owed in the third.
    put("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aishath"}, {"credit_allowed", true},
                            {"credit_limit", 500}, {"outstanding_balance", 0}});
    SaleInput s = sale({line("cup", 1, 100)}, c.tenders);
    s.customer_id = "c1";
    auto r = record(s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->transaction()["change_given"], c.change);
    EXPECT_EQ(r->transaction()["amount_paid"], c.paid);
    EXPECT_EQ(r->transaction()["balance_due"], c.balance);
    EXPECT_EQ(r->transaction()["payment_status"], c.status);
    EXPECT_EQ(stored("cloud_customers", "c1")["outstanding_balance"], c.owed_after);
    // The sale keeps what of it went on the customer's account.
    EXPECT_EQ(r->transaction()["credit_due"], c.owed_after);
  }
}

// Change is handed back out of the drawer's cash only: a tender that is not cash may pay at most
// what is left, and the session's cash-up takes change off cash only where cash came in.
TEST_F(SalesRecordSale, ChangeComesOnlyOutOfCash) {
  // One text for every kind of tender that gives no change.
  constexpr const char* kTooMuch = "A card or other tender can't be more than what is left to pay.";
  struct C {
    const char* what;
    std::vector<Tender> tenders;
    const char* refusal;  // none: recorded
    double change;
    double cash_in_drawer;  // the session's cash after the sale
  };
  // A card may pay up to what is due and not a cent more. With card 60 and cash 10 the surplus of
  // 3.18 comes from the cash, leaving 10 − 3.18 = 6.82 in the drawer. With cash 5 and card 70 the
  // card alone exceeds 66.82, so the sale is refused although cash is present.
  const C cases[] = {
      {"card exact", {tender("card", 66.82)}, nullptr, 0, 0},
      {"card over by a cent", {tender("card", 66.83)}, kTooMuch, 0, 0},
      {"cash over", {tender("cash", 70)}, nullptr, 3.18, 66.82},
      {"cash and card over, the card within the total", {tender("card", 60), tender("cash", 10)}, nullptr, 3.18, 6.82},
      {"cash and card over, the card above the total", {tender("cash", 5), tender("card", 70)}, kTooMuch, 0, 0},
      {"a wallet above the total", {tender("mobile_wallet", 67)}, kTooMuch, 0, 0},
  };
  int n = 0;
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    // A session of its own for each case, so its cash holds this one sale and nothing from the
    // cases before.
    const std::string session = "sc" + std::to_string(++n);
    put("cloud_register_sessions", {{"id", session}, {"business_id", "b1"}, {"status", "open"}});
    // Sales recorded by earlier cases remain in the outbox, so a refusal is measured against this
    // count and not against zero.
    const auto outbox_before = outbox_count();
    SaleInput s = sale({line("cup", 1, 66.82)}, c.tenders);
    s.register_session_id = session;
    auto r = record(s);
    if (c.refusal) {
      ASSERT_FALSE(r) << "recorded";
      EXPECT_EQ(r.error().text, c.refusal);
      EXPECT_EQ(outbox_count(), outbox_before);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->transaction()["change_given"], c.change);
    // Asks the cash-up itself, so the sale's stored change and the session's figures are checked
    // against each other.
    const SessionSummary summary =
        UNWRAP(register_session_summary(conn(), Json{{"id", session}, {"business_id", "b1"}, {"opening_cash", 0}}));
    // at() throws for a missing key, so "cash" has to be listed with 0 even when only a card was
    // used.
    EXPECT_EQ(summary.by_method.at("cash"), c.cash_in_drawer);
  }

  // A sale stored before the refusal, card "change" and no cash: the drawer never handed it out.
  put("cloud_register_sessions", {{"id", "old"}, {"business_id", "b1"}, {"status", "open"}});
  // Written straight into the table, because record_sale would refuse a card payment above the
  // total.
  put("cloud_transactions", {{"id", "t-old"}, {"business_id", "b1"}, {"register_session_id", "old"},
                             {"transaction_type", "sale"}, {"status", "completed"}, {"total", 66.82},
                             {"change_given", 0.01}, {"payments", Json::array({{{"method", "card"}, {"amount", 66.83}}})}});
  const SessionSummary old =
      UNWRAP(register_session_summary(conn(), Json{{"id", "old"}, {"business_id", "b1"}, {"opening_cash", 500}}));
  // The opening 500 is untouched; taking off the stored change of 0.01 would leave the drawer at
  // 499.99 on paper. The bank side keeps the full 66.83.
  EXPECT_EQ(old.expected_cash, 500);
  EXPECT_EQ(old.expected_bank, 66.83);
}

// A session the page names is booked as given, also before its row reached this computer; only a
// session row of another business is refused.
TEST_F(SalesRecordSale, ASessionNotOnThisComputerYetIsBookedAsGiven) {
  struct C {
    const char* session;
    std::optional<std::string> refusal;
  };
  // The three answers a lookup of the session can give: no row here, a row of this business, a row
  // of another one.
  const C cases[] = {{"s-from-the-other-till", std::nullopt}, {"s1", std::nullopt},
                     {"sx", std::string("That register session is not here.")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    SaleInput s = sale({line("cup", 1, 10)}, {tender("cash", 10)});
    s.register_session_id = c.session;
    auto r = record(s);
    if (c.refusal) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, *c.refusal);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text;
    // Read back from the table and not from the result, to show the id was really stored although
    // no such session row may exist.
    EXPECT_EQ(stored("cloud_transactions", r->transaction()["id"].get<std::string>())["register_session_id"], c.session);
  }
}

TEST_F(SalesRecordSale, WalletPointsAndLedgerOrder) {
  put("cloud_loyalty_rules", {{"id", "r1"}, {"business_id", "b1"}, {"points_per_amount", 1},
                              {"redemption_value_per_point", 0.1}, {"created_at", "2024-01-01"}});
  // 0.3 + 20 + 9.7 makes exactly the 30 due, so no change mixes into the figures below.
  SaleInput s = sale({line("cup", 1, 30)}, {tender("loyalty", 0.3), tender("wallet", 20), tender("cash", 9.7)});
  s.customer_id = "c1";
  auto r = record(s);
  ASSERT_TRUE(r) << r.error().text;
  // A plain floor of that quotient would redeem 2 points for a payment worth 3.
  EXPECT_EQ(r->transaction()["loyalty_points_redeemed"], 3);  // 0.3 / 0.1 is just under 3
  // Only what was not paid with points earns new ones: 29.7 at one point each, rounded down.
  EXPECT_EQ(r->transaction()["loyalty_points_earned"], 29);   // floor(30 − 0.3)
  EXPECT_EQ(r->transaction()["wallet_payment"], 20.0);
  const Json c = stored("cloud_customers", "c1");
  // 50 − 20 from the wallet.
  EXPECT_EQ(c["wallet_balance"], 30.0);
  // 100 − 3 redeemed + 29 earned.
  EXPECT_EQ(c["loyalty_points"], 126);
  auto st = UNWRAP(conn().prepare(
      "SELECT json_extract(data, '$.transaction_type') || json_extract(data, '$.points') FROM "
      "cloud_loyalty_transactions ORDER BY rowid"));
  std::vector<std::string> ledger;
  while (UNWRAP(st.step())) ledger.push_back(UNWRAP(st.text(0)));
  // Redeemed points are stored as a negative number and posted before the earned ones, so a reader
  // going through the ledger sees the steps in that order.
  EXPECT_EQ(ledger, (std::vector<std::string>{"redeem-3", "earn29"}));

  // A customer with nothing to post is left untouched.
  const auto before = outbox_count();
  // Paid by card with no wallet, credit or points, and the rule is switched off below, so this
  // sale changes none of the customer's figures.
  SaleInput plain = sale({line("cup", 1, 5)}, {tender("card", 5)});
  plain.customer_id = "c1";
  put("cloud_loyalty_rules", {{"id", "r1"}, {"business_id", "b1"}, {"is_active", false}});
  ASSERT_TRUE(record(plain));
  // One write of the customer's figures; the naming of her that the sale's rows queue before them
  // (core/store/registry.hpp, RowReference) changes nothing but her version.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_customers' AND changed <> '[\"updated_at\"]'"), 1);
  EXPECT_GT(outbox_count(), before);
}

TEST_F(SalesRecordSale, ForeignCurrencySaleAtItsRate) {
  put("cloud_settings", {{"id", "set1"}, {"business_id", "b1"}, {"key", "payment_methods"},
                         {"value", {{"cash_rounding", 0.5}}}});
  // 10.01 × 1.5 = 15.015, stored as 15.02 in the business's currency. With the rounding setting
  // applied the total would have become 10.00.
  SaleInput s = sale({line("cup", 1, 10.01)}, {tender("cash", 10.01)});
  s.currency = "USD";
  s.exchange_rate = 1.5;
  // An account in the sale's own currency is accepted; the refusals above show the opposite case.
  s.tenders[0].account_id = "acc-usd";
  auto r = record(s);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->transaction()["currency"], "USD");
  EXPECT_EQ(r->transaction()["exchange_rate"], 1.5);
  EXPECT_EQ(r->transaction()["total"], 10.01);  // a foreign sale is not cash-rounded
  EXPECT_EQ(r->transaction()["base_currency_total"], 15.02);

  // The business's own currency in other letters is not foreign: the rate is ignored, and the
  // rounding applies because it matches the business row's text.
  SaleInput own = sale({line("cup", 1, 10.26)}, {tender("cash", 20)});
  own.currency = "mvr";
  // Must have no effect: the stored rate is 1.
  own.exchange_rate = 9;
  r = record(own);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->transaction()["exchange_rate"], 1.0);
  // 10.26 rounded to the next half.
  EXPECT_EQ(r->transaction()["total"], 10.5);
}

TEST_F(SalesRecordSale, NumberingNotesDeliveryAndDiscounts) {
  SaleInput s = sale({line("cup", 2, 50)}, {tender("cash", 100)});
  // An empty number counts as none, so the callback is asked for one, and the P-T1-1 it returns is
  // then used in the sale and in the delivery's label.
  s.transaction_number = "";
  // "walk-in" stands for no customer; the row holds null instead of this text.
  s.customer_id = "walk-in";
  // The approval is added to the trimmed notes after a middle dot, so it stays readable on the
  // sale itself.
  s.credit_approved_by = "Hassan";
  s.notes = "  gift wrap ";
  s.order_discount = Discount{"percent", 10};
  s.coupon = CouponUse{" save5 ", 5};
  s.fulfillment_type = "delivery";
  s.delivery_fee = 15;
  s.service_area_id = "zone";
  s.delivery_notes = "Ring twice";
  s.delivery_address = Json("Majeedhee Magu");
  auto r = record(s);
  ASSERT_TRUE(r) << r.error().text;
  const Json& row = r->transaction();
  EXPECT_EQ(row["transaction_number"], "P-T1-1");
  EXPECT_EQ(numbers_drawn, 1);
  EXPECT_TRUE(row["customer_id"].is_null());
  EXPECT_EQ(row["notes"], "gift wrap \u00b7 Credit past the limit approved by Hassan");
  // 10 from the percentage and 5 from the coupon: the row's discount amount includes both.
  EXPECT_EQ(row["discount_amount"], 15.0);
  // The column keeps the code as typed, only trimmed, while the discount line shows it in
  // capitals.
  EXPECT_EQ(row["coupon_code"], "save5");
  EXPECT_EQ(row["discount_lines"].size(), 2u);
  EXPECT_EQ(row["discount_lines"][1]["description"], "Coupon SAVE5");
  EXPECT_EQ(row["total"], 100.0);  // 100 − 10 − 5 + 15 delivery
  EXPECT_EQ(row["service_area_id"], "zone");
  ASSERT_TRUE(row["delivery_order_id"].is_string());
  const Json delivery = stored("cloud_delivery_orders", row["delivery_order_id"].get<std::string>());
  // The sale and its delivery order point at each other, so either can be found from the other.
  EXPECT_EQ(delivery["transaction_id"], row["id"]);
  // The stored row has to carry the link too, not just the row handed back to the caller.
  EXPECT_EQ(stored("cloud_transactions", row["id"].get<std::string>())["delivery_order_id"], row["delivery_order_id"]);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Delivery for P-T1-1'"), 1);

  // "Delivery" with a capital is an ordinary sale: no fee, no order, no area.
  SaleInput plain = sale({line("cup", 1, 10)}, {tender("cash", 10)});
  // The type is matched by its exact letters. The row still keeps the text it was given.
  plain.fulfillment_type = "Delivery";
  plain.delivery_fee = 15;
  plain.service_area_id = "zone";
  r = record(plain);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->transaction()["total"], 10.0);
  EXPECT_TRUE(r->transaction()["service_area_id"].is_null());
  EXPECT_FALSE(r->transaction().contains("delivery_order_id"));
  EXPECT_EQ(r->transaction()["fulfillment_type"], "Delivery");
}

TEST_F(SalesRecordSale, BundleComponentsAndTaxExclusiveSale) {
  put("cloud_products", {{"id", "kit"}, {"business_id", "b1"}, {"name", "Kit"}, {"track_stock", false}});
  put("cloud_products", {{"id", "theirs"}, {"business_id", "b2"}, {"name", "Their part"}, {"track_stock", true}});
  // 2 × 40 = 80, and 10 % of tax on top gives the 88 paid below.
  Line kit = line("kit", 2, 40);
  kit.track_stock = false;
  kit.inventory_class = "bundled";
  // Quantities are for one kit. A 0 counts as 1, so 2 kits take 2 tea; 3 cups each make 6.
  // "theirs" belongs to the other business: it stays in the list but moves no stock.
  kit.bundle_items = std::vector<BundleItem>{{"tea", 0}, {"cup", 3}, {"theirs", 1}};
  kit.tax_rate = 10;
  kit.tax_exclusive = true;
  auto r = record(sale({kit}, {tender("cash", 88)}));
  ASSERT_TRUE(r) << r.error().text;
  const Json& row = r->transaction();
  const Json& bundle = row["items"][0]["bundleItems"];
  ASSERT_EQ(bundle.size(), 3u);
  EXPECT_EQ(bundle[0]["quantity"], 2.0);
  EXPECT_EQ(bundle[1]["quantity"], 6.0);
  EXPECT_EQ(bundle[1]["name"], "Cup");
  EXPECT_EQ(bundle[2]["name"], "Item");  // another business's product reads as unknown
  EXPECT_EQ(row["total"], 88.0);
  EXPECT_EQ(row["tax_amount"], 8.0);
  EXPECT_EQ(row["tax_rate"], 10.0);
  EXPECT_EQ(row["tax_exclusive"], true);
  // The item's own total includes the tax that was added on top.
  EXPECT_EQ(row["items"][0]["total"], 88.0);
  // The kit moves no stock of its own; its tracked components do. They may oversell, but their
  // batches covered them, so their movements carry no mark.
  EXPECT_TRUE(r->oversold.empty());
  // The 2 tea empty their batch exactly; 30 − 6 leaves 24 cups.
  EXPECT_EQ(stored("cloud_product_inventory", "bt1")["status"], "sold");
  EXPECT_EQ(stored("cloud_product_inventory", "bc1")["quantity"], 24.0);
  // Two movements, one for each component of this business; the kit and the foreign part have
  // none, as the next count confirms.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_stock_adjustments WHERE json_extract(data, '$.reason') = "
                  "'Retail POS sale: S-100'"),
            2);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_stock_adjustments WHERE json_extract(data, '$.product_id') IN "
                  "('kit', 'theirs')"),
            0);
}

// The sale row is written straight to text: that text is what the table and the outbox entry hold,
// it reads back as the same document, and its numbers keep their kinds (money as doubles, points as
// integers), as a row built as a tree and written out would.
TEST_F(SalesRecordSale, TheStoredTextIsTheRowsOwnText) {
  // The quotes in the name, and the line break and non-ASCII dot further down, have to survive a
  // writer that escapes strings itself.
  put("cloud_products", {{"id", "kit"}, {"business_id", "b1"}, {"name", "Kit \"deluxe\""}, {"track_stock", false}});
  Line kit = line("kit", 1, 40);
  kit.track_stock = false;
  kit.inventory_class = "bundled";
  kit.bundle_items = std::vector<BundleItem>{{"cup", 2}};
  Line cup = line("cup", 2, 12.5);
  cup.unit = SaleUnit{"Box", 0, 120};
  cup.note = "gift \u00b7 wrap";
  // The goods come to 40 + 25 − 3 + 2 = 64. The card stays within that, and the cash brings the
  // change.
  SaleInput s = sale({kit, cup}, {tender("card", 60), tender("cash", 240)});
  s.customer_id = "c1";
  s.notes = "say \"hi\"\n";
  s.coupon = CouponUse{"SAVE", 3};
  s.fees = {FeeLine{std::nullopt, "Service", 2, 0, std::nullopt}};
  auto r = record(s);
  ASSERT_TRUE(r) << r.error().text;
  const std::string& text = r->transaction_text;

  auto read = parse_json(text);
  ASSERT_TRUE(read) << read.error().message;
  // Parsing and writing the text again must give the same bytes, so the writer has to use the JSON
  // library's key order, number format and escapes.
  EXPECT_EQ(dump_json(*read), text);
  EXPECT_EQ(r->transaction(), *read);
  EXPECT_EQ(r->id, (*read)["id"]);
  EXPECT_EQ(r->number, "S-100");
  EXPECT_EQ(r->coupon_code, std::optional<std::string>("SAVE"));
  // One cash tender is enough, even beside a card.
  EXPECT_TRUE(r->paid_in_cash);
  // Compares the text of the column itself, without parsing, so even a difference in spacing would
  // show.
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT data FROM cloud_transactions WHERE id = ?1", {r->id})),
            std::vector<std::string>{text});
  // Filtering by row id alone also shows that the sale has just one outbox entry.
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT data FROM outbox WHERE row_id = ?1", {r->id})),
            std::vector<std::string>{text});
  // The separate columns are filled beside the text and have to agree with it.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_transactions WHERE business_id = 'b1' AND updated_at = "
                  "json_extract(data, '$.updated_at')"),
            1);

  const Json& row = *read;
  // Lists the keys of an object in the order the parsed document holds them.
  const auto keys = [](const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  // The complete list in byte order: a key added to the row has to be added here, and written at
  // its place in the text, or the round trip above fails.
  EXPECT_EQ(keys(row), (std::vector<std::string>{
                           "adjustments", "amount_paid", "balance_due", "base_currency_total", "business_id", "cashier_id",
                           "cashier_name", "change_given", "coupon_code", "coupon_discount", "created_at",
                           "credit_due", "currency", "customer_id", "customer_name", "delivery_address",
                           "delivery_fee", "delivery_option_id", "discount_amount", "discount_lines", "exchange_rate",
                           "fee_lines", "fulfillment_type", "id", "items", "loyalty_points_earned",
                           "loyalty_points_redeemed", "notes", "order_type", "payment_method", "payment_status",
                           "payments", "register_session_id", "service_area_id", "source", "status", "subtotal",
                           "tax_amount", "tax_rate", "total", "transaction_number", "transaction_type", "updated_at",
                           "wallet_payment"}));
  // Several values appear under two spellings, such as unitPrice and unit_price, and both have to
  // be written. Capitals sort before the underscore, so discountType stands before discount_type.
  EXPECT_EQ(keys(row["items"][1]),
            (std::vector<std::string>{"base_quantity", "bundleItems", "discount", "discountAmount", "discountType",
                                      "discount_amount", "discount_type", "isAutoDiscount", "lineTotal", "name",
                                      "note", "originalPrice", "original_price", "price", "productId", "quantity",
                                      "selling_unit", "sku", "tax_amount", "tax_exclusive", "tax_id", "tax_rate",
                                      "total", "unit", "unitPrice", "unit_price"}));
  // The library treats 0 and 0.0 as equal, so value checks would miss an amount written as an
  // integer; the kind is therefore tested by itself.
  for (const char* money : {"subtotal", "discount_amount", "coupon_discount", "tax_amount", "tax_rate", "delivery_fee",
                            "total", "amount_paid", "balance_due", "credit_due", "change_given", "wallet_payment",
                            "exchange_rate", "base_currency_total"}) {
    EXPECT_TRUE(row[money].is_number_float()) << money << " " << row[money];
  }
  EXPECT_TRUE(row["loyalty_points_earned"].is_number_integer());
  EXPECT_TRUE(row["loyalty_points_redeemed"].is_number_integer());
  EXPECT_EQ(row["notes"], "say \"hi\"\n");
  const Json& items = row["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["bundleItems"][0]["name"], "Cup");
  EXPECT_TRUE(items[0]["bundleItems"][0]["quantity"].is_number_float());
  // A line sold without a unit still has these keys, holding null.
  EXPECT_TRUE(items[0]["unit"].is_null());
  EXPECT_TRUE(items[0]["selling_unit"].is_null());
  EXPECT_TRUE(items[1]["bundleItems"].is_null());
  // The size of 0 given in the input has been replaced with the product's 12, as a double.
  EXPECT_EQ(items[1]["selling_unit"], (Json{{"name", "Box"}, {"quantity", 12.0}, {"price", 120.0}}));
  EXPECT_EQ(items[1]["note"], "gift \u00b7 wrap");
  EXPECT_EQ(items[1]["isAutoDiscount"], false);
  EXPECT_TRUE(items[1]["unitPrice"].is_number_float());
  EXPECT_EQ(row["fee_lines"][0]["description"], "Service");
  EXPECT_EQ(row["payments"].size(), 2u);

  // Its stock movements are written the same way (the kit's component and the cup).
  const auto movements = UNWRAP(conn().query_texts(
      "SELECT a.data FROM cloud_stock_adjustments a JOIN outbox o ON o.row_id = a.id AND o.data = a.data "
      "WHERE json_extract(a.data, '$.reference_id') = ?1",
      {r->id}));
  // The kit itself tracks no stock, so these two are its cup component and the line of boxes.
  ASSERT_EQ(movements.size(), 2u);
  for (const std::string& m : movements) {
    auto movement = parse_json(m);
    ASSERT_TRUE(movement) << movement.error().message;
    EXPECT_EQ(dump_json(*movement), m);
    EXPECT_EQ(keys(*movement), (std::vector<std::string>{
                                   "adjusted_by", "adjusted_by_user_id", "adjustment_type", "batch_changes",
                                   "business_id", "created_at", "created_by", "id", "new_stock", "notes",
                                   "previous_stock", "product_id", "quantity_after", "quantity_before",
                                   "quantity_change", "reason", "reference", "reference_id", "reference_type",
                                   "updated_at"}));
    for (const char* figure : {"quantity_change", "previous_stock", "new_stock", "quantity_before", "quantity_after"}) {
      EXPECT_TRUE((*movement)[figure].is_number_float()) << figure << " " << m;
    }
    // The figures nested inside the batch changes follow the same rule as those at the top level.
    EXPECT_TRUE((*movement)["batch_changes"][0]["quantity_change"].is_number_float()) << m;
    EXPECT_EQ((*movement)["reference"], "S-100");
  }

  // Without a cash payment, the drawer's rule for cash sales has nothing to open for.
  r = record(sale({line("cup", 1, 10)}, {tender("card", 10)}));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(r->paid_in_cash);
  EXPECT_FALSE(r->coupon_code);
  // The key stays in the row without a coupon, with null as its value.
  EXPECT_TRUE(r->transaction()["coupon_code"].is_null());
}

// A till offline for a day keeps thousands of entries waiting. A sale that names its customer
// looks for the customer's own entries of the sale: that look reads the customer's entries, not
// every entry waiting, so the sale's work (SQLite's steps, counted by the progress handler) stays
// the same over a thousand waiting entries of other rows as over none.
TEST_F(SalesRecordSale, ASaleNamingItsCustomerDoesNotWalkTheWaitingEntries) {
  // Returns the steps SQLite took for one whole sale, commit included. Each call sells the same
  // cup to the same customer, so the runs differ only in the number and in what is already
  // waiting.
  const auto steps_of_a_sale = [&](const std::string& number) {
    SaleInput s = sale({line("cup", 1, 12)}, {tender("card", 5), tender("cash", 7)});
    s.customer_id = "c1";
    s.transaction_number = number;
    return sqlite_steps_of(conn(), [&] {
      auto r = record(s);
      EXPECT_TRUE(r) << r.error().text;
    });
  };
  // Shows that the counter counts at all; with a counter stuck at 0 the comparison below would
  // pass for no reason.
  ASSERT_GT(steps_of_a_sale("S-1"), 0);
  // The baseline is the second sale, which already finds the entries of the first in the outbox.
  const std::int64_t few_waiting = steps_of_a_sale("S-2");
  for (int n = 0; n < 1000; ++n) {
    // Another table and other row ids, so none of these entries concerns the sale or its customer.
    ASSERT_TRUE(conn().execute(
        "INSERT INTO outbox (created_at, group_id, business_id, table_name, op, row_id, data) "
        "VALUES ('2024-01-01', ?1, 'b1', 'cloud_taxes', 'UPDATE', ?1, '{}')",
        {"waiting-" + std::to_string(n)}));
  }
  const std::int64_t many_waiting = steps_of_a_sale("S-3");
  // The allowance is one step for each added entry, less than reading through them would take,
  // while leaving room for small differences between two sales.
  EXPECT_LT(many_waiting, few_waiting + 1000)
      << "the sale walked the waiting entries: " << few_waiting << " steps beside a few, " << many_waiting
      << " beside a thousand more";
  // The customer is still named on the cloud by each sale, as before.
  EXPECT_EQ(count("SELECT count(*) FROM outbox o JOIN outbox_conditions k ON k.entry_id = o.id "
                  "WHERE o.table_name = 'cloud_customers' AND o.row_id = 'c1' AND k.kind = 'there'"),
            3);
}

// The rows a sale names are read from its stored text: its customer, and each account its payments
// are paid into, once however many payments name it, in the order the sale holds them, each moved
// on the cloud before the sale's own entry.
TEST_F(SalesRecordSale, ASaleNamesItsCustomerAndEachAccountItsPaymentsNameOnce) {
  // 4 + 3 + 5 covers the 12 due. Two of the three card payments share an account, so three
  // payments should give two account entries.
  SaleInput s = sale({line("cup", 1, 12)}, {tender("card", 4), tender("card", 3), tender("card", 5)});
  s.tenders[0].account_id = "acc-mvr";
  s.tenders[1].account_id = "acc-mvr";
  s.tenders[2].account_id = "acc-usd";
  s.customer_id = "c1";
  auto r = record(s);
  ASSERT_TRUE(r) << r.error().text;
  std::vector<std::string> named;
  // Entries that name a row are recognised by their condition of kind 'there'; ordering by id
  // gives the order they were queued.
  auto st = UNWRAP(conn().prepare(
      "SELECT o.table_name || ':' || o.row_id FROM outbox o JOIN outbox_conditions k ON k.entry_id = o.id "
      "WHERE k.kind = 'there' ORDER BY o.id"));
  while (UNWRAP(st.step())) named.push_back(UNWRAP(st.text(0)));
  EXPECT_EQ(named, (std::vector<std::string>{"cloud_customers:c1", "cloud_bank_accounts:acc-mvr",
                                             "cloud_bank_accounts:acc-usd"}));
  // Even the last account entry has a lower id than the sale's own, so both accounts go ahead of
  // the sale that refers to them.
  EXPECT_LT(count("SELECT max(id) FROM outbox WHERE table_name = 'cloud_bank_accounts'"),
            count("SELECT id FROM outbox WHERE table_name = 'cloud_transactions'"));
}

}  // namespace
}  // namespace pos::test
