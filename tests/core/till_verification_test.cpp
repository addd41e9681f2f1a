/*
 * Exercises the checking of sale payments from start to end: whether a new payment is marked
 * pending, how marked payments are listed for a register session or a business day, and how
 * approval turns pending into verified and queues the changed sales in the outbox. The fixture
 * writes rows straight to the store, and most tests then call one function and compare its answer,
 * the stored payments or the outbox. Approval needs an open transaction, and leaving that
 * transaction without a commit is what undoes a refused call. The last tests cover business
 * settings, the reading of payment references, date stepping and the row builder without a store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/books/business_settings.hpp"
#include "core/books/business_zone.hpp"
#include "core/json/json_doc.hpp"
#include "core/store/rows.hpp"
#include "core/till/payment_verification.hpp"
#include "core/till/verification_rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class TillVerificationTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A zone five hours ahead of UTC with no clock changes.
    put("businesses", {{"id", "b1"}, {"name", "Shop"}, {"timezone", "Asia/Karachi"}});
    // b2 has no timezone on purpose; the settings test expects none to be reported for it.
    put("businesses", {{"id", "b2"}, {"name", "Other"}});
  }
  void put(std::string_view table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  void flags(const Json& value) {
    // The id is fixed, so another call replaces the stored flags instead of adding a second row.
    put("cloud_settings", {{"id", "set-1"}, {"business_id", "b1"}, {"key", "payment_methods"}, {"value", value}});
  }
  // Returns the row as written, so that a test can change a field and store it again under the
  // same id, as the session list test does to turn t5 into a return.
  Json sale(const std::string& id, const std::string& created_at, const Json& payments,
            const Json& session = nullptr, const std::string& business = "b1") {
    Json row = {{"id", id},
                {"business_id", business},
                {"transaction_number", "TX-" + id},
                {"transaction_type", "sale"},
                {"created_at", created_at},
                {"customer_name", "Aminath"},
                {"cashier_name", "Ali"},
                {"total", 100},
                {"status", "completed"},
                {"payments", payments}};
    // Null leaves the column out, but an empty string is stored. The day list test depends on that
    // difference.
    if (!session.is_null()) row["register_session_id"] = session;
    put("cloud_transactions", row);
    return row;
  }
  static Json pay(const std::string& method, double amount, const Json& mark = nullptr) {
    Json p = {{"method", method}, {"amount", amount}};
    // Without a mark the key is absent, not null; the row builder test covers a null mark with
    // payments written out by hand.
    if (!mark.is_null()) p["verification"] = mark;
    return p;
  }
  std::vector<Json> outbox() {
    std::vector<Json> rows;
    // Ordering by id gives the rows in the order they were queued, which the approval test checks.
    auto st = UNWRAP(conn().prepare("SELECT group_id, user_id, business_id, table_name, op, row_id, label FROM outbox ORDER BY id"));
    while (UNWRAP(st.step())) {
      rows.push_back({{"group_id", UNWRAP(st.text(0))},
                      {"user_id", UNWRAP(st.opt_text(1)).value_or("-")},
                      {"business_id", UNWRAP(st.text(2))},
                      {"table", UNWRAP(st.text(3))},
                      {"op", UNWRAP(st.text(4))},
                      {"row_id", UNWRAP(st.text(5))},
                      {"label", UNWRAP(st.opt_text(6)).value_or("-")}});
    }
    return rows;
  }
  // The optional row is dereferenced without a check, so the sale must already be stored.
  Json payments_of(const std::string& id) { return (*UNWRAP(get_row(conn(), "cloud_transactions", id)))["payments"]; }
};

TEST_F(TillVerificationTest, PaymentsArePendingOnlyWhenTheBusinessAsksForIt) {
  struct Case {
    Json flags;  // null: no settings row at all
    Json payment;
    bool pending;
  };
  // The flag must be the boolean true and the method must match to the letter: the text "true" and
  // the method "Bank_Transfer" both leave the payment as it was. An array, or an object without a
  // method, also comes back unchanged.
  const std::vector<Case> cases = {
      {nullptr, pay("bank_transfer", 5), false},
      {{{"verify_bank_transfer", true}}, pay("bank_transfer", 5), true},
      {{{"verify_bank_transfer", true}}, pay("Bank_Transfer", 5), false},
      {{{"verify_bank_transfer", true}}, pay("card", 5), false},
      {{{"verify_bank_transfer", true}}, pay("mobile_wallet", 5), false},
      {{{"verify_mobile_wallet", true}}, pay("mobile_wallet", 5), true},
      {{{"verify_bank_transfer", "true"}}, pay("bank_transfer", 5), false},
      {{{"verify_bank_transfer", false}}, pay("bank_transfer", 5), false},
      {{{"verify_bank_transfer", true}}, pay("bank_transfer", 5, "verified"), true},  // replaced by pending
      {{{"verify_bank_transfer", true}}, Json::array({"bank_transfer"}), false},
      {{{"verify_bank_transfer", true}}, {{"amount", 5}}, false},
  };
  for (const auto& c : cases) {
    // Clears the previous case's flags; otherwise a case with null flags would still find a
    // settings row.
    UNWRAP(conn().execute("DELETE FROM cloud_settings"));
    if (!c.flags.is_null()) flags(c.flags);
    const Json out = payment_verification_state(conn(), "b1", c.payment);
    // The expected value is the whole payment plus at most the mark, so a change to another field
    // fails as well.
    Json want = c.payment;
    if (c.pending) want["verification"] = "pending";
    EXPECT_EQ(out, want) << c.flags.dump() << " " << c.payment.dump();
    // The other business never asked.
    EXPECT_EQ(payment_verification_state(conn(), "b2", c.payment), c.payment);
  }
}

TEST_F(TillVerificationTest, SessionListShowsMarkedPaymentsWithTotalsAndAccountNames) {
  put("cloud_registers", {{"id", "r1"}, {"business_id", "b1"}, {"name", "Front till"}});
  put("cloud_register_sessions", {{"id", "s1"},
                                  {"business_id", "b1"},
                                  {"register_id", "r1"},
                                  {"status", "closed"},
                                  {"opened_at", "2024-05-01T03:00:00.000000+00:00"},
                                  {"opened_by", "Ali"},
                                  {"closed_by", 7},
                                  {"cash_difference", "-2.5"}});
  // The account number is set here, while the wallet's phone number is empty, to show both forms
  // of accountName.
  put("cloud_bank_accounts", {{"id", "acc-bank"}, {"business_id", "b1"}, {"bank_name", "Bank A"}, {"account_number", "1234"}});
  put("cloud_mobile_wallets",
      {{"id", "acc-wallet"}, {"business_id", "b1"}, {"wallet_name", "Shop wallet"}, {"phone_number", ""}});

  Json first = pay("bank_transfer", 10.005, "pending");
  first["account_id"] = "acc-bank";
  first["reference"] = "FT123";
  Json second = pay("mobile_wallet", 0.001, "pending");
  second["account_id"] = "acc-wallet";
  Json third = pay("bank_transfer", 20, "rejected");
  // No account has this id, so the name must come out null while the payment is still listed.
  third["account_id"] = "nobody";
  // The list holds cash at 0, first at 1, a bare string at 2 and second at 3. Cash and the string
  // give no rows but keep their places, hence the indexes 1 and 3 below.
  sale("t2", "2024-05-01T05:00:00.000000+00:00", Json::array({pay("cash", 1), first, "odd", second}), "s1");
  // Stored after t2 but with an earlier time, so the expected order can only come from created_at,
  // not from the order of writing.
  sale("t1", "2024-05-01T04:00:00.000000+00:00", Json::array({third, pay("card", 4, nullptr)}), "s1");
  sale("t3", "2024-05-01T06:00:00.000000+00:00", Json::array({pay("cash", 9)}), "s1");  // counted, not listed
  // This sale names s1 but belongs to b2. If it were counted, the pending sum would be 60.01
  // instead of 10.01.
  Json other = sale("t4", "2024-05-01T06:30:00.000000+00:00", Json::array({pay("bank_transfer", 50, "pending")}), "s1", "b2");
  Json ret = sale("t5", "2024-05-01T07:00:00.000000+00:00", Json::array({pay("cash", 1)}), "s1");
  ret["transaction_type"] = "return";
  // Same id as before, so this replaces the sale with a return and s1 keeps one row for t5.
  put("cloud_transactions", ret);

  // Both a session and a day are given. The session decides: no sale falls on that day, yet the
  // sales are found, and day comes back null.
  const Json list = UNWRAP(session_to_verify_list(conn(), "b1", "s1", "2030-01-01"));
  EXPECT_EQ(list["pending"], 2);
  // 10.005 + 0.001 = 10.006, which rounds to 10.01.
  EXPECT_EQ(list["pendingAmount"], 10.01);
  // The verified figures take in marks other than pending: this one payment of 20 is t1's rejected
  // transfer.
  EXPECT_EQ(list["verified"], 1);
  EXPECT_EQ(list["verifiedAmount"], 20.0);
  const Json& s = list["session"];
  EXPECT_EQ(s["sessionId"], "s1");
  EXPECT_EQ(s["day"], nullptr);
  EXPECT_EQ(s["registerName"], "Front till");
  EXPECT_EQ(s["status"], "closed");
  EXPECT_EQ(s["openedBy"], "Ali");
  EXPECT_EQ(s["closedBy"], nullptr);  // not a text
  EXPECT_EQ(s["closedAt"], nullptr);
  // For the business's own session a missing opening cash reads as 0; a session of another
  // business gives null instead.
  EXPECT_EQ(s["openingCash"], 0);
  // The stored text is passed on as it is, not turned into a number.
  EXPECT_EQ(s["cashDifference"], "-2.5");
  EXPECT_EQ(s["sales"], 3);  // t1, t2, t3; not the return, not the other business's

  const Json& txs = list["transactions"];
  ASSERT_EQ(txs.size(), 2u);
  EXPECT_EQ(txs[0]["id"], "t1");  // oldest first
  EXPECT_EQ(txs[0]["number"], "TX-t1");
  EXPECT_EQ(txs[0]["cashierName"], "Ali");
  // The card payment has no mark, so only the rejected transfer is left.
  ASSERT_EQ(txs[0]["payments"].size(), 1u);
  EXPECT_EQ(txs[0]["payments"][0]["accountName"], nullptr);
  EXPECT_EQ(txs[0]["payments"][0]["verification"], "rejected");

  const Json& rows = txs[1]["payments"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["index"], 1);
  // Bank name and account number are joined by a space; the wallet below, with its empty phone
  // number, shows its name alone.
  EXPECT_EQ(rows[0]["accountName"], "Bank A 1234");
  EXPECT_EQ(rows[0]["reference"], "FT123");
  EXPECT_EQ(rows[0]["receiptUrl"], nullptr);
  EXPECT_EQ(rows[1]["index"], 3);  // positions count every element
  EXPECT_EQ(rows[1]["accountName"], "Shop wallet");
}

// The review list is a record for the page: its keys come in the record's own order at every level.
TEST_F(TillVerificationTest, TheReviewListKeepsTheRecordsKeyOrder) {
  put("cloud_register_sessions", {{"id", "s1"}, {"business_id", "b1"}, {"status", "open"}});
  sale("t1", "2024-05-01T05:00:00.000000+00:00", Json::array({pay("bank_transfer", 1.005, "pending")}), "s1");
  // Held as OrderedJson because Json, as used in the other tests, sorts its keys and would lose
  // the order being checked.
  const OrderedJson list = UNWRAP(session_to_verify_list(conn(), "b1", "s1", std::nullopt));
  // Amounts round by the stated rule on the double as it is: 1.005 lies just below its half.
  EXPECT_EQ(list["pendingAmount"], 1.0);
  auto keys = [](const OrderedJson& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(list), (Keys{"session", "transactions", "pending", "pendingAmount", "verified", "verifiedAmount"}));
  EXPECT_EQ(keys(list["session"]),
            (Keys{"sessionId", "day", "registerName", "status", "openedAt", "openedBy", "closedAt", "closedBy",
                  "openingCash", "cashDifference", "notes", "sales"}));
  ASSERT_EQ(list["transactions"].size(), 1u);
  EXPECT_EQ(keys(list["transactions"][0]),
            (Keys{"id", "number", "createdAt", "customerName", "cashierName", "total", "status", "payments"}));
  ASSERT_EQ(list["transactions"][0]["payments"].size(), 1u);
  EXPECT_EQ(keys(list["transactions"][0]["payments"][0]),
            (Keys{"index", "method", "label", "amount", "reference", "accountId", "accountName", "receiptUrl", "paidAt",
                  "verification", "verifiedAt", "verifiedByName"}));
  // The answer's text is written in that order too.
  const std::string text = dump_json(list);
  // In byte order pending would come before session, and day before sessionId, so both checks fail
  // if the writer sorts the keys.
  EXPECT_LT(text.find("\"session\""), text.find("\"pending\""));
  EXPECT_LT(text.find("\"sessionId\""), text.find("\"day\""));
}

TEST_F(TillVerificationTest, SessionOfAnotherBusinessShowsNoFacts) {
  put("cloud_registers", {{"id", "r9"}, {"business_id", "b2"}, {"name", "Their till"}});
  put("cloud_register_sessions",
      {{"id", "s9"}, {"business_id", "b2"}, {"register_id", "r9"}, {"status", "open"}, {"opened_by", "Them"}, {"opening_cash", 500}});
  // The sale is b2's as well, so nothing linked to s9 belongs to the business that asks.
  sale("theirs", "2024-05-01T05:00:00.000000+00:00", Json::array({pay("bank_transfer", 5, "pending")}), "s9", "b2");

  const Json list = UNWRAP(session_to_verify_list(conn(), "b1", "s9", std::nullopt));
  const Json& s = list["session"];
  // The id is only echoed from the request; the facts that would come from the session or its
  // register stay null.
  EXPECT_EQ(s["sessionId"], "s9");
  EXPECT_EQ(s["registerName"], nullptr);
  EXPECT_EQ(s["openedBy"], nullptr);
  EXPECT_EQ(s["openingCash"], nullptr);
  EXPECT_EQ(s["sales"], 0);
  EXPECT_TRUE(list["transactions"].empty());
  EXPECT_EQ(list["pending"], 0);
}

TEST_F(TillVerificationTest, DayListCoversTheBusinessDayOutsideSessions) {
  const Json marked = Json::array({pay("bank_transfer", 1, "pending")});
  // Five hours ahead of UTC, 1 May runs from 19:00 UTC on 30 April up to, but not including, 19:00
  // UTC on 1 May. This sale is a microsecond too early, and next-day falls exactly on the excluded
  // end.
  sale("before", "2024-04-30T18:59:59.999999+00:00", marked);
  sale("start", "2024-04-30T19:00:00.000000+00:00", marked);
  // An empty session id counts as no session, so this sale belongs to the day; in-session, at the
  // same moment, does not.
  sale("empty-session", "2024-05-01T10:00:00.000000+00:00", marked, "");
  sale("in-session", "2024-05-01T10:00:00.000000+00:00", marked, "s1");
  sale("last", "2024-05-01T18:59:59.999999+00:00", marked);
  sale("next-day", "2024-05-01T19:00:00.000000+00:00", marked);
  sale("unmarked", "2024-05-01T11:00:00.000000+00:00", Json::array({pay("cash", 3)}));

  const Json list = UNWRAP(session_to_verify_list(conn(), "b1", std::nullopt, "2024-05-01"));
  std::vector<std::string> ids;
  for (const auto& t : list["transactions"]) ids.push_back(t["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"start", "empty-session", "last"}));
  EXPECT_EQ(list["session"]["day"], "2024-05-01");
  EXPECT_EQ(list["session"]["sessionId"], nullptr);
  EXPECT_EQ(list["session"]["openingCash"], nullptr);
  // start, empty-session, last and unmarked make 4.
  EXPECT_EQ(list["session"]["sales"], 4);  // the unmarked sale counts too
  EXPECT_EQ(list["pending"], 3);

  // A day that is not a date is no error: the list is empty and the text is handed back.
  const Json bad = UNWRAP(session_to_verify_list(conn(), "b1", std::nullopt, "May first"));
  EXPECT_TRUE(bad["transactions"].empty());
  EXPECT_EQ(bad["session"]["sales"], 0);
  EXPECT_EQ(bad["session"]["day"], "May first");
}

TEST_F(TillVerificationTest, ApprovalMarksChosenPendingPaymentsAndQueuesEachSaleOnce) {
  sale("a", "2024-05-01T05:00:00.000000+00:00",
       Json::array({pay("bank_transfer", 5, "pending"), pay("cash", 1), pay("mobile_wallet", 2, "pending")}));
  sale("b", "2024-05-01T06:00:00.000000+00:00", Json::array({pay("bank_transfer", 7, "pending")}));
  // Of these, b 0, a 0 and a 2 are approved, giving 3. The second a 0 is a repeat, a 1 is cash
  // without a mark and a 3 lies past the end; they are passed over without failing the call.
  const std::vector<PaymentRef> items = {{"b", 0}, {"a", 0}, {"a", 0}, {"a", 1}, {"a", 2}, {"a", 3}};
  EXPECT_EQ(UNWRAP(pos::test::in_tx_on(
                conn(), [&](Tx& wtx) { return approve_sale_payments(wtx, "b1", items, "u1", "Mariyam"); })),
            3);

  const Json a = payments_of("a");
  EXPECT_EQ(a[0]["verification"], "verified");
  EXPECT_EQ(a[0]["verified_by"], "u1");
  EXPECT_EQ(a[0]["verified_by_name"], "Mariyam");
  EXPECT_TRUE(a[0]["verified_at"].is_string());
  EXPECT_FALSE(a[1].contains("verification"));
  EXPECT_EQ(a[2]["verification"], "verified");

  const auto rows = outbox();
  // Three payments changed but only two sales did, and the outbox gets one row for each sale.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["row_id"], "a");  // ids in byte order
  EXPECT_EQ(rows[0]["label"], "Payments verified on TX-a");
  EXPECT_EQ(rows[1]["row_id"], "b");
  EXPECT_EQ(rows[1]["label"], "Payments verified on TX-b");
  for (const auto& r : rows) {
    EXPECT_EQ(r["op"], "UPDATE");
    EXPECT_EQ(r["table"], "cloud_transactions");
    EXPECT_EQ(r["user_id"], "u1");
    EXPECT_EQ(r["business_id"], "b1");
    // Both rows share one group id, tying them to the same approval call.
    EXPECT_EQ(r["group_id"], rows[0]["group_id"]);
  }

  // Approving again changes nothing: verified stays as it was, nothing is queued.
  const Json before = payments_of("a");
  // A different user approves this time, so the comparison with the earlier payments also proves
  // that the first approver's name and time are kept.
  EXPECT_EQ(UNWRAP(pos::test::in_tx_on(
                conn(), [&](Tx& wtx) { return approve_sale_payments(wtx, "b1", items, "u2", "Other"); })),
            0);
  EXPECT_EQ(payments_of("a"), before);
  EXPECT_EQ(outbox().size(), 2u);
}

TEST_F(TillVerificationTest, ApprovalWithoutSignedInUserAndOutOfRangeItems) {
  sale("a", "2024-05-01T05:00:00.000000+00:00", Json::array({pay("bank_transfer", 5, "pending")}));
  // The sale has one payment, at index 0, so index 1 points just past it: the result is 0 and
  // nothing is queued.
  const std::vector<PaymentRef> beyond = {{"a", 1}};
  EXPECT_EQ(UNWRAP(pos::test::in_tx_on(
                conn(), [&](Tx& wtx) { return approve_sale_payments(wtx, "b1", beyond, std::nullopt, std::nullopt); })),
            0);
  EXPECT_TRUE(outbox().empty());

  const std::vector<PaymentRef> first = {{"a", 0}};
  EXPECT_EQ(UNWRAP(pos::test::in_tx_on(
                conn(), [&](Tx& wtx) { return approve_sale_payments(wtx, "b1", first, std::nullopt, std::nullopt); })),
            1);
  const Json p = payments_of("a")[0];
  // The sale is still approved without a user; who did it is stored as null, and the outbox user
  // is null too, shown as "-".
  EXPECT_EQ(p["verified_by"], nullptr);
  EXPECT_EQ(p["verified_by_name"], nullptr);
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0]["user_id"], "-");
}

TEST_F(TillVerificationTest, ApprovalRefusalsUndoTheWholeCall) {
  sale("a", "2024-05-01T05:00:00.000000+00:00", Json::array({pay("bank_transfer", 5, "pending")}));
  sale("z", "2024-05-01T05:00:00.000000+00:00", Json::array({pay("bank_transfer", 5, "pending")}));
  sale("theirs", "2024-05-01T05:00:00.000000+00:00", Json::array({pay("bank_transfer", 5, "pending")}), nullptr, "b2");

  // An empty choice is refused with a message, unlike a choice in which nothing is pending, which
  // succeeds with 0.
  EXPECT_EQ(in_tx([&](Tx& wtx) { return approve_sale_payments(wtx, "b1", {}, "u1", "M"); }).error().text,
            "Pick the payments to approve.");

  struct Case {
    std::vector<PaymentRef> items;
    std::string message;
  };
  // Sales are handled in id order, where "a" < "missing" < "theirs" < "z". So "a" comes before the
  // refusal in the first and last cases, and "z" after it in the second.
  const std::vector<Case> cases = {
      {{{"a", 0}, {"missing", 0}}, "That sale is not here."},  // the missing sale comes after "a"
      {{{"z", 0}, {"missing", 0}}, "That sale is not here."},  // the missing sale comes first
      {{{"a", 0}, {"theirs", 0}}, "That sale is not this business's."},
  };
  for (const auto& c : cases) {
    {
      // Opened in its own block and never committed: leaving the block ends the transaction, and
      // the checks after it read what is really stored.
      auto tx = UNWRAP(Tx::begin(conn()));
      auto r = approve_sale_payments(tx, "b1", c.items, "u1", "M");
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.message);
    }  // the command rolls back
    EXPECT_EQ(payments_of("a")[0]["verification"], "pending");
    EXPECT_EQ(payments_of("z")[0]["verification"], "pending");
    // The other business's sale must stay pending too, even though the call named it.
    EXPECT_EQ(payments_of("theirs")[0]["verification"], "pending");
    EXPECT_TRUE(outbox().empty());
  }
}

TEST_F(TillVerificationTest, BusinessSettingLaysTheStoredObjectOverItsDefaults) {
  // No settings row exists yet, so the answer is the plain defaults.
  const Json defaults = UNWRAP(load_business_setting(conn(), "b1", "payment_methods"));
  EXPECT_EQ(defaults, default_setting("payment_methods"));
  EXPECT_EQ(defaults["bank_transfer"], true);
  // The flag is absent by default, which fits the earlier test: without settings no payment
  // becomes pending.
  EXPECT_FALSE(defaults.contains("verify_bank_transfer"));
  // A key without defaults or a stored row gives an empty object, not an error.
  EXPECT_EQ(UNWRAP(load_business_setting(conn(), "b1", "parent_company_registry")), Json::object());

  put("cloud_settings", {{"id", "x-2"}, {"business_id", "b1"}, {"key", "document_numbering"},
                         {"value", {{"invoice", {{"prefix", "IV"}}}}}});
  put("cloud_settings", {{"id", "x-9"}, {"business_id", "b1"}, {"key", "document_numbering"},
                         {"value", {{"invoice", {{"prefix", "LATER"}}}}}});  // the smaller id wins
  put("cloud_settings", {{"id", "x-3"}, {"business_id", "b2"}, {"key", "document_numbering"},
                         {"value", {{"invoice", {{"prefix", "THEIRS"}}}}}});
  const Json numbering = UNWRAP(load_business_setting(conn(), "b1", "document_numbering"));
  // Objects merge at depth: the stored invoice has only a prefix, and start 1 comes from the
  // defaults.
  EXPECT_EQ(numbering["invoice"], (Json{{"prefix", "IV"}, {"start", 1}}));
  // The stored value does not mention quote, so its defaults remain whole.
  EXPECT_EQ(numbering["quote"], (Json{{"prefix", "QUO"}, {"start", 1}}));

  put("cloud_settings", {{"id", "x-4"}, {"business_id", "b1"}, {"key", "restaurant_settings"},
                         {"value", {{"service_charge_on", {"takeaway"}}, {"qr_mode", nullptr}}}});
  const Json resto = UNWRAP(load_business_setting(conn(), "b1", "restaurant_settings"));
  EXPECT_EQ(resto["service_charge_on"], Json::array({"takeaway"}));  // arrays replace, never merge
  // A stored null counts as a value and is kept, while ask_covers, which is not stored, takes its
  // default.
  EXPECT_EQ(resto["qr_mode"], nullptr);
  EXPECT_EQ(resto["ask_covers"], true);

  // The value is a number, not an object, so there is nothing to lay over and the defaults stand.
  put("cloud_settings", {{"id", "x-5"}, {"business_id", "b1"}, {"key", "books_lock"}, {"value", 5}});
  EXPECT_EQ(UNWRAP(load_business_setting(conn(), "b1", "books_lock")), (Json{{"lock_date", nullptr}}));

  EXPECT_EQ(business_timezone(conn(), "b1"), std::optional<std::string>("Asia/Karachi"));
  // b2 has a row without a timezone and nobody has no row at all; both give no value.
  EXPECT_EQ(business_timezone(conn(), "b2"), std::nullopt);
  EXPECT_EQ(business_timezone(conn(), "nobody"), std::nullopt);
}

TEST(TillVerificationRows, PaymentRefReadsTheFrontEndsKeys) {
  // The unknown key extra must be ignored, not refused.
  auto doc = parse_json_doc(R"({"transactionId":"t1","index":2,"extra":true})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(PaymentRef::json_reader().read(doc->value, doc->repeated).value(), (PaymentRef{"t1", 2}));
  // Error texts are compared to the letter, so rewording one in the reader breaks this test.
  EXPECT_EQ(PaymentRef::json_reader().read(Json{{"transactionId", "t1"}}).error().message, "missing field `index`");
  // The index is a position and cannot be negative; -1 must be refused, not wrapped round to a
  // huge number.
  EXPECT_EQ(PaymentRef::json_reader().read(Json{{"transactionId", "t1"}, {"index", -1}}).error().message,
            "invalid value: integer `-1`, expected usize");
}

TEST(TillVerificationRows, NextDay) {
  // 2024 is a leap year, so 28 February is followed by the 29th; in 2023 it is followed by 1
  // March.
  EXPECT_EQ(next_day("2024-02-28"), "2024-02-29");
  EXPECT_EQ(next_day("2023-02-28"), "2023-03-01");
  EXPECT_EQ(next_day("2023-12-31"), "2024-01-01");
  // Text that is not a real date, such as month 13, comes back unchanged.
  EXPECT_EQ(next_day("2024-13-01"), "2024-13-01");
  EXPECT_EQ(next_day("tomorrow"), "tomorrow");
}

TEST(TillVerificationRows, SkipsUnmarkedPaymentsAndAddsTheRestToTotals) {
  const Json payments = Json::array({
      {{"method", "cash"}, {"amount", 5}},
      {{"method", "bank_transfer"}, {"amount", 2.5}, {"verification", nullptr}},
      {{"method", "bank_transfer"}, {"amount", "7"}, {"verification", "pending"}},
      {{"method", "mobile_wallet"}, {"amount", 3}, {"verification", "verified"}, {"verified_by_name", "M"}},
  });
  // The builder adds to the totals it is given, so one struct can run through many sales: pending
  // goes from 1 to 2 here and other from 0 to 1.
  VerificationTotals totals{1, 1.0, 0, 0};  // carried over from an earlier sale
  const auto rows = verification_payment_rows(&payments, {}, {}, totals);
  // The cash payment has no mark and the first transfer's mark is null; neither gives a row, so
  // the first row has index 2.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["index"], 2);
  EXPECT_EQ(rows[0]["amount"], 0.0);  // not a number
  EXPECT_EQ(rows[1]["verifiedByName"], "M");
  EXPECT_EQ(rows[1]["label"], nullptr);
  EXPECT_EQ(totals.pending, 2);
  // The amount "7" is text, so it adds 0 to the carried 1.0, although the payment itself is
  // counted.
  EXPECT_EQ(totals.pending_amount, 1.0);
  EXPECT_EQ(totals.other, 1);
  EXPECT_EQ(totals.other_amount, 3.0);

  // An object in place of the list, or no payments pointer at all, gives no rows.
  const Json not_a_list = {{"method", "cash"}};
  EXPECT_TRUE(verification_payment_rows(&not_a_list, {}, {}, totals).empty());
  EXPECT_TRUE(verification_payment_rows(nullptr, {}, {}, totals).empty());
}

}  // namespace
}  // namespace pos::test
