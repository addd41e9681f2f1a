// Correcting a recorded payment: moving it to another invoice, reversing it, the invoices it may
// go to, and the invoice figures worked out again from the payment rows.
#include <cstdio>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/customer_payments.hpp"
#include "core/documents/payment_moves.hpp"
#include "core/store/rows.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos {
namespace {

using test::DocumentsStore;
using test::kShop;

// payment() seeds payment rows directly, leaving the invoice's figures and list as the test wrote
// them. What a move or a reversal then works out can be told apart from what was stored before.
// move() and reverse() run in a transaction each and commit only on success.
class PaymentMoves : public DocumentsStore {
 protected:
  // A live MVR payment of the shop on `invoice`; `extra` replaces the defaults.
  Json payment(const std::string& id, const std::string& invoice, double amount, Json extra = Json::object()) {
    Json row = {{"id", id},
                {"business_id", kShop},
                {"invoice_id", invoice},
                {"amount", amount},
                {"currency", "MVR"},
                {"payment_method", "cash"},
                {"paid_at", "2025-03-02T09:00:00.000000+00:00"}};
    // The extra keys are applied last, so they can replace a default, the amount included, or add
    // a key such as reversed_at.
    for (auto& [k, v] : extra.items()) row[k] = v;
    seed("cloud_invoice_payments", row);
    // The row is returned as seeded, for the tests that hand a payment to check_payment_move
    // themselves.
    return row;
  }
  // An entry as an invoice's payments list holds it. It says method and date where the payment row
  // says payment_method and paid_at, with the same method and time as payment() uses by default,
  // so the two match each other.
  static Json entry(const std::string& id, double amount) {
    return {{"id", id}, {"method", "cash"}, {"amount", amount}, {"date", "2025-03-02T09:00:00.000000+00:00"}};
  }

  // On a refusal the transaction is left uncommitted and ends with this function, so the store is
  // as it was. The user "u-1" is the one expected in moved_by.
  StoreResult<Json> move(std::string_view payment_id, std::string_view target) {
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = move_invoice_payment(tx, kShop, payment_id, target, std::string("u-1"));
    if (r) UNWRAP(tx.commit());
    return r;
  }
  // No user is passed, so that reversed_by is seen to stay null.
  StoreResult<Json> reverse(std::string_view payment_id, std::string_view mode) {
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = reverse_invoice_payment(tx, kShop, payment_id, mode, std::nullopt);
    if (r) UNWRAP(tx.commit());
    return r;
  }
  // Ordered by id, so the labels come in the order the changes were queued. Tests compare the full
  // list, which also catches an extra change.
  std::vector<std::string> outbox_labels() {
    std::vector<std::string> out;
    auto st = UNWRAP(conn().prepare("SELECT label FROM outbox ORDER BY id"));
    while (UNWRAP(st.step())) out.push_back(UNWRAP(st.text(0)));
    return out;
  }
  // A result of 1 means that all the queued changes belong to one group.
  std::int64_t outbox_groups() { return count("SELECT count(DISTINCT group_id) FROM outbox"); }
};

TEST_F(PaymentMoves, MoveRefusalsWriteNothing) {
  // Each refused target below that could otherwise be stopped by its size has a total of 1000, far
  // above the 150 being moved. The refusal then has to come from its type, status, owner or
  // deletion.
  document("from", "INV-0003", {{"total", 500}, {"amount_paid", 150}, {"balance_due", 350}});
  payment("p150", "from", 150);
  payment("p-other", "from", 10, {{"business_id", "biz-2"}});
  payment("p-rev", "from", 10, {{"reversed_at", "2025-03-03T00:00:00+00:00"}});
  // The payment names an invoice that was not stored.
  payment("p-orphan", "gone", 10);
  document("small", "INV-0007");
  // Without a number the refusal has to call it "That invoice".
  document("nameless", "", {{"invoice_number", nullptr}});
  // 120 paid on 100 leaves a room of 0 in the message, not -20.
  document("overpaid", "INV-0008", {{"amount_paid", 120}});
  document("deleted", "INV-0009", {{"deleted_at", "2025-03-04T00:00:00+00:00"}, {"total", 1000}});
  document("foreign", "INV-0010", {{"business_id", "biz-2"}, {"total", 1000}});
  document("quote", "QUO-0001", {{"type", "quotation"}, {"total", 1000}});
  document("converted", "INV-0011", {{"status", "converted"}, {"total", 1000}});
  document("draft", "INV-0012", {{"status", "draft"}, {"total", 1000}});
  document("cancelled", "INV-0013", {{"status", "cancelled"}, {"total", 1000}});
  document("big", "INV-0014", {{"total", 1000}});

  struct Case {
    std::string payment, target, refusal;
  };
  // An empty target and the payment's own invoice get the same refusal. A payment of another
  // business is reported as not here, but a target of another business has its own message. In the
  // last case the target could take the payment, and the move still fails because the source
  // invoice can't be recomputed.
  const std::vector<Case> cases = {
      {"nobody", "big", "That payment is not here."},
      {"p-other", "big", "That payment is not here."},
      {"p-rev", "big", "A reversed payment cannot be moved."},
      {"p150", "", "Choose a different invoice to move the payment to."},
      {"p150", "from", "Choose a different invoice to move the payment to."},
      {"p150", "missing", "The invoice to move the payment to was not found."},
      {"p150", "deleted", "The invoice to move the payment to was not found."},
      {"p150", "foreign", "Both invoices must belong to the same business."},
      {"p150", "quote", "A quotation cannot take a payment."},
      {"p150", "converted", "A quotation cannot take a payment."},
      {"p150", "draft", "A draft invoice cannot take a payment."},
      {"p150", "cancelled", "A cancelled invoice cannot take a payment."},
      {"p150", "small", "INV-0007 only has MVR 100.00 outstanding, and this payment is MVR 150.00."},
      {"p150", "nameless", "That invoice only has MVR 100.00 outstanding, and this payment is MVR 150.00."},
      {"p150", "overpaid", "INV-0008 only has MVR 0.00 outstanding, and this payment is MVR 150.00."},
      {"p-orphan", "big", "That payment's invoice is not here."},
  };
  // Taken once for the whole list: if any of the refusals wrote something, the comparison after
  // the loop fails.
  const auto before = footprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payment + " -> " + c.target);
    auto r = move(c.payment, c.target);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.refusal);
  }
  EXPECT_EQ(footprint(), before);
}

