// The ledger's figures over a large mirrored journal: 100,000 entries with 250,000 lines on a
// chart of 40 accounts, as the pull stores them. The statements (two trial balances and the count
// of entries not posted), one account's ledger over the 100,000 lines it has since `from`, and one
// page of the journal (300 entries, one line read each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_store_dirs.hpp"
#include "core/books/journal_list.hpp"
#include "core/books/ledger.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace {

constexpr int kLedgerEntries = 100'000;
constexpr int kLedgerAccounts = 40;

// The year and month rise with i, while the day starts again after 28, which keeps it valid in
// every month: in_year 27 gives 01-28 and 28 gives 01-01. The last 54 entries reach day 1825 and
// are dated 2026-01-01.
std::string ledger_bench_date(int i) {
  // Five years of days, oldest first.
  const int day = i * 1826 / kLedgerEntries;
  const int year = 2021 + day / 365, in_year = day % 365;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, in_year / 31 % 12 + 1, in_year % 28 + 1);
  return text;
}

// Cash takes one side of every entry (100,000 lines); every second entry has a third line, so the
// journal holds 250,000 lines. One entry in fifty is not posted.
pos::Store& ledger_bench_store() {
  // Filled once and shared by the three benchmarks. A throw while filling leaves the static unset,
  // so no benchmark reads a partly filled store.
  static std::unique_ptr<pos::Store> store = [] {
    auto s = pos::bench::bench_must(pos::open_store(pos::bench::bench_store_dir("ledger")));
    auto g = pos::lock_db(*s);
    auto tx = pos::bench::bench_must(pos::Tx::begin(*g));
    for (int a = 0; a < kLedgerAccounts; ++a) {
      // The 40 accounts split into 10 asset, 5 liability, 5 equity, 8 revenue and 12 expense.
      // Account 0 is the cash account that the entries below debit.
      const char* type = a == 0 ? "asset" : a < 10 ? "asset" : a < 15 ? "liability" : a < 20 ? "equity" : a < 28 ? "revenue" : "expense";
      const bool credit = std::string(type) == "liability" || std::string(type) == "equity" || std::string(type) == "revenue";
      pos::bench::bench_must(pos::upsert_row(
          *g, "cloud_chart_of_accounts",
          pos::Json{{"id", "acct-" + std::to_string(a)}, {"business_id", "b1"},
                    {"account_code", std::to_string(1000 + a * 100)}, {"name", "Account " + std::to_string(a)},
                    {"account_type", type}, {"normal_balance", credit ? "credit" : "debit"}, {"is_system", a < 6},
                    {"is_active", true}, {"current_balance", 1000.5 * a}, {"currency", "MVR"}}));
    }
    for (int i = 0; i < kLedgerEntries; ++i) {
      const std::string id = "je-" + std::to_string(i), date = ledger_bench_date(i);
      pos::bench::bench_must(pos::upsert_row(
          *g, "cloud_journal_entries",
          pos::Json{{"id", id}, {"business_id", "b1"}, {"entry_number", "JE-" + std::to_string(i + 1)},
                    {"entry_date", date}, {"description", "Entry " + std::to_string(i)}, {"reference", nullptr},
                    {"source_type", i % 3 == 0 ? "expense_payment" : "sale"}, {"source_id", "src-" + std::to_string(i)},
                    {"is_posted", i % 50 != 0}, {"created_at", date + "T10:00:00.000000+00:00"},
                    {"updated_at", date + "T10:00:00.000000+00:00"}}));
      const double amount = 10 + i % 997;
      // Both picks fall in 1 to 39 and never on account 0, so cash has exactly one line per entry.
      // They can meet on one account, as for i = 0, where both are 1.
      const int other = 1 + i % (kLedgerAccounts - 1), third = 1 + (i * 7) % (kLedgerAccounts - 1);
      std::vector<std::pair<int, std::pair<double, double>>> lines = {{0, {amount, 0}}, {other, {0, amount}}};
      // The third line takes 1 off the second, so debits and credits stay equal: entry 2 debits 12
      // to cash and credits 11 to account 3 and 1 to account 15. The amount is at least 10, so no
      // credit drops to zero.
      if (i % 2 == 0) {
        lines[1].second.second = amount - 1;
        lines.push_back({third, {0, 1}});
      }
      for (std::size_t n = 0; n < lines.size(); ++n) {
        pos::bench::bench_must(pos::upsert_row(
            *g, "cloud_journal_lines",
            pos::Json{{"id", id + "-" + std::to_string(n)}, {"journal_entry_id", id},
                      {"account_id", "acct-" + std::to_string(lines[n].first)}, {"debit", lines[n].second.first},
                      {"credit", lines[n].second.second}, {"description", nullptr},
                      {"line_order", static_cast<int>(n) + 1}}));
      }
    }
    if (!tx.commit()) throw std::runtime_error("commit");
    // The return moves the pointer and not the store, so the lock still refers to a live store
    // when it is released after this.
    return s;
  }();
  return *store;
}

// The 99th percentile of the repetitions' times.
double ledger_bench_p99(const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  // Needs at least one time. The index is cut down to a whole number and held to the last element:
  // 10, 20 and 100 repetitions give 9, 19 and 99, so for the benchmarks here the figure is the
  // slowest run.
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size())))];
}

void BM_StatementsOverTheWholeJournal(benchmark::State& state) {
  // Building the store and taking the lock come before the loop, so neither is in the measured
  // time.
  auto g = pos::lock_db(ledger_bench_store());
  for (auto _ : state) {
    auto figures = pos::bench::bench_must(pos::statement_figures(*g, "b1", std::string_view("2024-01-01"), std::string_view("2025-12-31")));
    benchmark::DoNotOptimize(figures);
  }
}
BENCHMARK(BM_StatementsOverTheWholeJournal)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(10)
    ->ComputeStatistics("p99", ledger_bench_p99)->ReportAggregatesOnly(true);

void BM_AccountLedgerOf100kLines(benchmark::State& state) {
  auto g = pos::lock_db(ledger_bench_store());
  for (auto _ : state) {
    auto ledger = pos::bench::bench_must(pos::account_ledger_rows(*g, "b1", "acct-0", "2021-01-01", "2025-12-31"));
    // Guards against timing a shortened result. Of the 98,000 posted entries, 53 are dated
    // 2026-01-01, past the end of the range, which leaves 97,947 posted cash lines inside it.
    if (ledger.lines.size() < 97'000) throw std::runtime_error("the ledger lost lines");
    benchmark::DoNotOptimize(ledger);
  }
}
BENCHMARK(BM_AccountLedgerOf100kLines)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)
    ->ComputeStatistics("p99", ledger_bench_p99)->ReportAggregatesOnly(true);

void BM_JournalOf300Entries(benchmark::State& state) {
  auto g = pos::lock_db(ledger_bench_store());
  for (auto _ : state) {
    auto page = pos::bench::bench_must(pos::journal_entries_rows(*g, "b1", {}));
    // The filter is empty, so the 300 is the page's own limit; a different count would make the
    // times incomparable.
    if (page.size() != 300) throw std::runtime_error("the journal page is not 300 entries");
    benchmark::DoNotOptimize(page);
  }
}
// A page is small work next to the whole-journal figures, so it gets 100 repetitions where the
// statements get 10.
BENCHMARK(BM_JournalOf300Entries)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(100)
    ->ComputeStatistics("p99", ledger_bench_p99)->ReportAggregatesOnly(true);

}  // namespace
