#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/customers/account_payments.hpp"
#include "core/documents/customer_payments.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/sales/sale_payments.hpp"
#include "core/sales/sale_voids.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/till/session_summary.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class TillSessionSummaryTest : public StoreTest {
 protected:
  Json session(double cash = 100, double bank = 1000) {
    return {{"id", "s-1"},        {"business_id", "b1"},   {"opened_at", "2024-05-01T08:00:00.000000+00:00"},
            {"opening_cash", cash}, {"opening_bank", bank}, {"status", "open"}};
  }
  // A transaction of session s-1; `extra` overrides or adds keys.
  void tx(const std::string& id, Json extra) {
    Json row = {{"id", id},
                {"business_id", "b1"},
                {"register_session_id", "s-1"},
                {"transaction_type", "sale"},
                {"status", "completed"},
                {"created_at", "2024-05-01T09:00:00.000000+00:00"},
                {"payments", Json::array()}};
    row.update(extra);
    UNWRAP(upsert_row(conn(), "cloud_transactions", row));
  }
  static Json pay(const std::string& method, double amount) { return {{"method", method}, {"amount", amount}}; }
  void movement(const std::string& id, const std::string& kind, double amount, const std::string& at,
                const std::string& session = "s-1") {
    UNWRAP(conn().execute(
        "INSERT INTO till_movements (id, business_id, session_id, created_at, kind, amount, reason) "
        "VALUES (?1, 'b1', ?2, ?3, ?4, ?5, 'r')",
        {id, session, at, kind, amount}));
  }
};

TEST_F(TillSessionSummaryTest, AnEmptySessionExpectsItsOpeningBalances) {
  const SessionSummary s = UNWRAP(register_session_summary(conn(), session(100, 1000)));
  EXPECT_EQ(s.session_id, "s-1");
  EXPECT_EQ(s.opened_at, "2024-05-01T08:00:00.000000+00:00");
  EXPECT_EQ(s.sales, 0);
  EXPECT_EQ(s.returns, 0);
  EXPECT_EQ(s.sales_total, 0);
  EXPECT_EQ(s.returns_total, 0);
  EXPECT_TRUE(s.by_method.empty());
  EXPECT_TRUE(s.movements.empty());
  EXPECT_TRUE(s.drawer_events.empty());
  EXPECT_DOUBLE_EQ(s.expected_cash, 100);
  EXPECT_DOUBLE_EQ(s.expected_bank, 1000);
}

TEST_F(TillSessionSummaryTest, ChangeHandedBackNeverCountsAsCashInTheDrawer) {
  tx("t1", {{"total", 80}, {"payments", Json::array({pay("cash", 100)})}, {"change_given", 20}});
  tx("t2", {{"total", 15}, {"payments", Json::array({pay("card", 15)})}});
  tx("t3", {{"total", 10}, {"payments", Json::array({pay("mobile_wallet", 10)})}, {"change_given", 5}});
  const SessionSummary s = UNWRAP(register_session_summary(conn(), session(100, 1000)));
  EXPECT_EQ(s.sales, 3);
  EXPECT_DOUBLE_EQ(s.sales_total, 105);
  // Change comes only out of cash: a row that took no cash but stores change (as sales did before
  // such tenders were refused) leaves the drawer's cash alone.
  EXPECT_EQ(s.by_method, (std::map<std::string, double>{{"card", 15}, {"cash", 80}, {"mobile_wallet", 10}}));
  EXPECT_DOUBLE_EQ(s.expected_cash, 180);
  EXPECT_DOUBLE_EQ(s.expected_bank, 1015);  // wallets stay out of the bank figure
}