TEST_F(PaymentMoves, TargetRoomIsMeasuredInItsOwnCurrencyWithinACent) {
  document("from", "INV-0003", {{"total", 500}});
  document("to", "INV-0007", {{"status", nullptr}});  // no status counts as sent
  document("usd", "INV-0008", {{"currency", "USD"}, {"exchange_rate", 15.42}, {"total", 10}});
  document("near", "INV-0009", {{"total", 100}, {"amount_paid", 0.02}});  // 99.98 open
  // 100.005 is half a cent above the 100 open on "to" and fits. Against the 99.98 open on "near"
  // it is 0.025 over and does not.
  const Json p = payment("p", "from", 100.005);
  const Json mvr = payment("mvr", "from", 154.3);
  struct Case {
    Json payment;
    std::string target;
    bool allowed;
  };
  // The payment of exactly 100 is 0.02 above 99.98, more than the one cent allowed. For the USD
  // invoice the MVR amount is divided by its rate first: 154.40 / 15.42 is about 10.013, more than
  // a cent over 10, so ten more laari than the allowed 154.30 are enough to refuse it.
  const std::vector<Case> cases = {
      {p, "to", true},
      {p, "near", false},
      {payment("p100", "from", 100), "near", false},
      {mvr, "usd", true},  // 154.30 / 15.42 = 10.0065, within a cent of 10
      {payment("mvr2", "from", 154.4), "usd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payment.dump() + " -> " + c.target);
    // A failure to read the store is the error of the result. A refusal is an ordinary answer: the
    // variant holds the text to show, or monostate when the move is allowed.
    auto check = UNWRAP(check_payment_move(conn(), c.payment, row("cloud_invoices", c.target)));
    EXPECT_EQ(std::holds_alternative<std::monostate>(check), c.allowed);
  }
  auto refused = UNWRAP(check_payment_move(conn(), payment("p100b", "from", 100), row("cloud_invoices", "near")));
  // The message gives the true room of 99.98, without the cent of tolerance.
  EXPECT_EQ(std::get<std::string>(refused),
            "INV-0009 only has MVR 99.98 outstanding, and this payment is MVR 100.00.");
}

TEST_F(PaymentMoves, MoveRecomputesBothInvoicesFromTheirPaymentRows) {
  // The list mixes proper entries with a bare string and an object without an id. Taking p2 out
  // must cope with both and leave them where they are.
  document("from", "INV-0003",
           {{"status", "paid"},
            {"amount_paid", 100},
            {"balance_due", 0},
            {"payment_status", "paid"},
            {"payments", Json::array({entry("p1", 60), entry("p2", 40), "odd", Json{{"amount", 40}}})}});
  // The entry "old" has no payment row behind it. It shows that the figures come from the rows:
  // the invoice ends with 40 paid, not 45, though the entry stays in the list.
  document("to", "INV-0007", {{"payments", Json::array({entry("old", 5)})}});
  payment("p1", "from", 60);
  // The account, the rate and the reference are set so that the entry built on the target can be
  // seen to carry them over.
  payment("p2", "from", 40, {{"bank_account_id", "acc-1"}, {"exchange_rate", 1}, {"reference", "TT-9"}});

  const Json target = UNWRAP(move("p2", "to"));
  // The call returns the target invoice exactly as it is now stored.
  EXPECT_EQ(target, row("cloud_invoices", "to"));
  EXPECT_EQ(target["amount_paid"], 40.0);
  EXPECT_EQ(target["balance_due"], 60.0);
  EXPECT_EQ(target["payment_status"], "partial");
  EXPECT_EQ(target["status"], "partial");
  ASSERT_EQ(target["payments"].size(), 2u);
  // The entry is made from the payment row. The base amount was not set on the row and appears as
  // null instead of being left out, and movedFrom holds the old invoice's number rather than its
  // id.
  EXPECT_EQ(target["payments"][1], (Json{{"id", "p2"},
                                         {"method", "cash"},
                                         {"amount", 40.0},
                                         {"currency", "MVR"},
                                         {"exchange_rate", 1},
                                         {"base_currency_amount", nullptr},
                                         {"bank_account_id", "acc-1"},
                                         {"reference", "TT-9"},
                                         {"date", "2025-03-02T09:00:00.000000+00:00"},
                                         {"recordedFrom", "moved"},
                                         {"movedFrom", "INV-0003"}}));

  const Json from = row("cloud_invoices", "from");
  // p1 is the one live payment left, so 60 of 100 is paid and the invoice goes back from paid to
  // partial.
  EXPECT_EQ(from["amount_paid"], 60.0);
  EXPECT_EQ(from["balance_due"], 40.0);
  EXPECT_EQ(from["status"], "partial");
  EXPECT_EQ(from["payment_status"], "partial");
  // Only the entry with the moved payment's id goes; entries that are not objects or carry no id stay.
  EXPECT_EQ(from["payments"], Json::array({entry("p1", 60), "odd", Json{{"amount", 40}}}));

  // The move changes the invoice the payment names and adds the trail. The amount and the
  // reference keep their values.
  const Json moved = row("cloud_invoice_payments", "p2");
  EXPECT_EQ(moved["invoice_id"], "to");
  EXPECT_EQ(moved["moved_from_invoice_id"], "from");
  EXPECT_EQ(moved["moved_by"], "u-1");
  EXPECT_EQ(moved["moved_at"], "2025-03-10T12:00:00.000000+00:00");
  EXPECT_EQ(moved["amount"], 40.0);
  EXPECT_EQ(moved["reference"], "TT-9");
  // INV-0007 is stamped first, unless cancelled elsewhere; the payment then names it, the naming
  // of it before the payment (core/store/registry.hpp, RowReference); the two invoices' figures after.
  EXPECT_EQ(outbox_labels(),
            (std::vector<std::string>{"Invoice INV-0007", "Payment moved from INV-0003 to INV-0007",
                                      "Payment moved from INV-0003 to INV-0007", "Invoice INV-0003", "Invoice INV-0007"}));
  // All five changes of the move share a group.
  EXPECT_EQ(outbox_groups(), 1);
  // Still two payments: the row was updated in place, with no reversal and no copy.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_invoice_payments"), 2);

  // Moved again: the trail names the invoice it last came from.
  document("third", "INV-0020", {{"total", 40}});
  UNWRAP(move("p2", "third"));
  EXPECT_EQ(row("cloud_invoice_payments", "p2")["moved_from_invoice_id"], "to");
  EXPECT_EQ(row("cloud_invoices", "third")["status"], "paid");
  // With its one payment row gone the invoice returns from partial to sent, even though the entry
  // "old" is still no more than a list entry without a row.
  EXPECT_EQ(row("cloud_invoices", "to")["status"], "sent");
}

TEST_F(PaymentMoves, ReversalRefusals) {
  document("inv", "INV-0001");
  payment("p", "inv", 40);
  payment("p-other", "inv", 40, {{"business_id", "biz-2"}});
  payment("p-orphan", "gone", 40);
  payment("p-done", "inv", 40, {{"reversed_at", "2025-03-03T00:00:00+00:00"}});
  struct Case {
    std::string payment, mode, refusal;
  };
  // The mode is matched exactly, so "Refund" with a capital is refused and the message repeats
  // what was given. An empty mode leaves nothing before the full stop.
  const std::vector<Case> cases = {
      {"p", "Refund", "A reversal is either a refund or an error, not Refund."},
      {"p", "", "A reversal is either a refund or an error, not ."},
      {"nobody", "refund", "That payment is not here."},
      {"p-other", "refund", "That payment is not here."},
      {"p-done", "error", "This payment has already been reversed."},
      {"p-orphan", "refund", "That payment's invoice is not here."},
  };
  // As with the moves, one footprint around the loop covers all the refusals.
  const auto before = footprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payment + " " + c.mode);
    auto r = reverse(c.payment, c.mode);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.refusal);
  }
  EXPECT_EQ(footprint(), before);
}

