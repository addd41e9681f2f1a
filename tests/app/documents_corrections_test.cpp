// The second share of the document commands through the dispatch, on a real store with FakeCloud:
// payment corrections, open bills, the invoice dashboard, the cloud's invoice and request work,
// and price requests. Refusals leave nothing behind and only successes wake the sync loop.
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Compared as a whole string, so a change of wording in the app must be repeated here. The
// refusals for reports and purchasing differ in the area they name and are spelled out where they
// are tested.
const std::string kDeniedInvoices =
    "Your role does not have access to invoices and quotes. Ask the business owner to allow it on the web app "
    "(Settings → Team).";

// Rows go straight into the store through the helpers below, and the commands then run against
// them by name. Three things are watched afterwards: the answer or error text, the store's
// footprint, and sync_->full_rounds, which tells whether a command woke the sync.
class DocumentCorrections : public AppTest {
 protected:
  void SetUp() override {
    // GoogleTest runs just the most derived SetUp, so the base one has to be called here, before
    // its helpers are used.
    AppTest::SetUp();
    // Tests start with an owner's access; those that need a refusal lower the role later with
    // member().
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    // The second business exists so that documents can belong to somebody else: b1 is the open
    // one, and rows under b2 must be refused or left out.
    put_row("businesses", {{"id", "b2"}, {"name", "Other"}, {"currency", "MVR"}});
  }
  // Keys in extra replace the defaults at the top level, without a deep merge. The number follows
  // the id, so "a" becomes INV-a, and balance_due is absent unless the caller gives it.
  void invoice(const std::string& id, Json extra = Json::object()) {
    Json doc = {{"id", id},         {"business_id", "b1"}, {"type", "invoice"}, {"status", "sent"},
                {"currency", "MVR"}, {"total", 100},       {"amount_paid", 0},   {"invoice_number", "INV-" + id},
                {"customer_id", "c1"}};
    doc.update(extra);
    put_row("cloud_invoices", doc);
  }
  // Writes the payment row alone. The invoice's amount_paid, balance_due and payments list stay as
  // they were, so a test that needs a settled invoice must set those itself.
  void payment(const std::string& id, const std::string& invoice_id, double amount, Json extra = Json::object()) {
    Json doc = {{"id", id},         {"business_id", "b1"},     {"invoice_id", invoice_id},
                {"amount", amount}, {"currency", "MVR"},       {"payment_method", "cash"},
                {"paid_at", "2025-03-02T09:00:00.000000+00:00"}};
    doc.update(extra);
    put_row("cloud_invoice_payments", doc);
  }
  // The lock lives until the return, so the commands that follow can take the store again. A
  // failed query is reported and gives -1, which no row count can equal.
  std::int64_t query(std::string_view sql, const SqlParams& params = {}) {
    auto g = lock_db(*app_->store);
    auto n = g->query_int(sql, params);
    EXPECT_TRUE(n.has_value());
    return n ? *n : -1;
  }
  // One figure to compare with an earlier reading of itself. A row added to one of the six tables
  // moves it, and so does invoice or payment JSON that changes length. The coalesce is needed
  // because sum over an empty table is NULL, which would turn the whole total into NULL.
  std::int64_t footprint() {
    return query("SELECT (SELECT count(*) FROM cloud_invoices) + (SELECT count(*) FROM cloud_invoice_payments) + "
                 "(SELECT count(*) FROM cloud_purchase_orders) + (SELECT count(*) FROM outbox) + "
                 "(SELECT count(*) FROM jobs) + (SELECT count(*) FROM meta) + "
                 "(SELECT coalesce(sum(length(data)), 0) FROM cloud_invoices) + "
                 "(SELECT coalesce(sum(length(data)), 0) FROM cloud_invoice_payments)");
  }
};

