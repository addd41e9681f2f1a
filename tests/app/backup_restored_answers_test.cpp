// A backup leaves the kept figures out; restored, it must answer every list, report and search as
// the store it came from: while its figures are being made again (the reads working out the rest
// from the documents) and once they are whole.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/store/backups.hpp"
#include "tests/app/sales_fixture.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

// Fills a shop with a customer, an invoice, an expense, a ledger entry, two sales and a part
// return, so that the questions in asked() have something to find. The same questions are then put
// to the original store and to its restored copy.
class RestoredBackup : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    open_register();
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Hawwa Rasheed"}});
    put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"invoice_number", "INV-7"}, {"total", 300},
                               {"status", "sent"}, {"customer_name", "Ali Shop"}, {"issue_date", "2025-01-02"},
                               {"created_at", "2025-01-02T10:00:00+00:00"}});
    put_row("cloud_expenses", {{"id", "x1"}, {"business_id", "b1"}, {"description", "Ice for the fish"},
                               {"amount", 15}, {"expense_date", "2025-01-02"},
                               {"created_at", "2025-01-02T11:00:00+00:00"}});
    put_row("cloud_chart_of_accounts", {{"id", "cash"}, {"business_id", "b1"}, {"account_code", "1010"},
                                        {"name", "Cash"}, {"account_type", "asset"}, {"normal_balance", "debit"}});
    put_row("cloud_journal_entries",
            {{"id", "e1"}, {"business_id", "b1"}, {"entry_date", "2025-01-02"}, {"is_posted", true}});
    put_row("cloud_journal_lines", {{"id", "l1"}, {"journal_entry_id", "e1"}, {"account_id", "cash"}, {"debit", 25}});
    // This sale carries the customer's name, which gives the search for hawwa a sale to find; the
    // search is in lower case and the name is not.
    Json named = cash_sale();
    named["customerId"] = "c1";
    named["customerName"] = "Hawwa Rasheed";
    sold_.push_back(ok_json("commit_sale", {{"input", named}})["transaction"]);
    // Two at 25 and three at 18 make 50 + 54 = 104, which the card tender pays exactly.
    sold_.push_back(ok_json("commit_sale", {{"input", {{"businessId", "b1"},
                                                       {"lines", Json::array({line("p1", 2, 25), line("p2", 3, 18)})},
                                                       {"tenders", Json::array({tender("card", 104)})}}}})["transaction"]);
    // Takes back one piece of the second line, p2 at 18, and refunds it in cash although the sale
    // was paid by card, so payments by method and the cashbook have to tell the two apart.
    ok_json("return_sale", {{"input", {{"transactionId", sold_[1]["id"]},
                                       {"lines", Json::array({{{"index", 1}, {"quantity", 1}}})},
                                       {"refunds", Json::array({tender("cash", 18)})}}}});
  }

  // A list, a search, reports and figures of every kind the kept figures serve.
  std::vector<std::pair<std::string, Json>> asked() const {
    // The day comes from the sale itself, the first ten characters of its time, so
    // 2025-01-02T10:00:00 would give 2025-01-02. The periods thus hold the sales on whatever day
    // the test runs; the ledger questions use fixed January dates, where the entry lies.
    const std::string day = sold_[0]["created_at"].get<std::string>().substr(0, 10);
    const Json period = {{"from", day}, {"to", day}};
    return {
        {"transactions_page", {{"q", Json::object()}}},
        {"transactions_page", {{"q", {{"search", "hawwa"}}}}},
        {"transactions_page", {{"q", {{"sort", "total_desc"}}}}},
        {"documents_page", {{"q", {{"kind", "invoice"}}}}},
        {"documents_page", {{"q", {{"kind", "invoice"}, {"search", "INV-7"}}}}},
        {"expenses_page", {{"q", {{"search", "fish"}}}}},
        {"products_page", {{"q", {{"sort", "stock_asc"}}}}},
        {"customers_page", {{"q", Json::object()}}},
        {"sales_summary", period},
        {"sales_by_day", period},
        {"top_products", period},
        {"sales_margin", period},
        {"gst_report", period},
        {"payments_by_method", period},
        {"cashbook", period},
        {"dashboard_trading", {{"fromDay", day}, {"toDay", day}}},
        {"journal", {{"from", "2025-01-01"}, {"to", "2025-01-31"}}},
        {"account_ledger", {{"accountId", "cash"}, {"from", "2025-01-01"}, {"to", "2025-01-31"}}},
    };
  }

  // A failed command becomes a text in its place, so the answers keep the order of asked().
  // Replies are kept as raw text, which makes the order of rows and members part of the
  // comparison.
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (const auto& [name, args] : asked()) {
      auto r = call(name, args);
      out.push_back(r ? *r : "failed: " + r.error());
    }
    return out;
  }

  void expect_answers(const std::vector<std::string>& want, const std::string& when) {
    const auto got = answers();
    const auto cases = asked();
    // The sizes must agree before want is indexed. This assertion leaves only the helper, not the
    // test that called it.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], want[i]) << cases[i].first << " " << cases[i].second.dump() << " " << when;
    }
  }

  // The first is the named cash sale, the second the card sale that is partly returned; asked()
  // needs at least one to find the day.
  std::vector<Json> sold_;
  TempDir restored_dir_;
};

