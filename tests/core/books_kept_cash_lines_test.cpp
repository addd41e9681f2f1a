// The till sales' kept cash lines against the cash book worked out from every sale document, as
// the book read them before the lines were kept: random sales and returns in two currencies, with
// change, later payments, methods that are no money, cancelled and voided rows, times on both sides
// of Malé's midnight, and invoice payments (some in dollars, some reversed) at the same times as
// the till's; then the same after rewrites, pulls, deletions, a rebuild of the table, a change of
// the business's zone to one whose clocks move within the period, and a store opened from before
// the table existed or with the table of an older shape. The book's answer text written as the
// lines are read is held to the text of the recomputed book.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/cashbook.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/kept/till_cash_lines.hpp"
#include "core/store/list_dates.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/sql_functions.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"
#include "tests/support/document_ids.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

constexpr const char* kZone = "Indian/Maldives";
// Clocks go forward on 2025-03-09 at 07:00 UTC.
constexpr const char* kMovingZone = "America/New_York";

class KeptCashLinesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    set_zone(kZone);
  }
  void set_zone(const char* zone) {
    zone_ = zone;
    put("businesses", {{"id", "b1"}, {"name", "Reef"}, {"currency", "MVR"}, {"timezone", zone}});
  }
  void put(const char* table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }

  std::string zone_;
  std::mt19937 rng{77};
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  // A time in March 2025, often within an hour of midnight in Malé (19:00 UTC), now and then about
  // New York's change of clocks or its midnight on either side of it.
  std::string random_time() {
    if (pick(8) == 0) return fmt::format("2025-03-{:02d}T{:02d}:{:02d}:00+00:00", 8 + pick(3), 4 + pick(5), pick(60));
    const int day = 1 + pick(6);
    const int hour = pick(3) ? 18 + pick(2) : pick(24);
    return fmt::format("2025-03-{:02d}T{:02d}:{:02d}:00+00:00", day, hour, pick(60));
  }

  Json random_payment(const std::string& created) {
    static const char* kMethods[] = {"cash", "card", "bank_transfer", "transfer", "credit", "wallet", "cod", ""};
    Json p = {{"amount", (pick(2000) - 200) / 4.0}};
    const char* method = kMethods[pick(8)];
    if (*method) p["method"] = method;
    const int when = pick(6);
    if (when == 0) p["paid_at"] = random_time();  // paid later (or earlier) than the sale
    if (when == 1) p["paid_at"] = "  ";
    if (when == 2) p["paid_at"] = created;
    if (when == 3) p["paid_at"] = " " + random_time() + " ";  // counted by the time within
    return p;
  }

  Json random_sale(int n) {
    static const char* kStatuses[] = {"completed", "completed", "completed", "cancelled", "voided", "refunded"};
    const std::string created = random_time();
    Json sale = {{"id", document_id("s", n)}, {"business_id", pick(12) ? "b1" : "b2"},
                 {"transaction_number", fmt::format("T-{:04d}", n)}, {"created_at", created}};
    if (pick(15)) sale["status"] = kStatuses[pick(6)];
    if (pick(5) == 0) sale["transaction_type"] = "return";
    if (pick(3) == 0) sale["change_given"] = pick(20) / 2.0;
    const int currency = pick(8);
    if (currency == 0) {
      sale["currency"] = "USD";
      sale["exchange_rate"] = 15.42;
    } else if (currency == 1) {
      sale["total"] = 40;
      sale["base_currency_total"] = 616.8;
    }
    Json payments = Json::array();
    for (int k = pick(4); k > 0; --k) payments.push_back(random_payment(created));
    if (pick(20) == 0) payments.push_back("not a payment");
    sale["payments"] = pick(25) ? payments : Json("none");
    // A sale without its time counts only the payments that carry one, before the sales of their time.
    if (pick(15) == 0) sale.erase("created_at");
    return sale;
  }

  // Invoice payments, each at a time a till line may share: in the business's money or in dollars
  // at a rate of their own, some reversed; written in the order of their times (as the book reads
  // them), so payments of one time keep the order they were written in.
  struct InvoicePayment {
    std::string paid_at, number, method, invoice_id;
    double amount = 0;
    bool reversed = false;
  };
  std::vector<InvoicePayment> invoice_payments;
  void put_invoice_payment(InvoicePayment p, bool in_dollars) {
    const int n = static_cast<int>(invoice_payments.size());
    put("cloud_invoices", {{"id", p.invoice_id}, {"business_id", "b1"}, {"invoice_number", p.number}});
    Json row = {{"id", fmt::format("ip{}", n)}, {"business_id", "b1"}, {"invoice_id", p.invoice_id},
                {"paid_at", p.paid_at},         {"amount", p.amount},  {"payment_method", p.method}};
    if (p.reversed) row["reversed_at"] = "2025-04-01T00:00:00Z";
    if (in_dollars) {
      row["currency"] = "USD";
      row["exchange_rate"] = 15.42;
      p.amount *= 15.42;
    }
    invoice_payments.push_back(p);
    put("cloud_invoice_payments", row);
    std::stable_sort(invoice_payments.begin(), invoice_payments.end(),
                     [](const InvoicePayment& a, const InvoicePayment& b) { return a.paid_at < b.paid_at; });
  }
  void add_invoice_payments(int count) {
    for (int n = 0; n < count; ++n) {
      put_invoice_payment({random_time(), fmt::format("INV-{:03d}", n), pick(2) ? "card" : "transfer",
                           fmt::format("i{}", n), (pick(4000) + 1) / 8.0, pick(6) == 0},
                          pick(4) == 0);
    }
  }

  // The book as it was worked out before its till lines were kept: every sale of a day before to a
  // day after the period by its time, or touched since with a payment in that window (by its time
  // without the spaces around it), each payment on its own day; then the invoice payments; all of
  // them sorted by their time texts (a till's padded text that reads as a time by the time within),
  // lines of one text in the order they were counted; each dated by its time in the business's
  // zone (a text that reads as no time as it stands).
  std::string local_stamp(const std::string& at) {
    LocalTimes local(find_zone(zone_));
    const auto instant = parse_rfc3339(at);
    return instant ? local.stamp(*instant) : at;
  }
  static std::string order_text(const std::string& at) {
    return parse_rfc3339(at) ? std::string(trim_ws(at)) : at;
  }
  CashBook plain_book(std::string_view first, std::string_view last) {
    auto st = UNWRAP(conn().prepare(
        "SELECT data FROM cloud_transactions WHERE business_id = ?1 AND json_extract(data, '$.status') NOT IN "
        "('cancelled', 'canceled', 'refunded', 'voided', 'void') AND (substr(json_extract(data, '$.created_at'), 1, "
        "10) BETWEEN ?2 AND ?3 OR ((updated_at IS NULL OR updated_at >= ?2) AND EXISTS (SELECT 1 FROM "
        "json_each(CASE json_type(data, '$.payments') WHEN 'array' THEN json_extract(data, '$.payments') ELSE '[]' "
        "END) p WHERE p.type = 'object' AND substr(trim(json_extract(p.value, '$.paid_at')), 1, 10) BETWEEN ?2 AND ?3))) "
        "ORDER BY json_extract(data, '$.created_at'), rowid"));
    UNWRAP(st.bind_all({std::string("b1"), add_days_to_date(first, -1), add_days_to_date(last, 1)}));
    std::vector<Json> rows;
    while (UNWRAP(st.step())) rows.push_back(Json::parse(UNWRAP(st.text(0))));
    CashBook book;
    std::vector<std::string> order;  // each line's time text, by which the book is sorted
    for (const Json& row : rows) {
      const std::string number(json_str(row, "transaction_number").value_or(""));
      for (auto& line : till_cash_lines(row)) {
        const std::string day = date_in_zone(line.at, zone_);
        if (day < first || day > last) continue;
        if (!(std::abs(line.amount) < 0.005)) order.push_back(order_text(line.at));
        add_cashbook_line(book, {local_stamp(line.at), line.amount < 0 ? "out" : "in", line.is_return ? "Return" : "Sale", number,
                                 line.method, std::abs(line.amount), json_string(row, "id")});
      }
    }
    for (const auto& p : invoice_payments) {
      const std::string day = date_in_zone(p.paid_at, zone_);
      if (p.reversed || day < first || day > last) continue;
      if (!(std::abs(round_money(p.amount)) < 0.005)) order.push_back(p.paid_at);
      add_cashbook_line(book, {local_stamp(p.paid_at), "in", "Invoice payment", p.number, p.method, round_money(p.amount),
                               p.invoice_id});
    }
    std::vector<std::size_t> places(book.lines.size());
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
    std::stable_sort(places.begin(), places.end(), [&](std::size_t a, std::size_t b) { return order[a] < order[b]; });
    std::vector<CashBookLine> sorted;
    for (std::size_t i : places) sorted.push_back(book.lines[i]);
    book.lines = std::move(sorted);
    return book;
  }

  void expect_books_agree(const char* when) {
    const std::pair<const char*, const char*> periods[] = {
        {"2025-03-01", "2025-03-01"}, {"2025-03-02", "2025-03-02"}, {"2025-03-03", "2025-03-05"},
        {"2025-03-06", "2025-03-06"}, {"2025-03-09", "2025-03-09"}, {"2025-03-08", "2025-03-10"},
        {"2025-02-01", "2025-03-31"}};
    for (const auto& [first, last] : periods) {
      const CashBook kept = UNWRAP(cashbook_lines(conn(), "b1", first, last));
      const CashBook plain = plain_book(first, last);
      ASSERT_EQ(kept.lines.size(), plain.lines.size()) << when << " " << first << ".." << last;
      for (std::size_t i = 0; i < plain.lines.size(); ++i) {
        EXPECT_EQ(kept.lines[i], plain.lines[i]) << when << " " << first << " line " << i << " " << plain.lines[i].id.value_or("");
      }
      EXPECT_EQ(kept.total_in, round_money(plain.total_in)) << when << " " << first;
      EXPECT_EQ(kept.total_out, round_money(plain.total_out)) << when << " " << first;
      std::map<std::string, double> methods;
      for (const auto& [key, value] : plain.by_method) methods[key] = round_money(value);
      EXPECT_EQ(kept.by_method, methods) << when << " " << first;
      // The answer written as the lines are read, against the recomputed book's.
      CashBook rounded = plain;
      rounded.total_in = round_money(plain.total_in);
      rounded.total_out = round_money(plain.total_out);
      rounded.by_method = methods;
      EXPECT_EQ(UNWRAP(cashbook_text(conn(), "b1", first, last)), cashbook_text(rounded)) << when << " " << first;
    }
  }
};