TEST_F(DocumentCorrections, PaymentCorrectionsLandWholeAndWakeTheSyncOnlyOnSuccess) {
  // The embedded payments list and the payment row p below tell the same story: 100 paid of 100,
  // nothing due.
  invoice("a", {{"status", "paid"}, {"amount_paid", 100}, {"balance_due", 0},
                {"payments", Json::array({{{"id", "p"}, {"amount", 100}}})}});
  invoice("b");
  invoice("theirs", {{"business_id", "b2"}});
  payment("p", "a", 100);
  payment("p-theirs", "theirs", 10, {{"business_id", "b2"}});

  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  // The mode is case-sensitive, so "Refund" fails where "refund" would pass. A payment of the
  // other business is answered as if it did not exist, while a foreign target invoice gets its own
  // message.
  const std::vector<Case> refusals = {
      {"reverse_payment", {{"paymentId", "p"}, {"mode", "Refund"}}, "A reversal is either a refund or an error, not Refund."},
      {"reverse_payment", {{"paymentId", "p-theirs"}, {"mode", "refund"}}, "That payment is not here."},
      {"move_payment", {{"paymentId", "p"}, {"targetId", "a"}}, "Choose a different invoice to move the payment to."},
      {"move_payment", {{"paymentId", "p"}, {"targetId", "theirs"}}, "Both invoices must belong to the same business."},
      {"move_payment", {{"paymentId", "p-theirs"}, {"targetId", "b"}}, "That payment is not here."},
      {"payment_move_targets", {{"paymentId", "p-theirs"}}, "That payment is not here."},
  };
  for (const auto& c : refusals) {
    // Read anew for each case, so a refusal that writes something is blamed on its own command.
    const auto before = footprint();
    EXPECT_EQ(error_of(c.cmd, c.args), c.error) << c.cmd;
    EXPECT_EQ(footprint(), before) << c.cmd;
  }
  EXPECT_EQ(sync_->full_rounds, 0);

  // Of the three invoices, a already holds the payment and theirs belongs to b2, which leaves b.
  // Listing targets is a read and wakes no sync.
  const Json targets = ok_json("payment_move_targets", {{"paymentId", "p"}});
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0]["id"], "b");
  EXPECT_EQ(sync_->full_rounds, 0);

  // The answer is the receiving invoice: b had 0 of 100 paid, takes the 100 and becomes paid.
  const Json moved = ok_json("move_payment", {{"paymentId", "p"}, {"targetId", "b"}});
  EXPECT_EQ(moved["id"], "b");
  EXPECT_EQ(moved["status"], "paid");
  EXPECT_EQ(sync_->full_rounds, 1);
  // The acting user is the signed-in one: the move, and before it the naming of INV-b it now
  // names (core/store/registry.hpp, RowReference).
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE user_id = ?1 AND label = 'Payment moved from INV-a to INV-b'",
                  {user_}),
            2);

  // The answer is b, not a, which shows that the payment followed the move. Taking its 100 back
  // leaves b with nothing paid.
  const Json reversed = ok_json("reverse_payment", {{"paymentId", "p"}, {"mode", "error"}});
  EXPECT_EQ(reversed["id"], "b");
  EXPECT_EQ(reversed["payment_status"], "unpaid");
  EXPECT_EQ(sync_->full_rounds, 2);
  // A reversal happens once, whichever mode is asked for the second time, and the refusal leaves
  // the count at 2.
  EXPECT_EQ(error_of("reverse_payment", {{"paymentId", "p"}, {"mode", "refund"}}),
            "This payment has already been reversed.");
  EXPECT_EQ(sync_->full_rounds, 2);

  member("b1", user_, "godown_staff");
  // The payment is already reversed at this point, yet the role's message comes back: access is
  // checked before the payment's state.
  EXPECT_EQ(error_of("reverse_payment", {{"paymentId", "p"}, {"mode", "refund"}}), kDeniedInvoices);
  EXPECT_EQ(error_of("move_payment", {{"paymentId", "p"}, {"targetId", "a"}}), kDeniedInvoices);
}

