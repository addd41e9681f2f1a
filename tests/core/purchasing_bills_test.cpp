// Supplier bills, their payments and the payments to a supplier over several bills and expenses:
// figures, numbers, the lock once money has moved, the ledger jobs queued, withdrawn and reversed,
// and refusals that leave the store exactly as it was.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/books/cashbook.hpp"
#include "core/purchasing/bill_payments.hpp"
#include "core/purchasing/posting_jobs.hpp"
#include "core/purchasing/supplier_bills.hpp"
#include "core/purchasing/supplier_payments.hpp"
#include "core/purchasing/suppliers.hpp"
#include "core/purchasing/line_records.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/util/money.hpp"
#include "core/store/rows.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos {
namespace {

using test::DocumentsStore;
using test::kShop;

// Builds an input through the type's own JSON reader. ADD_FAILURE records the reader's message but
// doesn't stop the test, so the throw ends it before anything uses a value that was never read.
template <class T>
T read_as(Json json) {
  auto read = T::json_reader().read(json);
  if (!read) {
    ADD_FAILURE() << read.error().message;
    throw std::runtime_error("read");
  }
  return std::move(*read);
}

// The refusing sentence, or a marker when the call was accepted.
template <class T>
std::string refusal(const StoreResult<T>& r) {
  // A call that is accepted by mistake shows up as "(accepted)" against the expected sentence.
  // Reading error() on an accepted result is thereby avoided.
  return r ? std::string("(accepted)") : r.error().text;
}

// One untaxed line of 1 × 100, so a bill saved with the defaults totals 100. Several figures below
// count on that, and so does the edit of a locked bill, whose lines must match its stored total.
Json one_line() { return Json::array({{{"description", "Rice"}, {"quantity", 1}, {"unitCost", 100}}}); }

// The helpers fall into two groups: seeding ones put rows straight into the store, while save,
// pay, undo and pay_supplier run the real operation, each in a transaction of its own. That lets a
// test set up any stored state first and then look at what one operation alone changed or queued.
class SupplierBills : public DocumentsStore {
 protected:
  void SetUp() override {
    DocumentsStore::SetUp();
    seed("cloud_suppliers", {{"id", "s1"}, {"business_id", kShop}, {"name", "Male Traders"}});
    seed("cloud_suppliers", {{"id", "s2"}, {"business_id", kShop}, {"name", "Other Traders"}});
    // A supplier of another business, there to be refused as if it did not exist.
    seed("cloud_suppliers", {{"id", "s-far"}, {"business_id", "biz-2"}, {"name", "Far"}});
  }
  StoreResult<Json> save(Json json) {
    // Defaults go in only where the key is absent, so a test can still send an explicit value,
    // such as an empty list of lines, and reach the check on it.
    if (!json.contains("businessId")) json["businessId"] = kShop;
    if (!json.contains("supplierId")) json["supplierId"] = "s1";
    if (!json.contains("lines")) json["lines"] = one_line();
    const BillInput input = read_as<BillInput>(std::move(json));
    // Refusals come back as the StoreResult of the transaction, which is how the tests can check
    // that a refused save wrote nothing.
    return in_tx([&](Tx& c) { return save_bill_row(c, input); });
  }
  // A stored bill of the shop; `extra` replaces the defaults (null removes a key).
  void bill(const std::string& id, Json extra = Json::object()) {
    // The currency and rate differ on purpose from the MVR and 1 that a newly saved bill gets, so
    // a test can tell a kept stored value from one filled in again. The row is seeded without
    // going through save_bill_row, so it queues nothing in the outbox.
    Json doc = {{"id", id},         {"business_id", kShop}, {"supplier_id", "s1"},   {"bill_number", "B-" + id},
                {"total", 100},     {"subtotal", 100},      {"tax_amount", 0},       {"amount_paid", 0},
                {"balance_due", 100}, {"payment_status", "unpaid"}, {"bill_date", "2025-03-01"},
                {"currency_code", "USD"}, {"exchange_rate", 2}};
    for (auto& [k, v] : extra.items()) {
      // Erasing the key, rather than storing null, lets a test build a bill that lacks the field
      // altogether, such as one with no amount_paid or no exchange_rate.
      if (v.is_null()) {
        doc.erase(k);
      } else {
        doc[k] = v;
      }
    }
    seed("cloud_supplier_bills", doc);
  }
  StoreResult<Json> pay(Json json) {
    // Goes through the reader as well, so the payment tests cover reading the input as well as
    // applying it.
    const BillPaymentInput input = read_as<BillPaymentInput>(std::move(json));
    return in_tx([&](Tx& c) { return pay_bill_row(c, kShop, input); });
  }
  StoreResult<void> undo(const std::string& payment_id) {
    return in_tx([&](Tx& c) { return undo_bill_payment_row(c, ctx_, payment_id); });
  }
  StoreResult<Json> pay_supplier(Json json) {
    // Only the supplier and the method have defaults. Allocations, currency and rate stay as the
    // test gives them, since leaving them out is itself a case under test.
    if (!json.contains("supplierId")) json["supplierId"] = "s1";
    if (!json.contains("method")) json["method"] = "cash";
    const SupplierPaymentInput input = read_as<SupplierPaymentInput>(std::move(json));
    return in_tx([&](Tx& c) { return save_supplier_payment(c, kShop, input); });
  }
  // Looks a job up by its dedupe key: "post:" and the payment's id for a posting, "reverse:" and
  // the ids joined by commas for a reversal. It returns the payload, or a null Json when no such
  // job is stored, which is how the tests see that a job was removed.
  Json job(const std::string& dedupe) {
    auto g = conn().query_texts("SELECT payload FROM jobs WHERE dedupe = ?1", {dedupe});
    return g && !g->empty() ? Json::parse(g->front()) : Json();
  }
  std::vector<std::string> texts(std::string_view sql) { return UNWRAP(conn().query_texts(sql)); }
  // One number for the state of the store: the rows of the documents, payments, outbox, jobs and
  // meta tables, plus the length of the JSON kept for bills and expenses. The lengths are there
  // because rewriting a bill in place adds no row. Comparing it before and after a refusal shows
  // that nothing was left behind.
  std::int64_t bill_footprint() {
    return count(
        "SELECT (SELECT count(*) FROM cloud_supplier_bills) + (SELECT count(*) FROM cloud_supplier_bill_items) + "
        "(SELECT count(*) FROM cloud_supplier_bill_payments) + (SELECT count(*) FROM cloud_supplier_payments) + "
        "(SELECT count(*) FROM cloud_expense_payments) + (SELECT count(*) FROM cloud_expenses) + "
        "(SELECT count(*) FROM outbox) + (SELECT count(*) FROM jobs) + (SELECT count(*) FROM meta) + "
        "(SELECT coalesce(sum(length(data)), 0) FROM cloud_supplier_bills) + "
        "(SELECT coalesce(sum(length(data)), 0) FROM cloud_expenses)");
  }
  // The user and business under which undo and delete record their changes.
  ChangeContext ctx_ = make_change_context(std::string("u1"), std::string(kShop));
};

// The first case gives 2 × 10 + 5 = 25, tax of 8% on 20 = 1.6, total 26.6. In the second, 30.015 +
// 0.333 = 30.348 becomes 30.35 and the tax 0.04995 becomes 0.05, for a total of 30.4. In the
// third, 8% of 59.97 is 4.7976, kept as 4.8.
TEST(BillFigures, LinesAndScheduleAsTheFrontEndComputesThem) {
  struct Case {
    const char* lines;
    double subtotal, tax, total;
  } cases[] = {
      {R"([{"description":"a","quantity":2,"unitCost":10,"taxRate":8},{"description":"b","quantity":1,"unitCost":5}])",
       25, 1.6, 26.6},
      {R"([{"description":"a","quantity":3,"unitCost":10.005},{"description":"b","quantity":1,"unitCost":0.333,
           "taxRate":15}])",
       30.35, 0.05, 30.4},
      {R"([{"description":"a","quantity":3,"unitCost":19.99,"taxRate":8}])", 59.97, 4.8, 64.77},
  };
  for (const auto& c : cases) {
    const auto lines = read_bill_line(Json::parse(c.lines));
    ASSERT_TRUE(lines) << lines.error().message;
    const BillFigures f = bill_figures(*lines);
    // Compared exactly, not within a tolerance: the figures must come out as the very double that
    // the two-decimal literal gives, with no floating-point remainder.
    EXPECT_EQ(f.subtotal, c.subtotal) << c.lines;
    EXPECT_EQ(f.tax_amount, c.tax) << c.lines;
    EXPECT_EQ(f.total, c.total) << c.lines;
  }

  // The deposit percentage is capped at 100, and at 100 there is no balance stage. Below that the
  // balance is what remains, rounded to two decimals, while the deposit stays as given: 33.333
  // leaves 66.667, written 66.67. A percentage that is absent, zero or negative gives an empty
  // schedule.
  struct Stage {
    std::optional<double> percent;
    const char* want;
  } stages[] = {
      {30, R"([{"stage":"deposit","percent":30,"due_date":"2025-04-01"},{"stage":"balance","percent":70,"due_date":null}])"},
      {33.333,
       R"([{"stage":"deposit","percent":33.333,"due_date":"2025-04-01"},{"stage":"balance","percent":66.67,"due_date":null}])"},
      {150, R"([{"stage":"deposit","percent":100,"due_date":"2025-04-01"}])"},
      {100, R"([{"stage":"deposit","percent":100,"due_date":"2025-04-01"}])"},
      {-5, "[]"},
      {0, "[]"},
      {std::nullopt, "[]"},
  };
  for (const auto& s : stages) {
    // The dates are for the deposit and the balance, in that order. The first has spaces around it
    // and must be trimmed; the second is blank and must become null.
    EXPECT_EQ(bill_payment_schedule(s.percent, std::string(" 2025-04-01 "), std::string("  ")), Json::parse(s.want))
        << s.want;
  }
}