TEST_F(KeptCashLinesTest, AgreeWithTheSalesThroughWritesPullsAndDeletions) {
  add_invoice_payments(60);
  for (int n = 0; n < 300; ++n) put("cloud_transactions", random_sale(n));
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines")), 100);
  expect_books_agree("written");
  // The lines hold neither the sale's id nor its number: the books above read them from the sales.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM pragma_table_info('till_cash_lines') WHERE name IN "
                                    "('sale_id', 'number')")),
            0);
  // Every trimmed time is held as its order key, and the cash lines' method as none, beside lines
  // of other methods: the books above read both back.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines WHERE typeof(instant) <> 'blob' OR "
                                    "method = 'cash'")),
            0);
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines WHERE method IS NULL")), 10);
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines WHERE method IS NOT NULL")), 10);

  // Rewrites as the till makes them: a later payment added, a sale voided, a status taken away.
  for (int n = 0; n < 300; n += 3) {
    Json sale = random_sale(n);
    if (n % 2) sale["status"] = "cancelled";
    put("cloud_transactions", sale);
  }
  expect_books_agree("rewritten");

  // A pull of changed and new rows, then deletions.
  std::vector<Json> pulled;
  for (int n = 250; n < 400; ++n) pulled.push_back(random_sale(n));
  UNWRAP(apply_cloud_rows(conn(), "cloud_transactions", pulled));
  std::vector<std::int64_t> deleted;
  for (const int n : {1, 260, 399}) {
    deleted.push_back(UNWRAP(conn().query_int("SELECT rowid FROM cloud_transactions WHERE id = ?1", {document_id("s", n)})));
  }
  for (const int n : {1, 2, 3, 260, 399}) {
    UNWRAP(conn().execute("DELETE FROM cloud_transactions WHERE id = ?1", {document_id("s", n)}));
  }
  expect_books_agree("pulled and deleted");
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines WHERE sale_rowid IN (?1, ?2, ?3)",
                                    {deleted[0], deleted[1], deleted[2]})),
            0);

  // Emptied and filled again, as a rebuild from the cloud does.
  UNWRAP(conn().execute("DELETE FROM cloud_transactions"));
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines")), 0);
  UNWRAP(apply_cloud_rows(conn(), "cloud_transactions", pulled));
  expect_books_agree("rebuilt");

  // The kept lines hold no local day: the business's new zone decides at once.
  set_zone(kMovingZone);
  expect_books_agree("in New York's zone");
}

