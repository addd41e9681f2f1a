// Journal postings: the share each payment settles, the lines of bill and expense payments, tax
// and manual entries, reversals, and that a lost answer never posts an entry twice.
#include "cloud/jobs/posting_jobs.hpp"
#include "core/util/clock.hpp"
#include "tests/cloud/jobs_fixture.hpp"

namespace pos::test {
namespace {

// The shares of all payments must add up to the bill. Three payments of 33.33, 33.33 and 33.34 on
// 100 give 30.30 + 30.30 + 30.31 = 90.91 net and 3 × 3.03 = 9.09 tax, so no cent is left on the
// books. A total of zero yields a zero share instead of a division by zero.
TEST(PaymentShare, EarlierRoundingLandsOnTheSettlingPayment) {
  struct Case {
    double amount, already_paid, total, subtotal, tax;
    std::pair<double, double> share;
  };
  for (const auto& c : std::vector<Case>{
           {33.33, 0, 100, 90.91, 9.09, {30.30, 3.03}},
           {33.33, 33.33, 100, 90.91, 9.09, {30.30, 3.03}},
           {33.34, 66.66, 100, 90.91, 9.09, {30.31, 3.03}},
           {99.996, 0, 100, 90.91, 9.09, {90.91, 9.09}},  // within half a cent of the total settles
           {10, -5, 100, 90, 10, {9, 1}},                  // a negative prior counts as nothing
           {10, 0, 0, 0, 0, {0, 0}},
       }) {
    // Pairs of doubles compare exactly here, with no tolerance, so the share has to come back
    // already rounded to the cent: 33.33 × 0.9091 = 30.3003 would not equal 30.30.
    EXPECT_EQ(payment_share(c.amount, c.already_paid, c.total, c.subtotal, c.tax), c.share)
        << c.amount << " after " << c.already_paid;
  }
}

using PostingJobs = JobsTest;

// Builds one expected journal line. A side that is not positive becomes the integer 0; JSON
// numbers compare by value, so it still equals a posted 0.0.
Json line(const std::string& code, double debit, double credit, const std::string& description) {
  return Json{{"account_code", code},
              {"debit", debit > 0 ? Json(debit) : Json(0)},
              {"credit", credit > 0 ? Json(credit) : Json(0)},
              {"description", description}};
}

// The payload the bill tests start from: the first third of a 100 bill in a foreign currency. It
// has no accountCode and no againstOrder, so it takes the default accounts; tests change single
// keys with update().
Json bill_payment() {
  return Json{{"businessId", "b1"}, {"paymentId", "pay-1"}, {"billNumber", "B-7"}, {"date", "2025-03-01"},
              {"amount", 33.33},    {"alreadyPaid", 0},       {"total", 100},          {"subtotal", 90.91},
              {"tax", 9.09},        {"exchangeRate", 15.42},  {"bankCharges", 2.5},    {"method", "Cash"}};
}

// The share is taken in the bill's currency and then converted: 30.30 × 15.42 = 467.226, posted as
// 467.23, and 3.03 × 15.42 = 46.7226, posted as 46.72. Bank charges are not converted. The credit
// is the sum of the three debits, 467.23 + 46.72 + 2.50 = 516.45, which keeps the entry balanced.
TEST_F(PostingJobs, ABillPaymentIsPostedInTheBusinessCurrencyAndLinked) {
  // The row id equals the payload's paymentId. The job writes the entry's id onto this row after
  // posting, so the link check at the end needs it to exist.
  cloud_.put_rows("cloud_supplier_bill_payments", {Json{{"id", "pay-1"}}});
  EXPECT_EQ(run("post_bill_payment", bill_payment()), JobOutcome::done());
  const auto posted = bodies("/rest/v1/rpc/create_auto_journal_entry");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], (Json{{"p_business_id", "b1"},
                             {"p_entry_date", "2025-03-01"},
                             {"p_description", "Expense B-7"},
                             {"p_source_type", "expense_payment"},
                             {"p_source_id", "pay-1"},
                             {"p_reference", "B-7"},
                             {"p_lines", Json::array({line("5900", 467.23, 0, "Expense — B-7"),
                                                      line("2200", 46.72, 0, "Input tax — B-7"),
                                                      line("5900", 2.5, 0, "Bank charges — B-7"),
                                                      // "Cash" is not "cash"
                                                      line("1100", 0, 516.45, "Paid — B-7")})}}));
  const auto entries = cloud_.rows("cloud_journal_entries");
  ASSERT_EQ(entries.size(), 1u);
  // The entry id is made by the fake cloud, so the link is compared with the stored entry and not
  // with a fixed value.
  EXPECT_EQ(cloud_.rows("cloud_supplier_bill_payments").at(0)["journal_entry_id"], entries[0]["id"]);
}