TEST_F(SupplierBills, NewBillNumbersItemsAndOutbox) {
  // The supplier is unknown too, so this also fixes the order of the checks: missing lines are
  // reported before the supplier is looked up.
  EXPECT_EQ(refusal(save({{"lines", Json::array()}, {"supplierId", "nobody"}, {"billDate", "1999-01-01"}})),
            "Add at least one line.");

  // Both numbers are given, to show that the supplier's own wins, trimmed. The two lines differ in
  // having a product, a tax rate and a unit, which the checks on the stored items rely on: 2 × 10
  // with 8% tax is 21.6, and the freight of 5 brings the bill to 26.6.
  Json typed = UNWRAP(save({{"supplierBillNumber", " INV-77 "}, {"number", "SB-0012"}, {"userId", "u1"},
                            {"lines", Json::array({{{"productId", "p1"}, {"description", "Tea"}, {"quantity", 2},
                                                    {"unitCost", 10}, {"taxRate", 8}, {"unit", "box"}},
                                                   {{"description", "Freight"}, {"quantity", 1}, {"unitCost", 5}}})}}));
  EXPECT_EQ(typed["bill_number"], "INV-77");
  EXPECT_EQ(typed["total"], 26.6);
  EXPECT_EQ(typed["balance_due"], 26.6);
  EXPECT_EQ(typed["amount_paid"], 0);
  EXPECT_EQ(typed["payment_status"], "unpaid");
  EXPECT_EQ(typed["status"], "draft");
  EXPECT_EQ(typed["created_by"], "u1");
  EXPECT_EQ(typed["currency_code"], "MVR");  // the business's
  EXPECT_EQ(typed["exchange_rate"], 1);
  // No billDate was sent, so the bill takes the day of the fixture's clock.
  EXPECT_EQ(typed["bill_date"], "2025-03-10");
  // Sorted by total, largest first, so that the tea line of 21.6 is items[0] and the freight of 5
  // is items[1], whatever ids they were given.
  auto items = UNWRAP(select_rows(conn(), "cloud_supplier_bill_items", "json_extract(data, '$.bill_id') = ?1",
                                  {typed["id"].get<std::string>()}, "json_extract(data, '$.total') DESC", 10, 0));
  ASSERT_EQ(items.size(), 2u);
  // The line that names a product is stored as inventory and the one without as an expense. The
  // missing tax rate and unit of the second become 0 and null.
  EXPECT_EQ(items[0]["item_type"], "inventory");
  EXPECT_EQ(items[0]["tax_amount"], 1.6);
  EXPECT_EQ(items[0]["total"], 21.6);
  EXPECT_EQ(items[0]["unit"], "box");
  EXPECT_EQ(items[1]["item_type"], "expense");
  EXPECT_EQ(items[1]["tax_amount"], 0);
  EXPECT_EQ(items[1]["total"], 5);
  EXPECT_EQ(items[1]["unit"], nullptr);
  // One group for the bill and its lines, after the change naming the bill's supplier (so a
  // delete of them on another till is refused); only the bill and its naming are labelled.
  EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM outbox"), 1);
  // Ordering by id gives the order of queuing, which matters here: the supplier's change must go
  // out ahead of the bill, and the bill ahead of its lines. A dash stands for an entry with no
  // label.
  EXPECT_EQ(texts("SELECT coalesce(label, '-') || ' ' || table_name FROM outbox ORDER BY id"),
            (std::vector<std::string>{"Bill INV-77 cloud_suppliers", "Bill INV-77 cloud_supplier_bills",
                                      "- cloud_supplier_bill_items", "- cloud_supplier_bill_items"}));

  // A blank supplier number falls back to the number sent with the form, and without either the
  // store issues the next of its own series. That series starts at 0001 here, so the bills saved
  // with typed numbers before this took nothing from it.
  EXPECT_EQ(UNWRAP(save({{"supplierBillNumber", "  "}, {"number", "SB-0012"}}))["bill_number"], "SB-0012");
  EXPECT_EQ(UNWRAP(save({{"number", ""}}))["bill_number"], "BILL-T1-0001");
  EXPECT_EQ(UNWRAP(save(Json::object()))["bill_number"], "BILL-T1-0002");
}

TEST_F(SupplierBills, NewBillLinkedToAnOrderReplacesOnlyItsUnpaidStandIns) {
  // Four expenses, of which only the first may go: the second names the same order but has 50 paid
  // on it, the third belongs to another order, and the fourth names po1 but belongs to another
  // business.
  seed("cloud_expenses", {{"id", "e-unpaid"}, {"business_id", kShop}, {"purchase_order_id", "po1"}, {"amount_paid", 0}});
  seed("cloud_expenses", {{"id", "e-part"}, {"business_id", kShop}, {"purchase_order_id", "po1"}, {"amount_paid", 50}});
  seed("cloud_expenses", {{"id", "e-other"}, {"business_id", kShop}, {"purchase_order_id", "po2"}});
  seed("cloud_expenses", {{"id", "e-far"}, {"business_id", "biz-2"}, {"purchase_order_id", "po1"}});
  Json saved = UNWRAP(save({{"linkedPurchaseOrderId", "po1"}}));
  EXPECT_EQ(saved["linked_purchase_order_id"], "po1");
  EXPECT_TRUE(row("cloud_expenses", "e-unpaid").is_null());
  for (const char* kept : {"e-part", "e-other", "e-far"}) EXPECT_FALSE(row("cloud_expenses", kept).is_null()) << kept;
  // A single label in the list means a single expense was deleted, and that the deletion is queued
  // for the cloud along with the bill.
  EXPECT_EQ(texts("SELECT label FROM outbox WHERE op = 'DELETE'"),
            (std::vector<std::string>{"Stand-in expense replaced by the bill"}));
}

