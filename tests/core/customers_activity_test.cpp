// A customer's history as a statement: its entries, the running amount owed rounded step by
// step, and the opening entry that explains what the history kept here does not.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/customers/customer_activity.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Stores customers, sales, invoices and payments as JSON rows, asks query_customer_activity for
// one customer's history and compares the entries that come back. keep and a_sale fill the tables,
// activity turns the answer into JSON, and lines shortens that JSON to one string per entry. The
// base SetUp runs first because business b1, whose currency is MVR, is stored through the
// connection the base class provides. The expected figures depend on each other: what is owed now
// less the listed changes gives the opening entry, so one more row in a test can move the opening
// and the running figures after it.
class CustomerActivity : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    keep("businesses", R"({"id":"b1","currency":"MVR"})");
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
  // without the row. The message therefore carries the JSON and the store's error.
  void keep(const char* table, const std::string& json) {
    auto r = upsert_row(conn(), table, Json::parse(json));
    ASSERT_TRUE(r.has_value()) << json << ": " << r.error().text;
  }
  // The answer as the command writes it, read back.
  Json activity(const char* customer, std::uint64_t limit = 500) {
    // Going through text checks the numbers as they are written out. Json compares numbers by
    // value, so an expected 100 matches a written 100.0.
    return Json::parse(dump_json(write_activity_items(UNWRAP(query_customer_activity(conn(), "b1", customer, limit)))));
  }
  // "kind description owedChange owedAfter" per entry, newest first.
  std::vector<std::string> lines(const char* customer) {
    std::vector<std::string> out;
    for (const auto& e : activity(customer)) {
      // The two figures are compared as text here, so a whole amount must be expected with its
      // decimal, as in "-30.0". Date, amount, points and reference are left out, and a test that
      // cares about them reads activity instead.
      out.push_back(e["kind"].get<std::string>() + " " + e["description"].get<std::string>() + " " +
                    dump_json(e["owedChange"]) + " " + dump_json(e["owedAfter"]));
    }
    return out;
  }
  // members is spliced in after a comma, so it needs at least one "key":value pair and no trailing
  // comma; an empty string would make the JSON unparsable.
  void a_sale(const std::string& id, const std::string& customer, const std::string& members) {
    keep("cloud_transactions",
         R"({"id":")" + id + R"(","business_id":"b1","customer_id":")" + customer + R"(",)" + members + "}");
  }
};

// Owed now is the customer's balance of 60 plus the invoice's 67.57 x 15.42 = 1041.9294. The
// history explains 60 + 1542 - 500 - 100 = 1002 of it, and the rest becomes the opening entry.
// From there the figure runs 99.93, 159.93, 1701.93, 1201.93, 1101.93.
TEST_F(CustomerActivity, WorkedAccountNewestFirstWithItsOpening) {
  keep("cloud_customers", R"({"id":"c1","business_id":"b1","name":"Ann","outstanding_balance":60})");
  a_sale("t1", "c1", R"("transaction_number":"T-1","created_at":"2025-01-05T10:00:00.000000+00:00","total":100,
                        "items":[{},{},{}],"payments":[{"method":"cash","amount":40},{"method":"credit","amount":60}],
                        "loyalty_points_earned":10)");
  // The invoice is entered at its issue date, the 10th, not at its creation on the 9th. Its
  // balance is in USD: 500 MVR at 15.42 is about 32.43, which leaves 67.57 of the 100.
  keep("cloud_invoices", R"({"id":"i1","business_id":"b1","customer_id":"c1","invoice_number":"INV-1","status":"partial",
                            "currency":"USD","total":100,"exchange_rate":15.42,"balance_due":67.57,
                            "issue_date":"2025-01-10","created_at":"2025-01-09T08:00:00.000000+00:00"})");
  // This payment is already in the business's currency, so it takes 500 off with no rate applied.
  // Its entry carries the invoice's id and number, i1 and INV-1, not its own id.
  keep("cloud_invoice_payments", R"({"id":"ip1","business_id":"b1","invoice_id":"i1","amount":500,"currency":"MVR",
                                    "payment_method":"bank_transfer","paid_at":"2025-01-12T09:00:00.000000+00:00"})");
  keep("cloud_customer_payments", R"({"id":"cp1","business_id":"b1","customer_id":"c1","amount":100,
                                     "payment_method":"cash","reference":"R-9",
                                     "received_at":"2025-01-15T08:00:00.000000+00:00"})");

  // round((1041.9294 + 60 - 1002) x 100) / 100 = 99.93 was owed before this history.
  const Json expected = Json::parse(R"json([
    {"at":"2025-01-15T08:00:00.000000+00:00","kind":"payment","reference":"R-9","description":"Paid on account by cash",
     "amount":100,"owedChange":-100,"owedAfter":1101.93,"points":null,"id":"cp1"},
    {"at":"2025-01-12T09:00:00.000000+00:00","kind":"invoice_payment","reference":"INV-1",
     "description":"Payment by bank transfer","amount":500,"owedChange":-500,"owedAfter":1201.93,"points":null,"id":"i1"},
    {"at":"2025-01-10","kind":"invoice","reference":"INV-1","description":"Invoice issued (USD 100.00 at 15.42)",
     "amount":1542,"owedChange":1542,"owedAfter":1701.93,"points":null,"id":"i1"},
    {"at":"2025-01-05T10:00:00.000000+00:00","kind":"loyalty","reference":"T-1","description":"Earned 10 points",
     "amount":0,"owedChange":0,"owedAfter":159.93,"points":10,"id":"t1"},
    {"at":"2025-01-05T10:00:00.000000+00:00","kind":"sale","reference":"T-1","description":"3 items \u00b7 on account",
     "amount":100,"owedChange":60,"owedAfter":159.93,"points":null,"id":"t1"},
    {"at":"2025-01-05T10:00:00.000000+00:00","kind":"opening","reference":"",
     "description":"Owed before the history on this computer","amount":99.93,"owedChange":99.93,"owedAfter":99.93,
     "points":null,"id":null}])json");
  EXPECT_EQ(activity("c1"), expected);
  // The keys come in the statement's order.
  std::vector<std::string> keys;
  // Key order is read from the OrderedJson directly, because activity parses into Json and the
  // order would not survive that.
  const OrderedJson newest = write_activity_items(UNWRAP(query_customer_activity(conn(), "b1", "c1", 1)));
  for (const auto& [key, value] : newest[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "kind", "reference", "description", "amount", "owedChange",
                                            "owedAfter", "points", "id"}));

  EXPECT_EQ(activity("c1", 0), Json::array());
  // The single entry still shows 1101.93 as owed after it, so the running figures cover the whole
  // history before the limit cuts the list.
  EXPECT_EQ(activity("c1", 1), Json::array({expected[0]}));
  // The oldest entries go first when the limit is short, the opening one too.
  EXPECT_EQ(activity("c1", 5).back()["kind"], "sale");
}

