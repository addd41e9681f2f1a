#pragma once
// A year of 2025's till sales written with the till's own `record_sale`, as the benchmarks'
// shops are filled: sale `i` of `sales` at its share of the year (a clock of its own set to it), its
// number P-T1-{i+1}, 2,000 a transaction, the outbox and the jobs emptied after each as once the
// cloud took them. `lines_of(i, sale)` fills sale i's lines and tenders. Returns the lines written.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <date/date.h>
#include <fmt/core.h>

#include "bench/bench_store_dirs.hpp"
#include "core/sales/record_sale.hpp"
#include "core/store/store.hpp"
#include "core/util/clock.hpp"

namespace pos::bench {

template <typename LinesOf>
std::int64_t record_year_of_sales(Store& s, int sales, LinesOf&& lines_of, bool say_progress = false) {
  const TimePoint start = date::sys_days{date::year{2025} / 1 / 1};
  ManualClock clock(start);
  ScopedClock using_clock(clock);
  const LocalSaleNumber no_local = [](Connection&) -> StoreResult<std::string> { return std::string("P-T1-X"); };
  std::int64_t lines = 0;
  for (int from = 0; from < sales; from += 2000) {
    auto g = lock_db(s);
    auto tx = bench_must(Tx::begin(*g));
    for (int i = from; i < std::min(sales, from + 2000); ++i) {
      // A year's sales, one every so often through the day.
      clock.set(start + std::chrono::seconds(static_cast<std::int64_t>(i) * (365LL * 86400 / sales)));
      SaleInput sale;
      sale.business_id = "b1";
      lines_of(i, sale);
      sale.transaction_number = fmt::format("P-T1-{:07d}", i + 1);
      lines += static_cast<std::int64_t>(sale.lines.size());
      if (auto r = record_sale(tx, sale, no_local); !r) {
        std::fprintf(stderr, "sale %d: %s\n", i, r.error().text.c_str());
        std::exit(1);
      }
    }
    bench_must(tx.commit());
    bench_must(g->execute("DELETE FROM outbox"));
    bench_must(g->execute("DELETE FROM jobs"));
    if (say_progress && from % 50000 == 0) std::fprintf(stderr, "sale %d\n", from);
  }
  return lines;
}

}  // namespace pos::bench
