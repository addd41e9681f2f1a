// void_sale, edit_sale and take_sale_payment through the dispatch.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/sales_fixture.hpp"

namespace pos::test {
namespace {

// Each test starts with an open register and one customer, c1, who owes 100 and has an empty
// wallet. Tests add sales with owing(), run commands by name, then check the local tables, the
// outbox and the requests the fake cloud received.
class VoidAndPaymentCommandsTest : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    open_register();
    // owing() writes only the sale, so this balance does not follow the sale's `owed`. A test that
    // checks the customer's balance has to start from 100 or put the row again.
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aishath"}, {"outstanding_balance", 100},
                                {"wallet_balance", 0}});
  }
  // A sale of 100 that still owes `owed`, put on the customer's account at the till.
  void owing(const std::string& id, double owed, Json extra = {}) {
    // The two payments add up to the total of 100: owing 40 gives 60 cash and 40 credit, owing 0
    // gives cash alone, owing 100 gives credit alone.
    Json payments = Json::array();
    if (owed < 100) payments.push_back({{"method", "cash"}, {"amount", 100 - owed}});
    if (owed > 0) payments.push_back({{"method", "credit"}, {"amount", owed}});
    Json s = {{"id", id}, {"business_id", "b1"}, {"transaction_number", "P-T1-0009"}, {"transaction_type", "sale"},
              {"status", "completed"}, {"customer_id", "c1"}, {"total", 100}, {"amount_paid", 100 - owed},
              {"balance_due", owed}, {"payment_status", "partial"}, {"currency", "MVR"}, {"payments", payments},
              {"items", Json::array({{{"productId", "p1"}, {"name", "Tuna can"}, {"quantity", 4}, {"price", 25},
                                      {"total", 100}}})}};
    // `extra` replaces whole top-level keys, such as business_id or customer_id. Left out, it is
    // null rather than an empty object, and update() throws on null, hence the check.
    if (extra.is_object()) s.update(extra);
    put_row("cloud_transactions", s);
  }
  static Json payment(const std::string& id, double amount, const std::string& method = "cash") {
    return {{"transactionId", id}, {"amount", amount}, {"method", method}};
  }
};

TEST_F(VoidAndPaymentCommandsTest, VoidPutsStockBackOnce) {
  owing("s", 0);
  // Taken before the command, because the set-up may already have run rounds; only the growth
  // counts.
  const int rounds = sync_->full_rounds;
  Json voided = ok_json("void_sale", {{"id", "s"}, {"reason", "Wrong customer"}});
  EXPECT_EQ(voided["status"], "cancelled");
  EXPECT_EQ(voided["notes"], "Voided: Wrong customer");
  EXPECT_GT(sync_->full_rounds, rounds);
  // The sale's line of 4 goes back on the 10 in stock.
  EXPECT_EQ(rows("cloud_products", "id = 'p1'")[0]["stock"], 14.0);
  auto moves = rows("cloud_stock_adjustments");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]["adjusted_by"], "Aisha Owner");
  EXPECT_EQ(moves[0]["adjusted_by_user_id"], user_);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Void P-T1-0009' AND user_id = '" + user_ + "'"), 1);

  // Counted after the void that worked, so both refusals below must add nothing: a second void
  // cannot queue the stock's return again.
  const auto outbox = count("SELECT count(*) FROM outbox");
  EXPECT_EQ(error_of("void_sale", {{"id", "s"}, {"reason", "again"}}), "That sale is already voided.");
  // This sale also owes 0, yet the answer is about the void, so that check comes before the one
  // for nothing owed.
  EXPECT_EQ(error_of("take_sale_payment", {{"input", payment("s", 5)}}), "A voided sale takes no payments.");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), outbox);
}

TEST_F(VoidAndPaymentCommandsTest, OnlyTheOpenBusinessSalesAreReachable) {
  // A sale of business b2 sits in the same local table; the commands must answer as if it did not
  // exist.
  owing("theirs", 40, {{"business_id", "b2"}});
  EXPECT_EQ(error_of("void_sale", {{"id", "theirs"}, {"reason", "x"}}), "That sale is not here.");
  EXPECT_EQ(error_of("take_sale_payment", {{"input", payment("theirs", 5)}}), "That sale is not here.");
  EXPECT_EQ(error_of("edit_sale", {{"id", "theirs"}, {"items", Json::array()}, {"apply", false}}),
            "That sale is not here.");
  // The edit is refused on this side, before a request goes out.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/pos_edit_sale").empty());
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);

  // From here the same user is a cashier whose role is denied the till.
  member("b1", user_, "cashier");
  permission_row("perm1", "b1", "cashier", "pos", false);
  const std::string refusal =
      "Your role does not have access to the till. Ask the business owner to allow it on the web app (Settings → "
      "Team).";
  // This sale belongs to the open business and still owes 40, so the role is the one reason left
  // to refuse.
  owing("s", 40);
  EXPECT_EQ(error_of("void_sale", {{"id", "s"}, {"reason", "x"}}), refusal);
  EXPECT_EQ(error_of("take_sale_payment", {{"input", payment("s", 5)}}), refusal);
  EXPECT_EQ(error_of("edit_sale", {{"id", "s"}, {"items", Json::array()}, {"apply", false}}), refusal);
}