// All the customers share one store, so each case also shows that the other customers' rows stay
// out of its answer.
TEST_F(CustomerActivity, EntriesOfEachSource) {
  struct Case {
    const char* what;
    const char* customer;
    std::vector<std::string> lines;
  };
  keep("cloud_customers", R"({"id":"cancelled","business_id":"b1"})");
  // Credit, points and wallet use are all set, so each of the three would show up as an entry if
  // the status were ignored.
  a_sale("t-cancelled", "cancelled", R"("status":"cancelled","created_at":"2025-02-01","total":30,
                                        "payments":[{"method":"credit","amount":30}],"loyalty_points_earned":3,
                                        "wallet_payment":5)");

  // Three changes of 0.004 make up the whole 0.012, so there is no opening entry. Each step rounds
  // 0 + 0.004 back to 0, and the figure never reaches the 0.01 that the plain sum would round to.
  keep("cloud_customers", R"({"id":"tiny","business_id":"b1","outstanding_balance":0.012})");
  // Here the steps are 0.005 to 0.01, then 0.015 to 0.02, then 0.025 to 0.03, while the plain sum
  // of 0.015 would end at 0.02.
  keep("cloud_customers", R"({"id":"halves","business_id":"b1","outstanding_balance":0.015})");
  for (int i = 1; i <= 3; ++i) {
    const std::string at = R"("created_at":"2025-02-0)" + std::to_string(i) + R"(","items":[{}],)";
    a_sale("tiny" + std::to_string(i), "tiny", at + R"("payments":[{"method":"credit","amount":0.004}])");
    a_sale("half" + std::to_string(i), "halves", at + R"("payments":[{"method":"credit","amount":0.005}])");
  }

  keep("cloud_customers", R"({"id":"returned","business_id":"b1"})");
  // Only the first line counts: "Credit" differs in case, the third is a bare string and "7" is
  // text. With nothing owed now and a change of -30, the opening must be 30.
  a_sale("r1", "returned", R"("transaction_type":"return","created_at":"2025-02-03","total":-30,"items":[{},{}],
                              "payments":[{"method":"credit","amount":30},{"method":"Credit","amount":5},"credit",
                              {"method":"credit","amount":"7"}])");

  // At one time: the sale, then its points, then its wallet use; the newest first in the answer.
  keep("cloud_customers", R"({"id":"walleted","business_id":"b1"})");
  // payments is an object here, so its credit of 9 is ignored and the sale is not described as on
  // account. Points and wallet use change nothing owed, so all three entries show 0.0.
  a_sale("w1", "walleted", R"("created_at":"2025-02-04T10:00:00Z","total":20,"items":[{}],
                              "loyalty_points_redeemed":50,"wallet_payment":20,"payments":{"method":"credit","amount":9})");

  // Payments that do not count: reversed, on a quotation, on another customer's invoice, and a
  // payment on account that an invoice payment spread (even one reversed since).
  keep("cloud_customers", R"({"id":"invoiced","business_id":"b1"})");
  keep("cloud_invoices", R"({"id":"inv","business_id":"b1","customer_id":"invoiced","invoice_number":"I-7",
                            "total":50,"balance_due":50,"issue_date":"2025-02-05","created_at":"2025-02-05T01:00:00Z"})");
  keep("cloud_invoices", R"({"id":"quote","business_id":"b1","customer_id":"invoiced","type":"quotation","total":80,
                            "issue_date":"2025-02-05"})");
  // Deleted, it is no longer part of the 50 owed now, yet its 40 is listed: 50 - (50 + 40) gives
  // the opening of -40. It shares its issue date with inv but was created an hour later, and is
  // expected above it.
  keep("cloud_invoices", R"({"id":"gone","business_id":"b1","customer_id":"invoiced","total":40,"status":"sent",
                            "deleted_at":"2025-02-06","issue_date":"2025-02-05","created_at":"2025-02-05T02:00:00Z"})");
  keep("cloud_invoices", R"({"id":"theirs","business_id":"b1","customer_id":"someone","total":10})");
  // The reversed payment has no entry of its own, but its customer_payment_id still keeps
  // cp-spread out of the list.
  keep("cloud_invoice_payments", R"({"id":"p1","business_id":"b1","invoice_id":"inv","amount":20,
                                    "reversed_at":"2025-02-07","customer_payment_id":"cp-spread","paid_at":"2025-02-06"})");
  keep("cloud_invoice_payments", R"({"id":"p2","business_id":"b1","invoice_id":"quote","amount":20,"paid_at":"2025-02-06"})");
  keep("cloud_invoice_payments", R"({"id":"p3","business_id":"b1","invoice_id":"theirs","amount":10,"paid_at":"2025-02-06"})");
  keep("cloud_customer_payments", R"({"id":"cp-spread","business_id":"b1","customer_id":"invoiced","amount":20,
                                     "received_at":"2025-02-06"})");

  keep("cloud_customers", R"({"id":"owing","business_id":"b1","outstanding_balance":25})");
  // The negative balance is taken as 0, and with no entries to explain there is no opening either.
  keep("cloud_customers", R"({"id":"credited","business_id":"b1","outstanding_balance":-25})");

  const std::vector<Case> cases = {
      {"a cancelled sale leaves nothing, not its points or wallet use", "cancelled", {}},
      {"each step adds the unrounded change to the rounded figure", "tiny",
       {"sale 1 item \u00b7 on account 0.0 0.0", "sale 1 item \u00b7 on account 0.0 0.0",
        "sale 1 item \u00b7 on account 0.0 0.0"}},
      {"halves round up step by step", "halves",
       {"sale 1 item \u00b7 on account 0.01 0.03", "sale 1 item \u00b7 on account 0.01 0.02",
        "sale 1 item \u00b7 on account 0.01 0.01"}},
      {"a return takes what went back to the account off; only numeric credit lines count", "returned",
       {"return 2 items \u00b7 refunded to account -30.0 0.0", "opening Owed before the history on this computer 30.0 30.0"}},
      {"wallet, points and sale of one time; payments that are no list count nothing", "walleted",
       {"wallet Paid from the wallet 0.0 0.0", "loyalty Redeemed 50 points 0.0 0.0", "sale 1 item 0.0 0.0"}},
      {"a deleted invoice is listed and the opening takes it out again; no quote or reversed or spread payment",
       "invoiced",
       {"invoice Invoice issued 40.0 50.0", "invoice Invoice issued 50.0 10.0",
        "opening Owed before the history on this computer -40.0 -40.0"}},
      {"nothing here but a balance", "owing", {"opening Owed before the history on this computer 25.0 25.0"}},
      {"a balance in the customer's favour counts as 0", "credited", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(c.customer), c.lines) << c.what;

  // With no dated entry to take a time from, the opening's "at" is an empty string, not null.
  const Json owing = activity("owing");
  EXPECT_EQ(owing[0]["at"], "");
  EXPECT_EQ(owing[0]["amount"], 25);
  const Json walleted = activity("walleted");
  // The wallet entry shows the 20 used although its owed change is 0, and redeemed points are
  // negative. The sale itself has null points, because points have their own entry.
  EXPECT_EQ(walleted[0]["amount"], 20);
  EXPECT_EQ(walleted[1]["points"], -50);
  EXPECT_EQ(walleted[2]["points"], nullptr);
}

TEST_F(CustomerActivity, OnlyTheOpenBusinessesCustomers) {
  // Both stored customers owe 5, so either would produce an opening entry if it were let through.
  // One belongs to b2 and the other names no business; they get the same refusal as an id that
  // does not exist.
  keep("cloud_customers", R"({"id":"far","business_id":"b2","outstanding_balance":5})");
  keep("cloud_customers", R"({"id":"loose","outstanding_balance":5})");
  for (const char* id : {"nobody", "far", "loose"}) {
    const auto r = query_customer_activity(conn(), "b1", id, 500);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().text, "That customer is not here.") << id;
  }
}

}  // namespace
}  // namespace pos::test