TEST_F(SupplierBills, EditsOfUnpaidAndOfLockedBills) {
  // Every optional field is filled in, so that the edit below has something to clear in each of
  // them.
  bill("open", {{"due_date", "2025-04-01"}, {"notes", "n"}, {"account_code", "6100"}, {"reference_number", "R"},
                {"linked_purchase_order_id", "po1"}});
  seed("cloud_supplier_bill_items", {{"id", "old-item"}, {"business_id", kShop}, {"bill_id", "open"}});
  // An edit writes every field: what it leaves out becomes null, the currency the business's,
  // while the stored rate stays.
  Json edited = UNWRAP(save({{"id", "open"}, {"lines", Json::array({{{"description", "x"}, {"quantity", 2},
                                                                      {"unitCost", 30}}})}}));
  for (const char* key : {"due_date", "notes", "account_code", "reference_number", "linked_purchase_order_id"}) {
    EXPECT_EQ(edited[key], nullptr) << key;
  }
  // Unlike the other fields left out, the payment schedule becomes an empty list instead of null.
  EXPECT_EQ(edited["payment_schedule"], Json::array());
  EXPECT_EQ(edited["currency_code"], "MVR");
  EXPECT_EQ(edited["exchange_rate"], 2);
  EXPECT_EQ(edited["total"], 60);
  EXPECT_EQ(edited["balance_due"], 60);
  // The bill number is the exception to the clearing: left out of an edit, the stored one stays,
  // so a bill never loses its number.
  EXPECT_EQ(edited["bill_number"], "B-open");
  // The lines are replaced as a whole: the old item is deleted and the one new line takes its
  // place.
  EXPECT_TRUE(row("cloud_supplier_bill_items", "old-item").is_null());
  EXPECT_EQ(count("SELECT count(*) FROM cloud_supplier_bill_items WHERE json_extract(data, '$.bill_id') = 'open'"), 1);

  // One payment row and no amount_paid: locked.
  bill("paid", {{"amount_paid", nullptr}, {"account_code", "6100"}});
  seed("cloud_supplier_bill_items", {{"id", "kept-item"}, {"business_id", kShop}, {"bill_id", "paid"}});
  // The payment row alone must be enough to lock the bill, because the bill itself carries no
  // amount_paid to judge by.
  seed("cloud_supplier_bill_payments", {{"id", "pp"}, {"business_id", kShop}, {"bill_id", "paid"}, {"amount", 10}});
  // The default line of 100 is added by save and equals the stored total, so the edit doesn't
  // touch the figures and is accepted. What it sends for the locked fields is passed over without
  // a refusal: the due date and number change, while currency, rate and account code keep their
  // stored values.
  Json locked = UNWRAP(save({{"id", "paid"}, {"dueDate", "2025-05-01"}, {"currencyCode", "EUR"}, {"exchangeRate", 9},
                             {"accountCode", "7000"}, {"supplierBillNumber", "NEW-1"}}));
  EXPECT_EQ(locked["due_date"], "2025-05-01");
  EXPECT_EQ(locked["bill_number"], "NEW-1");
  EXPECT_EQ(locked["currency_code"], "USD");
  EXPECT_EQ(locked["exchange_rate"], 2);
  EXPECT_EQ(locked["account_code"], "6100");
  EXPECT_EQ(locked["total"], 100);
  // The same item row must survive, not be replaced by an equal one, as happens with the lines of
  // an unpaid bill.
  EXPECT_FALSE(row("cloud_supplier_bill_items", "kept-item").is_null());
  EXPECT_EQ(count("SELECT count(*) FROM cloud_supplier_bill_items WHERE json_extract(data, '$.bill_id') = 'paid'"), 1);
  // The label names the number stored before the change.
  EXPECT_EQ(texts("SELECT label FROM outbox WHERE row_id = 'paid'"), (std::vector<std::string>{"Bill B-paid"}));

  const auto before = bill_footprint();
  // A total one cent away from the stored 100 is already a change of the figures, and here the
  // whole edit is refused instead of being taken in part.
  EXPECT_EQ(save({{"id", "paid"}, {"lines", Json::array({{{"description", "x"}, {"quantity", 1}, {"unitCost", 100.01}}})}})
                .error()
                .text,
            "Something has been paid against this bill, so its figures are locked.");
  EXPECT_EQ(refusal(save({{"id", "nope"}})), "That bill is not here.");
  EXPECT_EQ(refusal(save({{"id", ""}})), "That bill is not here.");
  // A bill of another business gets the same answer as one that doesn't exist.
  bill("far", {{"business_id", "biz-2"}});
  EXPECT_EQ(refusal(save({{"id", "far"}})), "That bill is not here.");
  // Seeding the far bill is the one permitted difference: it adds one row and the length of its
  // own JSON. Anything more would come from one of the refused saves.
  EXPECT_EQ(bill_footprint(), before + count("SELECT length(data) FROM cloud_supplier_bills WHERE id = 'far'") + 1);
}

TEST_F(SupplierBills, BooksLockOnTheStoredAndTheNewDate) {
  setting("books_lock", {{"lock_date", "2025-02-28"}});
  // The stored date lies in the closed period, so moving the bill out to 5 March is refused too;
  // otherwise an edit could take a bill out of closed books. The sentence differs from the one for
  // a new date in the closed period, since picking another date wouldn't help here.
  bill("closed", {{"bill_date", "2025-02-20"}});
  EXPECT_EQ(refusal(save({{"id", "closed"}, {"billDate", "2025-03-05"}})),
            "The books are closed up to 28 Feb 2025. What is dated in them can't be changed; ask the owner to reopen.");
  // The lock date itself counts as closed. The day after it is open, as the last save of this test
  // shows.
  EXPECT_EQ(refusal(save({{"billDate", "2025-02-28"}})),
            "The books are closed up to 28 Feb 2025. Date it after that, or ask the owner to reopen.");
  // The opposite direction: the stored date is open, but the new one would move the bill into the
  // closed period.
  bill("open", {{"bill_date", "2025-03-02"}});
  EXPECT_EQ(refusal(save({{"id", "open"}, {"billDate", "2025-02-01"}})),
            "The books are closed up to 28 Feb 2025. Date it after that, or ask the owner to reopen.");
  // Bills seeded by the fixture queue nothing, so any entry here would come from a refused save.
  EXPECT_EQ(outbox_rows(), 0);
  EXPECT_TRUE(save({{"billDate", "2025-03-01"}}).has_value());
}

// Bills and payments saved with a blank date are today's in the shop's zone, so the books lock
// sees them and every period holds their money: the cash book of any span around today pays out
// what was paid, and the supplier statement's lines end at what its amount due and ageing say.
TEST_F(SupplierBills, BlankDatedBillsAndPaymentsAreTodaysAndInEveryPeriod) {
  // Three bills of 100, the first dated nine days before today and the others blank, one of them
  // made of spaces.
  const std::string a = UNWRAP(save({{"billDate", "2025-03-01"}}))["id"].get<std::string>();
  const std::string b = UNWRAP(save({{"billDate", ""}}))["id"].get<std::string>();
  const std::string c = UNWRAP(save({{"billDate", "  "}}))["id"].get<std::string>();
  EXPECT_EQ(row("cloud_supplier_bills", b)["bill_date"], "2025-03-10");
  EXPECT_EQ(row("cloud_supplier_bills", c)["bill_date"], "2025-03-10");
  UNWRAP(pay({{"billId", a}, {"amount", 10}, {"method", "cash"}, {"paymentDate", "2025-03-05"}}));
  UNWRAP(pay({{"billId", b}, {"amount", 10}, {"method", "cash"}, {"paymentDate", ""}}));
  UNWRAP(pay({{"billId", c}, {"amount", 20}, {"method", "cash"}, {"paymentDate", " "}}));

  // The span covers any real date, so the total falls short of 10 + 10 + 20 = 40 only if a payment
  // was stored with a date that no period can hold.
  const CashBook book = UNWRAP(cashbook_lines(conn(), kShop, "2000-01-01", "2099-12-31"));
  EXPECT_EQ(book.total_out, 40);
  const auto statement =
      UNWRAP(build_supplier_statement(conn(), "s1", "2025-03-10", std::string_view("2000-01-01"),
                                      std::string_view("2099-12-31")));
  // 3 × 100 billed less 40 paid. The loop below must reach the same 260 by adding up the balances
  // on the bill lines.
  EXPECT_EQ(statement.amount_due, 260);
  double listed_owed = 0;
  int bills_listed = 0;
  for (const auto& line : statement.lines) {
    // Lines of other kinds are passed over, so that only what each bill still owes is added.
    if (line.kind != "Bill") continue;
    ++bills_listed;
    listed_owed += line.balance;
  }
  EXPECT_EQ(bills_listed, 3);
  EXPECT_NEAR(listed_owed, 260, 1e-9);
  // The two bills of today owe 90 and 80. The bill of 1 March owes 90 and is nine days old, so it
  // falls in the 1 to 30 day group.
  EXPECT_NEAR(statement.ageing.current, 170, 1e-9);  // the two of today
  EXPECT_NEAR(statement.ageing.d1_30, 90, 1e-9);
  for (const auto& dedupe : texts("SELECT dedupe FROM jobs")) {
    const Json payload = job(dedupe);
    // Not every kind of job need carry a date, so only those that have one are checked: the
    // posting must get the filled-in date, not the blank one that was sent.
    if (payload.contains("date")) {
      EXPECT_NE(payload["date"], "") << payload.dump();
    }
  }

  // A blank date in closed books is refused like today's.
  setting("books_lock", {{"lock_date", "2025-03-10"}});
  EXPECT_EQ(refusal(save({{"billDate", " "}})),
            "The books are closed up to 10 Mar 2025. Date it after that, or ask the owner to reopen.");
  // The bill is dated after the lock, so the refusal can only come from the date of the payment,
  // which is filled in as 10 March.
  bill("open", {{"bill_date", "2025-03-11"}});
  EXPECT_EQ(refusal(pay({{"billId", "open"}, {"amount", 1}, {"method", "cash"}, {"paymentDate", ""}})),
            "The books are closed up to 10 Mar 2025. Date it after that, or ask the owner to reopen.");
}