// Lines of one time text come in their sales' order by `created_at` as SQLite orders it (none,
// then numbers, then texts; a sale created at the payment's own time among the others by that
// time), sales of one time as written, a sale's payments in turn; a time with white space around it
// counts by the time within; an invoice payment of the same time after the till's.
TEST_F(KeptCashLinesTest, LinesOfOneTimeKeepTheirSalesOrder) {
  const std::string at = "2025-03-02T20:00:00+00:00";  // 01:00 on the 3rd in Malé
  const auto sale = [&](const char* id, std::optional<Json> created, const std::string& paid_at, int payments) {
    Json s = {{"id", id}, {"business_id", "b1"}, {"status", "completed"}, {"transaction_number", id}};
    if (created) s["created_at"] = *created;
    Json list = Json::array();
    for (int k = 0; k < payments; ++k) list.push_back({{"amount", 10 + k}, {"method", "card"}, {"paid_at", paid_at}});
    s["payments"] = list;
    put("cloud_transactions", s);
  };
  put_invoice_payment({at, "INV-1", "card", "inv1", 7, false}, false);
  sale("late", Json("2025-03-02T21:00:00+00:00"), at, 1);
  sale("untimed", std::nullopt, at, 1);
  sale("early", Json("2025-03-01T10:00:00+00:00"), at, 2);
  sale("numbered", Json(12345), at, 1);
  sale("padded", Json("2025-03-02T19:00:00+00:00"), " " + at + " ", 1);
  sale("late-too", Json("2025-03-02T21:00:00+00:00"), at, 1);
  sale("same", Json(at), at, 1);
  sale("just-before", Json("2025-03-02T19:59:59+00:00"), at, 1);
  sale("same-too", Json(at), at, 1);
  const CashBook book = UNWRAP(cashbook_lines(conn(), "b1", "2025-03-03", "2025-03-03"));
  std::vector<std::string> order;
  for (const auto& line : book.lines) order.push_back(line.id.value_or(""));
  EXPECT_EQ(order, (std::vector<std::string>{"untimed", "numbered", "early", "early", "padded", "just-before", "same",
                                             "same-too", "late", "late-too", "inv1"}));
  for (const auto& line : book.lines) EXPECT_EQ(line.date, "2025-03-03T01:00:00+05:00") << *line.id;
  // The same order while the lines are made again in the background, read from the documents.
  UNWRAP(conn().execute("DELETE FROM till_cash_lines"));
  UNWRAP(start_kept_build(conn(), kTillCashLinesBuild));
  std::vector<std::string> made;
  for (const auto& line : UNWRAP(cashbook_lines(conn(), "b1", "2025-03-03", "2025-03-03")).lines) {
    made.push_back(line.id.value_or(""));
  }
  EXPECT_EQ(made, order);
  expect_books_agree("one time");
}

