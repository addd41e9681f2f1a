// The quarterly tax reports in a real store file: their labels and periods, figures, the
// draft/filed lifecycle, and the payment or refund queued as one posting job whose waiting, and
// then the journal entry it made, keep the report paid.
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/books/tax_filings.hpp"
#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// The helpers follow a report's path: save makes or changes a draft, file marks it filed or puts
// it back, pay queues the posting, and remove deletes it. Each runs in a transaction of its own,
// so every step works on what the one before it stored. Whether a report is paid is not one of its
// statuses; it comes beside the row as a flag, which listed_paid looks up.
class TaxFilings : public StoreTest {
 protected:
  // The user u1 given here is the one a filed report names in filed_by.
  ChangeContext group_ = make_change_context(std::string("u1"), std::string("b1"));

  // With the default figures the net is 80 - 16 + 0 = 64, which is positive, so such a report can
  // be filed and paid without further setup.
  static FilingInput figures(std::string label, double collected = 80, double input = 16, double adjustments = 0,
                             std::optional<std::string> note = std::nullopt) {
    FilingInput in;
    in.business_id = "b1";
    in.quarter_label = std::move(label);
    in.gross_sales = 1000;
    in.tax_collected = collected;
    in.input_tax = input;
    in.adjustments = adjustments;
    in.adjustment_notes = std::move(note);
    return in;
  }
  StoreResult<Json> save(const FilingInput& in) {
    return in_tx([&](Tx& c) { return save_tax_filing_row(c, group_, in); });
  }
  std::string saved_id(const FilingInput& in) { return UNWRAP(save(in))["id"].get<std::string>(); }
  StoreResult<Json> file(const std::string& id, bool filed = true) {
    return in_tx([&](Tx& c) { return set_tax_filing_status(c, group_, id, filed); });
  }
  // The date is fixed so that the job's payload can be compared whole. An empty tax name is passed
  // on as it is, and the posting then speaks of GST.
  StoreResult<std::pair<Json, bool>> pay(const std::string& id, std::string_view from = "cash",
                                         std::string_view tax = "", std::string_view business = "b1") {
    return in_tx([&](Tx& c) { return pay_tax_filing_row(c, business, id, from, tax, "2025-04-11"); });
  }
  StoreResult<bool> remove(const std::string& id) {
    // The lambda hands the error on unchanged and drops whatever a successful delete returns,
    // since the tests only ask whether it went through.
    return in_tx([&](Tx& c) -> StoreResult<bool> {
      auto done = delete_tax_filing_row(c, group_, id);
      if (!done) return std::unexpected(done.error());
      return true;
    });
  }
  // A filed report with these figures.
  std::string filed(FilingInput in) {
    const std::string id = saved_id(in);
    UNWRAP(file(id));
    return id;
  }
  std::int64_t count(const std::string& sql) { return UNWRAP(conn().query_int(sql)); }
  std::vector<std::pair<Json, bool>> listed(std::string_view business = "b1") {
    return UNWRAP(list_tax_filings(conn(), business));
  }
  bool listed_paid(const std::string& id) {
    for (const auto& [row, paid] : listed()) {
      if (row["id"] == id) return paid;
    }
    // A report that is not in the list must fail the test by itself; a bare false would look like
    // an unpaid report and satisfy the checks that expect one.
    ADD_FAILURE() << id << " is not listed";
    return false;
  }
};

template <class T>
std::string error_text(const StoreResult<T>& r) {
  // A success gets a text of its own, so comparing it with an expected refusal fails with a
  // readable message instead of asking for an error that is not there.
  return r ? std::string("(no error)") : r.error().text;
}