TEST_F(SupplierBills, PaymentAmountsAndChecks) {
  // Paid 40 of 100, so 60 is the most that can still be accepted.
  bill("b", {{"amount_paid", 40}, {"balance_due", 60}});
  const auto before = bill_footprint();
  // The limits are tried just past their edge: 60.01 is one cent more than is owed, and 0.004 is
  // above zero as sent but rounds to 0.00. The stage is matched with its case, so "Deposit" is
  // refused where "deposit" would be a known one.
  struct Refusal {
    Json input;
    const char* sentence;
  } refusals[] = {
      {{{"amount", 60.01}}, "The bill owes 60.00."},
      {{{"amount", 0.004}}, "The amount must be more than zero."},
      {{{"amount", -3}}, "The amount must be more than zero."},
      {{{"amount", 10}, {"exchangeRate", 0}}, "The rate must be more than zero."},
      {{{"amount", 10}, {"exchangeRate", -1}}, "The rate must be more than zero."},
      {{{"amount", 10}, {"stage", "Deposit"}}, "A payment is a deposit, the balance, or another payment."},
      {{{"amount", 10}, {"billId", "nope"}}, "That bill is not here."},
  };
  for (auto& r : refusals) {
    Json in = {{"billId", "b"}, {"method", "cash"}};
    // Lays the case over the defaults, so a case can also replace the bill's id.
    in.update(r.input);
    EXPECT_EQ(refusal(pay(in)), r.sentence) << in.dump();
  }
  bill("far", {{"business_id", "biz-2"}});
  EXPECT_EQ(refusal(pay({{"billId", "far"}, {"amount", 1}, {"method", "cash"}})), "That bill is not here.");
  EXPECT_EQ(bill_footprint(), before + count("SELECT length(data) FROM cloud_supplier_bills WHERE id = 'far'") + 1);

  // What is stored, one accepted payment at a time on a fresh bill of 100 owing 60.
  struct Stored {
    Json input;
    const char* key;
    Json want;
  } stored[] = {
      {{{"amount", 60.004}}, "amount", 60},
      {{{"method", "mobile_wallet"}}, "payment_method", "transfer"},
      {{{"method", "bank_transfer"}}, "payment_method", "transfer"},
      {{{"method", "Cash"}}, "payment_method", "other"},
      {{{"method", "card"}}, "payment_method", "card"},
      {{{"exchangeRate", 2}}, "exchange_rate", nullptr},
      {{{"exchangeRate", 1.5}}, "exchange_rate", 1.5},
      {{{"bankCharges", -5}}, "bank_charges", 0},
      {{{"bankCharges", 2.346}}, "bank_charges", 2.35},
      {Json::object(), "bank_charges", 0},
      {{{"stage", " balance "}}, "stage", "balance"},
      {{{"stage", "  "}}, "stage", nullptr},
      {Json::object(), "payment_date", "2025-03-10"},
      {{{"paymentDate", ""}}, "payment_date", "2025-03-10"},
      {{{"notes", "cheque"}}, "notes", "cheque"},
  };
  for (auto& s : stored) {
    bill("fresh", {{"amount_paid", 40}, {"balance_due", 60}});
    // Payments of the previous round are removed because the paid figures are worked out from the
    // stored payments; left in place, they would count against the bill that was just set back to
    // owing 60.
    UNWRAP(conn().execute("DELETE FROM cloud_supplier_bill_payments"));
    Json in = {{"billId", "fresh"}, {"amount", 10}, {"method", "cash"}};
    in.update(s.input);
    auto paid = pay(in);
    ASSERT_TRUE(paid) << in.dump() << paid.error().text;
    // Indexing a Json that can be changed gives null for a missing key, so a case that wants null
    // accepts both a stored null and an absent field.
    EXPECT_EQ((*paid)[s.key], s.want) << in.dump();
  }
}

// An undated payment at 02:30 in Male (21:30 UTC the day before) is dated the shop's day.
TEST_F(SupplierBills, AnUndatedPaymentTakesTheShopsDay) {
  // Taking the date from UTC would give 9 March, so this moment tells the two ways of dating
  // apart.
  clock_.set(std::chrono::sys_days(std::chrono::year{2025} / std::chrono::March / 9) + std::chrono::hours{21} +
             std::chrono::minutes{30});
  bill("late", {{"amount_paid", 0}, {"balance_due", 100}});
  const Json paid = UNWRAP(pay({{"billId", "late"}, {"amount", 10}, {"method", "cash"}}));
  EXPECT_EQ(paid["payment_date"], "2025-03-10");
}

// The same at 02:30 in Male for a payment to a supplier over several bills: each bill payment it
// makes is dated the shop's day.
TEST_F(SupplierBills, ASupplierPaymentTakesTheShopsDay) {
  clock_.set(std::chrono::sys_days(std::chrono::year{2025} / std::chrono::March / 9) + std::chrono::hours{21} +
             std::chrono::minutes{30});
  bill("late", {{"amount_paid", 0}, {"balance_due", 100}});
  // No date is sent, neither for the payment as a whole nor in the allocation.
  UNWRAP(pay_supplier({{"allocations", Json::array({{{"billId", "late"}, {"amount", 10}}})}}));
  EXPECT_EQ(texts("SELECT json_extract(data, '$.payment_date') FROM cloud_supplier_bill_payments"),
            (std::vector<std::string>{"2025-03-10"}));
}

TEST_F(SupplierBills, StatusFollowsThePaymentsAndTravelsAheadOfEachPayment) {
  bill("b", {{"linked_purchase_order_id", "po1"}});
  Json first = UNWRAP(pay({{"billId", "b"}, {"amount", 33.33}, {"method", "cash"}, {"userId", "u1"}}));
  // 33.33 + 66.66 = 99.99, one cent short of the total. The bill must still count as partly paid.
  UNWRAP(pay({{"billId", "b"}, {"amount", 66.66}, {"method", "cash"}}));
  EXPECT_EQ(row("cloud_supplier_bills", "b")["payment_status"], "partial");
  EXPECT_EQ(row("cloud_supplier_bills", "b")["amount_paid"], 99.99);
  // Removes the second payment behind the back of the undo operation, leaving the bill with
  // figures that no longer match its payments.
  UNWRAP(conn().execute("DELETE FROM cloud_supplier_bill_payments WHERE id <> ?1", {first["id"].get<std::string>()}));
  // Works the bill's figures out again from the payments that are stored: 33.33 paid, so 66.67 is
  // owed and the next payment settles it exactly. This step queues nothing by itself, as the six
  // outbox entries checked below show, two for each of the three payments.
  UNWRAP(in_tx([&](Tx& c) { return bill_payment_status(c, "b"); }));
  Json third = UNWRAP(pay({{"billId", "b"}, {"amount", 66.67}, {"method", "cash"}}));
  Json b = row("cloud_supplier_bills", "b");
  EXPECT_EQ(b["payment_status"], "paid");
  EXPECT_EQ(b["balance_due"], 0);
  // Each payment sends the bill's figures it makes ahead of its own row, so its landing moves the
  // bill's version and an edit another till made on the old one is refused.
  EXPECT_EQ(texts("SELECT label FROM outbox ORDER BY id"),
            (std::vector<std::string>{"Paid figures of bill B-b", "Payment on bill B-b", "Paid figures of bill B-b",
                                      "Payment on bill B-b", "Paid figures of bill B-b", "Payment on bill B-b"}));
  EXPECT_EQ(texts("SELECT json_extract(data, '$.payment_status') FROM outbox WHERE table_name = 'cloud_supplier_bills' "
                  "ORDER BY id"),
            (std::vector<std::string>{"partial", "partial", "paid"}));

  // The posting: what was paid before, the bill's rate and the order's stock account.
  Json posting = job("post:" + first["id"].get<std::string>());
  // What was paid before this payment, not including it. For the third it is 33.33, as the removed
  // payment no longer counts.
  EXPECT_EQ(posting["alreadyPaid"], 0);
  EXPECT_EQ(posting["exchangeRate"], 2);
  // The seeded bill has no account code of its own, but it is linked to an order, which leads to
  // 1300.
  EXPECT_EQ(posting["accountCode"], "1300");
  EXPECT_EQ(posting["billNumber"], "B-b");
  EXPECT_EQ(posting["amount"], 33.33);
  EXPECT_EQ(job("post:" + third["id"].get<std::string>())["alreadyPaid"], 33.33);
  // The job depends on the payment's own row, given as a pair of table name and id, so that the
  // ledger isn't asked to post a payment the cloud doesn't have yet.
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT depends_on || ' ' || label FROM jobs WHERE dedupe = ?1",
                                      {"post:" + first["id"].get<std::string>()}))
                .at(0),
            R"([["cloud_supplier_bill_payments",")" + first["id"].get<std::string>() +
                R"("]] Post payment on B-b to the ledger)");

  // Taking the first back before its posting ran withdraws the job and reverses nothing. The
  // take-back goes on the bill's version, so the job is held back by that write of the bill until
  // it lands (then dropped), and runs as queued if the cloud refuses it.
  UNWRAP(undo(first["id"]));
  b = row("cloud_supplier_bills", "b");
  EXPECT_EQ(b["payment_status"], "partial");
  EXPECT_EQ(b["balance_due"], 33.33);
  // Follows withheld_by from the job to the outbox entry that holds it back. That entry must be
  // the bill's write with the new paid figure of 66.67, not one of the earlier ones with the same
  // label.
  EXPECT_EQ(texts("SELECT o.label || ' ' || json_extract(o.data, '$.amount_paid') FROM jobs j JOIN outbox o ON "
                  "o.id = j.withheld_by WHERE j.dedupe = 'post:" + first["id"].get<std::string>() + "'"),
            (std::vector<std::string>{"Paid figures of bill B-b 66.67"}));
  EXPECT_EQ(jobs("reverse_payment_postings"), 0);
  EXPECT_EQ(texts("SELECT label FROM outbox WHERE op = 'DELETE'"), (std::vector<std::string>{"Payment taken back on B-b"}));

  // Once it ran, one reversal names it.
  UNWRAP(conn().execute("UPDATE jobs SET status = 'done'"));
  UNWRAP(undo(third["id"]));
  // The reversal is keyed by the payment it undoes and carries the bill's number as its reference.
  EXPECT_EQ(job("reverse:" + third["id"].get<std::string>()),
            (Json{{"businessId", kShop}, {"paymentIds", {third["id"]}}, {"reference", "B-b"}}));
  b = row("cloud_supplier_bills", "b");
  // Neither payment is left, so the bill is back to owing its whole 100.
  EXPECT_EQ(b["payment_status"], "unpaid");
  EXPECT_EQ(b["balance_due"], 100);
  // A second undo of the same payment finds no row and is refused, so it can't ask for another
  // reversal.
  EXPECT_EQ(refusal(undo(third["id"])), "That payment is not here.");
}