// Today is 2025-03-10 in the shop's zone (UTC+5).
TEST_F(PaymentMoves, ReversingTheOnlyPaymentSetsTheStatusByTheDueDay) {
  struct Case {
    std::string status;
    // Kept as Json because the due date may be null, which an invoice without a due day holds.
    Json due;
    std::string mode, expected, label;
  };
  // An invoice is overdue from the day after its due day: due on the 9th is overdue, due on the
  // 10th is not. A due date with a time counts by its written day. 23:59 UTC on the 9th is already
  // the 10th in the shop, yet the invoice is overdue. A null or empty due date can't be overdue,
  // and cancelled, draft and converted invoices keep their status.
  const std::vector<Case> cases = {
      {"paid", "2025-03-09", "refund", "overdue", "Refund on INV-0001"},
      {"paid", "2025-03-09T23:59:00+00:00", "error", "overdue", "Void on INV-0001"},
      {"paid", "2025-03-10", "refund", "sent", "Refund on INV-0001"},
      {"paid", "2025-04-01", "refund", "sent", "Refund on INV-0001"},
      {"paid", nullptr, "refund", "sent", "Refund on INV-0001"},
      {"paid", "", "refund", "sent", "Refund on INV-0001"},
      {"cancelled", "2025-03-01", "refund", "cancelled", "Refund on INV-0001"},
      {"draft", "2025-03-01", "error", "draft", "Void on INV-0001"},
      {"converted", "2025-03-01", "error", "converted", "Void on INV-0001"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " due " + c.due.dump());
    const std::string id = "inv" + std::to_string(++n);
    const std::string pid = "pay" + std::to_string(n);
    document(id, "INV-0001",
             {{"status", c.status},
              {"due_date", c.due},
              {"amount_paid", 100},
              {"balance_due", 0},
              {"payment_status", "paid"},
              {"payments", Json::array({entry(pid, 100)})}});
    payment(pid, id, 100);
    // Cleared so that the labels checked below are those of this case, without the changes left by
    // the ones before it.
    UNWRAP(conn().execute("DELETE FROM outbox"));
    const Json inv = UNWRAP(reverse(pid, c.mode));
    // The status follows the due day, while payment_status goes to unpaid in all the cases,
    // including those whose status stays.
    EXPECT_EQ(inv["status"], c.expected);
    EXPECT_EQ(inv["payment_status"], "unpaid");
    EXPECT_EQ(inv["amount_paid"], 0.0);
    EXPECT_EQ(inv["balance_due"], 100.0);
    EXPECT_EQ(inv["payments"], Json::array());
    const Json p = row("cloud_invoice_payments", pid);
    EXPECT_EQ(p["reversal_mode"], c.mode);
    EXPECT_EQ(p["reversed_at"], "2025-03-10T12:00:00.000000+00:00");
    EXPECT_TRUE(p["reversed_by"].is_null());
    // The payment's change is queued before the invoice's. The label says Refund or Void according
    // to the mode.
    EXPECT_EQ(outbox_labels(), (std::vector<std::string>{c.label, "Invoice INV-0001"}));
    // Reversed once only, and a reversed payment stays put.
    EXPECT_EQ(reverse(pid, "refund").error().text, "This payment has already been reversed.");
    // In the first round inv1 is the payment's own invoice, which a move would also refuse. The
    // answer shows that the reversal is checked before the target.
    EXPECT_EQ(move(pid, "inv1").error().text, "A reversed payment cannot be moved.");
  }
}

