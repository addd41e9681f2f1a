// Buying from end to end through the headless shell, with FakeCloud as the cloud: a purchase order
// saved, listed, moved and received, its revaluation run by the cloud only after the order was
// pushed; supplier bills saved with their figures, schedules and numbers; a bill paid, its posting
// run only after the payment was pushed; and bills, expenses and receipts made offline.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/eventually.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/support/fake_cloud_jobs.hpp"

namespace pos::test {
namespace {

// Reef Mart, its owner signed in (a profile without a name), copied to this computer as a pull would.
class BuyingShop : public CloudShop {
 public:
  explicit BuyingShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef-buying.test") {
    add("businesses",
        {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}, {"owner_id", owner()}});
    // The membership with role owner ties the signed-in user to b1, the business every command
    // below must work on, even when the page names b2.
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("profiles", {{"id", owner()}, {"full_name", ""}});
    // The shop's one location is its default. The offline receipt names no location and must still
    // answer with to_location_id main.
    add("cloud_inventory_locations", {{"id", "main"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
    // The opening stock of 3 is part of a later sum: receiving 10 on the purchase order has to
    // leave 13.
    add("cloud_products", {{"id", "pA"}, {"business_id", "b1"}, {"name", "Rice"}, {"stock", 3}, {"track_stock", true}});
    // Tea has no track_stock key, so the offline receipt can show that receiving switches tracking
    // on for a product that did not have it.
    add("cloud_products", {{"id", "pB"}, {"business_id", "b1"}, {"name", "Tea"}, {"stock", 0}});
    add("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Male Traders"}});
    // The lock date is itself inside the closed books: a bill dated 2024-12-31 is refused just
    // like one dated earlier in December.
    add("cloud_settings", {{"id", "lock"}, {"business_id", "b1"}, {"key", "books_lock"},
                           {"value", {{"lock_date", "2024-12-31"}}}});
    // Stand-ins of a coming bill, one already part paid; a bill dated in the closed books; and a
    // bill with one payment row but no amount_paid yet.
    add("cloud_expenses", {{"id", "e-unpaid"}, {"business_id", "b1"}, {"purchase_order_id", "po-x"}, {"total", 80},
                           {"amount_paid", 0}});
    add("cloud_expenses", {{"id", "e-part"}, {"business_id", "b1"}, {"purchase_order_id", "po-x"}, {"total", 80},
                           {"amount_paid", 30}});
    add("cloud_supplier_bills", {{"id", "closed-bill"}, {"business_id", "b1"}, {"supplier_id", "s1"},
                                 {"bill_date", "2024-12-01"}, {"bill_number", "B-OLD"}, {"total", 10}});
    // The currency, rate and account here differ from the ones the later edit sends (MVR, 1,
    // 5100), so a value that was kept can be told from one that was overwritten.
    add("cloud_supplier_bills", {{"id", "paid-bill"}, {"business_id", "b1"}, {"supplier_id", "s1"},
                                 {"bill_date", "2025-02-01"}, {"bill_number", "B-PAID"}, {"total", 100},
                                 {"subtotal", 100}, {"tax_amount", 0}, {"currency_code", "USD"}, {"exchange_rate", 15.42},
                                 {"account_code", "6100"}});
    add("cloud_supplier_bill_items", {{"id", "paid-item"}, {"business_id", "b1"}, {"bill_id", "paid-bill"},
                                      {"description", "Rice"}, {"total", 100}});
    add("cloud_supplier_bill_payments", {{"id", "paid-pay"}, {"business_id", "b1"}, {"bill_id", "paid-bill"},
                                         {"amount", 20}});
    for (const char* table : {"cloud_purchase_orders", "cloud_purchase_order_links", "cloud_supplier_bills",
                              "cloud_supplier_bill_items", "cloud_supplier_payments", "cloud_expense_payments",
                              "cloud_product_inventory", "cloud_stock_adjustments"}) {
      cloud_.put_rows(table, {});
    }
    // The copy comes last so that it can take in the rows added above. A row added after this line
    // would be in the cloud without being on this computer when the shell starts.
    copy_to_store("b1");
  }
};

Json bill_lines(const char* text) { return Json::parse(text); }

// The shared stage for the four tests. Members are built in the order they are declared, and both
// jobs_ and shop_ take cloud_ when they are built, so cloud_ has to stay above them. Each test
// starts its own HeadlessRun on the data of shop_, pointed at the fake cloud or at a closed port.
class BuyingEndToEnd : public ::testing::Test {
 protected:
  RunEnvironment environment_;
  FakeCloud cloud_;
  std::shared_ptr<JobCalls> jobs_ = serve_sync_jobs(cloud_);
  BuyingShop shop_{cloud_};

