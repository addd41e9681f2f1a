// The GST report's input tax kept per payment: after every kind of write (payments on either side
// of the shop's local midnight, a payment reversed or moved, a bill's tax changed after its
// payment, a document in another currency, a zone change) the kept claims are those made again
// from the documents, and the report answers byte for byte what it answers from the payments and
// the documents they name; while the rows are made in the background it answers from those.
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_rows.hpp"
#include "core/kept/tax_input_rows.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "reports/tax_payments.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// A shop in the Maldives (UTC+5). ep1 is paid late on 30 April there, ep2 at 00:30 on 1 May there
// but stored in UTC (so its text names 30 April, the day the report files it under), bp1 ten minutes
// after local midnight. e2 is in dollars (its rate lends itself to its payment), bp2 carries a rate
// of its own, bp3 names a bill the store does not hold, ep4 has no date, and xp is another
// business's payment of the same expense on the same day.
constexpr std::string_view kTaxShopRows = R"([
  ["businesses", {"id": "mv", "timezone": "Indian/Maldives", "currency": "MVR"}],
  ["businesses", {"id": "other", "timezone": "UTC", "currency": "USD"}],
  ["cloud_suppliers", {"id": "sup1", "business_id": "mv", "name": " Island Traders ", "tax_id": "GST-1"}],
  ["cloud_suppliers", {"id": "sup2", "business_id": "mv", "name": "Fuel Co"}],
  ["cloud_expenses", {"id": "e1", "business_id": "mv", "expense_number": "EXP-1", "supplier_id": "sup2",
    "total": 110, "subtotal": 100, "tax_amount": 10}],
  ["cloud_expenses", {"id": "e2", "business_id": "mv", "expense_number": "EXP-2", "reference_number": "INV-9",
    "currency": "USD", "exchange_rate": 15.42, "total": 100, "subtotal": 92, "tax_amount": 8}],
  ["cloud_supplier_bills", {"id": "b1", "business_id": "mv", "bill_number": "B-1", "supplier_id": "sup1",
    "total": 1000, "subtotal": 900, "tax_amount": 100}],
  ["cloud_supplier_bills", {"id": "b2", "business_id": "mv", "bill_number": "B-2", "supplier_id": "sup2",
    "total": 333, "subtotal": 300, "tax_amount": 33, "exchange_rate": 15.4}],
  ["cloud_expense_payments", {"id": "ep1", "business_id": "mv", "expense_id": "e1", "amount": 55,
    "payment_date": "2026-04-30T23:30:00+05:00"}],
  ["cloud_expense_payments", {"id": "ep2", "business_id": "mv", "expense_id": "e1", "amount": 33.3,
    "payment_date": "2026-04-30T19:30:00Z"}],
  ["cloud_expense_payments", {"id": "ep3", "business_id": "mv", "expense_id": "e2", "amount": 50,
    "payment_date": "2026-05-01"}],
  ["cloud_expense_payments", {"id": "ep4", "business_id": "mv", "expense_id": "e1", "amount": 5}],
  ["cloud_supplier_bill_payments", {"id": "bp1", "business_id": "mv", "bill_id": "b1", "amount": 400,
    "payment_date": "2026-05-01T00:10:00+05:00"}],
  ["cloud_supplier_bill_payments", {"id": "bp2", "business_id": "mv", "bill_id": "b2", "amount": 111.1,
    "exchange_rate": 15.5, "payment_date": "2026-05-02"}],
  ["cloud_supplier_bill_payments", {"id": "bp3", "business_id": "mv", "bill_id": "gone", "amount": 50,
    "payment_date": "2026-05-02"}],
  ["cloud_expense_payments", {"id": "xp", "business_id": "other", "expense_id": "e1", "amount": 11,
    "payment_date": "2026-05-01"}]
])";

struct TaxWrite {
  std::string table;
  std::string row;  // the document, or the id of the row removed when `remove`
  bool remove = false;
};

struct TaxCase {
  std::string name;
  std::vector<TaxWrite> writes;
};

