// The supplier-bill, expense and stock-receipt commands through the dispatch on a real store with
// FakeCloud: role gates, what the page may not decide, the bill list's filters, the bill answer,
// sync requests only after a commit, and receipts that write all of their lines or nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// Refusals for a role differ only in the area, so the tests can compare the whole sentence the
// user reads.
std::string refusal_of(const char* area) {
  return std::string("Your role does not have access to ") + area +
         ". Ask the business owner to allow it on the web app (Settings \u2192 Team).";
}

// The store holds two businesses, and the commands work for b1, the open one. Rows of b2 are there
// to show that they stay out of sight. No role is given here; a test chooses one before its first
// command.
class BillCommands : public AppTest {
 protected:
  // 2025-03-10 22:00 UTC: already the 11th in the Maldives.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 3 / 10} + 22h};
  // Declared after the clock it refers to: members are destroyed in reverse order, so the scope
  // ends while the clock still exists.
  ScopedClock scoped_{clock_};

  void SetUp() override {
    AppTest::SetUp();
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    put_row("businesses", {{"id", "b2"}, {"name", "Other"}, {"currency", "MVR"}});
    put_row("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Male Traders"}});
    // The default location. A receipt that names no location puts its goods here.
    put_row("cloud_inventory_locations", {{"id", "main"}, {"business_id", "b1"}, {"is_default", true}});
    put_row("cloud_products", {{"id", "pA"}, {"business_id", "b1"}, {"stock", 0}, {"track_stock", true}});
    put_row("cloud_products", {{"id", "pB"}, {"business_id", "b1"}, {"stock", 0}, {"track_stock", true}});
  }
  std::int64_t query(std::string_view sql) {
    auto g = lock_db(*app_->store);
    auto n = g->query_int(sql);
    EXPECT_TRUE(n.has_value());
    // A failed query already fails the test through the EXPECT above. The -1 is a value that no
    // count can give, so it does not pass for a real result.
    return n ? *n : -1;
  }
  // One number for what the commands may leave behind, taken before and after a refusal to show
  // that nothing was written. It takes in queued work as well as business rows. Stock is a sum of
  // quantities and not a row count; times 1000, a change of half a unit still shows as 500 after
  // the cast to an integer.
  std::int64_t footprint() {
    return query("SELECT (SELECT count(*) FROM outbox) + (SELECT count(*) FROM jobs) + (SELECT count(*) FROM meta) + "
                 "(SELECT count(*) FROM cloud_expenses) + (SELECT count(*) FROM cloud_expense_payments) + "
                 "(SELECT count(*) FROM cloud_product_inventory) + (SELECT count(*) FROM cloud_stock_adjustments) + "
                 "CAST((SELECT total(json_extract(data, '$.stock')) FROM cloud_products) * 1000 AS INTEGER) + "
                 "(SELECT count(*) FROM cloud_supplier_payments) + (SELECT count(*) FROM cloud_supplier_bill_payments)");
  }
  // The order of the answer is kept, so comparing the ids checks the sorting too.
  std::vector<std::string> ids(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"]);
    return out;
  }
};