  // The cloud's row, or an object without keys.
  Json in_cloud(const std::string& table, const std::string& id) {
    for (const auto& r : cloud_.rows(table)) {
      if (r.value("id", std::string()) == id) return r;
    }
    // An empty object lets a polling condition ask for a key straight away: the missing key reads
    // as null, the comparison is false and the wait goes on instead of throwing.
    return Json::object();
  }
  // The place in the request log of the first request of `method` whose path begins with `path`.
  std::ptrdiff_t first_request(const std::string& path, const std::string& method) {
    const auto log = cloud_.requests();
    auto it = std::find_if(log.begin(), log.end(), [&](const FakeRequest& r) {
      return r.method == method && r.path.rfind(path, 0) == 0;
    });
    // The answer is -1 when no request matched. Since -1 is less than any real place, a caller
    // that checks "pushed before" must first assert that the push was found, or the check would
    // pass with no push at all.
    return it == log.end() ? -1 : it - log.begin();
  }
};

TEST_F(BuyingEndToEnd, APurchaseOrderIsSavedMovedReceivedAndRevaluedAfterItsPush) {
  // The procedure has to be in place before the order is saved, because the number is asked for
  // during the save.
  cloud_.on_rpc("next_purchase_order_number", [](const FakeRequest&) { return FakeReply{200, Json("PO-0100")}; });
  HeadlessRun run(shop_.data(), cloud_.range_url(), shop_.credentials());
  // Without a connection the save would take a number from the till's own series, and the check
  // for PO-0100 would fail.
  ASSERT_TRUE(run.wait_online());
  // The form carries neither a number nor a status. PO-0100 comes from the cloud's answer and
  // draft is what a new order starts as.
  const Json form = {{"businessId", "b1"}, {"supplierId", "s1"},
                     {"lines", Json::array({{{"id", "A"}, {"productId", "pA"}, {"name", "Rice"},
                                             {"orderedQuantity", 10}, {"costPerUnit", 5}}})}};
  EXPECT_EQ(run.error("save_purchase_order", {{"input", {{"businessId", "b1"}, {"lines", Json::array()}}}}),
            "Add at least one line.");
  Json order = run.value("save_purchase_order", {{"input", form}});
  EXPECT_EQ(order["order_number"], "PO-0100");
  EXPECT_EQ(order["status"], "draft");
  const std::string id = order["id"];

  EXPECT_EQ(run.value("purchase_orders", {{"status", "draft"}}).size(), 1u);
  // A filter that matches nothing answers an empty array, not null.
  EXPECT_EQ(run.value("purchase_orders", {{"status", "sent"}}), Json::array());
  // The same receipt is sent twice: refused while the order is a draft, then accepted once it has
  // been approved and sent.
  const Json receive = {{"input", {{"poId", id}, {"lines", Json::array({{{"lineId", "A"}, {"quantity", 10}}})}}}};
  EXPECT_EQ(run.error("receive_purchase_order", receive), "Approve the order or mark it sent before receiving against it.");
  EXPECT_EQ(run.error("set_purchase_order_status", {{"id", id}, {"status", "received"}}),
            "received is set by receiving, not by hand.");
  EXPECT_EQ(run.value("set_purchase_order_status", {{"id", id}, {"status", "approved"}})["status"], "approved");
  EXPECT_EQ(run.value("set_purchase_order_status", {{"id", id}, {"status", "sent"}})["status"], "sent");
  // The order can be received by now, so this refusal is about the line alone. It also must leave
  // no trace, or the full receipt below would not end at a stock of 13.
  EXPECT_EQ(run.error("receive_purchase_order",
                      {{"input", {{"poId", id}, {"lines", Json::array({{{"lineId", "nope"}, {"quantity", 1}}})}}}}),
            "A received line is not on the order.");
  EXPECT_EQ(run.value("receive_purchase_order", receive)["status"], "received");
  // 3 on hand and 10 received make 13. A movement left over from either refused receipt would show
  // here as a higher figure.
  EXPECT_EQ(run.row("cloud_products", "pA")["stock"], 13);
  EXPECT_EQ(run.error("set_purchase_order_status", {{"id", id}, {"status", "cancelled"}}),
            "Stock has been received against this order; it cannot be cancelled.");

  // The cloud revalues the order once it holds it: the push comes first, then the procedure.
  ASSERT_TRUE(eventually([&] { return in_cloud("cloud_purchase_orders", id)["stock_revaluations"] == 1; },
                         std::chrono::seconds(60)));
  const auto calls = cloud_.requests_to("/rest/v1/rpc/revalue_po_stock");
  // One receipt was accepted, so one revaluation is expected. The refused receipts must not have
  // queued another.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].json(), (Json{{"p_po_id", id}}));
  const auto pushed = first_request("/rest/v1/cloud_purchase_orders", "POST");
  ASSERT_GE(pushed, 0);
  // The place of the push is known to be 0 or more, so a missing revaluation call, which gives -1,
  // fails here too.
  EXPECT_LT(pushed, first_request("/rest/v1/rpc/revalue_po_stock", "POST"));
  EXPECT_EQ(in_cloud("cloud_purchase_orders", id)["status"], "received");
}

TEST_F(BuyingEndToEnd, SupplierBillsOnline) {
  cloud_.on_rpc("next_supplier_bill_number", [](const FakeRequest&) { return FakeReply{200, Json("SB-0012")}; });
  HeadlessRun run(shop_.data(), cloud_.range_url(), shop_.credentials());
  ASSERT_TRUE(run.wait_online());
  // The page's b2 and userId are bait: the saved bill must carry b1 and the signed-in owner. Keys
  // in `extra` replace the defaults whole, so a case that gives `lines` drops the default line of
  // 100. The raw reply is returned, so a caller can read either its value or its error.
  auto save = [&](Json extra) {
    Json in = {{"businessId", "b2"}, {"supplierId", "s1"}, {"userId", "page"},
               {"lines", Json::array({{{"description", "Rice"}, {"quantity", 1}, {"unitCost", 100}}})}};
    in.update(extra);
    return run.call("save_supplier_bill", {{"input", in}});
  };

  // Expected figures, worked out by hand. In the first case 2 x 10 at 8% is 20 + 1.6 = 21.6, and 5
  // untaxed makes 26.6 in all. In the second, 3 x 10.005 = 30.015 becomes 30.02, and 0.333 at 15%
  // is 0.38295, stored as 0.38. In the third, 59.97 at 8% gives a tax of 4.7976, stored as 4.8. A
  // line with a productId is inventory and one without is an expense.
  struct Figures {
    const char* lines;
    double subtotal, tax, total;
    std::vector<std::pair<double, std::string>> items;  // (total, item_type) by total
  } figures[] = {
      {R"([{"productId":"pA","description":"a","quantity":2,"unitCost":10,"taxRate":8},
          {"description":"b","quantity":1,"unitCost":5}])",
       25, 1.6, 26.6, {{5, "expense"}, {21.6, "inventory"}}},
      {R"([{"description":"a","quantity":3,"unitCost":10.005},{"description":"b","quantity":1,"unitCost":0.333,
          "taxRate":15}])",
       30.35, 0.05, 30.4, {{0.38, "expense"}, {30.02, "expense"}}},
      {R"([{"description":"a","quantity":3,"unitCost":19.99,"taxRate":8}])", 59.97, 4.8, 64.77, {{64.77, "expense"}}},
  };
  for (const auto& f : figures) {
    const Json saved = save({{"lines", bill_lines(f.lines)}})["value"];
    EXPECT_EQ(saved["subtotal"], f.subtotal) << f.lines;
    EXPECT_EQ(saved["tax_amount"], f.tax) << f.lines;
    EXPECT_EQ(saved["total"], f.total) << f.lines;
    // Nothing has been paid on a new bill, so it owes its whole total, tax included.
    EXPECT_EQ(saved["balance_due"], f.total) << f.lines;
    EXPECT_EQ(saved["business_id"], "b1");
    EXPECT_EQ(saved["created_by"], shop_.owner());
    EXPECT_EQ(saved["bill_number"], "SB-0012");
    // The save's reply is not relied on for the lines: they are read back with supplier_bill. They
    // are then sorted by total, the order in which the expected pairs are written.
    Json items = run.value("supplier_bill", {{"id", saved["id"]}})["items"];
    std::vector<std::pair<double, std::string>> got;
    for (const auto& i : items) got.emplace_back(i["total"].get<double>(), i["item_type"].get<std::string>());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, f.items) << f.lines;
  }
  const auto asked = cloud_.requests_to("/rest/v1/rpc/next_supplier_bill_number");
  // Three bills without a typed number mean three requests, one for each save.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].json(), (Json{{"p_business_id", "b1"}}));

  // The balance is what the deposit leaves of 100, rounded to two places: 33.333 leaves 66.667,
  // written 66.67, while the deposit keeps the figure as typed. A deposit of 150 is capped at 100
  // and leaves no balance stage; -5 and null give no schedule.
  struct Schedule {
    Json percent;
    const char* want;
  } schedules[] = {
      {30, R"([{"stage":"deposit","percent":30,"due_date":null},{"stage":"balance","percent":70,"due_date":null}])"},
      {33.333, R"([{"stage":"deposit","percent":33.333,"due_date":null},{"stage":"balance","percent":66.67,"due_date":null}])"},
      {150, R"([{"stage":"deposit","percent":100,"due_date":null}])"},
      {-5, "[]"},
      {nullptr, "[]"},
  };
  for (const auto& s : schedules) {
    // The blank due dates, one a space and one empty, must both be written as null.
    EXPECT_EQ(save({{"depositPercent", s.percent}, {"depositDue", " "}, {"balanceDueDate", ""}})["value"]
                  ["payment_schedule"],
              Json::parse(s.want))
        << s.want;
  }
  // A typed number wins (the cloud is still asked); an empty id is an edit: no call, not here.
  EXPECT_EQ(save({{"supplierBillNumber", " INV-77 "}})["value"]["bill_number"], "INV-77");
  // The count is taken after the INV-77 save, which made a request of its own, so the next check
  // sees just what the edit with an empty id does.
  const auto calls = cloud_.requests_to("/rest/v1/rpc/next_supplier_bill_number").size();
  EXPECT_EQ(save({{"id", ""}})["error"], "That bill is not here.");
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/next_supplier_bill_number").size(), calls);
  EXPECT_EQ(save({{"lines", Json::array()}})["error"], "Add at least one line.");

  // A bill of 100 paid 40 and then the rest: the posting of each payment runs after its push.
  const Json bill = save({{"supplierBillNumber", "B-100"}, {"accountCode", " 6100 "}})["value"];
  // After this payment the bill owes 60. The next two amounts sit on either side of the cent:
  // 60.01 is too much, while 60.004 rounds to 60.00 and is accepted.
  Json first = run.value("pay_supplier_bill", {{"input", {{"billId", bill["id"]}, {"amount", 40}, {"method", "cash"}}}});
  EXPECT_EQ(run.error("pay_supplier_bill", {{"input", {{"billId", bill["id"]}, {"amount", 60.01}, {"method", "cash"}}}}),
            "The bill owes 60.00.");
  Json second = run.value("pay_supplier_bill",
                          {{"input", {{"billId", bill["id"]}, {"amount", 60.004}, {"method", "card"}}}});
  // The rounded amount is what gets stored, so 40 and 60 settle the bill exactly.
  EXPECT_EQ(second["amount"], 60);
  // Each posting job carries what had been paid before its own payment: 0 for the first and 40 for
  // the second. Its account is the bill's " 6100 " with the spaces trimmed. The query does not
  // look at the job's status, so the check does not depend on how far the background work has
  // come.
  for (const auto& [payment, before] : {std::pair{first, 0}, std::pair{second, 40}}) {
    EXPECT_EQ(run.count("SELECT count(*) FROM jobs WHERE dedupe = ?1 AND json_extract(payload, '$.alreadyPaid') = ?2 "
                        "AND json_extract(payload, '$.accountCode') = '6100'",
                        {"post:" + payment["id"].get<std::string>(), std::int64_t{before}}),
              1);
  }
  // The local bill is paid at once; the cloud's copy catches up later and is waited for at the end
  // of the test.
  EXPECT_EQ(run.row("cloud_supplier_bills", bill["id"])["payment_status"], "paid");
  // Both entries are waited for before the log is read, one for each payment.
  ASSERT_TRUE(eventually([&] { return cloud_.rows("cloud_journal_entries").size() == 2; }, std::chrono::seconds(60)));
  for (const Json& p : {first, second}) {
    const std::string pid = p["id"];
    const auto pushed = first_request("/rest/v1/cloud_supplier_bill_payments", "POST");
    ASSERT_GE(pushed, 0);
    const auto log = cloud_.requests();
    const auto posted = std::find_if(log.begin(), log.end(), [&](const FakeRequest& r) {
      // Both payments are posted through the same procedure, so the payment's id in p_source_id
      // tells the calls apart. The path is compared first, which means other requests' bodies are
      // not parsed.
      return r.path == "/rest/v1/rpc/create_auto_journal_entry" && r.json().value("p_source_id", "") == pid;
    });
    ASSERT_NE(posted, log.end()) << pid;
    EXPECT_LT(pushed, posted - log.begin());
    EXPECT_EQ(posted->json()["p_lines"][0]["account_code"], "6100");
    EXPECT_FALSE(in_cloud("cloud_supplier_bill_payments", pid).empty());
  }
  // The bill went up unpaid; the pulls after the payments send the figures its payment rows give.
  ASSERT_TRUE(eventually([&] { return in_cloud("cloud_supplier_bills", bill["id"])["payment_status"] == "paid"; },
                         std::chrono::seconds(60)));
  EXPECT_EQ(in_cloud("cloud_supplier_bills", bill["id"])["amount_paid"], 100);
}