TEST_F(DocumentCorrections, OpenBillsAndTheDashboard) {
  // All four invoices name customer c1. Early is due first but owes 0.004, less than a cent, and
  // counts as settled; the draft and the b2 invoice drop out, so late alone remains.
  invoice("late", {{"due_date", "2025-01-01"}, {"balance_due", 100}});
  invoice("early", {{"due_date", "2024-12-01"}, {"balance_due", 0.004}});
  invoice("draft", {{"status", "draft"}, {"balance_due", 100}});
  invoice("theirs", {{"business_id", "b2"}, {"balance_due", 100}});
  const Json bills = ok_json("customer_open_bills", {{"customerId", "c1"}});
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_EQ(bills[0]["id"], "late");

  const Json figures = ok_json("invoice_analytics", {{"from", "2025-01-01"}, {"to", "2025-01-31"}});
  // The draft, the other business's invoice and the 0.004 leave no trace in this figure. No
  // payment is stored in this test, so daysToPay is null and not 0.
  EXPECT_EQ(figures["outstanding"], 100.0);
  EXPECT_EQ(figures["daysToPay"], nullptr);
  // Bounds that are not dates still get a full answer. The raw text is parsed as OrderedJson
  // because the key order is part of what is checked, and plain nlohmann JSON sorts its keys.
  const auto text = call("invoice_analytics", {{"from", "x"}, {"to", "y"}});
  ASSERT_TRUE(text.has_value());
  const OrderedJson in_order = OrderedJson::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : in_order.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"issued", "issuedValue", "collected", "collectedCount",
                                            "previousCollected", "outstanding", "overdue", "overdueValue", "ageing",
                                            "daysToPay", "quotesSent", "quotesWon", "quoteWinRate", "methods",
                                            "topCustomers"}));

  // The two rows work together: this one closes analytics to the cashier role, the next gives the
  // signed-in user that role.
  permission_row("deny-analytics", "b1", "cashier", "analytics", false);
  member("b1", user_, "cashier");
  EXPECT_EQ(error_of("invoice_analytics", {{"from", "2025-01-01"}, {"to", "2025-01-31"}}),
            "Your role does not have access to reports. Ask the business owner to allow it on the web app "
            "(Settings → Team).");
  // Open bills ask no role.
  EXPECT_EQ(ok_json("customer_open_bills", {{"customerId", "c1"}}).size(), 1u);
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("customer_open_bills", {{"customerId", "c1"}}), "No business is open.");
}