TEST_F(TaxFilings, LabelsNameTheirQuarterOrAreRefused) {
  struct Case {
    std::string label;
    std::string start, end;  // empty: refused
  };
  // The quarter is read as a number, so "Q01" and "Q+1" pass as quarter 1. A small q, a quarter
  // outside 1 to 4, a lacking year, a swapped order and trailing text are refused.
  const Case cases[] = {
      {"Q1 2025", "2025-01-01", "2025-03-31"},
      {"Q2 2024", "2024-04-01", "2024-06-30"},
      {"Q3 2025", "2025-07-01", "2025-09-30"},
      {"Q4 2024", "2024-10-01", "2024-12-31"},
      {"Q01 2026", "2026-01-01", "2026-03-31"},
      {"Q+1 2027", "2027-01-01", "2027-03-31"},
      {"q1 2025", "", ""},
      {"Q5 2025", "", ""},
      {"Q0 2025", "", ""},
      {"Q1", "", ""},
      {"2025 Q1", "", ""},
      {"Q1 2025 x", "", ""},
  };
  for (const Case& c : cases) {
    auto r = save(figures(c.label));
    if (c.start.empty()) {
      EXPECT_EQ(error_text(r), "Choose the quarter the report is for.") << c.label;
      // A refused save has no row, so the checks below do not apply.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.label << ": " << r.error().text;
    EXPECT_EQ((*r)["period_start"], c.start) << c.label;
    EXPECT_EQ((*r)["period_end"], c.end) << c.label;
    // The label is kept as it was typed, "Q01 2026" included; only the period is worked out from
    // it.
    EXPECT_EQ((*r)["quarter_label"], c.label) << c.label;
    EXPECT_EQ((*r)["status"], "draft") << c.label;
    EXPECT_EQ((*r)["business_id"], "b1") << c.label;
  }
  const Json trimmed = UNWRAP(save(figures(" Q2 2025 ")));
  EXPECT_EQ(trimmed["quarter_label"], "Q2 2025");
  EXPECT_EQ(trimmed["period_start"], "2025-04-01");
  // A refused label wrote nothing.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_tax_filings"), 7);
  // Six accepted cases and the trimmed one make seven rows, with one outbox entry for each.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_tax_filings'"), 7);
}

TEST_F(TaxFilings, OneReportPerLabelAsStored) {
  const std::string id = saved_id(figures("Q1 2025"));
  EXPECT_EQ(error_text(save(figures("Q1 2025"))), "Q1 2025 already has a report. Open it to change its figures.");
  // Outer blanks are trimmed before the lookup, so they do not make a new label.
  EXPECT_EQ(error_text(save(figures("  Q1 2025"))), "Q1 2025 already has a report. Open it to change its figures.");
  // The same report under its own id keeps its label.
  FilingInput again = figures("Q1 2025", 90);
  again.id = id;
  EXPECT_EQ(UNWRAP(save(again))["tax_collected"], 90.0);
  // Another report may not take it.
  FilingInput other = figures("Q2 2025");
  // The Q2 report is saved first to get a real id, and the same input then tries to take over the
  // label of the Q1 report.
  other.id = saved_id(figures("Q2 2025"));
  other.quarter_label = "Q1 2025";
  EXPECT_EQ(error_text(save(other)), "Q1 2025 already has a report. Open it to change its figures.");
  // Other spellings of the quarter are other texts, and another business has its own Q1 2025.
  EXPECT_TRUE(save(figures("Q1  2025")).has_value());
  EXPECT_TRUE(save(figures("Q01 2025")).has_value());
  FilingInput theirs = figures("Q1 2025");
  theirs.business_id = "b2";
  EXPECT_TRUE(save(theirs).has_value());
  // One is b1's and one is b2's. The two other spellings are not counted, because the label is
  // compared as text.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_tax_filings WHERE json_extract(data, '$.quarter_label') = 'Q1 2025'"), 2);
}

TEST_F(TaxFilings, FiguresAreRoundedAndTheNetIsWhatTheStoredFiguresAddUpTo) {
  // Adjustments are added with their sign: 1500.25 - 400.5 - 20 = 1079.75.
  const Json r = UNWRAP(save(figures("Q1 2025", 1500.25, 400.5, -20, "  late invoice ")));
  EXPECT_EQ(r["net_tax_due"], 1079.75);
  EXPECT_EQ(r["adjustments"], -20.0);
  EXPECT_EQ(r["adjustment_notes"], "late invoice");
  EXPECT_EQ(r["gross_sales"], 1000.0);
  // A draft that was never filed lacks the key altogether, whereas a report put back to draft has
  // it as null.
  EXPECT_FALSE(r.contains("filed_at"));

  // 0.006 and 0.004 are stored as 0.01 and 0: the net is the cent they differ by, not the
  // rounded 0.002 of the figures as sent, so the filing never disagrees with its own figures.
  const Json fine = UNWRAP(save(figures("Q2 2025", 0.006, 0.004)));
  EXPECT_EQ(fine["tax_collected"], 0.01);
  EXPECT_EQ(fine["input_tax"], 0.0);
  EXPECT_EQ(fine["net_tax_due"], 0.01);

  // Saving the draft again without a note clears the old one; a blank note is none.
  FilingInput again = figures("Q1 2025", 1500.25, 400.5, -20);
  again.id = r["id"].get<std::string>();
  EXPECT_TRUE(UNWRAP(save(again))["adjustment_notes"].is_null());
  // A note of a blank and a tab trims to nothing and is stored as null.
  EXPECT_TRUE(UNWRAP(save(figures("Q3 2025", 1, 0, 0, " \t ")))["adjustment_notes"].is_null());
}

TEST_F(TaxFilings, AFiledReportIsLockedUntilItGoesBackToDraft) {
  const std::string id = saved_id(figures("Q1 2025"));
  // Going back to draft is refused for a report that is a draft already, just as filing twice is
  // refused below.
  EXPECT_EQ(error_text(file(id, false)), "Q1 2025 is not filed.");
  const Json f = UNWRAP(file(id));
  EXPECT_EQ(f["status"], "filed");
  EXPECT_EQ(f["filed_by"], "u1");
  // The whole text has to match: six digits of a second's fraction and the offset +00:00, so the
  // time is written in UTC.
  EXPECT_TRUE(std::regex_match(f["filed_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)")))
      << f["filed_at"];

  FilingInput change = figures("Q1 2025", 99);
  change.id = id;
  EXPECT_EQ(error_text(save(change)), "Q1 2025 is filed. Mark it as not filed to change it.");
  EXPECT_EQ(error_text(remove(id)), "Q1 2025 is filed. Mark it as not filed before deleting it.");
  EXPECT_EQ(error_text(file(id)), "Q1 2025 is already filed.");
  // Still one entry after the second attempt to file, so the refusal queued nothing.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Q1 2025 filed'"), 1);

  const Json back = UNWRAP(file(id, false));
  EXPECT_EQ(back["status"], "draft");
  EXPECT_TRUE(back["filed_at"].is_null());
  // Both marks of the filing are cleared, so a draft does not go on naming who filed it and when.
  EXPECT_TRUE(back["filed_by"].is_null());
  // The very input that was refused while the report was filed now goes through.
  EXPECT_EQ(UNWRAP(save(change))["tax_collected"], 99.0);
  EXPECT_TRUE(remove(id).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM cloud_tax_filings"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE op = 'DELETE' AND label = 'Tax report Q1 2025 deleted'"), 1);
}