TEST_F(BuyingEndToEnd, BillEditsStandInsAndTheBooksLockThroughTheShell) {
  // Nothing listens on the closed port, so no change can leave this computer. That makes the
  // outbox counts below steady and gives new bills a number from the till's series.
  HeadlessRun run(shop_.data(), FakeCloud::closed_port_url(), shop_.credentials());
  const Json hundred = Json::array({{{"description", "Rice"}, {"quantity", 1}, {"unitCost", 100}}});
  auto save = [&](Json in) {
    in["businessId"] = "b1";
    in["supplierId"] = "s1";
    // The default lines come to 100, the total of paid-bill, so an edit that leaves them out sends
    // unchanged figures and is let through.
    if (!in.contains("lines")) in["lines"] = hundred;
    return run.call("save_supplier_bill", {{"input", in}});
  };
  // A new bill of the order replaces its unpaid stand-in and keeps the part-paid one.
  EXPECT_EQ(save({{"linkedPurchaseOrderId", "po-x"}})["value"]["bill_number"], "BILL-T1-0001");
  EXPECT_TRUE(run.row("cloud_expenses", "e-unpaid").is_null());
  EXPECT_FALSE(run.row("cloud_expenses", "e-part").is_null());
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE row_id = 'e-unpaid' AND op = 'DELETE' AND "
                      "label = 'Stand-in expense replaced by the bill'"),
            1);

  // One payment row and no amount_paid: the figures, currency, rate, account and lines stay.
  Json kept = save({{"id", "paid-bill"}, {"dueDate", "2025-04-01"}, {"currencyCode", "MVR"}, {"exchangeRate", 1},
                    {"accountCode", "5100"}})["value"];
  EXPECT_EQ(kept["due_date"], "2025-04-01");
  EXPECT_EQ(kept["currency_code"], "USD");
  EXPECT_EQ(kept["exchange_rate"], 15.42);
  EXPECT_EQ(kept["account_code"], "6100");
  EXPECT_EQ(kept["total"], 100);
  // Left out of the edit, written null.
  for (const char* key : {"reference_number", "linked_purchase_order_id", "notes"}) EXPECT_EQ(kept[key], nullptr) << key;
  // The line is still there under its old id: the edit did not replace the stored lines with the
  // ones it sent.
  EXPECT_FALSE(run.row("cloud_supplier_bill_items", "paid-item").is_null());
  // Counted before the three refused saves and compared after them, to show that none of them
  // queued a change.
  const auto outbox = run.pending_outbox();
  // A single cent over the stored total of 100 is enough to count as a change of figures.
  EXPECT_EQ(save({{"id", "paid-bill"}, {"lines", Json::array({{{"description", "Rice"}, {"quantity", 1},
                                                                {"unitCost", 100.01}}})}})["error"],
            "Something has been paid against this bill, so its figures are locked.");
  // The bill's stored date of 2024-12-01 decides here. Giving it an open date in the same edit
  // does not get it out of the closed books.
  EXPECT_EQ(save({{"id", "closed-bill"}, {"billDate", "2025-03-01"}})["error"],
            "The books are closed up to 31 Dec 2024. What is dated in them can't be changed; ask the owner to reopen.");
  EXPECT_EQ(save({{"billDate", "2024-12-31"}})["error"],
            "The books are closed up to 31 Dec 2024. Date it after that, or ask the owner to reopen.");
  EXPECT_EQ(run.pending_outbox(), outbox);
}