// An accountCode replaces 5900 for the expense line, an order moves both the expense and the bank
// charges to 1300, and the method picks the credit account: "cash" gives 1010, a blank one 1100.
// An exchange rate of zero or less counts as 1, so 30.30 stays 30.30. Lines that come to zero are
// left out, as the first case shows for its bank charges.
TEST_F(PostingJobs, AccountsFollowTheCodeTheOrderAndTheMethod) {
  struct Case {
    Json changes;
    std::vector<Json> lines;
  };
  const std::vector<Case> cases = {
      {Json{{"accountCode", "6100"}, {"method", "cash"}, {"bankCharges", 0}, {"exchangeRate", 0}},
       {line("6100", 30.30, 0, "Expense — B-7"), line("2200", 3.03, 0, "Input tax — B-7"),
        line("1010", 0, 33.33, "Paid — B-7")}},
      {Json{{"againstOrder", true}, {"bankCharges", 1}, {"exchangeRate", -3}, {"method", ""}},
       {line("1300", 30.30, 0, "Expense — B-7"), line("2200", 3.03, 0, "Input tax — B-7"),
        line("1300", 1, 0, "Bank charges — B-7"), line("1100", 0, 34.33, "Paid — B-7")}},
      // Nothing billed: the bank charges alone.
      {Json{{"total", 0}, {"bankCharges", 2.5}}, {line("5900", 2.5, 0, "Bank charges — B-7"), line("1100", 0, 2.5, "Paid — B-7")}},
  };
  int n = 0;
  for (const auto& c : cases) {
    Json payload = bill_payment();
    // Each case needs its own payment id: with a repeated one the job would find the entry of the
    // case before and post nothing.
    payload["paymentId"] = "pay-case-" + std::to_string(++n);
    payload.update(c.changes);
    cloud_.clear_requests();
    EXPECT_EQ(run("post_bill_payment", payload), JobOutcome::done());
    const auto posted = bodies("/rest/v1/rpc/create_auto_journal_entry");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["p_lines"], Json(c.lines)) << c.changes.dump();
  }
  // Shares and charges that round to nothing post nothing and link nothing.
  Json nothing = bill_payment();
  // The net share of 0.001 is about 0.0009 and rounds to zero, and negative bank charges count as
  // none, so no line is left to post.
  nothing.update(Json{{"paymentId", "pay-zero"}, {"amount", 0.001}, {"bankCharges", -4}});
  cloud_.clear_requests();
  EXPECT_EQ(run("post_bill_payment", nothing), JobOutcome::done());
  // This counts requests of every kind, so a posting or a link on top of the first request would
  // make it fail.
  EXPECT_EQ(cloud_.requests().size(), 1u);
}

