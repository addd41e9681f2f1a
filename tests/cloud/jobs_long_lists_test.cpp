// The jobs' reads of lists longer than one answer of the cloud (1,000 rows, as FakeCloud answers
// at most): a job that decides or posts by rows it reads takes every one of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cloud/jobs_fixture.hpp"
#include "tests/support/list_row_ids.hpp"

namespace pos::test {
namespace {

constexpr int kLongList = 1200;

using LongListJobs = JobsTest;

TEST_F(LongListJobs, AReversalSwapsEveryLineOfAnEntryPastOneAnswer) {
  cloud_.put_rows("cloud_chart_of_accounts", {});
  cloud_.put_rows("cloud_journal_entries", {Json{{"id", "je-1"}, {"business_id", "b1"}, {"source_type", "expense"},
                                                 {"source_id", "e-1"}, {"reference", "X-1"}}});
  // Many small debits against one credit: a reversal short of a line would not balance.
  std::vector<Json> lines;
  for (int i = 0; i < kLongList; ++i) {
    lines.push_back({{"id", list_row_id("jl", i)}, {"journal_entry_id", "je-1"}, {"debit", 1}, {"credit", 0}});
  }
  lines.push_back({{"id", "jl9999"}, {"journal_entry_id", "je-1"}, {"debit", 0}, {"credit", kLongList}});
  cloud_.put_rows("cloud_journal_lines", std::move(lines));
  ASSERT_EQ(run("reverse_payment_postings", Json{{"businessId", "b1"}, {"paymentIds", Json::array({"e-1"})}}),
            JobOutcome::done());
  const auto posted = bodies("/rest/v1/rpc/create_auto_journal_entry");
  ASSERT_EQ(posted.size(), 1u);
  const Json& swapped = posted[0]["p_lines"];
  ASSERT_EQ(swapped.size(), static_cast<std::size_t>(kLongList + 1));
  double debit = 0, credit = 0;
  for (const auto& l : swapped) {
    debit += l["debit"].get<double>();
    credit += l["credit"].get<double>();
  }
  EXPECT_EQ(debit, kLongList);
  EXPECT_EQ(credit, kLongList);
}

TEST_F(LongListJobs, ACouponCodeIsFoundAmongMoreRowsThanOneAnswerHolds) {
  // "SAVE*" is a pattern to the cloud too: every "SAVE…" code comes back, the equal one last.
  std::vector<Json> coupons;
  for (int i = 0; i < kLongList; ++i) {
    coupons.push_back({{"id", list_row_id("c", i)}, {"business_id", "b1"}, {"code", list_row_id("SAVE", i)}});
  }
  coupons.push_back({{"id", "c9999"}, {"business_id", "b1"}, {"code", "SAVE*"}});
  cloud_.put_rows("cloud_coupons", std::move(coupons));
  cloud_.put_rows("cloud_coupon_redemptions", {});
  EXPECT_EQ(run("redeem_coupon", Json{{"businessId", "b1"}, {"transactionId", "t1"}, {"code", "save*"}, {"amount", 5}}),
            JobOutcome::done());
  const auto posted = bodies("/rest/v1/rpc/redeem_coupon");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["_coupon_id"], "c9999");
}

TEST_F(LongListJobs, AQuoteStillHoldingStockIsMovedWhateverItsInvoiceHolds) {
  // The invoice holds stock of its own lines already; the quote's hold comes after all of them.
  std::vector<Json> holds;
  for (int i = 0; i < kLongList; ++i) {
    holds.push_back({{"id", list_row_id("h", i)}, {"invoice_id", "inv-1"}, {"status", "active"}, {"quantity", 1}});
  }
  holds.push_back({{"id", "h9999"}, {"invoice_id", "q-1"}, {"status", "active"}, {"quantity", 1}});
  cloud_.put_rows("cloud_inventory_reservations", std::move(holds));
  EXPECT_EQ(run("transfer_quote_reservation", Json{{"quoteId", "q-1"}, {"invoiceId", "inv-1"}}), JobOutcome::done());
  EXPECT_EQ(bodies("/rest/v1/rpc/transfer_quote_reservation").size(), 1u);
  for (const auto& row : cloud_.rows("cloud_inventory_reservations")) EXPECT_EQ(row["invoice_id"], "inv-1") << row["id"];
}

}  // namespace
}  // namespace pos::test