// Return rows store their totals and refunds negative: a cash refund must lower the cash the
// drawer is expected to hold, and a card refund the bank.
TEST_F(TillSessionSummaryTest, RefundsLowerTheExpectedCashAndBank) {
  tx("t1", {{"total", 100}, {"payments", Json::array({pay("cash", 100)})}, {"change_given", 0}});
  tx("t2", {{"total", 60}, {"payments", Json::array({pay("card", 60)})}});
  tx("r1", {{"transaction_type", "return"}, {"total", -30}, {"base_currency_total", -30},
            {"payments", Json::array({pay("cash", -30)})}, {"change_given", 99}});
  tx("r2", {{"transaction_type", "return"}, {"total", -20}, {"payments", Json::array({pay("card", -20)})}});
  const SessionSummary s = UNWRAP(register_session_summary(conn(), session(50, 500)));
  EXPECT_EQ(s.sales, 2);
  EXPECT_EQ(s.returns, 2);
  EXPECT_DOUBLE_EQ(s.sales_total, 160);
  EXPECT_DOUBLE_EQ(s.returns_total, 50);
  EXPECT_DOUBLE_EQ(s.by_method.at("cash"), 70);  // a return's change_given is not looked at
  EXPECT_DOUBLE_EQ(s.by_method.at("card"), 40);
  EXPECT_DOUBLE_EQ(s.expected_cash, 50 + 100 - 30);
  EXPECT_DOUBLE_EQ(s.expected_bank, 500 + 60 - 20);
}

TEST_F(TillSessionSummaryTest, ForeignCurrencyRowsCountInTheBaseCurrency) {
  tx("t1", {{"total", 100}, {"exchange_rate", 0.5}, {"payments", Json::array({pay("cash", 100)})}});
  tx("t2", {{"total", 100}, {"base_currency_total", 1542}, {"exchange_rate", 3}, {"payments", Json::array({pay("card", 100)})}});
  tx("r1", {{"transaction_type", "return"}, {"total", -10}, {"base_currency_total", -154.2},
            {"payments", Json::array({pay("card", -10)})}});
  const SessionSummary s = UNWRAP(register_session_summary(conn(), session(0, 0)));
  EXPECT_DOUBLE_EQ(s.sales_total, 50 + 1542);
  EXPECT_DOUBLE_EQ(s.returns_total, 154.2);
  EXPECT_DOUBLE_EQ(s.by_method.at("cash"), 50);
  EXPECT_DOUBLE_EQ(s.by_method.at("card"), 1542 - 154.2);
}

TEST_F(TillSessionSummaryTest, OnlyThisSessionsLiveRowsCount) {
  tx("void", {{"total", 500}, {"status", "cancelled"}, {"payments", Json::array({pay("cash", 500)})}});
  tx("no-status", {{"total", 500}, {"payments", Json::array({pay("cash", 500)})}});
  UNWRAP(conn().execute("UPDATE cloud_transactions SET data = json_remove(data, '$.status') WHERE id = 'no-status'"));
  tx("other-session", {{"register_session_id", "s-2"}, {"total", 500}, {"payments", Json::array({pay("cash", 500)})}});
  tx("other-business", {{"business_id", "b2"}, {"total", 500}, {"payments", Json::array({pay("cash", 500)})}});
  tx("odd", {{"total", 7}, {"payments", Json::array({Json{{"amount", 4}}, "not an entry", pay("qr_pay", 3)})}});
  const SessionSummary s = UNWRAP(register_session_summary(conn(), session(0, 0)));
  EXPECT_EQ(s.sales, 1);
  EXPECT_DOUBLE_EQ(s.sales_total, 7);
  EXPECT_EQ(s.by_method, (std::map<std::string, double>{{"cash", 0}, {"other", 4}, {"qr_pay", 3}}));
}