// A rerun looks for an entry of the same source before it posts. That lookup also completes a
// half-finished job: the second run takes the id from the entry it finds and writes the link that
// the first could not.
TEST_F(PostingJobs, ALostAnswerIsNotPostedAgainOnTheNextRun) {
  cloud_.put_rows("cloud_supplier_bill_payments", {Json{{"id", "pay-1"}}});
  cloud_.drop_after_apply("/rest/v1/rpc/create_auto_journal_entry");
  EXPECT_EQ(run("post_bill_payment", bill_payment()), lost_answer());
  ASSERT_EQ(cloud_.rows("cloud_journal_entries").size(), 1u);
  // The id to link was in the answer that got lost, so the first run stops between the posting and
  // the link.
  EXPECT_FALSE(cloud_.rows("cloud_supplier_bill_payments").at(0).contains("journal_entry_id"));

  // Forgets the first run's requests; otherwise its posting would show up in the check that the
  // second run calls no procedure.
  cloud_.clear_requests();
  EXPECT_EQ(run("post_bill_payment", bill_payment()), JobOutcome::done());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/").empty());
  EXPECT_EQ(cloud_.rows("cloud_journal_entries").size(), 1u);
  EXPECT_EQ(cloud_.rows("cloud_supplier_bill_payments").at(0)["journal_entry_id"],
            cloud_.rows("cloud_journal_entries").at(0)["id"]);
}

TEST_F(PostingJobs, AnExpensePaymentWaitsForItsExpenseAndLinksOnlyAnUnlinkedOne) {
  // Without exchangeRate, bankCharges and alreadyPaid the payload settles the whole expense at a
  // rate of 1: debits of 45 and 5 against a credit of 50, the three lines counted below.
  const Json payload{{"businessId", "b1"}, {"paymentId", "ep-1"}, {"expenseId", "e1"}, {"date", "2025-03-02"},
                     {"amount", 50},       {"total", 50},          {"subtotal", 45},     {"tax", 5},
                     {"method", "cash"}};
  // The wait comes before the posting: while the expense row is absent the job asks for a retry
  // and leaves no entry behind.
  EXPECT_EQ(run("post_expense_payment", payload), JobOutcome::retry("the expense is not in the cloud yet"));
  EXPECT_TRUE(cloud_.rows("cloud_journal_entries").empty());

  // A journal_entry_id that is present but null counts as unlinked. The expense_number stored here
  // becomes the entry's reference, as the payload carries none.
  cloud_.put_rows("cloud_expenses", {Json{{"id", "e1"}, {"expense_number", "EXP-3"}, {"journal_entry_id", nullptr}}});
  cloud_.drop_after_apply("/rest/v1/rpc/create_auto_journal_entry");
  EXPECT_EQ(run("post_expense_payment", payload), lost_answer());
  EXPECT_EQ(run("post_expense_payment", payload), JobOutcome::done());
  const auto entries = cloud_.rows("cloud_journal_entries");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["reference"], "EXP-3");
  EXPECT_EQ(cloud_.rows("cloud_expenses").at(0)["journal_entry_id"], entries[0]["id"]);
  const auto lines = cloud_.rows("cloud_journal_lines");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["account_code"], "1010");
  EXPECT_EQ(lines[2]["credit"], 50.0);

  // A second payment of an expense that already has an entry is posted but does not relink it.
  Json second = payload;
  // Postings are recognised by payment and not by expense, so a new payment id gives a second
  // entry for the same expense.
  second["paymentId"] = "ep-2";
  cloud_.clear_requests();
  EXPECT_EQ(run("post_expense_payment", second), JobOutcome::done());
  EXPECT_EQ(cloud_.rows("cloud_journal_entries").size(), 2u);
  EXPECT_EQ(cloud_.rows("cloud_expenses").at(0)["journal_entry_id"], entries[0]["id"]);
  // The job must decide from the expense it read that no link is due. An update sent with a filter
  // that matches nothing would leave the row intact too, and only this check would notice.
  for (const auto& r : cloud_.requests()) EXPECT_NE(r.method, "PATCH");
}

// A 200 status is not enough to finish the job: without an id there is nothing to link, so a null
// body is a failure that quotes what came back.
TEST_F(PostingJobs, AnAnswerThatIsNoEntryIdFailsTheJob) {
  cloud_.on_rpc("create_auto_journal_entry", [](const FakeRequest&) { return FakeReply{200, Json(nullptr)}; });
  EXPECT_EQ(run("post_bill_payment", bill_payment()), JobOutcome::failed("no journal entry came back: null"));
}