TEST_F(VoidAndPaymentCommandsTest, SettlingANamedCustomersSaleQueuesOneNotice) {
  owing("s", 100);
  Json input = payment("s", 60);
  input["byUserId"] = "someone-else";
  Json part = ok_json("take_sale_payment", {{"input", input}});
  EXPECT_EQ(part["payment_status"], "partial");
  EXPECT_EQ(part["balance_due"], 40.0);
  // 40 is still owed after the 60, and the notice waits for the sale to be paid in full.
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
  // Who took the payment is the signed-in user, not what the page said.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE user_id = 'someone-else'"), 0);
  // The sale, the customer's balance and how far it moved.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE user_id = '" + user_ + "'"), 3);

  EXPECT_EQ(error_of("take_sale_payment", {{"input", payment("s", 40.01)}}), "Only 40.00 is owed on this sale.");
  // 40.004 is less than half a cent over the 40.00 owed and settles the sale, while 40.01 above is
  // a whole cent over and is refused.
  Json paid = ok_json("take_sale_payment", {{"input", payment("s", 40.004)}});
  EXPECT_EQ(paid["payment_status"], "paid");
  // The dedupe key carries the sale's id, which ties the notice to this one sale.
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'notify_order' AND dedupe = 'paid:s' AND "
                  "label = 'Tell the customer P-T1-0009 is paid' AND depends_on LIKE '%cloud_transactions%'"),
            1);
  auto jobs = rows("cloud_customers", "id = 'c1'");
  // 100 less 60 less 40 is exactly 0.0: the extra 0.004 must not leak into the balance.
  EXPECT_EQ(jobs[0]["outstanding_balance"], 0.0);
  EXPECT_EQ(error_of("take_sale_payment", {{"input", payment("s", 1)}}), "Nothing is owed on this sale.");

  // A walk-in's sale is settled without a notice.
  owing("walk", 10, {{"customer_id", "walk-in"}});
  ASSERT_EQ(ok_json("take_sale_payment", {{"input", payment("walk", 10)}})["payment_status"], "paid");
  // Still the one job queued for sale s.
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 1);

  // Sale s is already paid, so an answer about the missing field shows the arguments are read
  // before the sale is looked at.
  EXPECT_EQ(error_of("take_sale_payment", {{"input", {{"transactionId", "s"}, {"amount", 1}}}}),
            "invalid args `input` for command `take_sale_payment`: missing field `method`");
}

TEST_F(VoidAndPaymentCommandsTest, AWalletPaymentNeedsTheMoneyInTheWallet) {
  owing("s", 30);
  EXPECT_EQ(error_of("take_sale_payment", {{"input", payment("s", 30, "wallet")}}), "The customer's wallet holds 0.00.");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  // The customer is put again with 50 in the wallet; paying 30 from it leaves 20.
  put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"outstanding_balance", 30}, {"wallet_balance", 50}});
  ASSERT_EQ(ok_json("take_sale_payment", {{"input", payment("s", 30, "wallet")}})["payment_status"], "paid");
  EXPECT_EQ(rows("cloud_customers", "id = 'c1'")[0]["wallet_balance"], 20.0);
}

TEST_F(VoidAndPaymentCommandsTest, EditSaleAsksTheCloud) {
  owing("s", 0);
  // An applied edit reads the sale there before it is sent.
  cloud_.put_rows("cloud_transactions", {});
  Json seen;
  // The handler serves each later edit too and overwrites `seen`, so what a call sent must be
  // checked before the next call.
  cloud_.on_rpc("pos_edit_sale", [&](const FakeRequest& r) {
    seen = r.json();
    return FakeReply{200, {{"preview", true}, {"total", 80}}};
  });
  int rounds = sync_->full_rounds;
  Json preview = ok_json("edit_sale", {{"id", "s"}, {"items", Json::array({{{"qty", 3}}})}, {"apply", false},
                                       {"reason", "   "}});
  EXPECT_EQ(preview, (Json{{"preview", true}, {"total", 80}}));
  // A reason of blanks goes out as null, and the name sent is the signed-in user's.
  EXPECT_EQ(seen, (Json{{"p_sale_id", "s"}, {"p_items", Json::array({{{"qty", 3}}})}, {"p_apply", false},
                        {"p_reason", nullptr}, {"p_by", "Aisha Owner"}}));
  EXPECT_EQ(sync_->full_rounds, rounds);

  ASSERT_TRUE(call("edit_sale", {{"id", "s"}, {"items", Json::array()}, {"apply", true}, {"reason", "Typo"}}));
  EXPECT_EQ(seen["p_reason"], "Typo");
  // `rounds` dates from before the preview, which ran none, so both rounds belong to the applied
  // edit.
  EXPECT_EQ(sync_->full_rounds, rounds + 2);
  // Nothing is written here; the pull brings the changed sale.
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);

  // The cloud's own message reaches the page unchanged.
  cloud_.fail_next("/rest/v1/rpc/pos_edit_sale", 400, R"({"message":"That sale is closed"})");
  EXPECT_EQ(error_of("edit_sale", {{"id", "s"}, {"items", Json::array()}, {"apply", false}}), "That sale is closed");

  // Forgets the edits sent above, so the empty list at the end speaks for the offline attempt
  // alone.
  cloud_.clear_requests();
  sync_->online = false;
  // Both are turned off, so neither the known state nor a new probe finds the cloud.
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(error_of("edit_sale", {{"id", "s"}, {"items", Json::array()}, {"apply", true}}),
            "This needs an internet connection.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/pos_edit_sale").empty());
}

}  // namespace
}  // namespace pos::test