TEST_F(PaymentMoves, ReversalDropsTheFirstMatchingEntryWithoutAnId) {
  // An entry without an id is matched by method, amount and time. This one fits payment p: 40.004
  // is within half a cent of 40, and the time may stand under paid_at instead of date.
  const Json twin = {{"method", "cash"}, {"amount", 40.004}, {"paid_at", "2025-03-02T09:00:00.000000+00:00"}};
  // It matches p just as well, but comes after the twin in the list and must be left.
  const Json by_date = {{"method", "cash"}, {"amount", 40}, {"date", "2025-03-02T09:00:00.000000+00:00"}};
  const Json other_method = {{"method", "card"}, {"amount", 40}, {"date", "2025-03-02T09:00:00.000000+00:00"}};
  // 0.006 away from 40 is more than the half cent allowed, so this is another payment.
  const Json other_amount = {{"method", "cash"}, {"amount", 40.006}, {"date", "2025-03-02T09:00:00.000000+00:00"}};
  // The entry carrying the id p goes as well as the twin. The first two entries come before the
  // twin, so a match that ignored the method or the amount would remove the wrong one.
  document("inv", "INV-0001",
           {{"payments", Json::array({other_method, other_amount, twin, by_date, entry("p", 40), entry("q", 60)})}});
  payment("p", "inv", 40);
  payment("q", "inv", 60);
  const Json inv = UNWRAP(reverse("p", "refund"));
  EXPECT_EQ(inv["payments"], Json::array({other_method, other_amount, by_date, entry("q", 60)}));
  // Figures from the live rows: only q counts.
  EXPECT_EQ(inv["amount_paid"], 60.0);
  // 60 of the total of 100 is paid, which makes the invoice partial.
  EXPECT_EQ(inv["status"], "partial");
}

