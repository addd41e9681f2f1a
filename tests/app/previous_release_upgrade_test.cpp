// A shop's first start on a store of the previous release (tests/support/previous_release_store.hpp):
// the till answers and sells before the documents' indexes that release lacked are made, every read
// meanwhile answers as it does once they and the kept figures are made, and a start killed part
// way through that work leaves a store the next start makes whole, with the same answers.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_return_keys.hpp"
#include "core/kept/sale_till_keys.hpp"
#include "core/store/document_indexes.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/killed_child.hpp"
#include "tests/support/previous_release_store.hpp"

namespace pos::test {
namespace {

// The reads the document indexes serve: the period reports, the lists and their searches and
// sorts, the payments waiting to be confirmed, the customers.
const std::vector<std::pair<std::string, Json>> kUpgradeReads = {
    {"sales_summary", {{"from", "2025-01-01"}, {"to", "2025-12-31"}}},
    {"sales_report", {{"from", "2025-03-01"}, {"to", "2025-08-31"}}},
    {"top_products", {{"from", "2025-01-01"}, {"to", "2025-12-31"}}},
    {"sales_by_day", {{"from", "2025-02-01"}, {"to", "2025-02-28"}}},
    {"payments_by_method", {{"from", "2025-01-01"}, {"to", "2025-12-31"}}},
    {"takings_by_channel", {{"from", "2025-01-01"}, {"to", "2025-12-31"}}},
    {"gst_report", {{"from", "2025-01-01"}, {"to", "2025-12-31"}}},
    {"sales_margin", {{"from", "2025-01-01"}, {"to", "2025-12-31"}}},
    {"cashbook", {{"from", "2025-04-01"}, {"to", "2025-04-30"}}},
    {"dashboard_trading", {{"fromDay", "2025-01-01"}, {"toDay", "2025-12-31"}}},
    {"dashboard_money", {{"fromDay", "2025-01-01"}, {"toDay", "2025-12-31"}}},
    {"transactions_page", {{"q", Json::object()}}},
    {"transactions_page", {{"q", {{"sort", "total_desc"}, {"offset", 3}, {"limit", 20}}}}},
    {"transactions_page", {{"q", {{"search", "P-T1-001"}}}}},
    {"transactions_page", {{"q", {{"from", "2025-06-01"}, {"to", "2025-06-30"}}}}},
    {"stock_movements_page", {{"q", Json::object()}}},
    {"stock_movements_page", {{"q", {{"search", "P-T1-002"}}}}},
    {"products_page", {{"q", Json::object()}}},
    {"customers_page", {{"q", Json::object()}}},
    {"payments_to_verify", Json::object()},
    {"session_to_verify", {{"sessionId", "s1"}}},
    {"session_to_verify", {{"day", "2025-04-02"}}},
    {"session_to_verify", Json::object()},
};

// Rows beside the previous release's own documents, in its form, that the reads above find: a
// register session, sales whose payments wait to be confirmed, customers with tags.
void put_marked_sales_and_customers(const std::filesystem::path& dir) {
  Connection c(*open_database(dir / kStoreFileName, SQLITE_OPEN_READWRITE));
  // One moment for every store the test makes, so that their answers can be compared.
  static const std::string now = now_text();
  for (int n = 0; n < 3; ++n) {
    const std::string id = "marked" + std::to_string(n);
    Json sale = {{"id", id},          {"business_id", "b1"},  {"transaction_type", "sale"},
                 {"status", "completed"}, {"created_at", n == 0 ? now : "2025-04-02T09:00:00.000000+00:00"},
                 {"transaction_number", "T-" + id}, {"total", 12.5 + n},
                 {"register_session_id", n == 2 ? Json("s1") : Json(nullptr)},
                 {"payments", Json::array({{{"method", "bank_transfer"}, {"label", "Bank"}, {"amount", 12.5 + n},
                                            {"verification", n == 1 ? "verified" : "pending"}}})}};
    ASSERT_TRUE(previous_release::put_document(c, "cloud_transactions", id, sale["created_at"].get<std::string>(), sale));
  }
  ASSERT_TRUE(previous_release::put_document(
      c, "cloud_register_sessions", "s1", "",
      {{"id", "s1"}, {"business_id", "b1"}, {"status", "closed"}, {"opened_at", "2025-04-02T08:00:00.000000+00:00"}}));
  for (int n = 0; n < 4; ++n) {
    const std::string id = "c" + std::to_string(n);
    ASSERT_TRUE(previous_release::put_document(
        c, "cloud_customers", id, "",
        {{"id", id}, {"business_id", "b1"}, {"name", "Customer " + std::to_string(3 - n)},
         {"tags", Json::array({n % 2 ? "wholesale" : "retail"})}, {"created_at", "2025-01-0" + std::to_string(n + 1)}}));
  }
}

// The document indexes a store of today's program is made with.
std::set<std::string> fresh_store_indexes() {
  TempDir fresh;
  auto s = open_store(fresh.path());
  EXPECT_TRUE(s.has_value());
  auto g = lock_db(**s);
  auto names = g->query_texts(
      "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND tbl_name LIKE 'cloud_%'");
  EXPECT_TRUE(names.has_value());
  return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>();
}

std::set<std::string> indexes_missing(Connection& c, const std::set<std::string>& wanted) {
  std::set<std::string> missing;
  for (const auto& name : wanted) {
    if (c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1", {name}).value_or(0) == 0) {
      missing.insert(name);
    }
  }
  return missing;
}

const previous_release::PreviousShop kSmallShop{.sales = 240, .products = 9, .movements = true};

// The till's sale of one of the shop's first product at 10, paid in cash.
Json one_cash_sale() {
  return {{"input",
           {{"businessId", "b1"},
            {"lines", Json::array({{{"lineId", "l0"},
                                    {"productId", previous_release::product_id(1)},
                                    {"name", previous_release::product_name(1)},
                                    {"quantity", 1},
                                    {"unitPrice", 10},
                                    {"trackStock", true}}})},
            {"tenders", Json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", 10}}})}}}};
}

class PreviousReleaseUpgrade : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(previous_release::make_previous_store(dir_.path(), kSmallShop));
    put_marked_sales_and_customers(dir_.path());
    AppTest::SetUp();
    as_role("owner");
    sync_->online = false;
  }

  // Each read's answer as the page gets it, its bytes.
  std::vector<std::string> reads() {
    std::vector<std::string> out;
    for (const auto& [name, args] : kUpgradeReads) {
      auto r = call(name, args);
      EXPECT_TRUE(r.has_value()) << name << " " << args << ": " << (r ? "" : r.error());
      out.push_back(r ? *r : "refused: " + r.error());
    }
    return out;
  }

  void expect_same_reads(const std::vector<std::string>& got, const std::vector<std::string>& wanted,
                         const std::string& when) {
    ASSERT_EQ(got.size(), wanted.size());
    for (std::size_t n = 0; n < got.size(); ++n) {
      EXPECT_EQ(got[n], wanted[n]) << when << ": " << kUpgradeReads[n].first << " " << kUpgradeReads[n].second;
    }
  }

  // The program's background work run to its end, as the running program does once started (its
  // indexes begun without waiting for a quiet till).
  static void finish_background_work(Store& s) {
    run_kept_builds(s, pos::clock(), std::stop_token{}, std::chrono::milliseconds(5), std::chrono::milliseconds(0));
  }
};

TEST_F(PreviousReleaseUpgrade, TheTillAnswersBeforeTheIndexesAreMadeAndEveryReadAnswersAsAfter) {
  const std::set<std::string> wanted = fresh_store_indexes();
  std::set<std::string> left;
  {
    auto g = lock_db(*app_->store);
    left = indexes_missing(*g, wanted);
  }
  // The big tables' indexes that release lacked are not made by the open, nor the sales' returns'
  // keys, nor their session and payment-mark keys.
  {
    auto g = lock_db(*app_->store);
    EXPECT_FALSE(UNWRAP(kept_build_state(*g, kSaleReturnKeysBuild)).whole);
    EXPECT_FALSE(UNWRAP(kept_build_state(*g, kSaleTillKeysBuild)).whole);
  }
  for (const char* name : {"cloud_products_l1", "cloud_customers_by_name", "cloud_customers_summary"}) {
    EXPECT_TRUE(left.contains(name)) << name << " was made while the store opened";
  }
  // The till sells meanwhile.
  auto sold = call("commit_sale", one_cash_sale());
  ASSERT_TRUE(sold.has_value()) << sold.error();
  {
    auto g = lock_db(*app_->store);
    ASSERT_FALSE(indexes_missing(*g, left).empty()) << "the sale made the indexes";
  }
  const std::vector<std::string> meanwhile = reads();

  // The background's work: the indexes first, then the kept figures. Each read answers the same
  // bytes once the indexes are made, and once all is made.
  while (true) {
    auto made = make_next_document_index(*app_->store);
    ASSERT_TRUE(made.has_value()) << made.error().text;
    if (!*made) break;
  }
  {
    auto g = lock_db(*app_->store);
    EXPECT_EQ(indexes_missing(*g, wanted), std::set<std::string>());
  }
  expect_same_reads(reads(), meanwhile, "with the indexes made");
  finish_background_work(*app_->store);
  {
    auto g = lock_db(*app_->store);
    EXPECT_EQ(g->query_int("SELECT count(*) FROM kept_builds WHERE NOT whole").value_or(-1), 0);
  }
  expect_same_reads(reads(), meanwhile, "with the kept figures made");
}

// What the period reports read is made right after the index a sale reads, before the documents'
// other indexes and the lists' kept rows: from then on a year's summary reads the kept hours, and
// every read answers the bytes it answers once all is made.
TEST_F(PreviousReleaseUpgrade, WhatThePeriodReportsReadIsMadeBeforeTheOtherIndexesAndTheLists) {
  const std::vector<std::string> meanwhile = reads();
  std::vector<std::string> made;
  std::vector<std::string> with_report_figures;
  bool hours_read = false, customers_index_left = false, sales_list_left = false;
  run_kept_builds(*app_->store, pos::clock(), std::stop_token{}, std::chrono::milliseconds(5),
                  std::chrono::milliseconds(0), [&](std::string_view name) {
                    made.emplace_back(name);
                    if (name != kTillDaysBuild) return;
                    {
                      auto g = lock_db(*app_->store);
                      hours_read = UNWRAP(read_till_hours(*g, "b1", "2025-01-01", "2025-12-31",
                                                          TillHourParts::period_sums))
                                       .has_value();
                      customers_index_left = !indexes_missing(*g, {"cloud_customers_by_name"}).empty();
                      sales_list_left = !UNWRAP(kept_build_state(*g, "sale_list_rows")).whole;
                    }
                    with_report_figures = reads();
                  });
  const auto at = [&](std::string_view name) {
    return std::ranges::find(made, name) - made.begin();
  };
  ASSERT_LT(at(kTillDaysBuild), std::ssize(made)) << "the till's hours were never made whole";
  EXPECT_EQ(made.front(), kSaleReturnKeysBuild);
  EXPECT_LT(at("till_sale_facts"), at(kTillDaysBuild));
  for (const char* later : {"cloud_customers_by_name", "sale_list_rows", "product_list_rows"}) {
    EXPECT_LT(at("till_cash_lines"), at(later)) << later;
    EXPECT_LT(at(kTillDaysBuild), at(later)) << later;
  }
  EXPECT_TRUE(hours_read) << "the summary could not read the kept hours once they were whole";
  EXPECT_TRUE(customers_index_left);
  EXPECT_TRUE(sales_list_left);
  expect_same_reads(with_report_figures, meanwhile, "with the period reports' figures made");
  expect_same_reads(reads(), meanwhile, "with everything made");
}

// A summary asked while the till's sale facts and the hours summed from them are made, before the
// documents' indexes (an upgrade's first minute): the hours made so far hold the sales up to their
// mark, the rest are read one by one, and at every run of the builds each period answers as the
// sales alone did, and as the whole hours do once a sale is committed part way.
TEST_F(PreviousReleaseUpgrade, ASummaryWhileTheHoursAreMadeAnswersAsTheSalesAlone) {
  // A year, a month, a day and a span past today's sales.
  const std::vector<std::pair<std::string, std::string>> periods = {
      {"2025-01-01", "2025-12-31"}, {"2025-03-01", "2025-03-31"}, {"2025-04-02", "2025-04-02"},
      {"2024-06-01", "2030-12-31"}};
  const auto summaries = [&] {
    std::vector<std::string> out;
    for (const auto& [from, to] : periods) {
      out.push_back(call("sales_summary", {{"from", from}, {"to", to}}).value_or("refused"));
    }
    return out;
  };
  const auto state_of = [&](std::string_view build) {
    auto g = lock_db(*app_->store);
    return UNWRAP(kept_build_state(*g, build));
  };
  const std::vector<std::string> from_sales = summaries();
  ASSERT_NE(from_sales[0], from_sales[1]);
  std::vector<std::pair<std::string, std::vector<std::string>>> before_sale, after_sale;
  bool part_made = false;
  for (int runs = 0; !state_of(kTillDaysBuild).whole; ++runs) {
    ASSERT_LT(runs, 400) << "the hours never became whole";
    auto step = advance_kept_builds(*app_->store, 24, kept_builds_made_first());
    ASSERT_TRUE(step.has_value()) << step.error().text;
    const KeptBuildState facts = state_of(kTillFactsBuild), days = state_of(kTillDaysBuild);
    const std::string at = fmt::format("{} run: facts at {}{}, hours at {}{}", step->name, facts.mark,
                                       facts.whole ? " (whole)" : "", days.mark, days.whole ? " (whole)" : "");
    {
      auto g = lock_db(*app_->store);
      const auto made = UNWRAP(read_till_hours_made(*g, "b1", "2025-01-01", "2025-12-31", TillHourParts::period_sums));
      if (made && !made->whole() && made->through > 0) part_made = true;
    }
    // The till sells once the hours hold some of the sales.
    if (after_sale.empty() && before_sale.size() > 0 && days.mark > 0 && !days.whole) {
      auto sold = call("commit_sale", one_cash_sale());
      ASSERT_TRUE(sold.has_value()) << at << ": " << sold.error();
      after_sale.emplace_back(at, summaries());
      continue;
    }
    (after_sale.empty() ? before_sale : after_sale).emplace_back(at, summaries());
  }
  EXPECT_TRUE(part_made) << "no summary was asked with the hours part made";
  for (const auto& [at, answered] : before_sale) EXPECT_EQ(answered, from_sales) << at;
  ASSERT_FALSE(after_sale.empty());
  const std::vector<std::string> whole = summaries();
  EXPECT_NE(whole.back(), from_sales.back());
  for (const auto& [at, answered] : after_sale) EXPECT_EQ(answered, whole) << at;
}

// The program killed at moments of its first start's background work; each time the next start
// makes the store whole (every index, every kept figure) and answers as a store never cut off.
TEST_F(PreviousReleaseUpgrade, AStartKilledPartWayThroughTheBackgroundWorkIsMadeWholeByTheNext) {
  finish_background_work(*app_->store);
  const std::vector<std::string> whole = reads();
  const std::set<std::string> wanted = fresh_store_indexes();
  const std::shared_ptr<Store> uncut = app_->store;
  bool cut_in_indexes = false;
  for (const int after_ms : {0, 3, 12, 40, 150}) {
    TempDir killed;
    ASSERT_TRUE(previous_release::make_previous_store(killed.path(), kSmallShop));
    put_marked_sales_and_customers(killed.path());
    std::unique_ptr<Store> s;
    const auto left = run_killed_after_report(
        [&] {
          auto opened = open_store(killed.path());
          if (!opened) _exit(2);
          s = std::move(*opened);
          // Told whether the open left the sales' returns' keys to the background.
          auto g = lock_db(*s);
          auto state = kept_build_state(*g, kSaleReturnKeysBuild);
          return state && !state->whole ? 'y' : 'n';
        },
        [&] { finish_background_work(*s); }, std::chrono::milliseconds(after_ms));
    ASSERT_TRUE(left.has_value()) << "the first start did not open its store";
    EXPECT_EQ(*left, 'y') << "the open made the sales' returns' keys";
    {
      Connection c(*open_database(killed.path() / kStoreFileName, SQLITE_OPEN_READONLY));
      EXPECT_EQ(*c.query_texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << after_ms << " ms";
      if (!indexes_missing(c, wanted).empty()) cut_in_indexes = true;
    }
    // The next start, its background work to the end.
    auto next = open_store(killed.path());
    ASSERT_TRUE(next.has_value()) << next.error().text;
    app_->store = std::shared_ptr<Store>(std::move(*next));
    member("b1", user_, "owner");
    finish_background_work(*app_->store);
    {
      auto g = lock_db(*app_->store);
      EXPECT_EQ(indexes_missing(*g, wanted), std::set<std::string>()) << after_ms << " ms";
      EXPECT_EQ(g->query_int("SELECT count(*) FROM kept_builds WHERE NOT whole").value_or(-1), 0) << after_ms << " ms";
    }
    expect_same_reads(reads(), whole, "killed after " + std::to_string(after_ms) + " ms, started again");
    app_->store = uncut;
  }
  // At least one kill came before the indexes were all made (the earliest comes at once).
  EXPECT_TRUE(cut_in_indexes);
}

// A sale's returns, which every sale's commit looks up, are not one index made over every sale in
// one hold of the store's lock: their keys are made a run of rowids at a time, the lock given back
// between runs, so a sale and a return committed part way go through, and every lookup meanwhile
// finds the returns the documents hold (those past the keys' mark from the documents).
TEST_F(PreviousReleaseUpgrade, TheSalesReturnsKeysAreMadeInRunsAndFindEveryReturnMeanwhile) {
  TempDir dir;
  ASSERT_TRUE(previous_release::make_previous_store(dir.path(), kSmallShop));
  std::string first_sale, last_sale, other_sale;
  std::int64_t first_return = 0;
  {
    Connection c(*open_database(dir.path() / kStoreFileName, SQLITE_OPEN_READWRITE));
    const auto sale_at = [&](const char* which) {
      return c.query_texts(fmt::format("SELECT id FROM cloud_transactions ORDER BY rowid {} LIMIT 1", which))->at(0);
    };
    first_sale = sale_at("ASC");
    last_sale = sale_at("DESC");
    other_sale = *c.query_texts("SELECT id FROM cloud_transactions WHERE rowid = 100")->begin();
    // Two returns as that release's till wrote them (what they take back below nought), a sale
    // between them.
    const auto put_return = [&](const std::string& id, const std::string& sale, double quantity) {
      ASSERT_TRUE(previous_release::put_document(
          c, "cloud_transactions", id, "",
          {{"id", id}, {"business_id", "b1"}, {"transaction_type", "return"}, {"status", "completed"},
           {"invoice_id", sale}, {"created_at", "2025-12-30T10:00:00.000000+00:00"}, {"total", -10 * quantity},
           {"items", Json::array({{{"returned_index", 0}, {"quantity", -quantity}, {"total", -10 * quantity}}})}}));
    };
    put_return("ret-first", first_sale, 1);
    first_return = *c.query_int("SELECT max(rowid) FROM cloud_transactions");
    ASSERT_TRUE(previous_release::put_document(c, "cloud_transactions", "between", "",
                                               {{"id", "between"}, {"business_id", "b1"}, {"transaction_type", "sale"},
                                                {"status", "completed"}, {"total", 1}}));
    put_return("ret-last", last_sale, 2);
  }
  auto opened = open_store(dir.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  const std::shared_ptr<Store> before = app_->store;
  app_->store = std::shared_ptr<Store>(std::move(*opened));
  member("b1", user_, "owner");
  {
    auto g = lock_db(*app_->store);
    EXPECT_EQ(g->query_int("SELECT count(*) FROM sqlite_master WHERE name = 'cloud_transactions_x4'").value_or(-1), 0);
  }
  const auto returned = [&](const std::string& sale) { return call("returned_so_far", {{"id", sale}}).value_or("refused"); };
  std::map<std::string, std::string> wanted = {{first_sale, "[1.0]"}, {last_sale, "[2.0]"}, {other_sale, "[]"}};
  const auto expect_returns = [&](const std::string& when) {
    for (const auto& [sale, answer] : wanted) EXPECT_EQ(returned(sale), answer) << when << ": " << sale;
  };
  expect_returns("at the open");

  // Runs of the keys alone, the first to the first return, then one more rowid: neither is whole,
  // and the lock is free between them.
  const std::vector<std::pair<std::int64_t, std::int64_t>> runs = {{first_return, first_return},
                                                                     {1, first_return + 1}};
  for (const auto& [rows, mark] : runs) {
    auto step = advance_kept_builds(*app_->store, rows, 1);
    ASSERT_TRUE(step.has_value()) << step.error().text;
    EXPECT_EQ(step->name, kSaleReturnKeysBuild);
    EXPECT_EQ(step->mark, mark);
    EXPECT_FALSE(step->whole);
    const std::string when = "the keys at " + std::to_string(mark);
    expect_returns(when);
    // The till sells and takes a return meanwhile; the lookup finds the return.
    auto sold = call("commit_sale",
                     {{"input",
                       {{"businessId", "b1"},
                        {"lines", Json::array({{{"lineId", "l0"},
                                                {"productId", previous_release::product_id(1)},
                                                {"name", previous_release::product_name(1)},
                                                {"quantity", 2}, {"unitPrice", 10}, {"trackStock", true}}})},
                        {"tenders", Json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", 20}}})}}}});
    ASSERT_TRUE(sold.has_value()) << when << ": " << sold.error();
    const std::string sale = Json::parse(*sold)["transaction"]["id"];
    auto back = call("return_sale", {{"input",
                                      {{"transactionId", sale},
                                       {"lines", Json::array({{{"index", 0}, {"quantity", 1}}})},
                                       {"refunds", Json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"},
                                                                 {"amount", 10}}})}}}});
    ASSERT_TRUE(back.has_value()) << when << ": " << back.error();
    wanted[sale] = "[1.0]";
    expect_returns(when + ", a sale and its return committed");
    auto g = lock_db(*app_->store);
    EXPECT_FALSE(UNWRAP(kept_build_state(*g, kSaleReturnKeysBuild)).whole) << when;
  }
  finish_background_work(*app_->store);
  {
    auto g = lock_db(*app_->store);
    EXPECT_TRUE(UNWRAP(kept_build_state(*g, kSaleReturnKeysBuild)).whole);
    // Every row naming a sale is kept once, and nothing else.
    EXPECT_EQ(g->query_int("SELECT count(*) FROM sale_return_keys").value_or(-1),
              g->query_int("SELECT count(*) FROM cloud_transactions WHERE json_extract(data, '$.invoice_id') IS NOT NULL")
                  .value_or(-2));
  }
  expect_returns("with the keys whole");
  app_->store = before;
}

// The sales by register session and those whose payments wait to be confirmed are not indexes made
// over every sale in one hold of the store's lock: their keys are made a run of rowids at a time,
// so a sale with a payment to confirm, a session's sale and a payment's approval go through part
// way, and the verification lists answer at every mark as the documents do (the keys' mark at 0,
// every sale read from its document).
TEST_F(PreviousReleaseUpgrade, TheSalesSessionAndMarkKeysAreMadeInRunsAndTheListsAnswerAsTheDocuments) {
  {
    auto g = lock_db(*app_->store);
    const auto left = UNWRAP(document_indexes_left(*g));
    for (const char* name : {"cloud_transactions_session", "cloud_transactions_marked", "cloud_transactions_verifying"}) {
      EXPECT_EQ(std::ranges::count(left, std::string(name)), 0) << name << " is left to one statement over every sale";
    }
    EXPECT_FALSE(UNWRAP(kept_build_state(*g, kSaleTillKeysBuild)).whole);
    // Transfers wait for a person to confirm them, and a second session is open.
    ASSERT_TRUE(previous_release::put_document(*g, "cloud_settings", "set1", "",
                                               {{"id", "set1"}, {"business_id", "b1"}, {"key", "payment_methods"},
                                                {"value", {{"verify_bank_transfer", true}}}}));
    ASSERT_TRUE(previous_release::put_document(
        *g, "cloud_register_sessions", "s2", "",
        {{"id", "s2"}, {"business_id", "b1"}, {"status", "open"}, {"opened_at", "2025-04-03T08:00:00.000000+00:00"}}));
  }
  // The builds before them whole (the returns' keys first, what a period's summary reads); the
  // session and mark keys then alone.
  const std::size_t before_keys =
      std::ranges::find(kept_builds(), kSaleTillKeysBuild, &KeptBuild::name) - kept_builds().begin();
  auto returns = advance_kept_builds(*app_->store, 1 << 20, 1);
  ASSERT_TRUE(returns.has_value()) << returns.error().text;
  ASSERT_TRUE(returns->whole);
  for (int steps = 0; !UNWRAP(advance_kept_builds(*app_->store, 1 << 20, before_keys)).name.empty(); ++steps) {
    ASSERT_LT(steps, 1000);
  }
  const std::vector<std::pair<std::string, Json>> lists = {
      {"payments_to_verify", Json::object()},
      {"session_to_verify", {{"sessionId", "s1"}}},
      {"session_to_verify", {{"sessionId", "s2"}}},
      {"session_to_verify", {{"day", "2025-04-02"}}},
      {"session_to_verify", Json::object()},
  };
  const auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& [name, args] : lists) out.push_back(call(name, args).value_or("refused"));
    return out;
  };
  const auto documents_answers = [&] {
    KeptBuildState was;
    {
      auto g = lock_db(*app_->store);
      was = UNWRAP(kept_build_state(*g, kSaleTillKeysBuild));
      EXPECT_TRUE(g->execute("UPDATE kept_builds SET mark = 0, whole = 0 WHERE name = ?1",
                             {std::string(kSaleTillKeysBuild)}).has_value());
    }
    auto out = answers();
    auto g = lock_db(*app_->store);
    EXPECT_TRUE(g->execute("UPDATE kept_builds SET mark = ?2, whole = ?3 WHERE name = ?1",
                           {std::string(kSaleTillKeysBuild), was.mark, std::int64_t{was.whole}}).has_value());
    return out;
  };
  const auto expect_documents_answers = [&](const std::string& when) {
    const auto got = answers(), wanted = documents_answers();
    ASSERT_EQ(got.size(), wanted.size());
    for (std::size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n], wanted[n]) << when << ": " << lists[n].second;
  };
  const std::int64_t last = [&] {
    auto g = lock_db(*app_->store);
    return *g->query_int("SELECT max(rowid) FROM cloud_transactions");
  }();
  std::vector<std::string> sold;
  for (int run = 0;; ++run) {
    auto step = advance_kept_builds(*app_->store, last / 3 + 1, before_keys + 1);
    ASSERT_TRUE(step.has_value()) << step.error().text;
    ASSERT_EQ(step->name, kSaleTillKeysBuild);
    const std::string when = "the keys at " + std::to_string(step->mark);
    expect_documents_answers(when);
    if (step->whole) break;
    ASSERT_LT(run, 10);
    // A sale in a session, its transfer waiting to be confirmed; it is in its session's list.
    const std::string session = run % 2 ? "s2" : "s1";
    auto sale = call("commit_sale",
                     {{"input",
                       {{"businessId", "b1"},
                        {"registerSessionId", session},
                        {"lines", Json::array({{{"lineId", "l0"},
                                                {"productId", previous_release::product_id(1)},
                                                {"name", previous_release::product_name(1)},
                                                {"quantity", 1}, {"unitPrice", 10}, {"trackStock", true}}})},
                        {"tenders", Json::array({{{"id", "bt"}, {"kind", "bank_transfer"}, {"label", "Bank"},
                                                  {"amount", 10}}})}}}});
    ASSERT_TRUE(sale.has_value()) << when << ": " << sale.error();
    sold.push_back(Json::parse(*sale)["transaction"]["id"]);
    const Json list = Json::parse(*call("session_to_verify", {{"sessionId", session}}));
    EXPECT_TRUE(std::ranges::any_of(list["transactions"], [&](const Json& t) { return t["id"] == sold.back(); }))
        << when << ": " << list;
    expect_documents_answers(when + ", a sale committed");
    // The first sale's transfer confirmed: it leaves the waiting list.
    ASSERT_TRUE(call("approve_payments", {{"items", Json::array({{{"transactionId", sold.front()}, {"index", 0}}})}})
                    .has_value())
        << when;
    expect_documents_answers(when + ", a payment confirmed");
  }
  ASSERT_GE(sold.size(), 2U);
  {
    auto g = lock_db(*app_->store);
    EXPECT_TRUE(UNWRAP(kept_build_state(*g, kSaleTillKeysBuild)).whole);
    // The keys hold exactly the sales that name a session or may name a mark, and the documents'
    // indexes they replace are not made.
    EXPECT_EQ(*g->query_int("SELECT count(*) FROM sale_session_keys"),
              *g->query_int("SELECT count(*) FROM cloud_transactions WHERE business_id IS NOT NULL AND "
                            "json_extract(data, '$.register_session_id') IS NOT NULL"));
    EXPECT_EQ(*g->query_int("SELECT count(*) FROM sale_mark_keys"),
              *g->query_int("SELECT count(*) FROM cloud_transactions WHERE business_id IS NOT NULL AND "
                            "instr(json_extract(data, '$.payments'), '\"verification\"') > 0"));
    EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'cloud_transactions_%' AND name IN "
                            "('cloud_transactions_session', 'cloud_transactions_marked', "
                            "'cloud_transactions_verifying')"),
              0);
  }
  // Every session sale counted, the first transfer confirmed and the others waiting.
  const Json s1 = Json::parse(*call("session_to_verify", {{"sessionId", "s1"}}));
  EXPECT_EQ(s1["session"]["sales"], 1 + (sold.size() + 1) / 2) << s1;
  const Json groups = Json::parse(*call("payments_to_verify", Json::object()));
  std::int64_t waiting = 0;
  for (const Json& g : groups) waiting += g["pending"].get<std::int64_t>();
  EXPECT_EQ(waiting, 2 + std::ssize(sold) - 1) << groups;
}

// The shop's till as the previous release left it: each day's sales in that day's register session,
// the sessions' cash as their sales add up, the last day's still open; today's program reads the
// sessions so, before its keys are made and after, and books the till's next sale into the open one.
TEST_F(PreviousReleaseUpgrade, EachDaysSalesAreInItsSessionAndTheTillSellsIntoTheOpenOne) {
  std::map<std::int64_t, int> sales_of_day;
  for (int n = 0; n < kSmallShop.sales; ++n) ++sales_of_day[previous_release::sale_day(n, kSmallShop.sales)];
  ASSERT_GE(sales_of_day.size(), 3U);
  const auto session_of = [](std::int64_t day) { return previous_release::made_id(7, day); };
  const std::int64_t last_day = sales_of_day.rbegin()->first;
  const auto expect_sessions = [&](const std::string& when, int sold_since) {
    for (const auto& [day, sales] : sales_of_day) {
      const Json got = Json::parse(*call("register_session_by_id", {{"id", session_of(day)}}));
      const int booked = sales + (day == last_day ? sold_since : 0);
      EXPECT_EQ(got["summary"]["sales"], booked) << when << ", day " << day;
      EXPECT_EQ(got["summary"]["salesTotal"].get<double>(), 10.0 * booked) << when << ", day " << day;
      if (day == last_day) {
        EXPECT_EQ(got["session"]["status"], "open") << when;
      } else {
        EXPECT_EQ(got["session"]["status"], "closed") << when << ", day " << day;
        EXPECT_EQ(got["summary"]["expectedCash"].get<double>(), got["session"]["expected_cash"].get<double>())
            << when << ", day " << day;
      }
    }
  };
  expect_sessions("at the open", 0);
  const Json open = Json::parse(*call("register_session", Json::object()));
  ASSERT_EQ(open["session"]["id"], session_of(last_day)) << open;
  const Json sold = Json::parse(*call("commit_sale", one_cash_sale()));
  EXPECT_EQ(sold["transaction"]["register_session_id"], session_of(last_day)) << sold;
  finish_background_work(*app_->store);
  expect_sessions("with the keys whole", 1);
}

}  // namespace
}  // namespace pos::test