TEST_F(RestoredBackup, AnswersAsTheStoreItCameFromWhileItsFiguresAreMadeAndOnceWhole) {
  const auto want = answers();
  // Without this, a question that failed alike in both stores would pass as an equal answer.
  for (const auto& a : want) ASSERT_FALSE(a.starts_with("failed")) << a;
  const Json made = ok_json("backup_now");
  const fs::path file = made["file"].get<std::string>();
  // An empty result means the check found nothing to object to, so a value here would be a
  // complaint.
  EXPECT_FALSE(check_backup_file(file, true).has_value());

  // Restored as the program does it: asked for, then put in place before the store opens.
  fs::create_directories(restored_dir_.path() / "backups");
  // The copy goes into the new data directory's own backups folder under its old name, and the
  // restore is asked for by that path.
  const fs::path chosen = restored_dir_.path() / "backups" / file.filename();
  fs::copy_file(file, chosen);
  ASSERT_TRUE(request_restore(restored_dir_.path(), chosen.string(), RestoreConsent{}).has_value());
  ASSERT_EQ(UNWRAP(restore_store(restored_dir_.path())), chosen.string());
  // The questions go through app_, so changing its store and data directory turns the same calls
  // to the restored copy; want still holds the answers of the original.
  app_->store = std::shared_ptr<Store>(UNWRAP(open_store(restored_dir_.path())));
  app_->data_dir = restored_dir_.path();

  // Nothing made yet: every kept figure read from the documents.
  {
    // The block ends the hold on the store before the questions are asked.
    auto g = lock_db(*app_->store);
    int whole = 0;
    for (const auto& b : kept_builds()) whole += UNWRAP(kept_build_state(*g, b.name)).whole ? 1 : 0;
    // At least one build has to be unfinished, or the next comparison would only repeat the one
    // made at the end.
    EXPECT_LT(whole, static_cast<int>(kept_builds().size()));
  }
  expect_answers(want, "before the figures were made");
  // Part made: a run of one document at a time, the answers read after each.
  for (int runs = 0; runs < 8; ++runs) {
    // A limit of 1 stops the builds at as many halfway points as possible, and an empty name means
    // no build has work left. Eight runs at most, because all eighteen questions are asked after
    // each.
    auto step = UNWRAP(advance_kept_builds(*app_->store, 1));
    if (step.name.empty()) break;
    expect_answers(want, "after the run of " + step.name + " to " + std::to_string(step.mark));
  }
  for (;;) {
    // Finishes the rest in large steps with no questions between them, and ends only when no build
    // is named.
    auto step = UNWRAP(advance_kept_builds(*app_->store, 1000));
    if (step.name.empty()) break;
  }
  expect_answers(want, "once the figures were whole");
}

}  // namespace
}  // namespace pos::test