using EntryJobs = JobsTest;

TEST_F(EntryJobs, TaxAndManualEntriesArePostedOnceEvenWhenTheAnswerIsLost) {
  // The report the tax is paid for: its posting lands only while the cloud has it.
  cloud_.put_rows("cloud_tax_filings", {Json{{"id", "f1"}, {"business_id", "b1"}, {"status", "filed"},
                                             {"updated_at", "2025-04-28T09:00:00+00:00"}}});
  const Json tax{{"businessId", "b1"}, {"filingId", "f1"}, {"date", "2025-04-28"}, {"description", "GST Q1"},
                 {"reference", "GST-Q1"}, {"lines", Json::array({line("2200", 10, 0, "GST"), line("1100", 0, 10, "Paid")})}};
  const Json manual{{"businessId", "b1"}, {"date", "2025-04-30"}, {"description", "Accrual"}, {"reference", "ADJ 1/4"},
                    {"lines", Json::array({line("5100", 7, 0, "x"), line("2100", 0, 7, "y")})}};
  // Lost in each way an answer says nothing of the posting once the procedure made it.
  using Cut = FakeCloud::AnswerCut;
  for (const Cut way : {Cut::Dropped, Cut::GatewayPage, Cut::ServerError}) {
    SCOPED_TRACE(static_cast<int>(way));
    // Both tables are emptied for each kind of cut. An entry left from the previous pass would be
    // found by the lookup, and the first run would end as done without ever meeting the cut
    // answer.
    for (const char* table : {"cloud_journal_entries", "cloud_journal_lines"}) {
      cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    }
    for (const auto& [kind, payload] : std::vector<std::pair<std::string, Json>>{{"post_tax_payment", tax},
                                                                                {"post_manual_entry", manual}}) {
      cloud_.cut_answer("/rest/v1/rpc/create_auto_journal_entry", way);
      // The first run posts and cannot know it, the second finds the entry and is done. Four runs
      // of two jobs therefore leave the two entries counted below.
      EXPECT_EQ(run(kind, payload), lost_answer()) << kind;
      EXPECT_EQ(run(kind, payload), JobOutcome::done()) << kind;
    }
    const auto entries = cloud_.rows("cloud_journal_entries");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["source_type"], "tax_payment");
    EXPECT_EQ(entries[0]["source_id"], "f1");
    EXPECT_EQ(entries[1]["source_type"], "manual");
    // A manual entry has no source id to be found by, so its rerun depends on the reference, which
    // the lookup request further down carries.
    EXPECT_EQ(entries[1]["source_id"], nullptr);
    EXPECT_EQ(entries[1]["reference"], "ADJ 1/4");
  }

  // The reference travels escaped in the lookup and unchanged in the posting; no lines post [].
  cloud_.clear_requests();
  cloud_.on_rpc("create_auto_journal_entry", [](const FakeRequest&) { return FakeReply{200, Json("e9")}; });
  EXPECT_EQ(run("post_manual_entry", Json{{"businessId", "b1"}, {"reference", "R 2/5"}}), JobOutcome::done());
  const auto sent = cloud_.requests();
  // The order matters: the lookup goes first and the posting second, since a lookup made
  // afterwards could not prevent a duplicate.
  ASSERT_EQ(sent.size(), 2u);
  // A space and a slash in the reference would break or change the query, so "R 2/5" is sent as
  // R%202%2F5. The JSON body needs no such escaping and keeps the text as it is.
  EXPECT_NE(sent[0].target.find("reference=eq.R%202%2F5"), std::string::npos) << sent[0].target;
  EXPECT_EQ(sent[1].json()["p_reference"], "R 2/5");
  EXPECT_EQ(sent[1].json()["p_lines"], Json::array());
}