const std::vector<TaxCase>& tax_cases() {
  static const std::vector<TaxCase> kCases = {
      {"either side of the shop's midnight, as stored", {}},
      {"a bill's tax changed after its payment",
       {{"cloud_supplier_bills", R"({"id": "b1", "business_id": "mv", "bill_number": "B-1", "supplier_id": "sup1",
          "total": 1000, "subtotal": 850, "tax_amount": 150})"}}},
      {"a payment reversed", {{"cloud_supplier_bill_payments", "bp1", true}}},
      {"a payment moved to another bill and day",
       {{"cloud_supplier_bill_payments", R"({"id": "bp1", "business_id": "mv", "bill_id": "b2", "amount": 400,
          "payment_date": "2026-05-02T08:00:00"})"}}},
      {"a dollar expense's rate changed, then the expense removed",
       {{"cloud_expenses", R"({"id": "e2", "business_id": "mv", "expense_number": "EXP-2", "currency": "USD",
          "exchange_rate": 15.5, "total": 100, "subtotal": 92, "tax_amount": 8})"},
        {"cloud_expenses", "e2", true}}},
      {"a bill written after its payment",
       {{"cloud_supplier_bills", R"({"id": "gone", "business_id": "mv", "bill_number": "B-9", "supplier_id": "sup1",
          "total": 200, "subtotal": 180, "tax_amount": 20, "exchange_rate": 2})"}}},
      {"a bill's number moved to another id",
       {{"cloud_supplier_bills", R"({"id": "b3", "business_id": "mv", "bill_number": "B-1", "total": 1000,
          "subtotal": 900, "tax_amount": 100})"},
        {"cloud_supplier_bills", "b1", true}}},
      {"the shop's zone changed", {{"businesses", R"({"id": "mv", "timezone": "UTC", "currency": "MVR"})"}}},
      {"a supplier renamed",
       {{"cloud_suppliers", R"({"id": "sup1", "business_id": "mv", "name": "Atoll Traders", "tax_id": "GST-2"})"}}},
      {"another business's payment moved to the shop",
       {{"cloud_expense_payments", R"({"id": "xp", "business_id": "mv", "expense_id": "e1", "amount": 11,
          "payment_date": "2026-05-01"})"}}},
  };
  return kCases;
}

class TaxInputRows : public StoreTest {
 protected:
  void write(const TaxWrite& w) {
    if (w.remove) {
      UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), w.table, w.row); }));
    } else {
      UNWRAP(upsert_row(conn(), w.table, Json::parse(w.row)));
    }
  }

  void seed() {
    for (const Json& pair : Json::parse(kTaxShopRows)) UNWRAP(upsert_row(conn(), pair[0].get<std::string>(), pair[1]));
  }

  // Runs the background builds to the end, `rows` documents a run.
  void build(std::int64_t rows) {
    unlock();
    while (!UNWRAP(advance_kept_builds(*store_, rows)).name.empty()) {
    }
  }

  bool reads_kept() { return UNWRAP(read_input_tax_claims(conn(), "mv", "0000", "9999")).has_value(); }

  // Every kept row, as it reads.
  std::vector<std::string> kept_rows() {
    return UNWRAP(conn().query_texts(
        "SELECT coalesce(business_id, '-') || ' ' || paid_at || ' ' || kind || ' ' || doc || ' ' || "
        "coalesce(parent, '-') || ' ' || hex(claim) FROM tax_input_rows ORDER BY kind, doc"));
  }

  // Built to the end (`rows` documents a run): the report answers `from_documents`, and the rows
  // are those a build of the documents made anew makes.
  void expect_whole_as_made_anew(std::int64_t rows, const std::vector<std::string>& from_documents) {
    build(rows);
    ASSERT_TRUE(reads_kept());
    EXPECT_EQ(answers(), from_documents);
    const std::vector<std::string> kept = kept_rows();
    UNWRAP(meta_set(conn(), "tax_input_rows_version", "0"));
    UNWRAP(kept::open_rows(conn(), "tax_input_rows"));
    build(100);
    EXPECT_EQ(kept_rows(), kept);
  }

  // The report over periods on either side of the payments' days, open ones, and one whose end
  // names an hour.
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (const auto& [from, to] :
         {std::pair{"2026-04-30", "2026-04-30"}, std::pair{"2026-05-01", "2026-05-01"},
          std::pair{"2026-05-01", "2026-05-31"}, std::pair{"2026-04-01", "2026-06-30"}, std::pair{"0000", "9999"},
          std::pair{"2026-05-01", "2026-05-01T05"}, std::pair{"2026-05-02", "2026-05-01"}}) {
      out.push_back(dump_json(write_tax_report(UNWRAP(tax_payments_data(conn(), "mv", from, to)))));
    }
    return out;
  }
};