// A sale's texts may hold a NUL (written "\u0000"), which SQLite's JSON readers end a text at: the
// kept lines keep each method, number and payment time whole, as the book read from the sales
// counts them, kept, worked out from the documents while they are made again and part made. A
// method "cash" with more after a NUL is no cash (its change is not taken off); a time with more
// after a NUL reads as no time.
TEST_F(KeptCashLinesTest, TextsHoldingANulAreKeptWhole) {
  using namespace std::string_literals;
  const std::string at = "2025-03-02T20:00:00+00:00";
  const std::pair<std::string, std::string> methods_and_times[] = {
      {"card\0x"s, at}, {"\0"s, at},          {"cash\0"s, at},       {"cash", at + "\0"s},
      {"cash", " " + at + "\0 "s}, {"transfer", at}, {"written \\u0000", at}};
  int n = 0;
  for (const auto& [method, paid_at] : methods_and_times) {
    put("cloud_transactions", {{"id", document_id("s", n)},
                               {"business_id", "b1"},
                               {"status", "completed"},
                               {"transaction_number", n % 2 ? "T-\0"s + std::to_string(n) : "\0"s},
                               {"created_at", at},
                               {"change_given", 2.5},
                               {"payments", Json::array({Json{{"amount", 10 + n}, {"method", method}, {"paid_at", paid_at}}})}});
    ++n;
  }
  for (int k = 0; k < 40; ++k) put("cloud_transactions", random_sale(100 + k));
  expect_books_agree("kept");
  UNWRAP(conn().execute("DELETE FROM till_cash_lines"));
  UNWRAP(start_kept_build(conn(), kTillCashLinesBuild));
  expect_books_agree("from the documents");
  advance_kept_builds_by(4, 1);
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
  expect_books_agree("part made");
  advance_kept_builds_by(100000, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
  expect_books_agree("made again");
}

// While the lines are made in the background, the lines of the sales past the build's mark are
// worked out from their documents: from the text where that reads as SQLite reads it, else by the
// triggers' SQL (a backslash, a key given twice, bytes that are no UTF-8, nesting the parser
// refuses). Either way each line the book is handed, in its order, is the one the triggers keep,
// with the mark before, among and after odd documents: payments without a method or not objects,
// change given (as a number and as a text), returns, amounts as texts and numbers of every form,
// times in other offsets, padded, blank or no times, created times of every kind, cancelled,
// refunded and voided sales, rates.
TEST_F(KeptCashLinesTest, LinesWorkedOutPastTheMarkAreTheKeptOnes) {
  const std::string at = R"("2025-03-02T20:00:00+00:00")";
  const auto sale = [&](const std::string& members) {
    return R"({"business_id":"b1","status":"completed","transaction_number":"@N","created_at":)" + at + "," + members +
           "}";
  };
  const auto paid = [&](const std::string& payments) { return sale(R"("payments":[)" + payments + "]"); };
  std::string deep(130, '[');
  deep += std::string(130, ']');
  const std::vector<std::string> documents = {
      paid(R"({"amount":10})"),
      sale(R"("change_given":2.5,"payments":[{"amount":20,"method":"cash"},{"amount":5,"method":"card"}])"),
      sale(R"("change_given":"2.5","payments":[{"amount":20,"method":"cash"}])"),
      sale(R"("transaction_type":"return","change_given":1,"payments":[{"amount":-12.5,"method":"cash"}])"),
      R"({"status":"refunded","created_at":"2025-03-02T20:00:00+00:00","payments":[{"amount":3,"method":"cash"}]})",
      R"({"status":"cancelled","created_at":"2025-03-02T20:00:00+00:00","payments":[{"amount":3,"method":"cash"}]})",
      R"({"status":"void","created_at":"2025-03-02T20:00:00+00:00","payments":[{"amount":3,"method":"cash"}]})",
      paid(R"({"amount":"12.50","method":"card"},{"amount":1E1},{"amount":12.50},{"amount":-0},{"amount":0.001},)"
           R"({"amount":123456789012.345},{"amount":1e-400},{"amount":0.1},{"amount":2.675},{"amount":1e308})"),
      sale(R"("total":40,"base_currency_total":616.8,"payments":[{"amount":40,"method":"card"},{"amount":1e308}])"),
      sale(R"("exchange_rate":15.42,"payments":[{"amount":3.33,"method":"card"}])"),
      sale(R"("exchange_rate":"15.42","payments":[{"amount":3.33,"method":"card"}])"),
      paid(R"({"amount":1,"paid_at":"2025-03-02T23:30:00-05:00"},{"amount":2,"paid_at":"2025-03-03T00:10:00+05:45"},)"
           R"({"amount":3,"paid_at":" 2025-03-02T20:00:00+00:00 "},{"amount":4,"paid_at":"   "},)"
           R"({"amount":5,"paid_at":12345},{"amount":6,"paid_at":"2025-03-02"},{"amount":7,"paid_at":"not a time"},)"
           R"({"amount":8,"paid_at":"2025-03-02T19:00:00+00:00"},{"amount":9,"paid_at":"2025-03-02T21:00:00Z"})"),
      R"({"status":"completed","created_at":12345,"payments":[{"amount":1,"paid_at":"2025-03-02T20:00:00+00:00"}]})",
      R"({"status":"completed","created_at":null,"payments":[{"amount":2,"paid_at":"2025-03-02T20:00:00+00:00"}]})",
      R"({"status":"completed","payments":[{"amount":3,"paid_at":"2025-03-02T20:00:00+00:00"}]})",
      R"({"status":"completed","created_at":[1],"payments":[{"amount":4,"paid_at":"2025-03-02T20:00:00+00:00"}]})",
      R"({"status":"completed","created_at":"2025-03-02T19:00:00+00:00","payments":[{"amount":5,"paid_at":)" + at +
          "}]}",
      R"({"status":"completed","created_at":"2025-03-02T21:00:00+00:00","payments":[{"amount":6,"paid_at":)" + at +
          "}]}",
      sale(R"("customer_name":"Ali \"the\" Baker","payments":[{"amount":7,"method":"cash"}])"),
      R"({"st\u0061tus":"completed","created_at":"2025-03-02T20:00:00+00:00","payments":[{"amount":8}]})",
      R"({"status":"cancelled","created_at":"2025-03-02T20:00:00+00:00","payments":[{"amount":9}],"status":"completed"})",
      sale(R"("payments":[{"amount":10}],"payments":[{"amount":11},{"amount":12}])"),
      paid(R"({"amount":1,"amount":2,"method":"card","method":"cash"})"),
      sale("\"note\":\"\xff\",\"payments\":[{\"amount\":13}]"),
      sale(R"("items":)" + deep + R"(,"payments":[{"amount":14}])"),
      "{\n  \"status\" : \"completed\" ,\n  \"created_at\" :\t" + at + ",\r\n  \"payments\" : [ { \"amount\" : 15 , "
          "\"method\" : \"card\" } ]\n}\n",
      R"({"status":"completed","transaction_number":42,"created_at":)" + at + R"(,"payments":[{"amount":16}]})",
      paid(R"("cash",{"amount":17},null)"),
      paid(R"({"amount":18,"method":"карта","paid_at":")" "\xc2\xa0" R"(2025-03-02T20:00:00+00:00"})"),
      sale(R"("payments":{"amount":19})"),
      R"({"status":1,"created_at":"2025-03-02T20:00:00+00:00","payments":[{"amount":20,"method":"wallet"},{"amount":21}]})",
  };
  for (std::size_t n = 0; n < documents.size(); ++n) {
    std::string data = documents[n];
    if (const auto found = data.find("@N"); found != std::string::npos) data.replace(found, 2, fmt::format("T-{}", n));
    UNWRAP(conn().execute("INSERT INTO cloud_transactions (id, business_id, updated_at, data) VALUES (?1, 'b1', "
                          "'2025-03-01T00:00:00Z', ?2)",
                          {document_id("odd", static_cast<int>(n)), data}));
  }
  // Each line handed on, padded ones first, every member written out (the amount to its last bit).
  const auto lines = [&](std::string_view low, std::string_view high) {
    std::vector<std::string> out;
    const auto text = [&](const char* walk) {
      return [&out, walk](const KeptTillCashRow& r) {
        out.push_back(fmt::format("{} {}|{}|{}|{}|{:a}|{}|{}", walk, r.at, r.method, r.number, r.sale_id, r.amount,
                                  r.is_return, r.instant ? r.instant->time_since_epoch().count() : -1));
      };
    };
    UNWRAP(each_kept_till_cash_row(conn(), "b1", low, high, text("padded"), text("each")));
    return out;
  };
  const std::pair<std::string, std::string> spans[] = {{"2025-02-28", "2025-04-01\xff"},
                                                       {"2025-03-02T20", "2025-03-02T20:00:00+00:00 "}};
  std::vector<std::vector<std::string>> kept;
  for (const auto& [low, high] : spans) kept.push_back(lines(low, high));
  ASSERT_GT(kept[0].size(), 40u);
  ASSERT_GT(kept[1].size(), 10u);
  const std::string book = UNWRAP(cashbook_text(conn(), "b1", "2025-03-01", "2025-03-31"));
  UNWRAP(conn().execute("DELETE FROM till_cash_lines"));
  UNWRAP(start_kept_build(conn(), kTillCashLinesBuild));
  for (int step = 0;; ++step) {
    SCOPED_TRACE(fmt::format("mark {}", UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).mark));
    for (std::size_t k = 0; k < std::size(spans); ++k) EXPECT_EQ(lines(spans[k].first, spans[k].second), kept[k]);
    EXPECT_EQ(UNWRAP(cashbook_text(conn(), "b1", "2025-03-01", "2025-03-31")), book);
    if (UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole) break;
    ASSERT_LT(step, 40);
    advance_kept_builds_by(3, 1);
  }
}