TEST_F(DocumentCorrections, CloudReturnsAndReservations) {
  // Filled by the handler, which holds it by reference, so after each call it has the body the
  // cloud received.
  Json seen;
  cloud_.on_rpc("return_invoice_items", [&](const FakeRequest& r) {
    seen = r.json();
    return FakeReply{200, Json{{"returned", true}}};
  });
  struct Case {
    Json input;
    Json body;
  };
  // What is sent when the input is not an object. All six keys are still present, with lines as an
  // empty list and restock as false.
  const Json defaults = {{"p_invoice_id", nullptr}, {"p_lines", Json::array()}, {"p_restock", false},
                         {"p_refund_method", nullptr}, {"p_refund_account", nullptr}, {"p_reason", nullptr}};
  // In the first case the text "true" is not a boolean, so restock stays false, and the unknown
  // key is dropped. In the second an explicit null for lines is passed on as null, unlike a
  // missing one, and the numeric id goes through unchanged.
  const std::vector<Case> cases = {
      {Json{{"invoiceId", "i1"}, {"restock", "true"}, {"other", 1}},
       {{"p_invoice_id", "i1"}, {"p_lines", Json::array()}, {"p_restock", false}, {"p_refund_method", nullptr},
        {"p_refund_account", nullptr}, {"p_reason", nullptr}}},
      {Json{{"invoiceId", 7}, {"lines", nullptr}, {"restock", true}, {"refundMethod", "cash"},
            {"refundAccountId", "acc"}, {"reason", "broken"}},
       {{"p_invoice_id", 7}, {"p_lines", nullptr}, {"p_restock", true}, {"p_refund_method", "cash"},
        {"p_refund_account", "acc"}, {"p_reason", "broken"}}},
      {Json::array({1, 2}), defaults},
      {Json(5), defaults},
      {Json(nullptr), defaults},
  };
  // Each accepted return adds one round. After the five cases the same count shows that the failed
  // call below added none.
  int rounds = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(ok_json("return_invoice_items", {{"input", c.input}}), (Json{{"returned", true}})) << c.input;
    EXPECT_EQ(seen, c.body) << c.input;
    EXPECT_EQ(sync_->full_rounds, ++rounds);
  }
  // The message in the cloud's error body reaches the user word for word.
  cloud_.fail_next("/rest/v1/rpc/return_invoice_items", 400, R"({"message":"Nothing left to return"})");
  EXPECT_EQ(error_of("return_invoice_items", {{"input", Json::object()}}), "Nothing left to return");
  EXPECT_EQ(sync_->full_rounds, rounds);

  Json answer;
  // The handler reads answer when it is called, so the loop can change the reply without
  // registering it again. The request carries an empty object.
  cloud_.on_rpc("expire_overdue_invoice_reservations", [&](const FakeRequest& r) {
    EXPECT_EQ(r.json(), Json::object());
    return FakeReply{200, answer};
  });
  // A positive whole number is taken as the count; the rest become 0 and wake nothing. 3.0 is
  // among them because JSON holds it as a float, and "3" because it is text.
  for (const auto& [given, count, wakes] : std::vector<std::tuple<Json, int, bool>>{
           {Json(3), 3, true}, {Json(0), 0, false}, {Json(-1), 0, false}, {Json(2.5), 0, false},
           {Json(3.0), 0, false}, {Json(nullptr), 0, false}, {Json("3"), 0, false}}) {
    answer = given;
    const int before = sync_->full_rounds;
    EXPECT_EQ(ok_json("release_overdue_reservations"), Json(count)) << given;
    EXPECT_EQ(sync_->full_rounds, before + (wakes ? 1 : 0)) << given;
  }
  cloud_.fail_next("/rest/v1/rpc/expire_overdue_invoice_reservations", 500, R"({"code":"XX000","message":"busy"})");
  EXPECT_EQ(error_of("release_overdue_reservations"), "busy");

  cloud_.put_rows("cloud_invoice_returns",
                  {{{"id", "r2"}, {"invoice_id", "inv-1"}, {"created_at", "2025-03-02T00:00:00Z"}},
                   {{"id", "r1"}, {"invoice_id", "inv-1"}, {"created_at", "2025-03-01T00:00:00Z"}},
                   {{"id", "r3"}, {"invoice_id", "inv-2"}, {"created_at", "2025-03-01T00:00:00Z"}}});
  // The returns' own reads (a return looks at the invoice's returns before it is sent) are left out.
  cloud_.clear_requests();
  // Characters with a meaning in a query are stripped from the id, not refused: the slash,
  // ampersand, equals sign and dot go, and inv-1x is left. No return has that invoice, so the list
  // is empty.
  const Json returns = ok_json("invoice_returns", {{"invoiceId", "inv/-1&x=."}});
  const auto asked = cloud_.requests_to("/rest/v1/cloud_invoice_returns");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].param("invoice_id"), "eq.inv-1x");
  // Read by key; the oldest-first order is put back once every page is in (r1 before r2 below).
  EXPECT_EQ(asked[0].param("order"), "id.asc");
  EXPECT_TRUE(returns.empty());
  const Json own = ok_json("invoice_returns", {{"invoiceId", "inv-1"}});
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0]["id"], "r1");

  // Offline: refused before any request; a role without invoices: refused before the cloud.
  cloud_.clear_requests();
  // Both switches are needed: the known state is offline, and a fresh probe would not find the
  // cloud either.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"return_invoice_items", {{"input", Json::object()}}},
           {"invoice_returns", {{"invoiceId", "inv-1"}}},
           {"release_overdue_reservations", Json::object()},
           {"rfq_started", {{"id", "rfq-1"}}},
           {"rfq_quoted", {{"id", "rfq-1"}, {"quoteId", "q"}}}}) {
    EXPECT_EQ(error_of(cmd, args), "This needs an internet connection.") << cmd;
  }
  // Back online, so the two refusals below can come from the role alone. The log was cleared
  // before the offline loop, so its being empty covers all seven refusals.
  sync_->online = true;
  member("b1", user_, "godown_staff");
  EXPECT_EQ(error_of("release_overdue_reservations"), kDeniedInvoices);
  EXPECT_EQ(error_of("rfq_started", {{"id", "rfq-1"}}), kDeniedInvoices);
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(DocumentCorrections, RequestForQuotationProgress) {
  cloud_.put_rows("cloud_rfqs", {{{"id", "rfq-1"}, {"status", "new"}},
                                 {{"id", "rfq-2"}, {"status", "quoted"}, {"quote_id", "old"}},
                                 {{"id", "rfq-3"}, {"status", "new"}}});
  // The answer is null whether or not a row changed, so the outcome has to be read from the
  // cloud's rows afterwards.
  EXPECT_EQ(ok_json("rfq_started", {{"id", "rfq-1"}}), nullptr);
  EXPECT_EQ(ok_json("rfq_started", {{"id", "rfq-2"}}), nullptr);  // not new: left alone
  // A request can go from new to quoted without being started first. The next call matches no row
  // and still succeeds.
  EXPECT_EQ(ok_json("rfq_quoted", {{"id", "rfq-3"}, {"quoteId", "q-9"}}), nullptr);
  EXPECT_EQ(ok_json("rfq_quoted", {{"id", "nobody"}, {"quoteId", "q-9"}}), nullptr);
  std::map<std::string, Json> by_id;
  for (const auto& r : cloud_.rows("cloud_rfqs")) by_id[r["id"]] = r;
  EXPECT_EQ(by_id["rfq-1"]["status"], "in_progress");
  EXPECT_EQ(by_id["rfq-2"]["status"], "quoted");
  EXPECT_EQ(by_id["rfq-2"]["quote_id"], "old");
  EXPECT_EQ(by_id["rfq-3"]["status"], "quoted");
  EXPECT_EQ(by_id["rfq-3"]["quote_id"], "q-9");

  // Four calls make four requests, so nothing is read beforehand. The indexes follow the order of
  // the calls: 0 is the start of rfq-1, 2 is the quote for rfq-3.
  const auto patches = cloud_.requests_to("/rest/v1/cloud_rfqs");
  ASSERT_EQ(patches.size(), 4u);
  EXPECT_EQ(patches[0].method, "PATCH");
  // The status filter lets the cloud check and change the row in one step, which is why rfq-2
  // stayed quoted. Quoting, at index 2, filters by id alone.
  EXPECT_EQ(patches[0].params, (std::multimap<std::string, std::string>{{"id", "eq.rfq-1"}, {"status", "eq.new"}}));
  EXPECT_EQ(patches[0].json(), (Json{{"status", "in_progress"}}));
  EXPECT_EQ(patches[2].params, (std::multimap<std::string, std::string>{{"id", "eq.rfq-3"}}));
  EXPECT_EQ(patches[2].json(), (Json{{"quote_id", "q-9"}, {"status", "quoted"}}));
  // Without a Prefer header PostgREST sends no changed rows back, and the commands do not use any.
  EXPECT_TRUE(patches[0].header("Prefer").empty());
  EXPECT_EQ(sync_->full_rounds, 0);

  // An id that would add a filter or reach other rows never leaves the computer.
  cloud_.clear_requests();
  // Unlike the invoice id in invoice_returns, these ids are refused outright and not stripped,
  // since a shortened id could name another row to be changed.
  for (const std::string hostile : {"rfq-1&status=eq.quoted", "rfq-1,rfq-2", "x)", "a b", ""}) {
    EXPECT_FALSE(call("rfq_quoted", {{"id", hostile}, {"quoteId", "q"}}).has_value()) << hostile;
    EXPECT_FALSE(call("rfq_started", {{"id", hostile}}).has_value()) << hostile;
  }
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_rfqs").empty());
  for (const auto& r : cloud_.rows("cloud_rfqs")) by_id[r["id"]] = r;
  EXPECT_EQ(by_id["rfq-2"]["quote_id"], "old");
}