TEST_F(TaxInputRows, KeptClaimsFollowEveryWriteAndTheReportAnswersAsFromTheDocuments) {
  for (const TaxCase& c : tax_cases()) {
    SCOPED_TRACE(c.name);
    UNWRAP(conn().execute_batch(
        "DELETE FROM cloud_expense_payments; DELETE FROM cloud_supplier_bill_payments; DELETE FROM cloud_expenses; "
        "DELETE FROM cloud_supplier_bills; DELETE FROM cloud_suppliers; DELETE FROM businesses;"));
    seed();
    for (const TaxWrite& w : c.writes) write(w);
    build(3);
    ASSERT_TRUE(reads_kept());
    const std::vector<std::string> kept = kept_rows();
    const std::vector<std::string> from_kept = answers();

    // The rows kept write by write are those made again from the documents, and the report answers
    // from them what it answers from the documents themselves.
    UNWRAP(meta_set(conn(), "tax_input_rows_version", "0"));
    ASSERT_FALSE(reads_kept());
    const std::vector<std::string> from_documents = answers();
    UNWRAP(kept::open_rows(conn(), "tax_input_rows"));
    EXPECT_TRUE(kept_rows().empty());
    build(2);
    ASSERT_TRUE(reads_kept());
    EXPECT_EQ(kept_rows(), kept);
    EXPECT_EQ(from_kept, from_documents);
    EXPECT_EQ(answers(), from_documents);
  }
}

