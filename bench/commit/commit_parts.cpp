// What the kept figures add to a till sale's commit, part by part: the shop of commit_bench
// (COMMIT_PARTS_PRODUCTS products, COMMIT_PARTS_PAST_SALES past sales), the 10-line sale committed
// COMMIT_PARTS_SALES times with every trigger on, then again after the triggers on each table a
// sale writes are dropped in turn (the figures made from kept figures first, then the documents'),
// so each line's drop is what that table's triggers cost a commit. The commit's CPU time on the
// calling thread is the figure (the disk's wait, which a loaded machine spreads wide, is not in
// it); its wall time beside it. Prints one line per part (milliseconds). The store is thrown away:
// its kept figures are wrong once a trigger is gone. COMMIT_PARTS_DROP (comma-separated GLOB patterns
// of trigger names) drops those in turn in place of the tables' triggers.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::bench_must;

int parts_size(const char* name, int full) {
  const char* n = std::getenv(name);
  const int v = n ? std::atoi(n) : 0;
  return v > 0 ? v : full;
}

struct PartsSpread {
  double cpu = 0, wall = 0;  // medians
};

double parts_thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

PartsSpread time_commits(bench::BenchTill& till, int& n, int count, int products) {
  std::vector<double> took, cpu;
  for (int i = 0; i < count; ++i) {
    Json sale = bench::ten_line_sale(++n, products);
    const double c0 = parts_thread_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = till.call("commit_sale", Json{{"input", std::move(sale)}});
    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(parts_thread_cpu_ms() - c0);
    if (!r) {
      std::fprintf(stderr, "commit_sale: %s\n", r.error().c_str());
      std::exit(1);
    }
  }
  std::ranges::sort(took);
  std::ranges::sort(cpu);
  return {cpu[cpu.size() / 2], took[took.size() / 2]};
}

}  // namespace

int main() {
  const int products = parts_size("COMMIT_PARTS_PRODUCTS", 100'000);
  const int sales = parts_size("COMMIT_PARTS_SALES", 200);
  bench::BenchTill till("commit-parts");
  till.add_products(products);
  till.add_past_sales(parts_size("COMMIT_PARTS_PAST_SALES", 200'000));
  int n = 0;
  time_commits(till, n, 20, products);
  // The tables a sale writes whose triggers keep figures: those made from kept figures first.
  const std::vector<std::string> tables = {"till_product_months",     "till_sale_facts",         "sale_list_rows",
                                           "product_list_rows",       "cloud_transactions",      "cloud_stock_adjustments",
                                           "cloud_products",          "cloud_product_inventory", "cloud_customers"};
  std::vector<std::string> parts = tables;
  const bool by_name = std::getenv("COMMIT_PARTS_DROP") != nullptr;
  if (by_name) parts = bench::comma_items(std::getenv("COMMIT_PARTS_DROP"));
  PartsSpread before = time_commits(till, n, sales, products);
  std::printf("commit_sale, every trigger on: CPU %.2f ms, wall %.2f ms\n", before.cpu, before.wall);
  for (const auto& table : parts) {
    {
      auto g = lock_db(*till.app->store);
      bench::drop_triggers(*g, table, !by_name);
    }
    const PartsSpread after = time_commits(till, n, sales, products);
    std::printf("without the triggers on %-26s CPU %.2f ms (%+.2f), wall %.2f ms\n", table.c_str(), after.cpu,
                after.cpu - before.cpu, after.wall);
    before = after;
  }
  return 0;
}