TEST_F(BillCommands, TheBillListFilters) {
  as_role("owner");
  // Keys in `extra` replace the defaults, which is how one bill gets another supplier and another
  // belongs to b2.
  auto bill = [&](const char* id, Json extra) {
    Json doc = {{"id", id}, {"business_id", "b1"}, {"supplier_id", "s1"}};
    doc.update(extra);
    put_row("cloud_supplier_bills", doc);
  };
  // This bill has no payment status. It must be treated as unpaid, and so appear under both
  // "unpaid" and "overdue".
  bill("nostatus-late", {{"due_date", "2025-03-01"}, {"bill_date", "2025-02-05"}, {"linked_purchase_order_id", "po1"}});
  bill("unpaid-today", {{"payment_status", "unpaid"}, {"due_date", "2025-03-10"}, {"bill_date", "2025-02-04"}});
  bill("partial-late", {{"payment_status", "partial"}, {"due_date", "2025-02-01"}, {"bill_date", "2025-02-03"},
                        {"supplier_id", "s2"}});
  bill("paid-late", {{"payment_status", "paid"}, {"due_date", "2025-02-01"}, {"bill_date", "2025-02-02"}});
  // A bill without a due date is listed as unpaid, but can never be overdue.
  bill("no-due", {{"payment_status", "unpaid"}});
  bill("far", {{"business_id", "b2"}, {"payment_status", "unpaid"}});
  using Ids = std::vector<std::string>;
  // The ids stand by bill date, newest first, with the undated bill last. The bill of b2 is
  // missing because the list shows the open business alone.
  const Ids all = {"nostatus-late", "unpaid-today", "partial-late", "paid-late", "no-due"};
  // An empty text, "all" and null mean no filter, but the status is matched exactly, so "ALL"
  // finds nothing. "unpaid" leaves out partly paid bills, while "overdue" takes them in and leaves
  // out the paid ones. Filters given together must all hold.
  struct Case {
    Json args;
    Ids want;
  } cases[] = {
      {Json::object(), all},
      {{{"status", ""}}, all},
      {{{"status", "all"}, {"supplierId", ""}, {"purchaseOrderId", nullptr}}, all},
      {{{"status", "ALL"}}, {}},
      {{{"status", "unpaid"}}, {"nostatus-late", "unpaid-today", "no-due"}},
      // 22:00 UTC on the 10th is already the 11th in Male: a bill due on the 10th is overdue.
      {{{"status", "overdue"}}, {"nostatus-late", "unpaid-today", "partial-late"}},
      {{{"supplierId", "s2"}}, {"partial-late"}},
      {{{"purchaseOrderId", "po1"}}, {"nostatus-late"}},
      {{{"status", "overdue"}, {"supplierId", "s1"}, {"purchaseOrderId", "po1"}}, {"nostatus-late"}},
      {{{"status", "paid"}, {"supplierId", "s1"}}, {"paid-late"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ok_json("supplier_bills", c.args)), c.want) << c.args.dump();
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("supplier_bills"), "No business is open.");
}

// A bill saved with its due date left blank keeps it as an empty text: it has no due date, and
// is never overdue (as text, the empty date sorts before every day).
TEST_F(BillCommands, ABlankDueDateIsNeverOverdue) {
  as_role("owner");
  // A date of nothing but spaces is as blank as an empty one. The third bill is really late, so an
  // empty answer cannot pass for a correct one.
  for (const auto& [id, due] : {std::pair{"blank-due", ""}, std::pair{"spaces-due", "  "},
                                std::pair{"late", "2025-03-01"}}) {
    put_row("cloud_supplier_bills",
            {{"id", id}, {"business_id", "b1"}, {"supplier_id", "s1"}, {"payment_status", "unpaid"}, {"due_date", due}});
  }
  EXPECT_EQ(ids(ok_json("supplier_bills", {{"status", "overdue"}})), std::vector<std::string>{"late"});
}

TEST_F(BillCommands, ABillWithItsItemsAndPaymentsInOrder) {
  as_role("cashier");  // reading one bill asks for no role
  put_row("cloud_supplier_bills", {{"id", "bl"}, {"business_id", "b1"}, {"bill_number", "B-1"}});
  // The later item is stored first, so an answer in order of insertion would fail. Items are
  // sorted by created_at, oldest first.
  put_row("cloud_supplier_bill_items", {{"id", "i2"}, {"business_id", "b1"}, {"bill_id", "bl"}, {"created_at", "2025-01-02"}});
  put_row("cloud_supplier_bill_items", {{"id", "i1"}, {"business_id", "b1"}, {"bill_id", "bl"}, {"created_at", "2025-01-01"}});
  // It names the same bill but belongs to another business, and must not appear among the items.
  put_row("cloud_supplier_bill_items", {{"id", "i-far"}, {"business_id", "b2"}, {"bill_id", "bl"}});
  // For the payments both the id and the order of insertion go against the payment date, so
  // sorting by either would be noticed.
  put_row("cloud_supplier_bill_payments", {{"id", "pa"}, {"business_id", "b1"}, {"bill_id", "bl"}, {"payment_date", "2025-03-02"}});
  put_row("cloud_supplier_bill_payments", {{"id", "pb"}, {"business_id", "b1"}, {"bill_id", "bl"}, {"payment_date", "2025-03-01"}});
  // The text of the answer is kept because the order of its parts, bill before items before
  // payments, is checked on the text before it is parsed.
  auto answer = call("supplier_bill", {{"id", "bl"}});
  ASSERT_TRUE(answer.has_value());
  // rfind from position 0 can match only at the very start, so this asks whether the answer begins
  // with the bill.
  EXPECT_EQ(answer->rfind(R"({"bill":{)", 0), 0u);
  EXPECT_LT(answer->find(R"("items":)"), answer->find(R"("payments":)"));
  const Json got = Json::parse(*answer);
  EXPECT_EQ(ids(got["items"]), (std::vector<std::string>{"i1", "i2"}));
  EXPECT_EQ(ids(got["payments"]), (std::vector<std::string>{"pb", "pa"}));
  // A bill that is not there is answered with null and not with an error, and below a bill of
  // another business looks just the same.
  EXPECT_EQ(ok_json("supplier_bill", {{"id", "nope"}}), nullptr);
  put_row("cloud_supplier_bills", {{"id", "theirs"}, {"business_id", "b2"}});
  EXPECT_EQ(ok_json("supplier_bill", {{"id", "theirs"}}), nullptr);
}

