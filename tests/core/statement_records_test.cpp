// Statements and account rows in their JSON forms: the answer text with every key in order, and
// the printing path's value read back into the paper's copy.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/books/statement_records.hpp"
#include "core/customers/customer_rows.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// The keys of an answer object in the order they were written.
std::vector<std::string> written_keys(const std::string& text) {
  // OrderedJson keeps keys as they stand in the text. Plain Json sorts them by name, which would
  // hide a change in the written order.
  const OrderedJson value = OrderedJson::parse(text);
  std::vector<std::string> out;
  for (const auto& item : value.items()) out.push_back(item.key());
  return out;
}

// Gives the fields mostly different values, so that two swapped keys show up in a comparison. The
// figures need not add up, because the writers copy them without calculating.
StatementData sample_statement() {
  StatementData s;
  // The name is put in first, but Json sorts its keys, so the customer is written with id ahead of
  // name.
  s.customer = Json{{"name", "Aisha"}, {"id", "c1"}};
  s.date = "2024-05-15";
  s.currency = "USD";
  s.base_currency = "MVR";
  s.rate = 15.42;
  s.from = "2024-04-01";
  s.to = "2024-04-30";
  s.opening_balance = 40;
  s.closing_balance = 140.5;
  // The values follow the member order: date, reference, kind, due date, amount, paid, balance,
  // id, sale. The second line has neither due date nor id, to cover the empty case.
  s.lines = {{"2024-04-02", "INV-1", "Invoice", "2024-05-02", 100.5, 0, 140.5, "i1", false},
             {"2024-04-03", "", "Opening balance", std::nullopt, 0, 0, 140.5, std::nullopt, true}};
  s.ageing = {1, 2, 3, 4, 5};
  s.invoices_due = 100.5;
  s.till_balance = 0;
  s.amount_due = 140.5;
  return s;
}

TEST(StatementRecords, AnswerTextKeepsTheKeyOrder) {
  std::string customer;
  write_statement_data(customer, sample_statement());
  EXPECT_EQ(written_keys(customer),
            (std::vector<std::string>{"customer", "date", "currency", "baseCurrency", "rate", "from", "to",
                                      "openingBalance", "closingBalance", "lines", "ageing", "invoicesDue",
                                      "tillBalance", "amountDue"}));
  const OrderedJson value = OrderedJson::parse(customer);
  // Whole amounts are written with a decimal, 0 as 0.0, so exact text comparisons have to include
  // it.
  EXPECT_EQ(dump_json(value["lines"][0]),
            R"({"date":"2024-04-02","reference":"INV-1","kind":"Invoice","dueDate":"2024-05-02","amount":100.5,)"
            R"("paid":0.0,"balance":140.5,"id":"i1","sale":false})");
  // An empty due date keeps its key and is written as null, so lines have the same keys whether or
  // not a date exists.
  EXPECT_EQ(dump_json(value["lines"][1]["dueDate"]), "null");
  EXPECT_EQ(dump_json(value["ageing"]), R"({"current":1.0,"d1_30":2.0,"d31_60":3.0,"d61_90":4.0,"d90Plus":5.0})");
  EXPECT_EQ(dump_json(value["customer"]), R"({"id":"c1","name":"Aisha"})");

  SupplierStatementData supplier;
  supplier.supplier = Json{{"id", "s1"}};
  supplier.date = "2024-05-15";
  supplier.currency = "MVR";
  supplier.amount_due = 20;
  supplier.credit = 7.5;
  std::string text;
  write_supplier_statement_data(text, supplier);
  // The supplier answer has its own key order, with from and to after amountDue and credit at the
  // end. Missing dates are null and a statement without lines gives an empty list, so no key
  // disappears.
  EXPECT_EQ(text, R"({"supplier":{"id":"s1"},"date":"2024-05-15","currency":"MVR","lines":[],)"
                  R"("ageing":{"current":0.0,"d1_30":0.0,"d31_60":0.0,"d61_90":0.0,"d90Plus":0.0},)"
                  R"("amountDue":20.0,"from":null,"to":null,"credit":7.5})");
}