TEST(BillAccountCode, FirstRuleThatApplies) {
  // The bill's own code comes first, trimmed, and a blank one counts as none. Next, a link to a
  // purchase order or an import shipment gives 1300. A null link is the same as no link, and
  // without either the code is 5900.
  struct Case {
    Json bill;
    const char* code;
  } cases[] = {
      {{{"account_code", " 6100 "}, {"linked_purchase_order_id", "po"}}, "6100"},
      {{{"account_code", "  "}, {"linked_purchase_order_id", "po"}}, "1300"},
      {{{"linked_purchase_order_id", ""}}, "1300"},
      {{{"linked_import_shipment_id", "imp"}}, "1300"},
      {{{"linked_purchase_order_id", nullptr}, {"linked_import_shipment_id", nullptr}}, "5900"},
      {Json::object(), "5900"},
  };
  for (const auto& c : cases) EXPECT_EQ(bill_account_code(c.bill), c.code) << c.bill.dump();
}

TEST_F(SupplierBills, DeletingABillWithdrawsPendingPostingsAndReversesTheRest) {
  bill("d", {{"bill_number", "BILL-T1-0004"}});
  seed("cloud_supplier_bill_items", {{"id", "i1"}, {"business_id", kShop}, {"bill_id", "d"}});
  // p2's posting ran; p1's waits, never sent; p3's was refused by the cloud, so it was sent and may
  // have posted before the refusal.
  Json p2 = UNWRAP(pay({{"billId", "d"}, {"amount", 20}, {"method", "cash"}}));
  // Run while only p2 is queued, so this marks its posting as done and leaves the jobs of p1 and
  // p3, queued afterwards, untouched. The order of these payments and updates is what puts the
  // three jobs in their three states.
  UNWRAP(conn().execute("UPDATE jobs SET status = 'done'"));
  Json p1 = UNWRAP(pay({{"billId", "d"}, {"amount", 10}, {"method", "cash"}}));
  Json p3 = UNWRAP(pay({{"billId", "d"}, {"amount", 5}, {"method", "cash"}}));
  UNWRAP(conn().execute("UPDATE jobs SET status = 'failed' WHERE dedupe = ?1", {"post:" + p3["id"].get<std::string>()}));
  // Empties the outbox of what the payments queued, so that the list checked below holds only what
  // the deletion adds.
  UNWRAP(conn().execute("DELETE FROM outbox"));
  UNWRAP(in_tx([&](Tx& c) { return delete_bill_row(c, ctx_, "d"); }));
  // Three outcomes: p1's job goes and nothing is reversed, as it never reached the ledger; p3's
  // job goes but the payment is reversed in case it did; p2's finished job stays on record and the
  // payment is reversed.
  EXPECT_TRUE(job("post:" + p1["id"].get<std::string>()).is_null());
  EXPECT_TRUE(job("post:" + p3["id"].get<std::string>()).is_null());
  EXPECT_FALSE(job("post:" + p2["id"].get<std::string>()).is_null());
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE status = 'failed'"), 0);
  // One reversal covers both payments, instead of one job for each.
  EXPECT_EQ(jobs("reverse_payment_postings"), 1);
  const Json reversal = Json::parse(texts("SELECT payload FROM jobs WHERE kind = 'reverse_payment_postings'").at(0));
  std::vector<std::string> reversed = reversal["paymentIds"];
  // Both lists are sorted because only the set of reversed payments matters here, not the order in
  // which they are named.
  std::sort(reversed.begin(), reversed.end());
  std::vector<std::string> sent{p2["id"], p3["id"]};
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(reversed, sent);
  EXPECT_EQ(reversal["reference"], "BILL-T1-0004");
  // The bill is deleted first and carries the only label, followed by its three payments and its
  // item, so that someone reading the queue sees one deletion, not five.
  EXPECT_EQ(texts("SELECT table_name || ' ' || op || ' ' || coalesce(label, '-') FROM outbox ORDER BY id"),
            (std::vector<std::string>{"cloud_supplier_bills DELETE Bill BILL-T1-0004 deleted",
                                      "cloud_supplier_bill_payments DELETE -", "cloud_supplier_bill_payments DELETE -",
                                      "cloud_supplier_bill_payments DELETE -", "cloud_supplier_bill_items DELETE -"}));
  EXPECT_EQ(refusal(in_tx([&](Tx& c) { return delete_bill_row(c, ctx_, "d"); })), "That bill is not here.");

  // The same reversal asked twice while the first waits is queued once; ids joined without spaces.
  for (int i = 0; i < 2; ++i) {
    // The ids and the reference need not exist: only the queuing is under test. The payments are
    // joined into the dedupe key, so the second request finds the first still waiting.
    UNWRAP(in_tx([&](Tx& c) { return queue_posting_reversal(c, kShop, {"p2", "p3"}, "B-9"); }));
  }
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM jobs WHERE dedupe = 'reverse:p2,p3'")), 1);
  // Nothing to reverse, nothing queued.
  const auto queued = jobs("reverse_payment_postings");
  UNWRAP(in_tx([&](Tx& c) { return queue_posting_reversal(c, kShop, {}, "B-9"); }));
  EXPECT_EQ(jobs("reverse_payment_postings"), queued);
}