TEST_F(BillCommands, GatesAndSyncRequestsOfTheWritingCommands) {
  as_role("cashier");
  // The input is complete and well formed, so the refusal below can come only from the role.
  const Json bill_input = {{"businessId", "b1"}, {"supplierId", "s1"},
                           {"lines", Json::array({{{"description", "x"}, {"quantity", 1}, {"unitCost", 1}}})}};
  EXPECT_EQ(error_of("save_supplier_bill", {{"input", bill_input}}), refusal_of("purchasing"));
  // No such bill exists. The role is checked before the lookup, since the owner gets "That bill is
  // not here." for an unknown id further down.
  EXPECT_EQ(error_of("delete_supplier_bill", {{"id", "x"}}), refusal_of("purchasing"));
  EXPECT_EQ(error_of("pay_supplier_bill", {{"input", {{"billId", "x"}, {"amount", 1}, {"method", "cash"}}}}),
            refusal_of("purchasing"));
  EXPECT_EQ(error_of("undo_bill_payment", {{"paymentId", "x"}}), refusal_of("purchasing"));
  EXPECT_EQ(error_of("pay_supplier", {{"input", {{"supplierId", "s1"}, {"method", "cash"},
                                                 {"allocations", Json::array()}}}}),
            refusal_of("purchasing"));
  EXPECT_EQ(error_of("save_expense", {{"input", {{"businessId", "b1"}, {"description", "x"}, {"subtotal", 1}}}}),
            refusal_of("expenses"));
  // An empty receipt has a refusal of its own, but the role's comes first.
  EXPECT_EQ(error_of("receive_stock", {{"input", {{"businessId", "b1"}, {"lines", Json::array()}}}}),
            refusal_of("stock"));
  // The reader comes first, before any gate.
  EXPECT_EQ(error_of("pay_supplier", {{"input", {{"supplierId", "s1"}, {"method", "cash"},
                                                 {"allocations", Json::array({{{"id", "a"}, {"billId", "a"},
                                                                               {"amount", 1}}})}}}}),
            "invalid args `input` for command `pay_supplier`: duplicate field `billId`");
  // A number sent as text is refused and not converted.
  EXPECT_EQ(error_of("pay_supplier_bill", {{"input", {{"billId", "x"}, {"amount", "1"}, {"method", "cash"}}}}),
            "invalid args `input` for command `pay_supplier_bill`: invalid type: string \"1\", expected f64");

  // The same user becomes an owner, so the gates open from here on and the refusals that follow
  // come from the commands' own rules.
  member("b1", user_, "owner");
  put_row("cloud_supplier_bills", {{"id", "bl"}, {"business_id", "b1"}, {"supplier_id", "s1"}, {"bill_number", "B-1"},
                                   {"total", 100}, {"amount_paid", 0}});
  // Both are remembered before the failing commands, so that a stray write or sync request from
  // one of them shows up below.
  const int rounds = sync_->full_rounds;
  const auto before = footprint();
  // One cent more than the 100.00 still open is already too much, and the sentence names the bill
  // and both amounts.
  EXPECT_EQ(error_of("pay_supplier", {{"input", {{"supplierId", "s1"}, {"method", "cash"},
                                                 {"allocations", Json::array({{{"billId", "bl"}, {"amount", 100.01}}})}}}}),
            "Bill B-1 owes 100.00 but 100.01 was applied to it.");
  EXPECT_EQ(error_of("delete_supplier_bill", {{"id", "nope"}}), "That bill is not here.");
  EXPECT_EQ(error_of("undo_bill_payment", {{"paymentId", "nope"}}), "That payment is not here.");
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(sync_->full_rounds, rounds);

  // USD 4 on an MVR bill, at the rate given: MVR 61.68 of the bill's 100.
  Json paid = ok_json("pay_supplier", {{"input", {{"supplierId", "s1"}, {"method", "cash"}, {"currency", "usd"},
                                                  {"exchangeRate", 15.42}, {"userId", "page"},
                                                  {"allocations", Json::array({{{"billId", "bl"}, {"amount", 4}}})}}}});
  // The page sent "usd"; the currency is stored in capitals.
  EXPECT_EQ(paid["currency"], "USD");
  // The payment keeps its value in the currency of the business: 4 x 15.42 = 61.68.
  EXPECT_EQ(paid["base_currency_amount"], 61.68);
  // The page's userId is ignored, and the signed-in user is recorded.
  EXPECT_EQ(paid["created_by"], user_);
  EXPECT_EQ(sync_->full_rounds, rounds + 1);
  // After 61.68 the bill still owes 38.32, so a further 10 fits.
  Json one = ok_json("pay_supplier_bill", {{"input", {{"billId", "bl"}, {"amount", 10}, {"method", "cash"},
                                                      {"userId", "page"}}}});
  EXPECT_EQ(one["created_by"], user_);
  // The undo takes the id of the payment just made, so the payment has to come first. There is
  // nothing to return, and the answer is null.
  EXPECT_EQ(ok_json("undo_bill_payment", {{"paymentId", one["id"]}}), nullptr);
  EXPECT_EQ(ok_json("delete_supplier_bill", {{"id", "bl"}}), nullptr);
  // Four commands succeeded, two payments, the undo and the deletion, and each asked for one
  // round.
  EXPECT_EQ(sync_->full_rounds, rounds + 4);
  EXPECT_EQ(query("SELECT count(*) FROM cloud_supplier_bills"), 0);
}