// The lines read their sale's id and number from the sale's row. A store whose lines hold both (the
// form before) hands the book, line by line, the id and number those held; opened, it gets the lines
// without them, made again in the background, and the book's answers stay the same throughout: odd
// numbers (none, null, of other types, blank, padded, with a NUL or escapes, given twice) and ids
// (packed, in capitals, holding a NUL or white space), returns, voids, padded times, sales written
// while the lines are made.
TEST_F(KeptCashLinesTest, TheSalesIdAndNumberReadFromItsRowAreThoseTheLinesHeld) {
  using namespace std::string_literals;
  const std::string numbers[] = {
      "",  // none
      R"("transaction_number":null,)",
      R"("transaction_number":42,)",
      R"("transaction_number":4.5,)",
      R"("transaction_number":true,)",
      R"("transaction_number":{"text":"P-1"},)",
      R"("transaction_number":["P-1"],)",
      R"("transaction_number":"",)",
      R"("transaction_number":"  ",)",
      R"("transaction_number":" P-T1-0001 ",)",
      R"("transaction_number":"\tP-T1-0002\n",)",
      R"("transaction_number":"P-\u0000-3",)",
      R"("transaction_number":"\u0000",)",
      R"("transaction_number":"P-\"4\"\\",)",
      R"("transaction_number":"P-\u00d1-\u0661",)",
      "\"transaction_number\":\"\xd1\x8f-\xd9\xa1\",",
      R"("transaction_number":"first","transaction_number":"second",)",
      R"("transaction_number":"P-T1-0017",)",
  };
  const std::string ids[] = {document_id("s", 0), document_id("s", 1), document_id("s", 2), document_id("s", 3),
                             "s\0nul"s, " s 5 ", "\0"s, "S-6"};
  const char* kinds[] = {
      R"("status":"completed")", R"("status":"completed","transaction_type":"return")",
      R"("status":"voided")", R"("status":"completed","change_given":2.5)"};
  int written = 0;
  const auto write = [&](std::string_view number, const std::string& id, const char* kind, int day) {
    const int n = written++;
    const std::string at = fmt::format("2025-03-{:02d}T19:{:02d}:00+00:00", day, n % 60);
    const std::string paid = n % 5 == 0 ? " " + at + " " : at;  // counted by the time within
    const double sign = std::string_view(kind).find("return") != std::string_view::npos ? -1 : 1;
    const std::string data = fmt::format(
        R"({{"business_id":"b1",{}{},"created_at":"{}","payments":[{{"amount":{},"method":"cash"}},)"
        R"({{"amount":{},"method":"card","paid_at":"{}"}}]}})",
        number, kind, at, sign * (10 + n), sign * (n % 7 + 0.25), paid);
    UNWRAP(conn().execute("INSERT INTO cloud_transactions (id, business_id, updated_at, data) VALUES (?1, 'b1', "
                          "'2025-03-01T00:00:00Z', ?2)",
                          {fmt::format("{}#{}", id, n), data}));
  };
  for (std::size_t k = 0; k < std::size(numbers) * 3; ++k) {
    write(numbers[k % std::size(numbers)], ids[k % std::size(ids)], kinds[k % std::size(kinds)], 1 + (k % 4));
  }
  for (int n = 0; n < 60; ++n) put("cloud_transactions", random_sale(n));
  const auto hex = [](std::string_view text) {
    std::string out;
    for (const char ch : text) out += fmt::format("{:02X}", static_cast<unsigned char>(ch));
    return out;
  };
  // Each line the book is handed, its id and number in hex (a NUL shows), padded ones first.
  const auto lines = [&] {
    std::vector<std::string> out;
    const auto text = [&](const char* walk) {
      return [&, walk](const KeptTillCashRow& r) {
        out.push_back(fmt::format("{} {}|{}|{}|{}|{:a}|{}", walk, hex(r.at), r.method, hex(r.number), hex(r.sale_id),
                                  r.amount, r.is_return));
      };
    };
    UNWRAP(each_kept_till_cash_row(conn(), "b1", "2025-02-28", "2025-04-01\xff", text("padded"), text("each")));
    return out;
  };
  const std::pair<const char*, const char*> periods[] = {
      {"2025-03-01", "2025-03-01"}, {"2025-03-02", "2025-03-03"}, {"2025-02-01", "2025-03-31"}};
  const auto books = [&] {
    std::vector<std::string> out;
    for (const auto& [first, last] : periods) out.push_back(UNWRAP(cashbook_text(conn(), "b1", first, last)));
    return out;
  };
  const std::vector<std::string> kept = lines();
  ASSERT_GT(kept.size(), 80u);
  const std::vector<std::string> book = books();
  ASSERT_NE(book[2].find(R"("reference":"P-\"4\"\\")"), std::string::npos) << book[2];
  ASSERT_NE(book[2].find(R"("reference":"first")"), std::string::npos);

  // The form before: the same lines, each with its sale's id packed and its number, as its triggers
  // wrote them; the book it gave read those.
  const std::string number_sql = document_text_sql("t", "transaction_number", "''");
  const std::string before_form =
      "(business_id TEXT NOT NULL, instant BLOB NOT NULL, created_rank INTEGER NOT NULL, created NOT NULL, sale_rowid "
      "INTEGER NOT NULL, n INTEGER NOT NULL, sale_id TEXT NOT NULL, at TEXT, method TEXT, amount, is_return INTEGER, "
      "number TEXT, PRIMARY KEY (business_id, instant, created_rank, created, sale_rowid, n)) WITHOUT ROWID;";
  UNWRAP(conn().execute_batch(fmt::format(
      "CREATE TABLE lines_before {};"
      "INSERT INTO lines_before SELECT l.business_id, pos_order_key(pos_time_value(l.instant)), l.created_rank, l.created, l.sale_rowid, l.n, "
      "pos_packed_ids(t.id), l.at, l.method, l.amount, l.marks & 1, {} FROM till_cash_lines l JOIN "
      "cloud_transactions t ON t.rowid = l.sale_rowid;",
      before_form, number_sql)));
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM lines_before WHERE typeof(sale_id) = 'blob'")), 10);
  const auto held = UNWRAP(conn().query_texts(
      "SELECT hex(number) || '|' || hex(pos_unpacked_ids(sale_id)) FROM lines_before WHERE business_id = 'b1' AND "
      "instant >= pos_order_key('2025-02-28') AND instant < pos_order_key('2025-04-01') ORDER BY business_id, "
      "instant, created_rank, created, sale_rowid, n"));
  std::vector<std::string> read;
  for (const std::string& line : kept) {
    if (line.starts_with("each ")) {
      const auto parts = line.find('|');
      const auto number_at = line.find('|', parts + 1) + 1;
      const auto id_end = line.find('|', line.find('|', number_at) + 1);
      read.push_back(line.substr(number_at, id_end - number_at));
    }
  }
  EXPECT_EQ(read, held);

  // The store as that form left it, opened again.
  UNWRAP(conn().execute_batch(
      "DROP TRIGGER till_cash_lines_insert; DROP TRIGGER till_cash_lines_update; DROP TRIGGER "
      "till_cash_lines_delete; DROP TABLE till_cash_lines; CREATE TABLE till_cash_lines " + before_form +
      "INSERT INTO till_cash_lines SELECT * FROM lines_before; DROP TABLE lines_before;"
      "CREATE INDEX till_cash_lines_padded ON till_cash_lines(business_id, instant) WHERE at IS NOT NULL;"
      "UPDATE meta SET value = '6' WHERE key = 'till_cash_lines_version';"));
  const auto count = UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines"));
  reopen();
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT value FROM meta WHERE key = 'till_cash_lines_version'")),
            std::vector<std::string>{"9"});
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM pragma_table_info('till_cash_lines') WHERE name IN "
                                    "('sale_id', 'number')")),
            0);
  // The lines and the book as the form before gave them, at each step of the work.
  const auto as_before = [&](const char* when) {
    EXPECT_EQ(lines(), kept) << when;
    EXPECT_EQ(books(), book) << when;
  };
  as_before("none made");
  advance_kept_builds_by(9, 3);
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
  as_before("part made");
  advance_kept_builds_by(100000, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines")), count);
  as_before("made again");

  // The sales' kept list rows, which the lines read the id and number from, made again in the
  // background (a store of their older form): the sales they have not reached read their own rows.
  UNWRAP(conn().execute("UPDATE meta SET value = '9' WHERE key = 'sale_list_rows_version'"));
  reopen();
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
  as_before("no list rows");
  advance_kept_builds_by(9, 2);
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kSaleListRowsBuild)).whole);
  as_before("list rows part made");
  advance_kept_builds_by(100000, 0);

  // Sales written while the lines are made, on both sides of the build's mark, read alike then and
  // once the lines are whole.
  UNWRAP(conn().execute("DELETE FROM till_cash_lines"));
  UNWRAP(start_kept_build(conn(), kTillCashLinesBuild));
  advance_kept_builds_by(20, 1);
  for (std::size_t k = 0; k < std::size(numbers); ++k) {
    write(numbers[k], ids[(k + 3) % std::size(ids)], kinds[(k + 1) % std::size(kinds)], 2);
  }
  UNWRAP(conn().execute("UPDATE cloud_transactions SET id = id || ' again' WHERE rowid IN (2, 40)"));
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
  const std::vector<std::string> while_made = lines();
  const std::vector<std::string> book_while_made = books();
  EXPECT_NE(book_while_made, book);
  advance_kept_builds_by(100000, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
  EXPECT_EQ(lines(), while_made);
  EXPECT_EQ(books(), book_while_made);
}