TEST(StatementRecords, KeyWritersJoinTheAnswerObject) {
  // The caller supplies the braces and each writer adds its key with the value. Commas appear
  // between the keys but not after the opening brace, so the writers can be chained to build one
  // object.
  std::string out = "{";
  write_statement_lines(out, {});
  write_statement_ageing(out, StatementAgeing{0, 0, 0, 0, 12.5});
  const std::vector<MonthTotal> months = {{"2025-04", 0}, {"2026-03", 1234.56}};
  write_month_totals(out, months);
  // JSON has no form for NaN, so such an amount is written as null and the answer remains
  // readable.
  const std::vector<AccountAmount> revenue = {{"a1", "4000", "Sales", std::numeric_limits<double>::quiet_NaN()}};
  write_account_amounts(out, "revenue", revenue);
  // The fifth value, the text "credit", does not reach the output; the key named credit holds the
  // last number, 99.5.
  const std::vector<TrialBalanceLine> trial = {{"a1", "4000", "Sales", "revenue", "credit", 0, 99.5}};
  write_trial_balance(out, trial);
  out += "}";
  EXPECT_EQ(out, R"({"lines":[],"ageing":{"current":0.0,"d1_30":0.0,"d31_60":0.0,"d61_90":0.0,"d90Plus":12.5},)"
                 R"("months":[{"month":"2025-04","total":0.0},{"month":"2026-03","total":1234.56}],)"
                 R"("revenue":[{"accountId":"a1","code":"4000","name":"Sales","amount":null}],)"
                 R"("trial":[{"accountId":"a1","code":"4000","name":"Sales","accountType":"revenue","debit":0.0,)"
                 R"("credit":99.5}]})");
}

TEST(StatementRecords, PaperCopyKeepsWhatThePaperShows) {
  const StatementData written = sample_statement();
  const Json value = write_statement_value(written);
  // The whole value and the single-part writers have to agree, so each part is compared with what
  // its own writer gives.
  EXPECT_EQ(value["ageing"], write_statement_ageing_pdf(written.ageing));
  EXPECT_EQ(value["lines"][0], write_statement_data_line(written.lines[0]));
  // All nine members of a line are written, including id and sale, which the reader then leaves
  // out.
  EXPECT_EQ(value["lines"][0].size(), 9u);

  auto back = read_statement_data(value);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->customer, written.customer);
  EXPECT_EQ(back->date, written.date);
  EXPECT_EQ(back->currency, "USD");
  EXPECT_EQ(back->from, written.from);
  EXPECT_EQ(back->to, written.to);
  EXPECT_EQ(back->opening_balance, 40);
  EXPECT_EQ(back->closing_balance, 140.5);
  EXPECT_EQ(back->ageing, written.ageing);
  EXPECT_EQ(back->amount_due, 140.5);
  // What only the front end sees is dropped.
  EXPECT_EQ(back->base_currency, "");
  EXPECT_FALSE(back->rate);
  EXPECT_EQ(back->invoices_due, 0);
  ASSERT_EQ(back->lines.size(), 2u);
  StatementDataLine first = written.lines[0];
  // The id is cleared in the expected line because it is not read back. The sale flag needs no
  // change here, being false already.
  first.id.reset();
  EXPECT_EQ(back->lines[0], first);
  // This line was written with sale set to true; reading leaves the flag at its default.
  EXPECT_FALSE(back->lines[1].sale);

  // Nothing given reads as an empty statement; a statement without lines reads as none.
  auto empty = read_statement_data(Json::object());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->customer, Json::object());
  EXPECT_EQ(empty->date, "");
  EXPECT_FALSE(empty->from || empty->to);
  EXPECT_EQ(empty->opening_balance, 0);
  EXPECT_TRUE(empty->lines.empty());
  EXPECT_EQ(empty->ageing, StatementAgeing{});
  // A statement with no lines makes the full trip as well, written and read again, unlike the
  // empty object above where the keys are absent.
  StatementData no_lines;
  auto round = read_statement_data(write_statement_value(no_lines));
  ASSERT_TRUE(round.has_value());
  EXPECT_TRUE(round->lines.empty());

  SupplierStatementData supplier;
  supplier.supplier = Json{{"id", "s1"}};
  supplier.lines = {{"2024-04-02", "B-1", "Bill", "2024-05-01", 50, 0, 50, "b1", false}};
  supplier.from = "2024-04-01";
  supplier.credit = 12.25;
  auto supplier_back = read_supplier_statement_data(write_supplier_statement_value(supplier));
  ASSERT_TRUE(supplier_back.has_value()) << supplier_back.error().message;
  EXPECT_EQ(supplier_back->supplier, supplier.supplier);
  EXPECT_EQ(supplier_back->credit, 12.25);
  EXPECT_EQ(supplier_back->from, "2024-04-01");
  // The empty end date was written as null and reads back as no date.
  EXPECT_FALSE(supplier_back->to);
  EXPECT_EQ(supplier_back->lines.at(0).due_date, "2024-05-01");
}