// Money counts in the session whose drawer it went into: a later payment where it was taken, a
// void's hand-back where the void was done. Session s-1 rang the sales up and was closed; s-2 is
// this till's open session when the later payments and voids happen.
TEST_F(TillSessionSummaryTest, LaterPaymentsAndVoidsCountWhereTheMoneyMoved) {
  UNWRAP(upsert_row(conn(), "cloud_register_sessions",
                    {{"id", "s-1"}, {"business_id", "b1"}, {"status", "closed"}}));
  UNWRAP(upsert_row(conn(), "cloud_register_sessions",
                    {{"id", "s-2"}, {"business_id", "b1"}, {"status", "open"},
                     {"opened_at", "2024-05-02T08:00:00.000000+00:00"}}));
  auto in_session = [&](std::optional<std::string> id) {
    if (id) UNWRAP(meta_set(conn(), register_session_key("b1"), *id));
    else UNWRAP(meta_delete(conn(), register_session_key("b1")));
  };
  auto later = [&](const std::string& sale, double cash) {
    SalePayment p;
    p.transaction_id = sale;
    p.amount = cash;
    p.method = "cash";
    UNWRAP(in_tx([&](Tx& wtx) { return record_sale_payment(wtx, "b1", p); }));
  };
  auto void_it = [&](const std::string& sale) {
    UNWRAP(in_tx([&](Tx& wtx) {
      return record_void(wtx, "b1", VoidRequest{sale, "Wrong till", std::nullopt, std::nullopt});
    }));
  };
  // t1: 100 on account in s-1, paid in cash while s-2 was open.
  tx("t1", {{"total", 100}, {"amount_paid", 0}, {"balance_due", 100}, {"payments", Json::array({pay("credit", 100)})}});
  // t2: 50 in cash in s-1, voided while s-2 was open.
  tx("t2", {{"total", 50}, {"payments", Json::array({pay("cash", 50)})}, {"items", Json::array()}});
  // t3: 30 in cash in s-2 and voided there: as if never rung up.
  tx("t3", {{"register_session_id", "s-2"}, {"total", 30}, {"payments", Json::array({pay("cash", 30)})},
            {"items", Json::array()}});
  // t4: 20 on account in s-1 with a later payment stored before payments named their session.
  tx("t4", {{"total", 20}, {"payments", Json::array({pay("credit", 20), pay("cash", 20)})}});
  // t5: 10 on account in s-1, paid while no session was open on this till.
  tx("t5", {{"total", 10}, {"amount_paid", 0}, {"balance_due", 10}, {"payments", Json::array({pay("credit", 10)})}});

  in_session("s-2");
  later("t1", 100);
  void_it("t2");
  void_it("t3");
  in_session(std::nullopt);
  later("t5", 10);

  const SessionSummary first = UNWRAP(register_session_summary(conn(), session(0, 0)));
  EXPECT_EQ(first.sales, 4);  // t1, t2 (voided later, elsewhere), t4, t5
  EXPECT_DOUBLE_EQ(first.sales_total, 180);
  EXPECT_EQ(first.by_method, (std::map<std::string, double>{{"cash", 70}, {"credit", 130}}));
  EXPECT_DOUBLE_EQ(first.expected_cash, 70);

  Json second_doc = session(0, 0);
  second_doc["id"] = "s-2";
  second_doc["opened_at"] = "2024-05-02T08:00:00.000000+00:00";
  const SessionSummary second = UNWRAP(register_session_summary(conn(), second_doc));
  EXPECT_EQ(second.sales, 0);
  EXPECT_DOUBLE_EQ(second.sales_total, 0);
  // 100 taken for t1, 50 handed back for t2; t3 left no trace.
  EXPECT_EQ(second.by_method, (std::map<std::string, double>{{"cash", 50}}));
  EXPECT_DOUBLE_EQ(second.expected_cash, 50);

  // The entries name where they were taken; the voids name where they were done.
  EXPECT_EQ(UNWRAP(get_row(conn(), "cloud_transactions", "t1"))->at("payments").back()["register_session_id"], "s-2");
  EXPECT_EQ(UNWRAP(get_row(conn(), "cloud_transactions", "t5"))->at("payments").back()["register_session_id"], nullptr);
  EXPECT_EQ(UNWRAP(get_row(conn(), "cloud_transactions", "t2"))->at("void_register_session_id"), "s-2");
}