using ReversalJobs = JobsTest;

TEST_F(ReversalJobs, EachSourceIsReversedOnceWithSidesSwappedAndDatedToday) {
  // The clock stands at 23:00 UTC on 31 March for the whole test. The late hour makes the UTC day
  // and the day in Male differ, which the last part relies on.
  ManualClock at(std::chrono::sys_days{std::chrono::year{2025} / 3 / 31} + std::chrono::hours(23));
  ScopedClock use(at);
  // Stored lines name an account by id while the posting procedure takes account codes, so the job
  // has to translate through this chart.
  cloud_.put_rows("cloud_chart_of_accounts", {Json{{"id", "acc-exp"}, {"business_id", "b1"}, {"account_code", "6100"}},
                                              Json{{"id", "acc-bank"}, {"business_id", "b1"}, {"account_code", "1100"}}});
  // Four entries, two reversals: je-1 and je-3 are reversed, je-2 shares its source with je-1, and
  // je-4 has the source id e-5 but belongs to business b2, which a job of b1 must not touch.
  cloud_.put_rows("cloud_journal_entries",
                  {Json{{"id", "je-1"}, {"business_id", "b1"}, {"source_type", "expense_payment"}, {"source_id", "pay-1"},
                        {"reference", "B-7"}},
                   // A second entry of the same source: passed over once the first is reversed.
                   Json{{"id", "je-2"}, {"business_id", "b1"}, {"source_type", "expense"}, {"source_id", "pay-1"}},
                   Json{{"id", "je-3"}, {"business_id", "b1"}, {"source_type", "expense"}, {"source_id", "e-5"}},
                   Json{{"id", "je-4"}, {"business_id", "b2"}, {"source_type", "expense"}, {"source_id", "e-5"}}});
  // The lines of je-3 cover both ways an account can be unresolved: jl-3 names an id the chart
  // does not have, and jl-4 names none.
  cloud_.put_rows("cloud_journal_lines",
                  {Json{{"id", "jl-1"}, {"journal_entry_id", "je-1"}, {"account_id", "acc-exp"}, {"debit", 25}, {"credit", 0}, {"description", "Expense — B-7"}},
                   Json{{"id", "jl-2"}, {"journal_entry_id", "je-1"}, {"account_id", "acc-bank"}, {"debit", 0}, {"credit", 25}, {"description", "Paid — B-7"}},
                   Json{{"id", "jl-3"}, {"journal_entry_id", "je-3"}, {"account_id", "gone"}, {"debit", 8}, {"credit", 0}},
                   Json{{"id", "jl-4"}, {"journal_entry_id", "je-3"}, {"debit", 0}, {"credit", 8}, {"description", "cash"}}});
  // The 7 is not a string and is skipped; the ids on either side of it are still handled, in the
  // order of the list.
  const Json payload{{"businessId", "b1"}, {"paymentIds", Json::array({"pay-1", 7, "e-5"})}};
  EXPECT_EQ(run("reverse_payment_postings", payload), JobOutcome::done());

  auto reversals = [&] {
    std::vector<Json> out;
    for (const auto& e : cloud_.rows("cloud_journal_entries")) {
      if (e["source_type"] == "reversal") out.push_back(e);
    }
    return out;
  };
  const auto posted = bodies("/rest/v1/rpc/create_auto_journal_entry");
  ASSERT_EQ(posted.size(), 2u);
  // The debit of 25 on 6100 returns as a credit of 25 and the credit on 1100 as a debit, so the
  // two entries cancel out. The source id remains that of the payment, not of the reversed entry.
  EXPECT_EQ(posted[0], (Json{{"p_business_id", "b1"},
                             {"p_entry_date", "2025-03-31"},
                             {"p_description", "Reversal of B-7"},
                             {"p_source_type", "reversal"},
                             {"p_source_id", "pay-1"},
                             {"p_reference", "REV-B-7"},
                             {"p_lines", Json::array({Json{{"account_code", "6100"}, {"debit", 0.0}, {"credit", 25.0},
                                                           {"description", "Reversal: Expense — B-7"}},
                                                      Json{{"account_code", "1100"}, {"debit", 25.0}, {"credit", 0.0},
                                                           {"description", "Reversal: Paid — B-7"}}})}}));
  // No reference: the entry's id; unknown or missing accounts fall back to 5900.
  EXPECT_EQ(posted[1]["p_reference"], "REV-je-3");
  EXPECT_EQ(posted[1]["p_description"], "Reversal of je-3");
  EXPECT_EQ(posted[1]["p_lines"][0]["account_code"], "5900");
  // The original line has no description, so the prefix stands alone.
  EXPECT_EQ(posted[1]["p_lines"][0]["description"], "Reversal: ");
  EXPECT_EQ(posted[1]["p_lines"][1]["account_code"], "5900");
  EXPECT_EQ(reversals().size(), 2u);

  // Again, and after a lost answer: still one reversal per source.
  cloud_.clear_requests();
  EXPECT_EQ(run("reverse_payment_postings", payload), JobOutcome::done());
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/").empty());
  EXPECT_EQ(reversals().size(), 2u);

  // A source not yet reversed is needed here, since the earlier ones would send no posting whose
  // answer could be lost. The rows are added to those already there, so the count below rises from
  // two to three.
  cloud_.put_rows("cloud_journal_entries", {Json{{"id", "je-9"}, {"business_id", "b1"}, {"source_type", "expense"},
                                                 {"source_id", "e-9"}}});
  cloud_.put_rows("cloud_journal_lines", {Json{{"id", "jl-5"}, {"journal_entry_id", "je-9"}, {"debit", 3}, {"credit", 0}},
                                          Json{{"id", "jl-6"}, {"journal_entry_id", "je-9"}, {"debit", 0}, {"credit", 3}}});
  const Json late{{"businessId", "b1"}, {"paymentIds", Json::array({"e-9"})}};
  cloud_.drop_after_apply("/rest/v1/rpc/create_auto_journal_entry");
  EXPECT_EQ(run("reverse_payment_postings", late), lost_answer());
  EXPECT_EQ(run("reverse_payment_postings", late), JobOutcome::done());
  EXPECT_EQ(reversals().size(), 3u);

  // In a business in Male the entry takes the shop's day: 23:00 UTC is already April there.
  {
    // The inner block gives up the store's lock before the job runs, which takes the time zone
    // from this row.
    auto g = lock_db(*store_);
    ASSERT_TRUE(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"timezone", "Indian/Maldives"}}));
  }
  cloud_.put_rows("cloud_journal_entries", {Json{{"id", "je-10"}, {"business_id", "b1"}, {"source_type", "expense"},
                                                 {"source_id", "e-10"}}});
  cloud_.put_rows("cloud_journal_lines", {Json{{"id", "jl-7"}, {"journal_entry_id", "je-10"}, {"debit", 4}, {"credit", 0}},
                                          Json{{"id", "jl-8"}, {"journal_entry_id", "je-10"}, {"debit", 0}, {"credit", 4}}});
  cloud_.clear_requests();
  EXPECT_EQ(run("reverse_payment_postings", Json{{"businessId", "b1"}, {"paymentIds", Json::array({"e-10"})}}),
            JobOutcome::done());
  const auto in_male = bodies("/rest/v1/rpc/create_auto_journal_entry");
  ASSERT_EQ(in_male.size(), 1u);
  // The clock has not moved: 23:00 UTC on 31 March is 04:00 on 1 April at UTC+5.
  EXPECT_EQ(in_male[0]["p_entry_date"], "2025-04-01");

  cloud_.clear_requests();
  // With no usable id in the list the job is done at once and does not even look anything up.
  EXPECT_EQ(run("reverse_payment_postings", Json{{"businessId", "b1"}, {"paymentIds", Json::array({1, 2})}}),
            JobOutcome::done());
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace pos::test