TEST_F(TaxFilings, AReportOfAnotherBusinessIsNotHere) {
  FilingInput theirs = figures("Q1 2025");
  // The row is stored for b2 because a save takes the business from its input, even though group_
  // names b1.
  theirs.business_id = "b2";
  const std::string id = saved_id(theirs);
  FilingInput change = figures("Q1 2025");
  change.id = id;
  // A report of another business and an id that does not exist get the same refusal, so the text
  // does not reveal that the row exists.
  for (const std::string& which : {id, std::string("no-such-id")}) {
    change.id = which;
    EXPECT_EQ(error_text(save(change)), "That tax report is not here.") << which;
    EXPECT_EQ(error_text(remove(which)), "That tax report is not here.") << which;
    EXPECT_EQ(error_text(file(which)), "That tax report is not here.") << which;
    // Both reasons would apply to b2's draft, and the ownership check has to come first; otherwise
    // the refusal would ask to mark the report as filed.
    EXPECT_EQ(error_text(pay(which)), "That tax report is not here.") << which;
  }
  EXPECT_EQ(UNWRAP(get_row(conn(), "cloud_tax_filings", id)).value()["status"], "draft");
}

TEST_F(TaxFilings, APaymentOrRefundQueuesItsPosting) {
  struct Case {
    double collected;
    std::string from, tax_name;
    std::string label;
    Json lines;
    std::string job_label, description, reference;
  };
  // With 16 of input tax the nets are 80 - 16 = 64, 1095.75 - 16 = 1079.75 and 16 - 300 - 16 =
  // -300. A negative net is a refund: the two accounts swap sides and the amount is posted as a
  // positive 300. Exactly "cash" posts to 1010, while "Cash" and "bank" post to 1100. The tax name
  // is trimmed, a blank one becomes GST, and the reference has dashes in place of the label's
  // blank.
  const Case cases[] = {
      {80, "cash", "", "Q1 2025",
       Json::parse(R"([{"account_code":"2200","debit":64.0,"credit":0,"description":"GST settled — Q1 2025"},
                       {"account_code":"1010","debit":0,"credit":64.0,"description":"Paid to the tax authority — Q1 2025"}])"),
       "Tax paid for Q1 2025", "GST paid for Q1 2025", "GST-Q1-2025"},
      {1095.75, "Cash", "  VAT ", "Q4 2024",
       Json::parse(R"([{"account_code":"2200","debit":1079.75,"credit":0,"description":"VAT settled — Q4 2024"},
                       {"account_code":"1100","debit":0,"credit":1079.75,"description":"Paid to the tax authority — Q4 2024"}])"),
       "Tax paid for Q4 2024", "VAT paid for Q4 2024", "VAT-Q4-2024"},
      {16 - 300, "bank", "", "Q2 2025",
       Json::parse(R"([{"account_code":"1100","debit":300.0,"credit":0,"description":"Refund from the tax authority — Q2 2025"},
                       {"account_code":"2200","debit":0,"credit":300.0,"description":"GST refunded — Q2 2025"}])"),
       "Tax refund for Q2 2025", "GST refund for Q2 2025", "GST-Q2-2025"},
  };
  for (const Case& c : cases) {
    const std::string id = filed(figures(c.label, c.collected, 16));
    auto paid = UNWRAP(pay(id, c.from, c.tax_name));
    EXPECT_TRUE(paid.second);
    EXPECT_EQ(paid.first["id"], id);
    // Paying leaves the status alone; only the flag returned beside the row says that it is paid.
    EXPECT_EQ(paid.first["status"], "filed");

    std::vector<JobRow> jobs;
    // The jobs of the earlier cases are still pending, so the one for this report is picked by its
    // filingId.
    for (JobRow& j : UNWRAP(jobs_by_status(conn(), "pending"))) {
      if (j.payload.value("filingId", "") == id) jobs.push_back(std::move(j));
    }
    ASSERT_EQ(jobs.size(), 1u) << c.label;
    const JobRow& job = jobs.front();
    EXPECT_EQ(job.kind, "post_tax_payment");
    EXPECT_EQ(job.business_id, "b1");
    EXPECT_EQ(job.label, c.job_label);
    // The job names the report's own row as the one thing it depends on.
    EXPECT_EQ(job.depends_on, (std::vector<JobDependency>{{"cloud_tax_filings", id}}));
    EXPECT_EQ(job.payload, (Json{{"businessId", "b1"},
                                 {"filingId", id},
                                 {"date", "2025-04-11"},
                                 {"description", c.description},
                                 {"reference", c.reference},
                                 {"lines", c.lines}}))
        << job.payload.dump();
    // The zero side is the integer 0, as the cloud's procedure reads it.
    EXPECT_TRUE(job.payload["lines"][0]["credit"].is_number_integer());
    // The comparison of the whole payload cannot show this, because the JSON library treats 0 and
    // 0.0 as equal; the type has to be checked on its own.
    EXPECT_TRUE(job.payload["lines"][1]["debit"].is_number_integer());
    // The key is built from the report's id, so a waiting job can be found by its report.
    EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE dedupe = 'tax:" + id + "'"), 1);
  }
}

