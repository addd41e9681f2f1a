// Expenses and cash through the headless shell, with FakeCloud as the cloud: expenses paid,
// deleted and repeated; categories and currency rates kept; the lists of the expense pages; the
// cash book of a month worked by hand; money moved in and out of the till; and the role gates.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time/zones.hpp"
#include "tests/app/eventually.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/support/fake_cloud_jobs.hpp"

namespace pos::test {
namespace {

// Reef Cash in Malé, its signed-in user holding `role`, copied to this computer as a pull would.
class CashShop : public CloudShop {
 public:
  // The rows are added to the fake cloud first and copied to this computer in one step at the end,
  // so both sides start out equal. A row added after copy_to_store would be missing from the local
  // copy.
  CashShop(FakeCloud& cloud, const std::string& role) : CloudShop(cloud, "aisha@reef-cash.test") {
    add("businesses",
        {{"id", "b1"}, {"name", "Reef Cash"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", role}});
    add("profiles", {{"id", owner()}, {"full_name", "Aisha Hassan"}});
    // The lock date itself is closed: a payment dated 2025-03-31 is refused, while the tests'
    // usual 2025-04-02 is open.
    add("cloud_settings", {{"id", "lock"}, {"business_id", "b1"}, {"key", "books_lock"},
                           {"value", {{"lock_date", "2025-03-31"}}}});
    add("cloud_inventory_locations", {{"id", "main"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
    // The three categories of b1 cover the states of "is_active": true, false and absent. An
    // absent flag counts as active, so "Archive" is listed by default and "boat" is not. The code
    // 6300 on "Fuel" turns up again in the posting of a payment.
    add("cloud_expense_categories",
        {{"id", "cat-fuel"}, {"business_id", "b1"}, {"name", "Fuel"}, {"account_code", "6300"}, {"is_active", true}});
    add("cloud_expense_categories", {{"id", "cat-old"}, {"business_id", "b1"}, {"name", "boat"}, {"is_active", false}});
    add("cloud_expense_categories", {{"id", "cat-any"}, {"business_id", "b1"}, {"name", "Archive"}});
    add("cloud_expense_categories", {{"id", "cat-b2"}, {"business_id", "b2"}, {"name", "Other shop"}});
    // Two equal expenses, each of 100 with 40 paid and 60 owing, let one test pay the first in
    // part and the second in full without the two affecting each other.
    for (const char* id : {"e-part", "e-rest"}) {
      add("cloud_expenses", {{"id", id}, {"business_id", "b1"}, {"expense_number", std::string("EXP-") + id},
                             {"description", "Diesel"}, {"expense_date", "2025-04-01"}, {"category_id", "cat-fuel"},
                             {"subtotal", 100}, {"tax_amount", 0}, {"total", 100}, {"amount_paid", 40},
                             {"balance_due", 60}, {"payment_status", "partial"}});
    }
    // This expense is fully paid and dated on the last day of January, with its next date on 28
    // February. A copy must therefore drop the payment and owe the full 500, and the later dates
    // show whether the day of the month goes back to 31.
    add("cloud_expenses", {{"id", "rent"}, {"business_id", "b1"}, {"expense_number", "EXP-RENT"},
                           {"description", "Rent"}, {"expense_date", "2025-01-31"}, {"total", 500}, {"subtotal", 500},
                           {"amount_paid", 500}, {"payment_status", "paid"}, {"is_recurring", true},
                           {"recurring_interval", "monthly"}, {"recurring_next_date", "2025-02-28"}});
    add("cloud_expenses", {{"id", "weekly"}, {"business_id", "b1"}, {"expense_number", "EXP-W"}, {"description", "Ice"},
                           {"expense_date", "2025-04-10"}, {"total", 20}, {"is_recurring", true},
                           {"recurring_interval", "weekly"}, {"recurring_next_date", "2025-05-10"}});
    // It has a next date but does not repeat, so a check that looked only at the date would
    // wrongly copy it.
    add("cloud_expenses", {{"id", "once"}, {"business_id", "b1"}, {"expense_number", "EXP-ONCE"}, {"description", "Paint"},
                           {"expense_date", "2025-04-11"}, {"total", 20}, {"is_recurring", false},
                           {"recurring_next_date", "2025-06-01"}});
    // This expense does repeat, so when it is refused the reason can only be that it belongs to
    // another business.
    add("cloud_expenses", {{"id", "foreign"}, {"business_id", "b2"}, {"expense_number", "EXP-B2"},
                           {"description", "Other"}, {"total", 100}, {"is_recurring", true},
                           {"recurring_next_date", "2025-05-01"}});
    add("cloud_expense_payments", {{"id", "fp"}, {"business_id", "b2"}, {"expense_id", "foreign"}, {"amount", 5},
                                   {"payment_date", "2025-04-02"}});
    for (const char* table : {"cloud_currency_rates", "cloud_register_sessions", "cloud_transactions",
                              "cloud_invoices", "cloud_invoice_payments", "cloud_customer_payments",
                              "cloud_supplier_bills", "cloud_supplier_bill_payments"}) {
      cloud_.put_rows(table, {});
    }
    copy_to_store("b1");
  }
};

// "next_expense_number" as the cloud hands it out: "EXP-0001" on, per business.
struct ExpenseNumbers {
  // The mutex guards both `last` and `calls`, which the cloud's handler writes while a test may be
  // reading them.
  std::mutex mutex;
  std::map<std::string, int> last;
  int calls = 0;
};

// The handler holds its own shared_ptr, so the counters live as long as the cloud may call it,
// whatever the caller does with the returned one.
std::shared_ptr<ExpenseNumbers> serve_expense_numbers(FakeCloud& cloud) {
  auto numbers = std::make_shared<ExpenseNumbers>();
  cloud.on_rpc("next_expense_number", [numbers](const FakeRequest& r) {
    const std::string business = r.json().value("p_business_id", std::string());
    std::lock_guard lock(numbers->mutex);
    ++numbers->calls;
    // A business seen for the first time starts from a zero that the map inserts, so its first
    // number is 1 and prints as "EXP-0001".
    const int n = ++numbers->last[business];
    char text[16];
    std::snprintf(text, sizeof text, "EXP-%04d", n);
    return FakeReply{200, Json(text)};
  });
  return numbers;
}

// The order of the members matters: `jobs_` and `numbers_` are initialised from `cloud_`, which
// must already exist. Each test then builds a CashShop for its role and opens a HeadlessRun on
// that shop's data, against either the fake cloud or a closed port.
class ExpensesEndToEnd : public ::testing::Test {
 protected:
  RunEnvironment environment_;
  FakeCloud cloud_;
  std::shared_ptr<JobCalls> jobs_ = serve_sync_jobs(cloud_);
  std::shared_ptr<ExpenseNumbers> numbers_ = serve_expense_numbers(cloud_);

  int number_calls() {
    std::lock_guard lock(numbers_->mutex);
    return numbers_->calls;
  }
  // A row that has not arrived yet gives an empty object, so a polling test can look up a field,
  // find it absent and simply try again.
  Json in_cloud(const std::string& table, const std::string& id) {
    for (const auto& r : cloud_.rows(table)) {
      if (r.value("id", std::string()) == id) return r;
    }
    return Json::object();
  }
  // The texts of one column of a query on the run's store.
  static std::vector<std::string> texts(HeadlessRun& run, const std::string& sql) {
    // The lock is held until every row has been read and is released on return, so the program's
    // own threads cannot change the store halfway through the list.
    auto g = lock_db(*run.app().store);
    auto st = g->prepare(sql);
    std::vector<std::string> out;
    // A query that cannot be prepared gives an empty list rather than a failure. Callers check the
    // size before they index the result.
    if (!st) return out;
    while (true) {
      auto more = st->step();
      if (!more || !*more) break;
      auto t = st->opt_text(0);
      out.push_back(t && *t ? **t : std::string("<null>"));
    }
    return out;
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on, but it
  // is marked as failed.
  static void execute(HeadlessRun& run, const std::string& sql) {
    auto g = lock_db(*run.app().store);
    ASSERT_TRUE(g->execute(sql).has_value()) << sql;
  }
};

TEST_F(ExpensesEndToEnd, PayingAnExpenseOnlinePostsItAfterThePush) {
  CashShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  // The input names "someone-else" as the user. The payment must nevertheless be recorded under
  // the signed-in owner, which is checked further down both in the store and in the cloud.
  auto pay = [](const char* id, Json amount, const char* date = "2025-04-02") {
    return Json{{"input", {{"expenseId", id}, {"amount", amount}, {"method", "cash"}, {"paymentDate", date},
                           {"userId", "someone-else"}}}};
  };
  const auto outbox = run.pending_outbox();
  // Amounts are judged in whole cents. 60.02 is above the 60.00 owed and is refused, 0.004 rounds
  // to nothing and counts as no payment, and 60.004 in the next table rounds to 60.00 and settles
  // the expense.
  const std::pair<Json, std::string> refusals[] = {
      {pay("e-part", 60.02), "The expense owes 60.00."},
      {pay("e-part", 0.004), "Enter what was paid."},
      {pay("e-part", 10, "2025-03-31"),
       "The books are closed up to 31 Mar 2025. Date it after that, or ask the owner to reopen."},
      {pay("foreign", 1), "That expense is not here."},
      {pay("nope", 1), "That expense is not here."},
  };
  for (const auto& [args, refusal] : refusals) EXPECT_EQ(run.error("pay_expense", args), refusal) << args.dump();
  // The seeded payment "fp" belongs to b2, hence the filter on b1. Together with the job and
  // outbox counts this shows that a refusal leaves nothing behind, neither a row nor work to be
  // sent.
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_expense_payments WHERE business_id = 'b1'"), 0);
  EXPECT_EQ(run.count("SELECT count(*) FROM jobs"), 0);
  EXPECT_EQ(run.pending_outbox(), outbox);

  // Both expenses start with 40 of 100 paid. Paying 30 gives 70 paid and 30 owing, so the status
  // stays "partial"; paying 60.004 counts as 60.00, which gives 100 paid, nothing owing and
  // "paid".
  const struct {
    const char* id;
    double amount;
    double paid, balance;
    const char* status;
  } cases[] = {{"e-part", 30, 70, 30, "partial"}, {"e-rest", 60.004, 100, 0, "paid"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Json row = run.value("pay_expense", pay(c.id, c.amount));
    EXPECT_EQ(row["id"], c.id);
    EXPECT_EQ(row["amount_paid"], c.paid);
    EXPECT_EQ(row["balance_due"], c.balance);
    EXPECT_EQ(row["payment_status"], c.status);
  }
  // The command answers with the expense and not with the payment, so the payment's id has to be
  // looked up in the store. The job's dedupe key, "post:" and that id, is built from it.
  const auto payment = texts(run, "SELECT id FROM cloud_expense_payments WHERE json_extract(data, '$.expense_id') = "
                                  "'e-part'");
  ASSERT_EQ(payment.size(), 1u);
  EXPECT_EQ(run.row("cloud_expense_payments", payment[0])["created_by"], shop.owner());
  const auto jobs = texts(run, "SELECT payload FROM jobs WHERE dedupe = 'post:" + payment[0] + "'");
  ASSERT_EQ(jobs.size(), 1u);
  const Json payload = Json::parse(jobs[0]);
  EXPECT_EQ(payload["amount"], 30.0);
  // This is what had been paid before this payment, 40, and not the 70 that the expense shows
  // afterwards. The account code comes from the expense's category.
  EXPECT_EQ(payload["alreadyPaid"], 40);
  EXPECT_EQ(payload["accountCode"], "6300");
  // The count ignores the status of the jobs, so it holds even if the sync has already finished
  // one of them.
  EXPECT_EQ(run.count("SELECT count(*) FROM jobs WHERE kind = 'post_expense_payment'"), 2);

  // The payment reaches the cloud, and its posting is asked for only after it got there.
  ASSERT_TRUE(eventually([&] { return run.pending_jobs() == 0 && run.pending_outbox() == 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(in_cloud("cloud_expense_payments", payment[0])["created_by"], shop.owner());
  EXPECT_EQ(in_cloud("cloud_expenses", "e-part")["amount_paid"], 70);
  const auto log = cloud_.requests();
  // Gives the position of the first POST whose path begins with `path`, or the size of the log
  // when there is none.
  auto first = [&](const std::string& path) {
    return std::find_if(log.begin(), log.end(), [&](const FakeRequest& r) {
             return r.method == "POST" && r.path.rfind(path, 0) == 0;
           }) - log.begin();
  };
  // The posting must be in the log before the order means anything. Without this check a posting
  // that was never sent would sit at the end position, and the comparison below would pass for the
  // wrong reason.
  ASSERT_LT(first("/rest/v1/rpc/create_auto_journal_entry"), static_cast<std::ptrdiff_t>(log.size()));
  EXPECT_LT(first("/rest/v1/cloud_expense_payments"), first("/rest/v1/rpc/create_auto_journal_entry"));
}

// The cloud is a closed port, so no job can finish by itself and both postings stay waiting. The
// test then marks one as done by hand, which gives one payment of each kind under the same
// expense.
TEST_F(ExpensesEndToEnd, DeletingWithdrawsWaitingPostingsAndReversesPostedOnes) {
  CashShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  for (double amount : {10.0, 20.0}) {
    run.value("pay_expense", {{"input", {{"expenseId", "e-part"}, {"amount", amount}, {"method", "cash"},
                                         {"paymentDate", "2025-04-02"}}}});
  }
  // Sorting by amount fixes which payment is which: p1 is the 10 whose posting still waits, p2 the
  // 20 whose posting is marked as done.
  const auto ids = texts(run, "SELECT id FROM cloud_expense_payments WHERE json_extract(data, '$.expense_id') = "
                              "'e-part' ORDER BY json_extract(data, '$.amount')");
  ASSERT_EQ(ids.size(), 2u);
  const std::string& p1 = ids[0];
  const std::string& p2 = ids[1];
  execute(run, "UPDATE jobs SET status = 'done' WHERE dedupe = 'post:" + p2 + "'");

  EXPECT_EQ(run.error("delete_expense", {{"id", "foreign"}}), "That expense is not here.");
  EXPECT_EQ(run.error("delete_expense", {{"id", "nope"}}), "That expense is not here.");
  EXPECT_EQ(run.value("delete_expense", {{"id", "e-part"}}), Json(nullptr));
  // The waiting posting is held back with the delete, which the cloud may yet refuse: nothing
  // sends it while it is held.
  EXPECT_EQ(run.count("SELECT count(*) FROM jobs WHERE dedupe = 'post:" + p1 + "' AND withheld_by IS NULL"), 0);
  const auto reversal = texts(run, "SELECT payload FROM jobs WHERE kind = 'reverse_payment_postings'");
  ASSERT_EQ(reversal.size(), 1u);
  // Only what may already be in the books is reversed: p2 and the expense itself. The posting of
  // p1 never went out, so its id must not appear here. The dedupe key below lists the same ids in
  // the same order.
  EXPECT_EQ(Json::parse(reversal[0])["paymentIds"], (Json{p2, "e-part"}));
  EXPECT_EQ(texts(run, "SELECT dedupe FROM jobs WHERE kind = 'reverse_payment_postings'")[0],
            "reverse:" + p2 + ",e-part");
  EXPECT_EQ(run.row("cloud_expenses", "e-part"), Json());
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_expense_payments WHERE business_id = 'b1'"), 0);
  // The expense and both payments each need their own delete in the outbox, and exactly one, so
  // that the cloud loses the same three rows as this computer.
  for (const std::string& id : {p1, p2, std::string("e-part")}) {
    EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE op = 'DELETE' AND row_id = ?1", {id}), 1) << id;
  }
  // The other business's payment and expense are untouched.
  EXPECT_FALSE(run.row("cloud_expense_payments", "fp").is_null());

  // An expense without payments still queues a reversal, which carries only the expense's own id.
  EXPECT_EQ(run.value("delete_expense", {{"id", "once"}}), Json(nullptr));
  const auto both = texts(run, "SELECT payload FROM jobs WHERE kind = 'reverse_payment_postings' ORDER BY id");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(Json::parse(both[1])["paymentIds"], (Json{"once"}));
}

TEST_F(ExpensesEndToEnd, RepeatingMakesNumberedCopiesAndMovesTheNextDate) {
  CashShop shop(cloud_, "owner");
  std::string offline_copy;
  {
    // Each run lives in its own block because the runs share the shop's data: the online one is
    // closed before the offline one opens it.
    HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());
    const Json first = run.value("repeat_expense", {{"id", "rent"}});
    // A copy is dated with the original's next date, not with today. The original then moves on a
    // month from that date: 28 February, 28 March, 28 April. It does not return to the 31st on
    // which the rent began.
    EXPECT_EQ(first["expense_date"], "2025-02-28");
    EXPECT_EQ(first["payment_status"], "unpaid");
    EXPECT_EQ(first["recurring_parent_id"], "rent");
    EXPECT_EQ(first["expense_number"], "EXP-0001");
    EXPECT_EQ(first["balance_due"], 500.0);
    EXPECT_EQ(first["created_by"], shop.owner());
    EXPECT_EQ(run.row("cloud_expenses", "rent")["recurring_next_date"], "2025-03-28");
    const Json second = run.value("repeat_expense", {{"id", "rent"}});
    EXPECT_EQ(second["expense_date"], "2025-03-28");
    EXPECT_EQ(second["expense_number"], "EXP-0002");
    EXPECT_EQ(run.row("cloud_expenses", "rent")["recurring_next_date"], "2025-04-28");

    const Json weekly = run.value("repeat_expense", {{"id", "weekly"}});
    EXPECT_EQ(weekly["expense_date"], "2025-05-10");
    EXPECT_EQ(run.row("cloud_expenses", "weekly")["recurring_next_date"], "2025-06-10");

    // The number is asked for after the expense is found but before it is seen not to repeat. So
    // of the three refusals below "once" uses one up, while "foreign" and "nope" do not.
    const int asked = number_calls();
    EXPECT_EQ(run.error("repeat_expense", {{"id", "once"}}), "That expense does not repeat.");
    EXPECT_EQ(run.row("cloud_expenses", "once")["recurring_next_date"], "2025-06-01");
    EXPECT_EQ(run.error("repeat_expense", {{"id", "foreign"}}), "That expense is not here.");
    EXPECT_EQ(run.error("repeat_expense", {{"id", "nope"}}), "That expense is not here.");
    // Only the expense that exists here but does not repeat drew a number.
    EXPECT_EQ(number_calls(), asked + 1);
    EXPECT_EQ(run.row("cloud_expenses", "foreign")["recurring_next_date"], "2025-05-01");
    // The run must not close before the moved date has reached the cloud, so that the offline part
    // begins with nothing left over from this one.
    ASSERT_TRUE(eventually([&] { return in_cloud("cloud_expenses", "rent")["recurring_next_date"] == "2025-04-28"; },
                           std::chrono::seconds(60)));
  }
  {
    HeadlessRun offline(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    const Json copy = offline.value("repeat_expense", {{"id", "rent"}});
    // Without the cloud no number can be drawn, so the copy gets a placeholder ending in eight
    // random-looking capital letters. It has to be recognisable, since it is exchanged for a real
    // number later.
    EXPECT_TRUE(std::regex_match(copy["expense_number"].get<std::string>(), std::regex("EXP-PENDING-[A-Z]{8}")));
    EXPECT_EQ(copy["expense_date"], "2025-04-28");
    offline_copy = copy["id"];
  }
  HeadlessRun back(shop.data(), cloud_.range_url(), shop.credentials());
  // The copy was made offline, so the cloud has no such row until this run pushes it. By the time
  // it shows up there its number must already be a real one of four digits, not the placeholder.
  ASSERT_TRUE(eventually([&] { return in_cloud("cloud_expenses", offline_copy).contains("expense_number"); },
                         std::chrono::seconds(60)));
  EXPECT_TRUE(std::regex_match(in_cloud("cloud_expenses", offline_copy)["expense_number"].get<std::string>(),
                               std::regex("EXP-\\d{4}")));
}

TEST_F(ExpensesEndToEnd, TheExpensePagesLists) {
  CashShop shop(cloud_, "owner");
  // A closed port keeps the sync from bringing the seeded expenses back after they are deleted
  // below, so the lists hold just what the test puts in.
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  // The fields in `extra` replace the defaults, including the business id, which is how "l-other"
  // ends up in b2.
  auto put = [&](const std::string& id, Json extra) {
    Json row = {{"id", id}, {"business_id", "b1"}, {"expense_number", "X-" + id}, {"description", "Item " + id},
                {"expense_date", "2025-05-01"}, {"created_at", "2025-05-01T00:00:00+00:00"}};
    row.update(extra);
    auto g = lock_db(*run.app().store);
    ASSERT_TRUE(upsert_row(*g, "cloud_expenses", row).has_value());
  };
  execute(run, "DELETE FROM cloud_expenses");
  put("l-paid", {{"payment_status", "paid"}, {"due_date", "2000-01-01"}, {"supplier_id", "s1"}});
  // No payment status is given here. Such an expense counts as unpaid, so it is expected under
  // "unpaid" as well as under "overdue".
  put("l-late", {{"due_date", "2000-01-01"}, {"description", "50 sacks"}, {"expense_date", "2025-05-03"}});
  put("l-part", {{"payment_status", "partial"}, {"due_date", "2000-01-02"}, {"reference_number", "a_b"},
                 {"category_id", "c1"}, {"expense_date", "2025-05-02"}});
  put("l-later", {{"payment_status", "unpaid"}, {"due_date", "2999-01-01"}, {"description", "axb"},
                  {"supplier_id", "s1"}, {"expense_date", "2025-04-30"}});
  // A due date left blank is kept as an empty text: no due date, never overdue.
  put("l-slash", {{"payment_status", "unpaid"}, {"description", "a\\b"}, {"supplier_id", "s1"},
                  {"expense_date", "2025-04-29"}, {"due_date", ""}});
  put("l-other", {{"business_id", "b2"}});
  // The order of the answer is kept and compared, so these cases also test the sorting: the newest
  // expense date comes first, from "l-late" on 3 May down to "l-slash" on 29 April.
  auto ids = [&](Json args) {
    std::vector<std::string> out;
    for (const auto& e : run.value("expenses", args)) out.push_back(e["id"]);
    return out;
  };
  using Ids = std::vector<std::string>;
  const Ids all = {"l-late", "l-part", "l-paid", "l-later", "l-slash"};
  // An empty, null or "all" status filters nothing, but "Paid" matches nothing because letter case
  // counts. A range needs both ends, which are inclusive; one end alone is ignored. In a search
  // "_" is plain text, so "a_b" does not find "axb", and "50%" finds "50 sacks". The search also
  // covers the expense number, where letter case is ignored: "x-l-pa" finds "X-l-part" and
  // "X-l-paid".
  const std::pair<Json, Ids> cases[] = {
      {Json::object(), all},
      {{{"status", "all"}}, all},
      {{{"status", ""}}, all},
      {{{"status", nullptr}}, all},
      {{{"status", "overdue"}}, {"l-late", "l-part"}},
      {{{"status", "paid"}}, {"l-paid"}},
      {{{"status", "Paid"}}, {}},
      {{{"status", "unpaid"}}, {"l-late", "l-later", "l-slash"}},
      {{{"categoryId", "c1"}}, {"l-part"}},
      {{{"from", "2025-05-02"}}, all},
      {{{"to", "2025-04-30"}}, all},
      {{{"from", "2025-04-30"}, {"to", "2025-05-02"}}, {"l-part", "l-paid", "l-later"}},
      {{{"search", "50%"}}, {"l-late"}},
      {{{"search", "a_b"}}, {"l-part"}},
      {{{"search", "a\\b"}}, {"l-slash"}},
      {{{"search", "   "}}, all},
      {{{"search", "x-l-pa"}}, {"l-part", "l-paid"}},
      {{{"supplierId", "s1"}, {"search", "b"}}, {"l-later", "l-slash"}},
      {{{"status", "unpaid"}, {"supplierId", "s1"}, {"from", "2025-04-01"}, {"to", "2025-04-29"}, {"search", "a"}},
       {"l-slash"}},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(ids(args), want) << args.dump();

  // One expense with its payments by date; nothing of another business.
  for (const auto& [id, date] : {std::pair{"pay-late", "2025-05-09"}, std::pair{"pay-early", "2025-05-02"}}) {
    auto g = lock_db(*run.app().store);
    ASSERT_TRUE(upsert_row(*g, "cloud_expense_payments", {{"id", id}, {"business_id", "b1"}, {"expense_id", "l-part"},
                                                          {"payment_date", date}, {"amount", 1}})
                    .has_value());
  }
  const Json one = run.value("expense", {{"id", "l-part"}});
  EXPECT_EQ(one["expense"]["id"], "l-part");
  ASSERT_EQ(one["payments"].size(), 2u);
  EXPECT_EQ(one["payments"][0]["id"], "pay-early");
  EXPECT_EQ(run.call("expense", {{"id", "l-paid"}})["value"]["payments"], Json::array());
  // An unknown id gives a null value and not an error, and an expense of another business looks
  // just the same as an unknown one.
  EXPECT_EQ(run.call("expense", {{"id", "nope"}})["value"], Json(nullptr));
  EXPECT_EQ(run.call("expense", {{"id", "l-other"}})["value"], Json(nullptr));

  auto names = [&](Json args) {
    std::vector<std::string> out;
    for (const auto& c : run.value("expense_categories", args)) out.push_back(c["name"]);
    return out;
  };
  // The names are sorted without regard to letter case. A plain byte order would put "boat" after
  // "Fuel", because small letters come after capitals.
  EXPECT_EQ(names(Json::object()), (Ids{"Archive", "Fuel"}));
  EXPECT_EQ(names({{"all", true}}), (Ids{"Archive", "boat", "Fuel"}));
}

TEST_F(ExpensesEndToEnd, CategoriesAndRates) {
  CashShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  // Each input claims to be for b2. The saved rows must carry b1, the open business, whatever the
  // page sends.
  auto category = [&](Json fields) {
    Json in = {{"businessId", "b2"}};
    in.update(fields);
    return run.call("save_expense_category", {{"input", in}});
  };
  // Names are trimmed and then compared regardless of letter case, so " fuel " clashes with the
  // seeded "Fuel". The refusal quotes the name as it was typed, without the blanks.
  const Json fuel_again = category({{"name", " fuel "}});
  EXPECT_EQ(fuel_again["error"], "There is already a category called fuel.");
  const Json rent = category({{"name", " Rent "}, {"accountCode", " "}})["value"];
  EXPECT_EQ(rent["name"], "Rent");
  EXPECT_EQ(rent["business_id"], "b1");
  EXPECT_EQ(rent["account_code"], "5900");
  EXPECT_EQ(rent["is_active"], true);
  EXPECT_EQ(category({{"name", "rent"}})["error"], "There is already a category called rent.");
  // An inactive category may share its name with an active one. Saving it again without "isActive"
  // makes it count as active, and then the clash with "Rent" is refused.
  const Json sleeping = category({{"name", "rent"}, {"isActive", false}})["value"];
  EXPECT_EQ(sleeping["is_active"], false);
  EXPECT_EQ(category({{"name", "rent"}, {"id", sleeping["id"]}})["error"], "There is already a category called rent.");
  const Json coded = category({{"name", "Rent"}, {"id", rent["id"]}, {"accountCode", "6100"}})["value"];
  EXPECT_EQ(coded["account_code"], "6100");
  // A save replaces the code instead of keeping the old one: leaving out "accountCode" turns 6100
  // back into the default 5900. The page has to send the code with each change.
  EXPECT_EQ(category({{"name", "Rent"}, {"id", rent["id"]}})["value"]["account_code"], "5900");
  EXPECT_EQ(category({{"name", "Mine"}, {"id", "cat-b2"}})["error"], "cloud_expense_categories cat-b2 is not here");
  EXPECT_EQ(category({{"name", " "}})["error"], "It needs a name.");

  // The default rate of 15.42 is valid, so a row that leaves it alone is refused for its currency
  // code and nothing else.
  auto rate = [&](Json fields) {
    Json in = {{"businessId", "b2"}, {"exchangeRate", 15.42}};
    in.update(fields);
    return run.call("save_currency_rate", {{"input", in}});
  };
  const Json usd = rate({{"currencyCode", " usd "}})["value"];
  EXPECT_EQ(usd["currency_code"], "USD");
  // Currency rates name their business in "tenant_id", unlike the other tables here, so a check on
  // "business_id" would find nothing.
  EXPECT_EQ(usd["tenant_id"], "b1");
  const std::string three = "A currency is its three-letter code: USD, EUR, INR.";
  const std::pair<Json, std::string> refusals[] = {
      {{{"currencyCode", "US"}}, three},
      {{{"currencyCode", "U$D"}}, three},
      {{{"currencyCode", "EUR"}, {"exchangeRate", 0}}, "Enter what one of it is worth, more than zero."},
      {{{"currencyCode", "mvr"}}, "MVR is the business's own currency."},
      {{{"currencyCode", "USD"}}, "There is already a rate for USD. Change that one."},
  };
  for (const auto& [fields, refusal] : refusals) EXPECT_EQ(rate(fields)["error"], refusal) << fields.dump();
  // The row being changed is left out of the search for duplicates; otherwise no rate could be
  // edited under its own code.
  EXPECT_EQ(rate({{"currencyCode", "USD"}, {"id", usd["id"]}, {"exchangeRate", 15.5}})["value"]["exchange_rate"], 15.5);
  rate({{"currencyCode", "EUR"}, {"isActive", false}, {"exchangeRate", 16.8}});
  {
    auto g = lock_db(*run.app().store);
    ASSERT_TRUE(upsert_row(*g, "cloud_currency_rates", {{"id", "r-b2"}, {"tenant_id", "b2"}, {"currency_code", "AUD"}})
                    .has_value());
  }
  EXPECT_EQ(rate({{"currencyCode", "AUD"}, {"id", "r-b2"}})["error"], "cloud_currency_rates r-b2 is not here");
  std::vector<std::string> codes;
  for (const auto& r : run.value("currency_rates")) codes.push_back(r["currency_code"]);
  // The inactive EUR rate is listed too, and the list is sorted by code. The AUD rate of b2 stays
  // out.
  EXPECT_EQ(codes, (std::vector<std::string>{"EUR", "USD"}));
  // The labels count only what was really saved. USD and EUR were added, and "Rent" was changed
  // twice, to 6100 and back to 5900; the refused attempts left nothing in the outbox.
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE label = 'Exchange rate added'"), 2);
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox WHERE label = 'Expense category changed'"), 2);
}

// Each row put in here adds to the month in a way that can be checked by hand, or must be left out
// of it. The days are those of the shop, five hours ahead of UTC.
TEST_F(ExpensesEndToEnd, TheCashBookOfJanuaryWorkedByHand) {
  CashShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  auto put = [&](const char* table, Json row) {
    row["business_id"] = "b1";
    auto g = lock_db(*run.app().store);
    ASSERT_TRUE(upsert_row(*g, table, row).has_value()) << row.dump();
  };
  auto sale = [&](const char* id, const char* at, Json payments, Json extra = Json::object()) {
    Json row = {{"id", id}, {"transaction_number", id}, {"created_at", at}, {"status", "completed"},
                {"payments", std::move(payments)}};
    row.update(extra);
    put("cloud_transactions", row);
  };
  // 19:30 UTC on 31 December is 00:30 on 1 January in Malé, so S4 belongs to the month. By the
  // same reckoning S3 falls on 1 February and is left out.
  sale("S4", "2024-12-31T19:30:00+00:00", {{{"method", "cash"}, {"amount", 10}}});
  // The change goes back out of the drawer, so 100 tendered less 5 counts as 95.
  sale("S1", "2025-01-10T10:00:00+00:00", {{{"method", "cash"}, {"amount", 100}}}, {{"change_given", 5}});
  // A return is stored as a negative payment and shown as 20 going out, with a positive amount.
  sale("R1", "2025-01-11T10:00:00+00:00", {{{"method", "cash"}, {"amount", -20}}}, {{"transaction_type", "return"}});
  // Credit is a promise and not money, so only the 50 by card is counted.
  sale("S2", "2025-01-12T10:00:00+00:00", {{{"method", "card"}, {"amount", 50}}, {{"method", "credit"}, {"amount", 30}}});
  sale("S3", "2025-01-31T19:30:00+00:00", {{{"method", "cash"}, {"amount", 40}}});
  put("cloud_invoices", {{"id", "inv1"}, {"invoice_number", "INV-0001"}});
  // The amount is in the foreign currency: 100 at 15.42 comes to 1542 in the shop's own.
  put("cloud_invoice_payments", {{"id", "ip1"}, {"invoice_id", "inv1"}, {"amount", 100}, {"currency", "USD"},
                                 {"exchange_rate", 15.42}, {"payment_method", "bank_transfer"},
                                 {"paid_at", "2025-01-15T08:00:00+00:00"}});
  // A reversed payment is left out altogether rather than shown as money in and out again.
  put("cloud_invoice_payments", {{"id", "ip2"}, {"invoice_id", "inv1"}, {"amount", 60}, {"payment_method", "cash"},
                                 {"paid_at", "2025-01-16T08:00:00+00:00"}, {"reversed_at", "2025-01-17T08:00:00+00:00"}});
  // This invoice payment was made out of the customer payment cp2, and it is dated in December.
  // Since the invoice payment already stands for that money, cp2 must not appear in January as
  // well, although it was received then. cp1 has no such link and is counted in full.
  put("cloud_invoice_payments", {{"id", "ip3"}, {"invoice_id", "inv1"}, {"amount", 70}, {"payment_method", "cash"},
                                 {"paid_at", "2024-12-20T08:00:00+00:00"}, {"customer_payment_id", "cp2"}});
  put("cloud_customer_payments", {{"id", "cp1"}, {"customer_id", "c1"}, {"amount", 200}, {"payment_method", "transfer"},
                                  {"received_at", "2025-01-20T09:00:00+00:00"}});
  put("cloud_customer_payments", {{"id", "cp2"}, {"customer_id", "c1"}, {"amount", 70}, {"payment_method", "cash"},
                                  {"received_at", "2025-01-21T09:00:00+00:00"}});
  put("cloud_expenses", {{"id", "exp1"}, {"expense_number", "EXP-0003"}});
  put("cloud_expense_payments", {{"id", "ep1"}, {"expense_id", "exp1"}, {"amount", 216}, {"payment_method", "cash"},
                                 {"payment_date", "2025-01-25"}});
  put("cloud_supplier_bills", {{"id", "bill1"}, {"bill_number", "B-1"}});
  // The bank's charges become a line of their own, in the shop's currency and not multiplied by
  // the rate: 1542 for the bill and 25 for the charges.
  put("cloud_supplier_bill_payments", {{"id", "bp1"}, {"bill_id", "bill1"}, {"amount", 100}, {"exchange_rate", 15.42},
                                       {"bank_charges", 25}, {"payment_method", "bank_transfer"},
                                       {"payment_date", "2025-01-28"}});

  const Json book = run.value("cashbook", {{"from", "2025-01-01T00:00:00+05:00"}, {"to", "2025-01-31"}});
  // In: 10 + 95 + 50 + 1542 + 200 = 1897. Out: 20 + 216 + 1542 + 25 = 1803.
  EXPECT_EQ(book["totalIn"], 1897);
  EXPECT_EQ(book["totalOut"], 1803);
  // Each method shows money in less money out, so it may be negative. Cash is 10 + 95 - 20 - 216 =
  // -131. The customer payment by "transfer" is counted under "bank_transfer": 1542 + 200 - 1542 -
  // 25 = 175.
  EXPECT_EQ(book["byMethod"].dump(), R"({"bank_transfer":175.0,"card":50.0,"cash":-131.0})");
  std::vector<std::string> seen;
  for (const auto& l : book["lines"]) {
    seen.push_back(l["source"].get<std::string>() + " " + l["reference"].get<std::string>() + " " +
                   l["direction"].get<std::string>() + " " + l["amount"].dump());
  }
  // The lines run in order of time. The customer payment has no reference, which leaves two blanks
  // in its text.
  EXPECT_EQ(seen, (std::vector<std::string>{"Sale S4 in 10.0", "Sale S1 in 95.0", "Return R1 out 20.0",
                                            "Sale S2 in 50.0", "Invoice payment INV-0001 in 1542.0",
                                            "Customer payment  in 200.0", "Expense EXP-0003 out 216.0",
                                            "Bill B-1 out 1542.0", "Bank charges B-1 out 25.0"}));
  // The answer keeps the front end's key order.
  const std::string text =
      run.answer_text(run.send("cashbook", {{"from", "2025-01-01T00:00:00+05:00"}, {"to", "2025-01-31"}}));
  // This is compared as text because parsing could hide a changed key order. It also shows that
  // the time is given in the shop's zone, with its offset.
  EXPECT_NE(text.find(R"({"lines":[{"date":"2025-01-01T00:30:00+05:00","direction":"in","source":"Sale",)"
                      R"("reference":"S4","method":"cash","amount":10.0,"id":"S4"},)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(],"totalIn":1897.0,"totalOut":1803.0,"byMethod":{)"), std::string::npos) << text;
}

TEST_F(ExpensesEndToEnd, MoneyOutOfTheTillBecomesACashExpense) {
  CashShop shop(cloud_, "owner");
  {
    HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());
    const Json session = run.value("open_register", {{"input", {{"businessId", "b1"}, {"openingCash", 500}}}})["session"];
    const std::string session_id = session["id"];
    // Every input carries a false business, name, user and expense number. The checks below show
    // that the program uses its own values instead, so none of these may leak into the movement or
    // the expense.
    auto move = [&](Json fields) {
      Json in = {{"businessId", "b9"}, {"byName", "Page"}, {"userId", "page-user"}, {"expenseNumber", "X-1"}};
      in.update(fields);
      return run.call("move_cash", {{"input", in}});
    };
    const int asked = number_calls();
    // Money put in is no expense, so no expense row is made and no number is used up.
    const Json in = move({{"kind", "in"}, {"amount", 50}, {"reason", "Float top-up"}})["value"];
    EXPECT_EQ(in["expenseId"], nullptr);
    EXPECT_EQ(number_calls(), asked);

    const Json out = move({{"kind", "out"}, {"amount", 12.345}, {"reason", " Tea "}, {"categoryId", "cat-fuel"}})["value"];
    // The amount is rounded to cents before it is stored, so the movement and its expense both say
    // 12.35 and cannot drift apart.
    EXPECT_EQ(out["amount"], 12.35);
    EXPECT_EQ(out["reason"], "Tea");
    EXPECT_EQ(out["businessId"], "b1");
    EXPECT_EQ(out["byName"], "Aisha Hassan");
    EXPECT_EQ(out["sessionId"], session_id);
    const Json expense = run.row("cloud_expenses", out["expenseId"]);
    EXPECT_EQ(expense["description"], "Tea");
    EXPECT_EQ(expense["subtotal"], 12.35);
    EXPECT_EQ(expense["payment_status"], "paid");
    EXPECT_EQ(expense["business_id"], "b1");
    EXPECT_EQ(expense["created_by"], shop.owner());
    EXPECT_EQ(expense["category_id"], "cat-fuel");
    // The note ties the expense to the till session by the first eight characters of the session's
    // id.
    EXPECT_EQ(expense["notes"], "Paid out from the till (session " + session_id.substr(0, 8) + ")");
    EXPECT_EQ(expense["expense_number"], "EXP-0001");
    EXPECT_EQ(run.count("SELECT count(*) FROM cloud_expense_payments WHERE json_extract(data, '$.payment_method') = "
                        "'cash' AND json_extract(data, '$.expense_id') = ?1",
                        {out["expenseId"].get<std::string>()}),
              1);
    EXPECT_EQ(run.count("SELECT count(*) FROM till_movements WHERE by_name = 'Page' OR business_id = 'b9'"), 0);

    // A paid-out shows in that day's cash book (the shop's own day) as money out through an expense.
    const Json big = move({{"kind", "out"}, {"amount", 216}, {"reason", "Ice"}})["value"];
    // The cash book works by the shop's calendar day, which can differ from the day in UTC or on
    // the machine running the test.
    const std::string today = today_in_zone("Indian/Maldives");
    const Json book = run.value("cashbook", {{"from", today}, {"to", today}});
    bool found = false;
    for (const auto& l : book["lines"]) {
      // The line of a paid expense carries the id of the expense and not that of its payment, so
      // the paid-out is found by its "expenseId".
      if (l["id"] != big["expenseId"]) continue;
      found = true;
      EXPECT_EQ(l["source"], "Expense");
      EXPECT_EQ(l["direction"], "out");
      EXPECT_EQ(l["amount"], 216);
      EXPECT_EQ(l["method"], "cash");
      // This is the second paid-out, and the money put in drew no number, hence EXP-0002.
      EXPECT_EQ(l["reference"], "EXP-0002");
    }
    EXPECT_TRUE(found) << book.dump();

    const auto movements = run.count("SELECT count(*) FROM till_movements");
    // The direction is matched exactly, so "In" is refused even though its amount and reason are
    // fine.
    EXPECT_EQ(move({{"kind", "In"}, {"amount", 5}, {"reason", "Float"}})["error"], "Money moves in or out.");
    // The amount is checked before the direction: with a zero amount even "sideways" is told to
    // enter the amount.
    for (const char* kind : {"in", "out", "sideways"}) {
      EXPECT_EQ(move({{"kind", kind}, {"amount", 0}, {"reason", "Float"}})["error"], "Enter the amount.") << kind;
    }
    EXPECT_EQ(move({{"kind", "out"}, {"amount", 1}, {"reason", "  "}})["error"], "Say what it was for.");
    // The refused moves leave neither a movement nor an expense, so the checks all come before the
    // first write.
    EXPECT_EQ(run.count("SELECT count(*) FROM till_movements"), movements);
    EXPECT_EQ(run.count("SELECT count(*) FROM cloud_expenses WHERE json_extract(data, '$.description') = 'Float'"), 0);
  }
  // The same shop is opened again without its cloud. A paid-out must still go through, with a
  // placeholder in place of the number it cannot draw.
  HeadlessRun offline(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  const Json out = offline.value("move_cash", {{"input", {{"kind", "out"}, {"amount", 3}, {"reason", "Sugar"}}}});
  EXPECT_TRUE(std::regex_match(offline.row("cloud_expenses", out["expenseId"])["expense_number"].get<std::string>(),
                               std::regex("EXP-PENDING-[A-Z]{8}")));
}

// Each refusal names the area the role lacks, and they are not all the same: the cash book asks
// for the ledger, the currency rates for the till's setup and the rest for expenses.
TEST_F(ExpensesEndToEnd, ACashierMovesCashButKeepsOutOfTheBooks) {
  CashShop shop(cloud_, "cashier");
  HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
  auto refusal = [](const char* what) {
    return "Your role does not have access to " + std::string(what) +
           ". Ask the business owner to allow it on the web app (Settings → Team).";
  };
  EXPECT_EQ(run.error("cashbook", {{"from", "2025-01-01"}, {"to", "2025-01-31"}}), refusal("the ledger"));
  EXPECT_EQ(run.error("pay_expense", {{"input", {{"expenseId", "e-part"}, {"amount", 1}, {"method", "cash"}}}}),
            refusal("expenses"));
  EXPECT_EQ(run.error("delete_expense", {{"id", "e-part"}}), refusal("expenses"));
  EXPECT_EQ(run.error("repeat_expense", {{"id", "rent"}}), refusal("expenses"));
  EXPECT_EQ(run.error("save_expense_category", {{"input", {{"businessId", "b1"}, {"name", "Tea"}}}}),
            refusal("expenses"));
  EXPECT_EQ(run.error("save_currency_rate",
                      {{"input", {{"businessId", "b1"}, {"currencyCode", "USD"}, {"exchangeRate", 15.42}}}}),
            refusal("this till's setup"));
  // The paid-out goes through although it writes an expense, which this role may not do directly.
  // The right to move cash is enough, so the till keeps working for a cashier.
  const Json moved = run.value("move_cash", {{"input", {{"kind", "out"}, {"amount", 5}, {"reason", "Tea"}}}});
  EXPECT_EQ(moved["kind"], "out");
  EXPECT_EQ(moved["amount"], 5);
  // The role gate stops the repeat before anything is written, so the rent still has its seeded
  // next date. The category that was refused is likewise absent.
  EXPECT_EQ(run.row("cloud_expenses", "rent")["recurring_next_date"], "2025-02-28");
  EXPECT_EQ(run.count("SELECT count(*) FROM cloud_expense_categories WHERE json_extract(data, '$.name') = 'Tea'"), 0);
}

}  // namespace
}  // namespace pos::test