TEST_F(SupplierBills, SupplierPaymentChecksComeBeforeAnyWrite) {
  // The payment, its bills and the business in one currency: nothing is converted here.
  const Json own = {{"currency_code", country_currency()}, {"exchange_rate", nullptr}};
  seed("businesses", {{"id", kShop}, {"name", "Reef Mart"}, {"currency", country_currency()}});
  bill("b1", {{"bill_number", "BILL-T1-0002"}, {"currency_code", country_currency()}, {"exchange_rate", nullptr}});
  bill("b2", own);
  bill("other-supplier", {{"supplier_id", "s2"}, {"currency_code", country_currency()}, {"exchange_rate", nullptr}});
  // This expense has the same id as the bill b1, so a document must be told apart by its kind as
  // well as its id. The sums differ too, 50 against 100, which shows in the refusal which of the
  // two was looked up.
  seed("cloud_expenses", {{"id", "b1"}, {"business_id", kShop}, {"expense_number", "EXP-1"}, {"total", 50},
                          {"amount_paid", 0}});
  const auto before = bill_footprint();
  // The first case has an unknown supplier and no allocations, which puts the supplier check ahead
  // of the other. A kind counts as an expense only when written "expense" in lower case; "Expense"
  // is taken for a bill, hence the sentence about a bill. An amount of 0.004 rounds to nothing and
  // is refused.
  struct Refusal {
    Json input;
    const char* sentence;
  } refusals[] = {
      {{{"supplierId", "nobody"}, {"allocations", Json::array()}}, "That supplier is not here."},
      {{{"supplierId", "s-far"}, {"allocations", Json::array({{{"billId", "b1"}, {"amount", 1}}})}},
       "That supplier is not here."},
      {{{"allocations", Json::array()}}, "A payment has to be applied to something."},
      {{{"allocations", Json::array({{{"billId", "b1"}, {"amount", 1}}, {{"billId", "b1"}, {"amount", 2}}})}},
       "The same document appears twice in one payment."},
      // "Bill" and "invoice" name a bill as "bill" does: still the same document.
      {{{"allocations", Json::array({{{"kind", "Bill"}, {"billId", "b1"}, {"amount", 1}},
                                     {{"kind", "invoice"}, {"id", "b1"}, {"amount", 2}}})}},
       "The same document appears twice in one payment."},
      {{{"allocations", Json::array({{{"billId", "b1"}, {"amount", 0.004}}})}},
       "Every allocation needs an amount above nothing."},
      {{{"allocations", Json::array({{{"billId", "b1"}, {"amount", 100.01}}})}},
       "Bill BILL-T1-0002 owes 100.00 but 100.01 was applied to it."},
      {{{"allocations", Json::array({{{"billId", "other-supplier"}, {"amount", 1}}})}},
       "A bill in the payment belongs to another supplier."},
      {{{"allocations", Json::array({{{"kind", "Expense"}, {"billId", "nope"}, {"amount", 1}}})}},
       "A bill in the payment is not here."},
      {{{"allocations", Json::array({{{"kind", "expense"}, {"billId", "nope"}, {"amount", 1}}})}},
       "An expense in the payment is not here."},
      {{{"allocations", Json::array({{{"kind", "expense"}, {"billId", "b1"}, {"amount", 50.01}}})}},
       "Expense EXP-1 owes 50.00 but 50.01 was applied to it."},
      // The second of three failing leaves nothing of the first.
      {{{"allocations", Json::array({{{"billId", "b1"}, {"amount", 10}},
                                     {{"billId", "other-supplier"}, {"amount", 10}},
                                     {{"billId", "b2"}, {"amount", 10}}})}},
       "A bill in the payment belongs to another supplier."},
  };
  for (auto& r : refusals) {
    EXPECT_EQ(refusal(pay_supplier(r.input)), r.sentence) << r.input.dump();
    // Checked after each case, not once at the end, so that a leftover is reported with the input
    // that caused it.
    EXPECT_EQ(bill_footprint(), before) << r.input.dump();
  }
  // A bill of another business is reported as not here, unlike one of the shop's own bills from
  // another supplier, so the answer doesn't reveal that it exists. The expense below is treated
  // alike.
  bill("far-bill", {{"business_id", "biz-2"}});
  EXPECT_EQ(refusal(pay_supplier({{"allocations", Json::array({{{"billId", "far-bill"}, {"amount", 1}}})}})),
            "A bill in the payment is not here.");
  seed("cloud_expenses", {{"id", "far-exp"}, {"business_id", "biz-2"}, {"total", 50}});
  EXPECT_EQ(pay_supplier({{"allocations", Json::array({{{"kind", "expense"}, {"billId", "far-exp"}, {"amount", 1}}})}})
                .error()
                .text,
            "An expense in the payment is not here.");
}

TEST_F(SupplierBills, SupplierPaymentOverBillsAndAnExpense) {
  // The payment, its bills and the business in one currency: nothing is converted here.
  seed("businesses", {{"id", kShop}, {"name", "Reef Mart"}, {"currency", country_currency()}});
  bill("b1", {{"bill_number", "BILL-T1-0002"}, {"currency_code", country_currency()}, {"exchange_rate", nullptr}});
  // Says 40 is paid but has no payment rows behind it. The checks below use this gap to tell the
  // stored figure from one worked out from the payments.
  bill("b2", {{"amount_paid", 40}, {"currency_code", country_currency()}, {"exchange_rate", nullptr}});
  seed("cloud_expenses", {{"id", "b1"}, {"business_id", kShop}, {"expense_number", "EXP-1"}, {"total", 50},
                          {"subtotal", 50}, {"amount_paid", 0}, {"updated_at", "2025-03-01T09:00:00.000000+00:00"}});
  // The amount of 999 and the date in 2020 are sent to show that they have no say: the payment is
  // the sum of its allocations, each rounded to cents, 100.00 + 20 + 0.01 = 120.01, and its parts
  // are dated today.
  Json paid = UNWRAP(pay_supplier({{"method", "bank_transfer"}, {"reference", "TT-1"}, {"userId", "u1"},
                                   {"amount", 999}, {"paymentDate", "2020-01-01"},
                                   {"allocations", Json::array({{{"billId", "b1"}, {"amount", 100.004}},
                                                                {{"kind", "expense"}, {"billId", "b1"}, {"amount", 20}},
                                                                {{"billId", "b2"}, {"amount", 0.005}}})}}));
  EXPECT_EQ(paid["amount"], 120.01);
  EXPECT_EQ(paid["base_currency_amount"], paid["amount"]);  // in the business currency
  EXPECT_EQ(paid["payment_method"], "transfer");
  EXPECT_EQ(paid["currency"], country_currency());
  EXPECT_EQ(paid["business_id"], kShop);
  EXPECT_EQ(paid["paid_to"], nullptr);
  EXPECT_EQ(paid["created_by"], "u1");
  // 32 characters is the length of a timestamp with microseconds and an offset, such as
  // 2025-03-01T09:00:00.000000+00:00.
  EXPECT_EQ(paid["paid_at"].get<std::string>().size(), 32u);

  // Sorted by bill, so index 0 is the payment on b1 and index 1 the one on b2.
  auto bill_payments = UNWRAP(select_rows(conn(), "cloud_supplier_bill_payments", "", {},
                                          "json_extract(data, '$.bill_id')", 10, 0));
  ASSERT_EQ(bill_payments.size(), 2u);
  EXPECT_EQ(bill_payments[0]["amount"], 100);
  EXPECT_EQ(bill_payments[1]["amount"], 0.01);
  for (const auto& p : bill_payments) {
    EXPECT_EQ(p["supplier_payment_id"], paid["id"]);
    EXPECT_EQ(p["payment_date"], "2025-03-10");
    EXPECT_EQ(p["reference"], "TT-1");
    // The key must be missing altogether; a null would fail this check.
    EXPECT_FALSE(p.contains("stage"));
  }
  EXPECT_EQ(row("cloud_supplier_bills", "b1")["payment_status"], "paid");
  EXPECT_EQ(row("cloud_supplier_bills", "b2")["amount_paid"], 0.01);  // the stored payments, not the old figure
  // The posting takes what the bill said was paid before this payment, 40, although the bill's own
  // figure, worked out again from its payments, now reads 0.01.
  EXPECT_EQ(job("post:" + bill_payments[1]["id"].get<std::string>())["alreadyPaid"], 40);
  EXPECT_EQ(job("post:" + bill_payments[1]["id"].get<std::string>())["bankCharges"], 0);

  Json expense = row("cloud_expenses", "b1");
  // Of 50, 20 is paid and 30 is left. The bill with the same id was settled by its own allocation
  // and has no effect on this.
  EXPECT_EQ(expense["amount_paid"], 20);
  EXPECT_EQ(expense["balance_due"], 30);
  EXPECT_EQ(expense["payment_status"], "partial");
  auto expense_payments = UNWRAP(select_rows(conn(), "cloud_expense_payments", "", {}, "id", 10, 0));
  ASSERT_EQ(expense_payments.size(), 1u);
  EXPECT_EQ(expense_payments[0]["supplier_payment_id"], paid["id"]);
  EXPECT_EQ(expense_payments[0]["notes"], nullptr);
  EXPECT_EQ(job("post:" + expense_payments[0]["id"].get<std::string>())["alreadyPaid"], 0);
  EXPECT_EQ(jobs("post_expense_payment"), 1);
  EXPECT_EQ(jobs("post_bill_payment"), 2);
  // The bills' and the expense's figures on their versions ahead of the payment, then the
  // supplier it names moved on (so a delete of them on another till is refused), the payment, two
  // bill payments and the expense payment: one group.
  EXPECT_EQ(texts("SELECT table_name FROM outbox ORDER BY id"),
            (std::vector<std::string>{"cloud_supplier_bills", "cloud_expenses", "cloud_supplier_bills",
                                      "cloud_suppliers", "cloud_supplier_payments", "cloud_supplier_bill_payments",
                                      "cloud_expense_payments", "cloud_supplier_bill_payments"}));
  // The change to the expense must carry a version condition, so that it is refused if the row has
  // moved on in the meantime.
  EXPECT_EQ(texts("SELECT k.kind FROM outbox_conditions k JOIN outbox o ON o.id = k.entry_id "
                  "WHERE o.table_name = 'cloud_expenses'"),
            (std::vector<std::string>{"version"}));
  EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM outbox"), 1);
  EXPECT_EQ(texts("SELECT label FROM outbox WHERE table_name = 'cloud_supplier_payments'"),
            (std::vector<std::string>{"Payment to Male Traders"}));

  // A given currency is kept as the store gets it; an empty one too.
  seed("cloud_supplier_bills", {{"id", "b3"}, {"business_id", kShop}, {"supplier_id", "s1"}, {"total", 5}});
  EXPECT_EQ(UNWRAP(pay_supplier({{"currency", ""}, {"allocations", Json::array({{{"billId", "b3"}, {"amount", 1}}})}}))
                ["currency"],
            "");
}