// What the kept claims hold, worked by hand: the day is the payment's text, whatever the zone; a
// document's tax changed after its payment moves the payment's claim; a rate comes from the payment,
// else its document.
TEST_F(TaxInputRows, AClaimIsThePaidShareOfItsDocumentsTax) {
  seed();
  const auto claims = [&](std::string_view from, std::string_view to) {
    auto read = UNWRAP(read_input_tax_claims(conn(), "mv", from, to));
    EXPECT_TRUE(read.has_value());
    std::vector<std::string> out;
    for (const InputTaxClaim& k : read.value_or(std::vector<InputTaxClaim>{})) {
      out.push_back(fmt::format("{} {} {} {} {} {} {}", k.id, k.paid_on, k.number.value_or("-"),
                                k.supplier_id.value_or("-"), k.net, k.tax, k.paid));
    }
    return out;
  };
  EXPECT_EQ(claims("2026-04-30", "2026-04-30"),
            (std::vector<std::string>{"ep1 2026-04-30 EXP-1 sup2 50 5 55",
                                      fmt::format("ep2 2026-04-30 EXP-1 sup2 {} {} 33.3", 100 * (33.3 / 110),
                                                  10 * (33.3 / 110))}));
  EXPECT_EQ(claims("2026-05-01", "2026-05-02"),
            (std::vector<std::string>{
                fmt::format("bp1 2026-05-01 B-1 sup1 {} {} 400", 900 * (400.0 / 1000), 100 * (400.0 / 1000)),
                fmt::format("ep3 2026-05-01 EXP-2 - {} {} {}", 92 * 0.5 * 15.42, 8 * 0.5 * 15.42, 50 * 15.42),
                fmt::format("bp2 2026-05-02 B-2 sup2 {} {} {}", 300 * (111.1 / 333) * 15.5, 33 * (111.1 / 333) * 15.5,
                            111.1 * 15.5),
                "bp3 2026-05-02 - - 0 0 50"}));
  UNWRAP(upsert_row(conn(), "cloud_supplier_bills", Json::parse(R"({"id": "b1", "business_id": "mv",
      "bill_number": "B-1b", "supplier_id": "sup2", "total": 800, "subtotal": 700, "tax_amount": 100})")));
  EXPECT_EQ(claims("2026-05-01", "2026-05-01").at(0), "bp1 2026-05-01 B-1b sup2 350 50 400");
  UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_supplier_bills", "b1"); }));
  EXPECT_EQ(claims("2026-05-01", "2026-05-01").at(0), "bp1 2026-05-01 - - 0 0 400");
}

// A store missing one of the rows' triggers (a payment's or a paid document's) may have let a write
// go by unkept: opened, the rows are made again in the background, the report answering from the
// documents meanwhile, and once whole they are those a build from the documents makes.
TEST_F(TaxInputRows, AStoreMissingATriggerMakesTheRowsAgain) {
  const std::vector<std::pair<std::string, TaxWrite>> cases = {
      {"cloud_supplier_bill_payments_tax_input_update",
       {"cloud_supplier_bill_payments", R"({"id": "bp1", "business_id": "mv", "bill_id": "b2", "amount": 400,
          "payment_date": "2026-05-02T08:00:00"})"}},
      {"cloud_supplier_bills_tax_input_update",
       {"cloud_supplier_bills", R"({"id": "b1", "business_id": "mv", "bill_number": "B-1", "supplier_id": "sup1",
          "total": 1000, "subtotal": 850, "tax_amount": 150})"}},
      {"cloud_expense_payments_tax_input_delete", {"cloud_expense_payments", "ep1", true}},
  };
  for (const auto& [trigger, w] : cases) {
    SCOPED_TRACE(trigger);
    UNWRAP(conn().execute_batch(
        "DELETE FROM cloud_expense_payments; DELETE FROM cloud_supplier_bill_payments; DELETE FROM cloud_expenses; "
        "DELETE FROM cloud_supplier_bills; DELETE FROM cloud_suppliers; DELETE FROM businesses;"));
    seed();
    build(100);
    ASSERT_TRUE(reads_kept());
    UNWRAP(conn().execute_batch(fmt::format("DROP TRIGGER {};", trigger)));
    write(w);
    reopen();
    EXPECT_FALSE(reads_kept());
    expect_whole_as_made_anew(2, answers());
  }
}

// Made in the background after an upgrade: part way, the report answers from the documents; writes
// made meanwhile on either side of the build's mark are kept once; a build stopped part way and begun
// again at the next start ends with the rows a build in one go makes.
TEST_F(TaxInputRows, MadeInTheBackgroundAnswerAsTheDocumentsUntilWhole) {
  seed();
  for (int i = 0; i < 12; ++i) {
    UNWRAP(upsert_row(conn(), i % 2 ? "cloud_expense_payments" : "cloud_supplier_bill_payments",
                      Json::parse(fmt::format(
                          R"({{"id": "m{0:02}", "business_id": "mv", "{1}": "{2}", "amount": {3},
                             "payment_date": "2026-05-0{4}"}})",
                          i, i % 2 ? "expense_id" : "bill_id", i % 2 ? "e2" : "b2", 1.1 * (i + 1), 1 + i % 3))));
  }
  UNWRAP(meta_set(conn(), "tax_input_rows_version", "0"));
  reopen();
  EXPECT_TRUE(kept_rows().empty());
  EXPECT_FALSE(reads_kept());

  // One run of four rowids, then writes below and past its mark: a payment changed and one added, a
  // bill's tax changed whose payments lie on both sides, a payment removed.
  advance_kept_builds_by(4, 1);
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kTaxExpenseInputsBuild)).whole);
  EXPECT_FALSE(reads_kept());
  UNWRAP(upsert_row(conn(), "cloud_expense_payments", Json::parse(R"({"id": "ep1", "business_id": "mv",
      "expense_id": "e2", "amount": 60, "payment_date": "2026-05-03"})")));
  UNWRAP(upsert_row(conn(), "cloud_supplier_bill_payments", Json::parse(R"({"id": "n1", "business_id": "mv",
      "bill_id": "b1", "amount": 10, "payment_date": "2026-05-01"})")));
  UNWRAP(upsert_row(conn(), "cloud_supplier_bills", Json::parse(R"({"id": "b2", "business_id": "mv",
      "bill_number": "B-2", "total": 333, "subtotal": 290, "tax_amount": 43, "exchange_rate": 15.4})")));
  UNWRAP(in_tx([&](Tx&) { return delete_row_tx(conn(), "cloud_expense_payments", "m05"); }));
  const std::vector<std::string> from_documents = answers();

  // Stopped here: the next start goes on from the mark.
  reopen();
  EXPECT_FALSE(reads_kept());
  EXPECT_EQ(answers(), from_documents);
  expect_whole_as_made_anew(3, from_documents);
}

}  // namespace
}  // namespace pos::test