TEST_F(KeptCashLinesTest, AStoreFromBeforeTheLinesOrWithAnOlderShapeGetsThemWhenOpened) {
  const std::pair<const char*, const char*> olds[] = {
      {"no table", ""},
      // The shape kept before, keyed by time and sale, with a line of its own the new table must not keep.
      {"an older shape",
       "CREATE TABLE till_cash_lines (business_id TEXT NOT NULL, instant TEXT NOT NULL, sale_id TEXT NOT NULL, n "
       "INTEGER NOT NULL, at TEXT, sale_rowid INTEGER, created_at, method TEXT, amount REAL, is_return INTEGER, "
       "number TEXT, PRIMARY KEY (business_id, instant, sale_id, n)) WITHOUT ROWID;"
       "CREATE INDEX till_cash_lines_sale ON till_cash_lines(sale_id);"
       "INSERT INTO till_cash_lines VALUES ('b1', '2025-03-02T20:00:00+00:00', 'gone', 0, "
       "'2025-03-02T20:00:00+00:00', 1, '2025-03-02T20:00:00+00:00', 'cash', 999, 0, 'T-9999');"},
      // The form kept next, with every time text and created time in full and an index by sale.
      {"the form before",
       "CREATE TABLE till_cash_lines (business_id TEXT NOT NULL, instant TEXT NOT NULL, has_created INTEGER NOT NULL, "
       "created NOT NULL, sale_rowid INTEGER NOT NULL, n INTEGER NOT NULL, sale_id TEXT NOT NULL, at TEXT, utc "
       "INTEGER, method TEXT, amount REAL, is_return INTEGER, number TEXT, PRIMARY KEY (business_id, instant, "
       "has_created, created, sale_rowid, n)) WITHOUT ROWID;"
       "CREATE INDEX till_cash_lines_sale ON till_cash_lines(sale_id);"
       "INSERT INTO till_cash_lines VALUES ('b1', '2025-03-02T20:00:00+00:00', 1, '2025-03-02T20:00:00+00:00', 9999, "
       "0, 'gone', '2025-03-02T20:00:00+00:00', 1740945600000000, 'cash', 999, 0, 'T-9999');"},
      // The form kept last, with each line's instant and amount as numbers of their own, at its version.
      {"the last form",
       "CREATE TABLE till_cash_lines (business_id TEXT NOT NULL, instant TEXT NOT NULL, created_rank INTEGER NOT "
       "NULL, created NOT NULL, sale_rowid INTEGER NOT NULL, n INTEGER NOT NULL, sale_id TEXT NOT NULL, at TEXT, utc "
       "INTEGER, method TEXT, amount REAL, is_return INTEGER, number TEXT, PRIMARY KEY (business_id, instant, "
       "created_rank, created, sale_rowid, n)) WITHOUT ROWID;"
       "INSERT INTO till_cash_lines VALUES ('b1', '2025-03-02T20:00:00+00:00', 2, 0, 9999, 0, 'gone', NULL, "
       "1740945600000000, 'cash', 999, 0, 'T-9999');"
       "INSERT INTO meta (key, value) VALUES ('till_cash_lines_version', '2');"},
      // The form of the release before the time's order key: the trimmed time as its text.
      {"the time as text",
       "CREATE TABLE till_cash_lines (business_id TEXT NOT NULL, instant TEXT NOT NULL, created_rank INTEGER NOT "
       "NULL, created NOT NULL, sale_rowid INTEGER NOT NULL, n INTEGER NOT NULL, sale_id TEXT NOT NULL, at TEXT, "
       "method TEXT, amount, is_return INTEGER, number TEXT, PRIMARY KEY (business_id, instant, created_rank, "
       "created, sale_rowid, n)) WITHOUT ROWID;"
       "CREATE INDEX till_cash_lines_padded ON till_cash_lines(business_id, instant) WHERE at IS NOT NULL;"
       "INSERT INTO till_cash_lines VALUES ('b1', '2025-03-02T20:00:00+00:00', 1, 0, 9999, 0, 'gone', NULL, "
       "'cash', 99900, 0, 'T-9999');"
       "INSERT INTO meta (key, value) VALUES ('till_cash_lines_version', '5');"},
      // The form that kept each line's sale id (packed) and number.
      {"the sale's id and number kept",
       "CREATE TABLE till_cash_lines (business_id TEXT NOT NULL, instant BLOB NOT NULL, created_rank INTEGER NOT "
       "NULL, created NOT NULL, sale_rowid INTEGER NOT NULL, n INTEGER NOT NULL, sale_id TEXT NOT NULL, at TEXT, "
       "method TEXT, amount, is_return INTEGER, number TEXT, PRIMARY KEY (business_id, instant, created_rank, "
       "created, sale_rowid, n)) WITHOUT ROWID;"
       "CREATE INDEX till_cash_lines_padded ON till_cash_lines(business_id, instant) WHERE at IS NOT NULL;"
       "INSERT INTO till_cash_lines VALUES ('b1', pos_order_key('2025-03-02T20:00:00+00:00'), 1, 0, 9999, 0, 'gone', "
       "NULL, NULL, 99900, 0, 'T-9999');"
       "INSERT INTO meta (key, value) VALUES ('till_cash_lines_version', '6');"},
      // The form that held the trimmed time as its order key rather than its shaped one.
      {"the time as its order key",
       "CREATE TABLE till_cash_lines (business_id TEXT NOT NULL, instant BLOB NOT NULL, created_rank INTEGER NOT "
       "NULL, created NOT NULL, sale_rowid INTEGER NOT NULL, n INTEGER NOT NULL, at TEXT, method TEXT, amount, marks "
       "INTEGER, PRIMARY KEY (business_id, instant, created_rank, created, sale_rowid, n)) WITHOUT ROWID;"
       "CREATE INDEX till_cash_lines_padded ON till_cash_lines(business_id, instant) WHERE at IS NOT NULL;"
       "INSERT INTO till_cash_lines VALUES ('b1', pos_order_key('2025-03-02T20:00:00+00:00'), 1, 0, 9999, 0, NULL, "
       "NULL, 99900, 0);"
       "INSERT INTO meta (key, value) VALUES ('till_cash_lines_version', '7');"},
      // The form that took a sale's change off each of its cash tenders.
      {"the change off each cash tender",
       "CREATE TABLE till_cash_lines (business_id TEXT NOT NULL, instant BLOB NOT NULL, created_rank INTEGER NOT "
       "NULL, created NOT NULL, sale_rowid INTEGER NOT NULL, n INTEGER NOT NULL, at TEXT, method TEXT, amount, marks "
       "INTEGER, PRIMARY KEY (business_id, instant, created_rank, created, sale_rowid, n)) WITHOUT ROWID;"
       "CREATE INDEX till_cash_lines_padded ON till_cash_lines(business_id, instant) WHERE at IS NOT NULL;"
       "INSERT INTO till_cash_lines VALUES ('b1', pos_time_key('2025-03-02T20:00:00+00:00'), 1, 0, 9999, 0, NULL, "
       "NULL, 99900, 0);"
       "INSERT INTO meta (key, value) VALUES ('till_cash_lines_version', '8');"},
  };
  for (const auto& [what, shape] : olds) {
    SCOPED_TRACE(what);
    // Every older form meets the same sales, so the count after its lines are made again compares
    // like with like.
    rng.seed(77);
    UNWRAP(conn().execute("DELETE FROM cloud_transactions"));
    for (int n = 0; n < 200; ++n) put("cloud_transactions", random_sale(n));
    const auto kept = UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines"));
    UNWRAP(conn().execute_batch(
        "DROP TRIGGER till_cash_lines_insert; DROP TRIGGER till_cash_lines_update; DROP TRIGGER "
        "till_cash_lines_delete; DROP TABLE till_cash_lines; DELETE FROM meta WHERE key = "
        "'till_cash_lines_version';"));
    UNWRAP(conn().execute_batch(shape));
    // Written while no trigger kept them.
    put("cloud_transactions", random_sale(500));
    unlock();
    store_.reset();
    store_ = UNWRAP(open_store(dir_.path()));
    // Made in the background; the book reads the sales' own documents until then.
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines")), 0);
    EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
    expect_books_agree("reopened, none made");
    advance_kept_builds_by(37, 2);
    EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
    expect_books_agree("part made");
    // Sales rewritten and added on both sides of the mark while the build runs: each kept once.
    for (const int n : {3, 150, 199, 600, 601}) put("cloud_transactions", random_sale(n));
    UNWRAP(conn().execute("DELETE FROM cloud_transactions WHERE id IN ('s4', 's180')"));
    expect_books_agree("written while made");
    advance_kept_builds_by(1000, 0);
    EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kTillCashLinesBuild)).whole);
    EXPECT_GE(UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines")), kept);
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM till_cash_lines WHERE sale_rowid NOT IN (SELECT rowid "
                                      "FROM cloud_transactions)")),
              0);
    expect_books_agree("reopened");
  }
}

}  // namespace
}  // namespace pos::test