// Money a customer pays at this till while its session is open, on account or on invoices, is in
// the drawer (cash) or the bank (card) the session cashes up, on a line of its own; money taken
// with no session open, or spread over invoices, counts once or not at all as it should.
TEST_F(TillSessionSummaryTest, PaymentsOnAccountAndInvoicesTakenAtTheTillCount) {
  UNWRAP(upsert_row(conn(), "businesses", {{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}}));
  UNWRAP(upsert_row(conn(), "cloud_customers",
                    {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aisha"}, {"outstanding_balance", 500}}));
  for (const char* id : {"i1", "i2"}) {
    UNWRAP(upsert_row(conn(), "cloud_invoices",
                      {{"id", id}, {"business_id", "b1"}, {"customer_id", "c1"}, {"type", "invoice"},
                       {"status", "sent"}, {"currency", "MVR"}, {"total", 100}, {"invoice_number", std::string("INV-") + id}}));
  }
  UNWRAP(upsert_row(conn(), "cloud_register_sessions", session(500, 1000)));
  const ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
  auto on_account = [&](double amount, const std::string& method) {
    AccountPaymentInput in;
    in.customer_id = "c1";
    in.amount = amount;
    in.method = method;
    UNWRAP(in_tx([&](Tx& tx) { return record_account_payment_row(tx, ctx, in); }));
  };
  // Before the session is this till's: not its money.
  on_account(7, "cash");
  UNWRAP(meta_set(conn(), register_session_key("b1"), "s-1"));
  on_account(100, "cash");
  on_account(20.1, "card");
  PaymentInput invoice;
  invoice.invoice_id = "i1";
  invoice.amount = 40.2;
  invoice.method = "cash";
  UNWRAP(in_tx([&](Tx& tx) { return record_invoice_payment(tx, "b1", invoice); }));
  CustomerPaymentInput spread;
  spread.customer_id = "c1";
  spread.amount = 30;
  spread.method = "card";
  spread.allocations = {{"i2", 30}};
  UNWRAP(in_tx([&](Tx& tx) { return record_customer_payment(tx, "b1", spread); }));
  tx("t1", {{"total", 10}, {"payments", Json::array({pay("cash", 10)})}});

  const SessionSummary s = UNWRAP(register_session_summary(conn(), session(500, 1000)));
  EXPECT_EQ(s.account_payments, (std::map<std::string, double>{{"card", 50.1}, {"cash", 140.2}}));
  EXPECT_EQ(s.by_method, (std::map<std::string, double>{{"cash", 10}}));
  EXPECT_EQ(s.expected_cash, 650.2);
  EXPECT_EQ(s.expected_bank, 1050.1);
}

TEST_F(TillSessionSummaryTest, MovementsAndDrawerOpeningsOfTheSessionAreListedInOrder) {
  movement("m2", "out", 20, "2024-05-01T10:00:00.000000+00:00");
  movement("m1", "in", 50, "2024-05-01T09:30:00.000000+00:00");
  movement("m3", "in", 99, "2024-05-01T09:45:00.000000+00:00", "s-2");
  UNWRAP(conn().execute(
      "INSERT INTO drawer_events (id, business_id, session_id, created_at, reason, transaction_id, by_name) VALUES "
      "('d2', 'b1', 's-1', '2024-05-01T11:00:00Z', 'no sale', NULL, NULL), "
      "('d1', 'b1', 's-1', '2024-05-01T10:30:00Z', 'sale', 't1', 'Ali'), "
      "('d3', 'b1', 's-2', '2024-05-01T10:30:00Z', 'sale', 't9', 'Ali')"));
  const SessionSummary s = UNWRAP(register_session_summary(conn(), session(100, 0)));
  ASSERT_EQ(s.movements.size(), 2u);
  EXPECT_EQ(s.movements[0].id, "m1");
  EXPECT_EQ(s.movements[1].id, "m2");
  EXPECT_DOUBLE_EQ(s.paid_in, 50);
  EXPECT_DOUBLE_EQ(s.paid_out, 20);
  EXPECT_DOUBLE_EQ(s.expected_cash, 130);
  ASSERT_EQ(s.drawer_events.size(), 2u);
  EXPECT_EQ(s.drawer_events[0].id, "d1");
  EXPECT_EQ(s.drawer_events[0].transaction_id, std::optional<std::string>("t1"));
  EXPECT_EQ(s.drawer_events[1].id, "d2");
}

TEST_F(TillSessionSummaryTest, AMalformedSessionDocumentReadsAsEmptyValues) {
  const SessionSummary s =
      UNWRAP(register_session_summary(conn(), {{"id", 5}, {"opening_cash", "100"}, {"opening_bank", 2}}));
  EXPECT_EQ(s.session_id, "");
  EXPECT_EQ(s.opened_at, "");
  EXPECT_EQ(s.opening_cash, 0);
  EXPECT_DOUBLE_EQ(s.expected_bank, 2);
}

}  // namespace
}  // namespace pos::test