TEST_F(BillCommands, ExpensesNumberedByTheCloudOrProvisionally) {
  as_role("owner");
  // The cloud answers with a bare JSON string, which becomes the expense's number as it is.
  cloud_.on_rpc("next_expense_number", [](const FakeRequest&) { return FakeReply{200, Json("EXP-0042")}; });
  // The form also sends what the page may not decide: another business, a user and a number of its
  // own. The answer below shows b1, the signed-in user and the cloud's number instead. The cash
  // method settles the expense at once.
  const Json form = {{"businessId", "b2"}, {"description", " Diesel "}, {"subtotal", 100}, {"userId", "page"},
                     {"number", "X-1"}, {"paidNowMethod", "cash"}};
  Json online = ok_json("save_expense", {{"input", form}});
  EXPECT_EQ(online["expense_number"], "EXP-0042");
  EXPECT_EQ(online["business_id"], "b1");
  EXPECT_EQ(online["created_by"], user_);
  EXPECT_EQ(online["payment_status"], "paid");
  const auto asked = cloud_.requests_to("/rest/v1/rpc/next_expense_number");
  ASSERT_EQ(asked.size(), 1u);
  // The number is asked for in the name of the open business, not of the b2 that the form sent.
  EXPECT_EQ(asked[0].json(), (Json{{"p_business_id", "b1"}}));
  // Paying at once leaves two traces: the payment's own row, and a job to post it.
  EXPECT_EQ(query("SELECT count(*) FROM cloud_expense_payments"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM jobs WHERE kind = 'post_expense_payment'"), 1);

  // Both flags are cleared: the till counts as offline, and a probe would not find the cloud
  // either.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  Json offline = ok_json("save_expense", {{"input", form}});
  const std::string number = offline["expense_number"];
  EXPECT_EQ(number.rfind("EXP-PENDING-", 0), 0u);
  // The prefix has 12 characters, so 8 more follow to tell one provisional number from another.
  EXPECT_EQ(number.size(), 20u);

  const int rounds = sync_->full_rounds;
  const auto before = footprint();
  // Apart from its amount the form is the one that was just accepted, so the zero alone causes the
  // refusal, and no payment may be left behind.
  Json nothing = form;
  nothing["subtotal"] = 0;
  EXPECT_EQ(error_of("save_expense", {{"input", nothing}}), "It needs an amount.");
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(sync_->full_rounds, rounds);
}

TEST_F(BillCommands, StockReceivedWithoutAnOrder) {
  as_role("owner");  // signed in, no profile name: the session's e-mail receives
  const Json example = {{"businessId", "b2"}, {"byUserId", "page"},
                        {"lines", Json::array({{{"productId", "pA"}, {"quantity", 10}, {"costPerUnit", 5}},
                                               {{"productId", "pB"}, {"quantity", 5}, {"costPerUnit", 10}}})},
                        {"landedCosts", Json::array({{{"label", "Freight"}, {"amount", 20}},
                                                     {{"label", "Duty"}, {"amount", 6}, {"line", 1}}})}};
  // By value the freight splits 10 and 10: pA costs 5 + 10/10 = 6, pB (50 + 10 + 6)/5 = 13.2. By
  // quantity, 10 to 5, it splits 13.3333 and 6.6667: pA costs 6.3333 and pB (50 + 6.6667 + 6)/5 =
  // 12.5333, rounded to four decimals.
  struct Case {
    const char* basis;
    double first, second;
  } cases[] = {{"value", 6.0, 13.2}, {"quantity", 6.3333, 12.5333}};
  for (const auto& c : cases) {
    Json in = example;
    in["basis"] = c.basis;
    Json moves = ok_json("receive_stock", {{"input", in}});
    ASSERT_EQ(moves.size(), 2u);
    for (const auto& m : moves) {
      // The input named business b2 and a user "page". Neither is taken over: the open business
      // and the signed-in user are recorded.
      EXPECT_EQ(m["business_id"], "b1");
      EXPECT_EQ(m["adjusted_by"], "u1@shop.test");
      EXPECT_EQ(m["adjusted_by_user_id"], user_);
      EXPECT_EQ(m["to_location_id"], "main");
      EXPECT_TRUE(m["inventory_item_id"].is_string());
    }
    // The cost is read from the stock row that the move points to. The second case thus sees its
    // own receipt's cost and not an average with the first.
    auto cost = [&](const Json& move) {
      auto g = lock_db(*app_->store);
      return (*UNWRAP(get_row(*g, "cloud_product_inventory", move["inventory_item_id"].get<std::string>())))
          ["cost_per_unit"];
    };
    EXPECT_EQ(cost(moves[0]), c.first) << c.basis;
    EXPECT_EQ(cost(moves[1]), c.second) << c.basis;
  }

  // Taken after the two good receipts, so they count as the starting point and the refusals below
  // must add nothing.
  const int rounds = sync_->full_rounds;
  const auto before = footprint();
  // The first two receipts begin with good lines and fail on the last one. If lines were written
  // as they are checked, the good ones would already be in stock, and the footprint would show it.
  struct Refusal {
    Json lines;
    const char* sentence;
  } refusals[] = {
      {Json::array({{{"productId", "pA"}, {"quantity", 1}}, {{"productId", "pB"}, {"quantity", 0}}}),
       "Set a quantity for every line."},
      {Json::array({{{"productId", "pA"}, {"quantity", 1}}, {{"productId", "pB"}, {"quantity", 1}},
                    {{"productId", "gone"}, {"quantity", 1}}}),
       "A product on this receipt is not here."},
      {Json::array(), "Add at least one product to receive."},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(error_of("receive_stock", {{"input", {{"businessId", "b1"}, {"lines", r.lines}}}}), r.sentence);
  }
  // Leaving the landed costs out is fine, as the refusals above do, but sending null is not. The
  // reader also answers before the empty list of lines is noticed.
  EXPECT_EQ(error_of("receive_stock", {{"input", {{"businessId", "b1"}, {"lines", Json::array()},
                                                  {"landedCosts", nullptr}}}}),
            "invalid args `input` for command `receive_stock`: invalid type: null, expected a sequence");
  // The line is an index and must be an integer in the JSON. 1.0 is refused although its value is
  // whole.
  EXPECT_EQ(error_of("receive_stock",
                     {{"input", {{"businessId", "b1"}, {"lines", Json::array({{{"productId", "pA"}, {"quantity", 1}}})},
                                 {"landedCosts", Json::array({{{"label", "x"}, {"amount", 1}, {"line", 1.0}}})}}}}),
            "invalid args `input` for command `receive_stock`: invalid type: floating point `1.0`, expected usize");
  // One comparison covers the refusals above, for rows as well as for stock, and the next does the
  // same for sync requests.
  EXPECT_EQ(footprint(), before);
  EXPECT_EQ(sync_->full_rounds, rounds);
}

}  // namespace
}  // namespace pos::test