TEST_F(BuyingEndToEnd, OfflineBillsExpensesAndReceiptsReachTheCloudLater) {
  // The ids are declared outside the block because the offline run has to end before the online
  // one opens the same data, and both halves need them.
  std::string bill_id, expense_id;
  {
    HeadlessRun offline(shop_.data(), FakeCloud::closed_port_url(), shop_.credentials());
    Json bill = offline.value(
        "save_supplier_bill",
        {{"input", {{"businessId", "b1"}, {"supplierId", "s1"}, {"number", "SB-9"},
                    {"lines", Json::array({{{"description", "Ice"}, {"quantity", 1}, {"unitCost", 5}}})}}}});
    // The page's `number` of SB-9 has no effect; the bill takes the first number of the till's
    // series.
    EXPECT_EQ(bill["bill_number"], "BILL-T1-0001");
    bill_id = bill["id"];
    Json expense = offline.value("save_expense", {{"input", {{"businessId", "b2"}, {"description", " Diesel "},
                                                             {"subtotal", 100}, {"number", "X-1"}, {"userId", "page"},
                                                             {"paidNowMethod", "cash"}}}});
    // An expense made offline gets a pending number rather than one of a series. The cloud's
    // number takes its place once there is a connection.
    EXPECT_EQ(expense["expense_number"].get<std::string>().rfind("EXP-PENDING-", 0), 0u);
    EXPECT_EQ(expense["business_id"], "b1");
    EXPECT_EQ(expense["created_by"], shop_.owner());
    EXPECT_EQ(expense["payment_status"], "paid");
    expense_id = expense["id"];
    // Giving paidNowMethod pays the expense as it is saved, which queues this one posting.
    EXPECT_EQ(offline.count("SELECT count(*) FROM jobs WHERE kind = 'post_expense_payment'"), 1);

    Json moves = offline.value(
        "receive_stock",
        {{"input", {{"businessId", "b2"},
                    {"lines", Json::array({{{"productId", "pA"}, {"quantity", 10}, {"costPerUnit", 5}},
                                           {{"productId", "pB"}, {"quantity", 5}, {"costPerUnit", 10}}})},
                    {"landedCosts", Json::array({{{"label", "Freight"}, {"amount", 20}},
                                                 {{"label", "Duty"}, {"amount", 6}, {"line", 1}}})}}}});
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0]["adjusted_by"], "owner@reef-buying.test");  // no profile name: the e-mail
    EXPECT_EQ(moves[0]["adjusted_by_user_id"], shop_.owner());
    EXPECT_EQ(moves[0]["to_location_id"], "main");
    EXPECT_EQ(moves[1]["previous_stock"], 0);
    EXPECT_EQ(offline.row("cloud_product_inventory", moves[0]["inventory_item_id"])["cost_per_unit"], 6);
    EXPECT_EQ(offline.row("cloud_product_inventory", moves[1]["inventory_item_id"])["cost_per_unit"], 13.2);
    EXPECT_EQ(offline.row("cloud_products", "pB")["track_stock"], true);
  }
  EXPECT_TRUE(in_cloud("cloud_supplier_bills", bill_id).empty());
  cloud_.on_rpc("next_expense_number", [](const FakeRequest&) { return FakeReply{200, Json("EXP-0042")}; });
  // The second run opens the same data and credentials, so it finds the changes and jobs the first
  // run left waiting.
  HeadlessRun online(shop_.data(), cloud_.range_url(), shop_.credentials());
  // An empty outbox and no pending jobs are both needed, since a posting runs after the push it
  // waits for. The expense's row is checked as well, so the wait also covers its arrival.
  ASSERT_TRUE(eventually(
      [&] {
        return online.pending_outbox() == 0 && online.pending_jobs() == 0 &&
               !in_cloud("cloud_expenses", expense_id).empty();
      },
      std::chrono::seconds(60)));
  // The bill keeps the number it was given offline, while the expense below trades its pending one
  // for EXP-0042.
  EXPECT_EQ(in_cloud("cloud_supplier_bills", bill_id)["bill_number"], "BILL-T1-0001");
  EXPECT_EQ(in_cloud("cloud_expenses", expense_id)["expense_number"], "EXP-0042");
  EXPECT_EQ(cloud_.rows("cloud_stock_adjustments").size(), 2u);
  EXPECT_EQ(cloud_.rows("cloud_expense_payments").size(), 1u);
}

}  // namespace
}  // namespace pos::test