// A USD payment in an MVR business: its base amount is taken at its rate (the one given, else the
// rate of the bill it pays in USD), each allocation reaches its bill in the bill's own currency,
// the USD bill's payment keeps the rate it was paid at for its posting, and the statement lists the
// payment in MVR. A payment in a currency no bill of it is kept in needs its rate.
TEST_F(SupplierBills, APaymentInAnotherCurrencyMeetsEachBillInItsOwn) {
  struct Case {
    std::string name;
    Json rate;           // the rate sent, or null
    double base;         // the payment in MVR
    Json usd_rate;       // the rate the USD bill's payment keeps
    double mvr_applied;  // what the MVR bill takes of USD 25
  };
  // With 15.5 given, USD 65 is 1007.5 and the MVR bill takes 25 × 15.5 = 387.5. With none given,
  // the USD bill's 15.42 applies to both: 65 × 15.42 = 1002.3 and 25 × 15.42 = 385.5. In that case
  // the USD bill's payment keeps no rate, since it is the same as the bill's.
  const std::vector<Case> cases = {
      {"a rate given", 15.5, 1007.5, 15.5, 387.5},
      {"the USD bill's rate", nullptr, 1002.3, nullptr, 385.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round seeds the two bills again under the same ids, so the payments and jobs of the
    // round before have to go or they would be counted with the new ones.
    UNWRAP(conn().execute_batch("DELETE FROM cloud_supplier_payments; DELETE FROM cloud_supplier_bill_payments; "
                                "DELETE FROM jobs;"));
    bill("usd-bill", {{"total", 40}, {"currency_code", "USD"}, {"exchange_rate", 15.42}});
    bill("mvr-bill", {{"total", 500}, {"currency_code", "MVR"}, {"exchange_rate", nullptr}});
    Json input = {{"currency", "USD"},
                  {"allocations", Json::array({{{"billId", "usd-bill"}, {"amount", 40}},
                                               {{"billId", "mvr-bill"}, {"amount", 25}}})}};
    // The key is left out when the case has no rate, so that the fallback to the bill's rate is
    // tried and not the handling of a null.
    if (!c.rate.is_null()) input["exchangeRate"] = c.rate;
    const Json paid = UNWRAP(pay_supplier(input));
    EXPECT_EQ(paid["amount"], 65);
    EXPECT_EQ(paid["currency"], "USD");
    EXPECT_EQ(paid["base_currency_amount"], c.base);

    const Json usd = UNWRAP(bill_payment_rows(conn(), kShop, "usd-bill")).at(0);
    const Json mvr = UNWRAP(bill_payment_rows(conn(), kShop, "mvr-bill")).at(0);
    EXPECT_EQ(usd["amount"], 40);
    // value() with a null default treats a missing rate and a stored null alike.
    EXPECT_EQ(usd.value("exchange_rate", Json()), c.usd_rate);
    // The job must carry a usable rate in both cases: when the payment keeps none, the posting
    // falls back on the bill's 15.42.
    EXPECT_EQ(job("post:" + usd["id"].get<std::string>())["exchangeRate"], c.usd_rate.is_null() ? Json(15.42) : c.usd_rate);
    EXPECT_EQ(mvr["amount"], c.mvr_applied);
    // This payment is already stored in rufiyaa, the currency of its bill, so a rate on it would
    // convert the money a second time.
    EXPECT_EQ(mvr.value("exchange_rate", Json()), nullptr);
    EXPECT_EQ(row("cloud_supplier_bills", "usd-bill")["payment_status"], "paid");
    // The amount on the bill is the converted 387.5 or 385.5, not the 25 that was sent in dollars.
    EXPECT_EQ(row("cloud_supplier_bills", "mvr-bill")["amount_paid"], c.mvr_applied);

    const auto statement = UNWRAP(build_supplier_statement(conn(), "s1", "2025-03-10", std::nullopt, std::nullopt));
    EXPECT_EQ(statement.currency, "MVR");
    // The first payment line is the one just made, as the supplier's earlier payments were removed
    // at the start of the round.
    const auto line = std::find_if(statement.lines.begin(), statement.lines.end(),
                                   [](const StatementDataLine& l) { return l.kind == "Payment"; });
    ASSERT_NE(line, statement.lines.end());
    EXPECT_NEAR(line->paid, c.base, 1e-9);
  }

  bill("mvr-only", {{"total", 500}, {"currency_code", "MVR"}, {"exchange_rate", nullptr}});
  // Taken after the bill is seeded, so that it compares equal once both refusals are done.
  const auto before = bill_footprint();
  // The only bill paid is in MVR, so there is no EUR bill to borrow a rate from. A rate of zero,
  // tried next, is refused for its value and not as missing.
  EXPECT_EQ(refusal(pay_supplier({{"currency", "EUR"}, {"allocations", Json::array({{{"billId", "mvr-only"}, {"amount", 10}}})}})),
            "Give the rate: what 1 EUR is in MVR.");
  EXPECT_EQ(refusal(pay_supplier({{"currency", "EUR"}, {"exchangeRate", 0},
                                  {"allocations", Json::array({{{"billId", "mvr-only"}, {"amount", 10}}})}})),
            "The rate must be more than zero.");
  EXPECT_EQ(bill_footprint(), before);
}

// A shop that keeps its books in dollars, on a computer whose country counts in rufiyaa: a payment
// that names no currency is in the shop's own, not the country's, and needs no rate.
TEST_F(SupplierBills, APaymentNamingNoCurrencyIsInTheShopsOwn) {
  seed("businesses", {{"id", kShop}, {"name", "Reef Mart"}, {"currency", "USD"}, {"timezone", "Indian/Maldives"}});
  // If the country's currency were USD too, the test would pass whichever of the two was used, so
  // it stops here instead.
  ASSERT_NE(country_currency(), "USD");
  bill("usd-bill", {{"total", 40}, {"currency_code", "USD"}, {"exchange_rate", nullptr}});
  const Json paid =
      UNWRAP(pay_supplier({{"allocations", Json::array({{{"billId", "usd-bill"}, {"amount", 40}}})}}));
  EXPECT_EQ(paid["currency"], "USD");
  EXPECT_EQ(paid["amount"], 40);
  // The payment is in the currency of the books, so its base amount equals its amount, and the
  // bill's payment keeps no rate.
  EXPECT_EQ(paid["base_currency_amount"], 40);
  const Json part = UNWRAP(bill_payment_rows(conn(), kShop, "usd-bill")).at(0);
  EXPECT_EQ(part["amount"], 40);
  EXPECT_EQ(part.value("exchange_rate", Json()), nullptr);
  EXPECT_EQ(row("cloud_supplier_bills", "usd-bill")["payment_status"], "paid");
}

// A payment whose bill payments are taken back, or whose bill is deleted, keeps its amount (the
// money left the shop), but the statement lists what still stands of it against bills, and the
// rest as money the supplier holds for the shop.
TEST_F(SupplierBills, WhatNoBillHoldsOfAPaymentShowsAsTheSuppliersCredit) {
  // USD 40 + 25 = 65 at 15.5 makes 1007.5 in MVR. The USD bill's own rate of 15.42 is different,
  // which is what shows below which of the two each figure uses.
  bill("usd-bill", {{"total", 40}, {"currency_code", "USD"}, {"exchange_rate", 15.42}});
  bill("mvr-bill", {{"total", 500}, {"currency_code", "MVR"}, {"exchange_rate", nullptr}});
  const Json paid = UNWRAP(pay_supplier({{"currency", "USD"}, {"exchangeRate", 15.5}, {"reference", "TT-9"},
                                         {"allocations", Json::array({{{"billId", "usd-bill"}, {"amount", 40}},
                                                                      {{"billId", "mvr-bill"}, {"amount", 25}}})}}));
  const auto statement = [&] {
    return UNWRAP(build_supplier_statement(conn(), "s1", "2025-03-10", std::nullopt, std::nullopt));
  };
  const auto kind_line = [](const SupplierStatementData& data, const std::string& kind) {
    const auto at = std::find_if(data.lines.begin(), data.lines.end(),
                                 [&](const StatementDataLine& l) { return l.kind == kind; });
    // Hands back a copy of the first line of that kind, or nothing when the statement has none, so
    // a test can check that a kind is absent.
    return at == data.lines.end() ? std::optional<StatementDataLine>() : std::optional<StatementDataLine>(*at);
  };
  auto whole = statement();
  EXPECT_NEAR(kind_line(whole, "Payment")->paid, 1007.5, 1e-9);
  EXPECT_FALSE(kind_line(whole, "Credit").has_value());
  EXPECT_EQ(whole.credit, 0);

  // The MVR bill is deleted with its payment: USD 40 still stands against the USD bill.
  UNWRAP(in_tx([&](Tx& c) { return delete_bill_row(c, ctx_, "mvr-bill"); }));
  auto part = statement();
  // What still stands is 40 × 15.5 = 620, and the freed 25 × 15.5 = 387.5 becomes credit; together
  // they are still the 1007.5 paid. The line shows the credit as a negative balance with nothing
  // in the paid column, while the statement's own credit figure is positive.
  EXPECT_NEAR(kind_line(part, "Payment")->paid, 620, 1e-9);
  const auto credit = kind_line(part, "Credit");
  ASSERT_TRUE(credit.has_value());
  EXPECT_EQ(credit->reference, "TT-9");
  EXPECT_EQ(credit->paid, 0);
  EXPECT_NEAR(credit->balance, -387.5, 1e-9);
  // The credit line carries the id and reference of the payment it comes from, which lets it be
  // traced back.
  EXPECT_EQ(credit->id, paid["id"]);
  EXPECT_EQ(part.credit, 387.5);
  // The remaining USD bill is fully paid. The credit is kept apart and isn't taken off the amount
  // due.
  EXPECT_EQ(part.amount_due, 0);

  // The USD bill's payment taken back too: none of it stands against a bill.
  const Json usd = UNWRAP(bill_payment_rows(conn(), kShop, "usd-bill")).at(0);
  UNWRAP(undo(usd["id"].get<std::string>()));
  auto none = statement();
  // The payment line stays in the statement at 0 instead of disappearing, and the whole 1007.5 is
  // now credit.
  EXPECT_EQ(kind_line(none, "Payment")->paid, 0);
  EXPECT_NEAR(kind_line(none, "Credit")->balance, -1007.5, 1e-9);
  EXPECT_EQ(none.credit, 1007.5);
  // 40 × 15.42 = 616.8. The payment's 15.5 no longer plays a part once its hold on the bill is
  // gone.
  EXPECT_EQ(none.amount_due, 616.8);  // the USD bill owes USD 40 again, at its own rate
  // The payment row itself keeps its USD 65 through both changes; only the bills' payments under
  // it were removed.
  EXPECT_EQ(UNWRAP(get_row(conn(), "cloud_supplier_payments", paid["id"].get<std::string>())).value()["amount"], 65);
}

TEST(LineRecords, ReadersOfBillStockAndJournalLines) {
  // A record may be an object or an array of its fields in order, which must be neither too short
  // nor too long. An absent tax rate reads as 0 but a null one is refused, while a null cost or
  // line index reads as none. The index must be a whole number from 0 up, so 1.0 and -1 fail. An
  // unknown key such as BatchNumber is ignored. One faulty record fails the whole list.
  struct Case {
    const char* reader;
    const char* json;
    const char* want;  // the records' first field as JSON, or the failure text
  } cases[] = {
      {"bill", "[]", "0"},
      {"bill", R"([{"description":"a","quantity":1,"unitCost":2}])", "tax 0"},
      {"bill", R"([{"description":"a","quantity":1,"unitCost":2,"taxRate":null}])", "invalid type: null, expected f64"},
      {"bill", R"([{"description":5,"quantity":"2","unitCost":2}])", "invalid type: integer `5`, expected a string"},
      {"bill", R"([{"description":"a","quantity":"2","unitCost":2}])", "invalid type: string \"2\", expected f64"},
      {"bill", R"([["p1","a",1,2]])", "tax 0"},
      {"bill", R"([[null,"a",1,2,"kg",5]])", "tax 5"},
      {"bill", R"([["p1"]])", "invalid length 1, expected struct BillLine with 6 elements"},
      {"bill", R"([["p1","a"]])", "invalid length 2, expected struct BillLine with 6 elements"},
      {"bill", R"([["p1","a",1,2,"kg",5,7]])", "invalid length 7, expected fewer elements in array"},
      {"bill", "null", "invalid type: null, expected a sequence"},
      {"bill", "{}", "invalid type: map, expected a sequence"},
      {"bill", R"([{"description":"a","quantity":1,"unitCost":2},{"description":"b","quantity":1,"unitCost":2},
                  {"description":"c","quantity":1}])",
       "missing field `unitCost`"},
      {"entry", R"([{"accountCode":"1000"}])", "debit 0"},
      {"entry", R"([["1000"]])", "debit 0"},
      {"entry", "[[]]", "invalid length 0, expected struct EntryLine with 4 elements"},
      {"entry", R"([{"debit":1,"credit":1}])", "missing field `accountCode`"},
      {"receive", R"([{"productId":"p","quantity":2,"costPerUnit":null,"BatchNumber":"x"}])", "cost none"},
      {"receive", R"([["p"]])", "invalid length 1, expected struct ReceiveLine with 5 elements"},
      {"receive", "[5]", "invalid type: integer `5`, expected struct ReceiveLine"},
      {"cost", R"([{"label":"Freight","amount":-5,"line":0}])", "line 0"},
      {"cost", R"([{"label":"Freight","amount":5,"line":null}])", "line none"},
      {"cost", R"([{"label":"Freight","amount":5,"line":-1}])", "invalid value: integer `-1`, expected usize"},
      {"cost", R"([{"label":"Freight","amount":5,"line":1.0}])", "invalid type: floating point `1.0`, expected usize"},
      {"cost", R"([["Freight"]])", "invalid length 1, expected struct LandedCost with 3 elements"},
  };
  for (const auto& c : cases) {
    const Json value = Json::parse(c.json);
    std::string got;
    // Turns any reader's result into one text: the failure message, "0" for an empty list, or one
    // field of the last record. It is generic because the readers return different record types;
    // the caller supplies the function that picks the field.
    auto describe = [&](const auto& read, auto&& first) {
      if (!read) {
        got = read.error().message;
      } else if (read->empty()) {
        got = "0";
      } else {
        got = first(read->back());
      }
    };
    // Made a std::string so that the comparisons below compare text; on the plain pointers ==
    // would compare addresses.
    const std::string reader = c.reader;
    if (reader == "bill") {
      describe(read_bill_line(value), [](const BillLine& l) { return "tax " + shortest_number_text(l.tax_rate); });
    } else if (reader == "entry") {
      describe(read_entry_line(value), [](const EntryLine& l) { return "debit " + shortest_number_text(l.debit); });
    } else if (reader == "receive") {
      describe(read_stock_receive_line(value),
               [](const ReceiveLine& l) { return std::string(l.cost_per_unit ? "cost given" : "cost none"); });
    } else {
      describe(read_landed_cost(value), [](const LandedCost& l) {
        return l.line ? "line " + std::to_string(*l.line) : std::string("line none");
      });
    }
    EXPECT_EQ(got, c.want) << c.reader << " " << c.json;
  }
}

}  // namespace
}  // namespace pos