TEST_F(TaxFilings, NothingIsQueuedForADraftOrANetOfNothing) {
  const std::string draft = saved_id(figures("Q1 2025"));
  // This draft has a net of 64, so being a draft is the only reason for the refusal.
  EXPECT_EQ(error_text(pay(draft)), "Mark Q1 2025 as filed before recording its payment.");
  // 16 - 16 leaves 0, which is neither a payment nor a refund.
  const std::string zero = filed(figures("Q3 2025", 16, 16));
  EXPECT_EQ(error_text(pay(zero)), "Q3 2025 has nothing to pay or refund.");
  // A report that lost its net (written by an older front end) has nothing to pay either.
  const std::string no_net = filed(figures("Q4 2025"));
  // The net is removed from the stored data directly, because a save works it out afresh and would
  // put it back.
  UNWRAP(conn().execute("UPDATE cloud_tax_filings SET data = json_remove(data, '$.net_tax_due') WHERE id = ?1", {no_net}));
  EXPECT_EQ(error_text(pay(no_net)), "Q4 2025 has nothing to pay or refund.");
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 0);
}

TEST_F(TaxFilings, PaidWhileTheJobWaitsAndOnceItsEntryArrives) {
  const std::string id = filed(figures("Q1 2025"));
  EXPECT_FALSE(listed_paid(id));
  UNWRAP(pay(id));
  EXPECT_TRUE(listed_paid(id));
  // The waiting job is enough to block both a second payment and the way back to draft.
  EXPECT_EQ(error_text(pay(id)), "Q1 2025's payment is already recorded.");
  EXPECT_EQ(error_text(file(id, false)), "Q1 2025's tax is paid, so it stays filed.");

  // A job given up frees the report: it may be paid again, or go back to draft.
  const auto first = UNWRAP(jobs_by_status(conn(), "pending"));
  ASSERT_EQ(first.size(), 1u);
  UNWRAP(mark_job_failed(conn(), first.front().id, "refused by the cloud"));
  EXPECT_FALSE(listed_paid(id));
  // That this payment is accepted shows that a failed job no longer holds the report's key.
  UNWRAP(pay(id));
  EXPECT_TRUE(listed_paid(id));

  // Done, the job frees its key; the pulled entry then keeps the report paid.
  const auto second = UNWRAP(jobs_by_status(conn(), "pending"));
  // Only the second job is left as pending; the failed one has dropped out of this list.
  ASSERT_EQ(second.size(), 1u);
  UNWRAP(mark_job_done(conn(), second.front().id));
  // A job that is done no longer counts as a payment by itself, so until the entry is in the store
  // the report reads as unpaid.
  EXPECT_FALSE(listed_paid(id));
  // The entry is tied to the report by two fields together: source_type says tax_payment and
  // source_id holds the report's id.
  UNWRAP(upsert_row(conn(), "cloud_journal_entries",
                    {{"id", "e5"}, {"business_id", "b1"}, {"source_type", "tax_payment"}, {"source_id", id}}));
  EXPECT_TRUE(listed_paid(id));
  EXPECT_EQ(error_text(pay(id)), "Q1 2025's payment is already recorded.");
  EXPECT_EQ(error_text(file(id, false)), "Q1 2025's tax is paid, so it stays filed.");
}

TEST_F(TaxFilings, ListedNewestQuarterFirstForTheBusinessOnly) {
  // Saved in neither the expected order nor its reverse, so the order of insertion cannot pass by
  // chance. Sorting by label would fail too, since it would put Q4 2024 at one end and Q2 2025 in
  // the middle.
  for (const char* label : {"Q1 2025", "Q4 2024", "Q2 2025"}) saved_id(figures(label));
  FilingInput theirs = figures("Q3 2025");
  theirs.business_id = "b2";
  saved_id(theirs);
  std::vector<std::string> labels;
  for (const auto& [row, paid] : listed()) labels.push_back(row["quarter_label"].get<std::string>());
  EXPECT_EQ(labels, (std::vector<std::string>{"Q2 2025", "Q1 2025", "Q4 2024"}));
  // A business without reports gets an empty list, not an error.
  EXPECT_EQ(listed("b3").size(), 0u);
}

}  // namespace
}  // namespace pos::test