TEST_F(PaymentMoves, FiguresComeFromThePaymentRowsInTheInvoicesCurrency) {
  struct Case {
    std::string name;
    Json invoice;             // replaces the defaults of an MVR invoice of 100
    std::vector<Json> rows;   // payments on it (amount, currency, exchange_rate, reversed_at)
    double paid, balance;
    std::string status, payment_status;
  };
  // The cent decides at both ends: 0.005 left counts as paid, and 0.01 received still counts as
  // unpaid. In USD, 77.10 MVR / 15.42 = 5, and EUR 10 x 16.962 = 169.62 MVR gives 11, more than
  // the total of 10, so the balance stops at 0. A part payment outweighs a passed due date, and a
  // draft keeps its status even when its payment_status is paid.
  const std::vector<Case> cases = {
      {"half a cent short", Json::object(), {{{"amount", 60}}, {{"amount", 39.995}}}, 99.995, 0.005, "paid", "paid"},
      {"a cent is not partial", Json::object(), {{{"amount", 0.01}}}, 0.01, 99.99, "sent", "unpaid"},
      {"overpaid", Json::object(), {{{"amount", 130}}}, 130, 0, "paid", "paid"},
      {"reversed rows do not count", Json::object(),
       {{{"amount", 70}}, {{"amount", 30}, {"reversed_at", "2025-03-05T00:00:00+00:00"}}}, 70, 30, "partial", "partial"},
      {"a null reversal still counts", Json::object(), {{{"amount", 30}, {"reversed_at", nullptr}}}, 30, 70, "partial",
       "partial"},
      {"base currency over the invoice's rate", {{"currency", "USD"}, {"exchange_rate", 15.42}, {"total", 10}},
       {{{"amount", 77.1}, {"currency", "MVR"}}}, 5, 5, "partial", "partial"},
      {"third currency through its own rate", {{"currency", "USD"}, {"exchange_rate", 15.42}, {"total", 10}},
       {{{"amount", 10}, {"currency", "EUR"}, {"exchange_rate", 16.962}}}, 11, 0, "paid", "paid"},
      {"currency compared without case", {{"currency", "USD"}, {"exchange_rate", 15.42}, {"total", 10}},
       {{{"amount", 4}, {"currency", "usd"}}}, 4, 6, "partial", "partial"},
      {"past due, partly paid", {{"due_date", "2025-01-01"}}, {{{"amount", 50}}}, 50, 50, "partial", "partial"},
      {"past due, unpaid", {{"due_date", "2025-01-01"}, {"status", "paid"}}, {}, 0, 100, "overdue", "unpaid"},
      {"a paid draft stays a draft", {{"status", "draft"}}, {{{"amount", 100}}}, 100, 0, "draft", "paid"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "inv" + std::to_string(++n);
    Json doc = document(id, "INV-0001", c.invoice);
    int k = 0;
    // The amount of 0 is a filler that the case's own amount replaces.
    for (const auto& r : c.rows) payment(id + "-p" + std::to_string(++k), id, 0, r);
    // invoice_payment_status works out the figures from the payment rows but takes the list from
    // its caller. The odd entry passed here would be lost or changed if it rebuilt the list.
    const Json done = UNWRAP(in_tx([&](Tx& wtx) {
      return invoice_payment_status(wtx, make_change_context(std::nullopt, std::string(kShop)), doc,
                                    Json::array({"kept as given"}));
    }));
    // Sums and currency conversions carry floating-point error, so the figures are compared within
    // a tolerance.
    EXPECT_NEAR(done["amount_paid"].get<double>(), c.paid, 1e-9);
    EXPECT_NEAR(done["balance_due"].get<double>(), c.balance, 1e-9);
    EXPECT_EQ(done["status"], c.status);
    EXPECT_EQ(done["payment_status"], c.payment_status);
    EXPECT_EQ(done["payments"], Json::array({"kept as given"}));
  }
}

TEST_F(PaymentMoves, EveryPaymentCountsPastAThousand) {
  Json doc = document("many", "INV-0001", {{"total", 5000}});
  // 1000 payments of 1 and a last one of 500 make 1500. Reading just the first thousand would give
  // 1000, far enough off to be noticed.
  for (int i = 0; i < 1001; ++i) {
    char paid_at[40];
    // One second apart, so the payments have distinct, rising times: number 1000 is at 09:16:40
    // and comes last.
    std::snprintf(paid_at, sizeof paid_at, "2025-03-02T09:%02d:%02d+00:00", i / 60, i % 60);
    payment("m" + std::to_string(i), "many", i == 1000 ? 500 : 1, {{"paid_at", paid_at}});
  }
  const Json done = UNWRAP(in_tx([&](Tx& wtx) {
    return invoice_payment_status(wtx, make_change_context(std::nullopt, std::string(kShop)), doc, Json::array());
  }));
  EXPECT_EQ(done["amount_paid"], 1500.0);
}

// The invoice's list as its payment rows make it, whatever list its row last carried (another
// till's, after both took a payment): each live payment listed once in the order paid, in the
// entry its recorder writes; an entry the list holds for a row kept as it is; an older entry
// without an id and another till's whose row has not come yet kept; a reversed or moved-away
// payment's entry gone.
TEST_F(PaymentMoves, ThePaymentsListFollowsThePaymentRows) {
  // This invoice is stored because the moved-in payment's entry needs its number. The invoice
  // "inv" is not stored at all; each case passes it as a value.
  document("other", "INV-0002");
  payment("own", "inv", 30, {{"paid_at", "2025-03-02T10:00:00+00:00"}});
  // Seeded after "own" but paid an hour earlier, so the list has to be ordered by time paid and
  // not by when the rows were written.
  payment("share", "inv", 50, {{"paid_at", "2025-03-02T09:00:00+00:00"}, {"customer_payment_id", "cp-1"}});
  payment("moved-in", "inv", 5, {{"paid_at", "2025-03-02T11:00:00+00:00"}, {"moved_from_invoice_id", "other"}});
  payment("reversed", "inv", 7, {{"reversed_at", "2025-03-03T00:00:00+00:00"}});
  payment("moved-out", "other", 9, {{"moved_from_invoice_id", "inv"}});
  // The note is on the entry and not on the payment row. If the entry were rebuilt from the row,
  // the note would be gone.
  Json held_own = entry("own", 30);
  held_own["date"] = "2025-03-02T10:00:00+00:00";
  held_own["note"] = "as the page left it";
  // Dated the day before the other payments, so it has to come first, although it has no id to tie
  // it to a row.
  Json unnamed = {{"method", "cash"}, {"amount", 12}, {"date", "2025-03-01T09:00:00+00:00"}};
  // Its time is later than all the rows' and no row has its id, so it is kept and sorted to the
  // end.
  Json not_come = entry("not-come", 20);
  not_come["date"] = "2025-03-02T12:00:00+00:00";
  // A payment that is not in the table yet, handed over beside the invoice. At 09:30 it belongs
  // between "share" at 09:00 and "own" at 10:00.
  const Json adding = {{"id", "new"}, {"invoice_id", "inv"}, {"amount", 4}, {"currency", "MVR"},
                       {"payment_method", "card"}, {"paid_at", "2025-03-02T09:30:00+00:00"}};
  struct Case {
    const char* name;
    Json listed;
    // Null when no payment is being written along with the list.
    const Json* adding;
    std::vector<std::string> ids;  // "" for an entry without one
  };
  const std::vector<Case> cases = {
      {"an empty list", Json::array(), nullptr, {"share", "own", "moved-in"}},
      {"the other till's list", Json::array({held_own}), nullptr, {"share", "own", "moved-in"}},
      {"reversed and moved away", Json::array({entry("reversed", 7), entry("moved-out", 9)}), nullptr,
       {"share", "own", "moved-in"}},
      {"older and not come yet", Json::array({not_come, unnamed}), nullptr, {"", "share", "own", "moved-in", "not-come"}},
      {"a payment written with it", Json::array(), &adding, {"share", "new", "own", "moved-in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json invoice = {{"id", "inv"}, {"business_id", kShop}, {"payments", c.listed}};
    const Json list = UNWRAP(invoice_payments_list(conn(), invoice, c.adding));
    std::vector<std::string> ids;
    // value() gives the empty string for an entry without an id, which is how the cases name it.
    for (const auto& e : list) ids.push_back(e.value("id", ""));
    EXPECT_EQ(ids, c.ids);
    for (const auto& e : list) {
      const std::string id = e.value("id", "");
      if (id == "share") {
        EXPECT_EQ(e.value("recordedFrom", ""), "customer");
        EXPECT_EQ(e.value("customer_payment_id", ""), "cp-1");
        EXPECT_EQ(e.value("amount", Json()), 50);
        EXPECT_EQ(e.value("date", ""), "2025-03-02T09:00:00+00:00");
      } else if (id == "moved-in") {
        EXPECT_EQ(e.value("recordedFrom", ""), "moved");
        // The row holds the old invoice's id; the number shown is looked up from that invoice.
        EXPECT_EQ(e.value("movedFrom", ""), "INV-0002");
      } else if (id == "new") {
        EXPECT_EQ(e.value("recordedFrom", ""), "invoice");
        EXPECT_EQ(e.value("method", ""), "card");
      } else if (id == "own") {
        // When the list already had the entry it comes back untouched, with its note and without a
        // recordedFrom. Otherwise it is built from the row, which gives it the source "invoice"
        // and no note.
        EXPECT_EQ(e.value("note", ""), c.listed == Json::array({held_own}) ? "as the page left it" : "");
        EXPECT_EQ(e.value("recordedFrom", ""), c.listed == Json::array({held_own}) ? "" : "invoice");
      }
    }
  }
}

TEST_F(PaymentMoves, MoveTargetsLeaveOutWhatAMoveWouldRefuse) {
  // Its total leaves ample room for 50, so it has to be left out for being the payment's own
  // invoice.
  document("own", "INV-0001", {{"total", 500}});
  payment("p", "own", 50);
  payment("p-other", "own", 50, {{"business_id", "biz-2"}});
  // The day is padded to two digits so that the dates also sort correctly as text.
  const auto at = [](int day) { return "2025-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T08:00:00Z"; };
  document("old", "INV-0002", {{"created_at", at(1)}});
  document("new", "INV-0003", {{"created_at", at(9)}});
  // An invoice without a status counts as sent and is offered like the others.
  document("mid", "INV-0004", {{"created_at", at(5)}, {"status", nullptr}});
  document("undated", "INV-0005", {{"created_at", nullptr}});
  // The large total means that the status of paid is what leaves it out.
  document("paid", "INV-0006", {{"created_at", at(8)}, {"status", "paid"}, {"total", 1000}});
  document("quote", "QUO-0001", {{"created_at", at(8)}, {"type", "quotation"}});
  document("draft", "INV-0007", {{"created_at", at(8)}, {"status", "draft"}});
  document("cancelled", "INV-0008", {{"created_at", at(8)}, {"status", "cancelled"}});
  document("deleted", "INV-0009", {{"created_at", at(8)}, {"deleted_at", at(9)}});
  document("foreign", "INV-0010", {{"created_at", at(8)}, {"business_id", "biz-2"}});
  // 49.98 is 0.02 short of the payment, more than the cent allowed. The list and the move use the
  // same limit.
  document("small", "INV-0011", {{"created_at", at(8)}, {"total", 49.98}});

  const auto ids = [](const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"]);
    return out;
  };
  // Newest first by creation, with the undated invoice last rather than left out.
  EXPECT_EQ(ids(UNWRAP(move_target_invoices(conn(), kShop, "p"))),
            (std::vector<std::string>{"new", "mid", "old", "undated"}));
  EXPECT_EQ(move_target_invoices(conn(), kShop, "p-other").error().text, "That payment is not here.");
  EXPECT_EQ(move_target_invoices(conn(), kShop, "nobody").error().text, "That payment is not here.");

  // More invoices than the list returns, all created in February and so older than the three dated
  // ones in March. They are a minute apart, and the highest number is the newest.
  for (int i = 0; i < 205; ++i) {
    char created[40];
    std::snprintf(created, sizeof created, "2025-02-01T%02d:%02d:00Z", i / 60, i % 60);
    document("bulk" + std::to_string(i), "B-" + std::to_string(i), {{"created_at", created}});
  }
  const auto many = UNWRAP(move_target_invoices(conn(), kShop, "p"));
  // The list stops at 200: new, mid and old, then 197 of the bulk from bulk204 down to bulk8. The
  // undated invoice no longer fits.
  ASSERT_EQ(many.size(), 200u);
  EXPECT_EQ(many[0]["id"], "new");
  EXPECT_EQ(many[3]["id"], "bulk204");  // the newest of the bulk, before the undated one
}

TEST_F(PaymentMoves, CustomerPaymentAllocationsOfTheBusiness) {
  // A business with no payments gives an empty set, not an error.
  EXPECT_TRUE(UNWRAP(customer_payment_allocations(conn(), kShop)).empty());
  document("inv", "INV-0001");
  payment("a", "inv", 1, {{"customer_payment_id", "cp-1"}});
  payment("b", "inv", 1, {{"customer_payment_id", "cp-1"}});
  payment("c", "inv", 1, {{"customer_payment_id", "cp-2"}});
  // An id that is a number rather than text is passed over without failing the read.
  payment("d", "inv", 1, {{"customer_payment_id", 7}});
  payment("e", "inv", 1);
  payment("f", "inv", 1, {{"customer_payment_id", "cp-9"}, {"business_id", "biz-2"}});
  // Two rows share cp-1 and it appears once. The payment without such an id adds nothing, and cp-9
  // belongs to another business.
  EXPECT_EQ(UNWRAP(customer_payment_allocations(conn(), kShop)), (std::set<std::string, std::less<>>{"cp-1", "cp-2"}));
}

}  // namespace
}  // namespace pos