TEST_F(DocumentCorrections, PriceRequestsThroughTheirCommands) {
  // Neither supplier has an email, which matters once a request asks to be sent.
  put_row("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}});
  put_row("cloud_suppliers", {{"id", "s2"}, {"business_id", "b1"}, {"name", "Male Hardware"}});
  // The first line has a product id and the second just a name. That shared product P is what
  // later makes the two requests rivals.
  invoice("q", {{"type", "quotation"}, {"status", "quoted"},
                {"items", Json::parse(R"([{"productId":"P","name":"Bolt","quantity":3},{"name":"Nut","quantity":2}])")}});

  const Json made = ok_json("create_price_request", {{"supplierId", "s1"}, {"sourceId", "q"}, {"email", false}});
  EXPECT_EQ(made["order_number"], "PO-T1-0001");
  EXPECT_FALSE(made["items"][0].contains("id"));  // as stored, without the readers' keys
  EXPECT_EQ(sync_->full_rounds, 1);

  // A supplier without an address: the request is kept, the answer says why, no sync.
  EXPECT_EQ(error_of("create_price_request", {{"supplierId", "s2"}, {"sourceId", "q"}, {"email", true}}),
            "The supplier has no email. Add one on the supplier to email it.");
  EXPECT_EQ(sync_->full_rounds, 1);
  // Both are listed, including the one whose email was refused. The names go into a set because
  // their order is not what is tested.
  const Json listed = ok_json("price_requests");
  ASSERT_EQ(listed.size(), 2u);
  std::set<std::string> names;
  for (const auto& r : listed) names.insert(r["supplier_name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"Atoll Traders", "Male Hardware"}));

  const std::string id = made["id"];
  // An answer may be a list of index, price and a third number, or an object with named keys. The
  // subtotal uses the requested quantities: 3 × 1.25 + 2 × 2.5 = 8.75. The 10 in the first answer
  // does not enter it.
  const Json answered =
      ok_json("answer_price_request", {{"id", id}, {"answers", Json::parse(R"([[0,1.25,10],{"index":1,"costPerUnit":2.5}])")}});
  EXPECT_EQ(answered["subtotal"], 8.75);
  // Line ids are made from the position, counting from 1, and added to the answer. The query below
  // proves that they are not stored.
  EXPECT_EQ(answered["items"][0]["id"], "line-1");
  EXPECT_EQ(answered["items"][1]["name"], "Nut");
  EXPECT_EQ(sync_->full_rounds, 2);
  EXPECT_EQ(query("SELECT count(*) FROM cloud_purchase_orders WHERE json_extract(data, '$.items[0].id') IS NOT NULL"), 0);
  // An index of 1.0 is a float and fails while the arguments are read, before the command runs.
  // Part of the message is matched, enough to name the argument and the command.
  EXPECT_NE(error_of("answer_price_request", {{"id", id}, {"answers", Json::parse(R"([{"index":1.0,"costPerUnit":1}])")}})
                .find("invalid args `answers` for command `answer_price_request`"),
            std::string::npos);

  const auto before = footprint();
  EXPECT_EQ(error_of("create_price_request", {{"supplierId", "s1"}, {"sourceId", "nothing"}, {"email", false}}),
            "That document is not here.");
  // A list of two gets as far as the price check, so the third number is optional.
  EXPECT_EQ(error_of("answer_price_request", {{"id", id}, {"answers", Json::parse("[[0,-1]]")}}),
            "A price or a quantity cannot be below zero.");
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(sync_->full_rounds, 2);

  // Confirming turns the request into a draft order, so it leaves the list of price requests too.
  const Json confirmed = ok_json("confirm_price_request", {{"id", id}});
  EXPECT_EQ(confirmed["status"], "draft");
  EXPECT_EQ(confirmed["items"][1]["id"], "line-2");
  EXPECT_EQ(ok_json("price_requests").size(), 0u);  // the rival asked for P as well: cancelled

  member("b1", user_, "cashier");
  permission_row("deny-po", "b1", "cashier", "purchase_orders", false);
  // The request is no longer open, yet the role's message is the one given: access is checked
  // first here as well.
  EXPECT_EQ(error_of("confirm_price_request", {{"id", id}}),
            "Your role does not have access to purchasing. Ask the business owner to allow it on the web app "
            "(Settings → Team).");
}

}  // namespace
}  // namespace pos::test