TEST(StatementRecords, ReadBackRefusesWrongTypes) {
  // Writing and reading are not symmetric for NaN: it is written as null, and null is refused
  // where a number is expected. Such a statement can be answered but not printed.
  StatementData nan_opening;
  nan_opening.opening_balance = std::numeric_limits<double>::quiet_NaN();
  const Json written = write_statement_value(nan_opening);
  EXPECT_TRUE(written["openingBalance"].is_null()) << "the answer can carry it";

  struct Case {
    Json value;
    const char* message;
  };
  // Messages are compared in full, so their wording is part of what the reader promises. They name
  // the type found and the type expected, quoting text and integers. A missing key is accepted, as
  // the empty object shows, but a null date or amount is not.
  const std::vector<Case> cases = {
      {written, "invalid type: null, expected f64"},
      {Json::array(), "invalid type: sequence, expected struct StatementData"},
      {Json("x"), "invalid type: string \"x\", expected struct StatementData"},
      {Json::parse(R"({"lines":[[]]})"), "invalid type: sequence, expected struct StatementDataLine"},
      {Json::parse(R"({"lines":{}})"), "invalid type: map, expected a sequence"},
      {Json::parse(R"({"lines":[{"amount":"5"}]})"), "invalid type: string \"5\", expected f64"},
      {Json::parse(R"({"ageing":{"d90Plus":null}})"), "invalid type: null, expected f64"},
      {Json::parse(R"({"customer":[]})"), "invalid type: sequence, expected a map"},
      {Json::parse(R"({"date":null})"), "invalid type: null, expected a string"},
      {Json::parse(R"({"to":5})"), "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_statement_data(c.value);
    // Stops at a value that was wrongly accepted, because the next check reads the error, which
    // exists only after a refusal.
    ASSERT_FALSE(r.has_value()) << c.value.dump();
    EXPECT_EQ(r.error().message, c.message) << c.value.dump();
  }
  // Keys the paper does not read are skipped, whatever they hold.
  EXPECT_TRUE(read_statement_data(Json::parse(R"({"rate":"x","invoicesDue":null,"lines":[{"sale":3,"id":4}]})")).has_value());
  EXPECT_EQ(read_supplier_statement_data(Json(1)).error().message,
            "invalid type: integer `1`, expected struct SupplierStatementData");
}

// Takes the database connection from StoreTest and gives these tests a suite name of their own.
class StatementFromStore : public StoreTest {};

TEST_F(StatementFromStore, CustomerStatementWrittenAndReadBack) {
  // Pairs of table name and row. The ids tie them together: the invoice and the payment on account
  // name customer c1, and the invoice payment names i1.
  const char* rows[][2] = {
      {"businesses", R"({"id":"b1","timezone":"Indian/Maldives","currency":"MVR"})"},
      {"cloud_customers", R"({"id":"c1","business_id":"b1","name":"Aisha","outstanding_balance":0})"},
      {"cloud_invoices", R"({"id":"i1","business_id":"b1","customer_id":"c1","invoice_number":"INV-1",
                             "issue_date":"2024-01-10","due_date":"2024-02-09","total":100,"amount_paid":40,
                             "balance_due":60})"},
      {"cloud_invoice_payments", R"({"id":"p1","business_id":"b1","invoice_id":"i1","amount":40,"method":"cash",
                                     "paid_at":"2024-04-05T10:00:00Z"})"},
      {"cloud_customer_payments", R"({"id":"cp1","business_id":"b1","customer_id":"c1","amount":5,
                                      "received_at":"2024-04-06","reference":"CP-1"})"},
  };
  for (const auto& [table, row] : rows) UNWRAP(upsert_row(conn(), table, Json::parse(row)));
  // Despite its name this returns the finished statement and not the raw rows. No period is given,
  // so the history is complete and ends on the day passed last.
  const StatementData data = UNWRAP(customer_ledger_rows(conn(), "c1", std::nullopt, std::nullopt, "2024-05-15"));
  // The payment on account of 5 left a balance of 0, so 5 was owed before the period: an
  // opening line, the invoice, its payment and the payment on account.
  ASSERT_EQ(data.lines.size(), 4u);

  std::string answer;
  write_statement_data(answer, data);
  const Json parsed = Json::parse(answer);
  // The running balance goes 5, 105, 65, 60 and so ends at the invoice's open 60.
  ASSERT_EQ(parsed["lines"].size(), 4u);
  EXPECT_EQ(parsed["lines"][0]["kind"], "Opening balance") << parsed["lines"].dump();
  EXPECT_EQ(parsed["lines"][1]["id"], "i1");
  EXPECT_EQ(parsed["baseCurrency"], "MVR");

  auto back = read_statement_data(write_statement_value(data));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // The sizes are checked before the loop, which indexes both lists with the same counter.
  ASSERT_EQ(back->lines.size(), data.lines.size());
  for (std::size_t i = 0; i < data.lines.size(); ++i) {
    StatementDataLine want = data.lines[i];
    // The reader drops id and sale, so both are set to their defaults in the expected line;
    // everything else has to survive the trip unchanged.
    want.id.reset();
    want.sale = false;
    EXPECT_EQ(back->lines[i], want) << i;
  }
  EXPECT_EQ(back->ageing, data.ageing);
  EXPECT_EQ(back->closing_balance, data.closing_balance);
  EXPECT_EQ(back->amount_due, data.amount_due);
  EXPECT_EQ(back->to, "2024-05-15");
  EXPECT_EQ(back->customer["name"], "Aisha");
}

}  // namespace
}  // namespace pos::test
