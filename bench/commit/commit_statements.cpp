// The statements a till sale's commit runs, its triggers' programs among them: the shop of
// commit_bench at a small size (COMMIT_STATEMENTS_PRODUCTS products, COMMIT_STATEMENTS_PAST_SALES
// past sales), 20 sales to warm up, then one traced. Prints every statement the writer's
// connection starts, in order ("-- TRIGGER name" for a trigger's program), then how often each ran.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/sales/bench_till.hpp"

namespace {

int statements_size(const char* name, int full) {
  const char* n = std::getenv(name);
  const int v = n ? std::atoi(n) : 0;
  return v > 0 ? v : full;
}

std::vector<std::string> traced;

int on_statement(unsigned, void*, void* stmt, void* text) {
  const char* sql = static_cast<const char*>(text);
  std::string line = sql && sql[0] == '-' ? std::string(sql) : std::string(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  traced.push_back(line.substr(0, 160));
  return 0;
}

}  // namespace

int main() {
  using namespace pos;
  const int products = statements_size("COMMIT_STATEMENTS_PRODUCTS", 1000);
  bench::BenchTill till("commit-statements");
  till.add_products(products);
  till.add_past_sales(statements_size("COMMIT_STATEMENTS_PAST_SALES", 2000));
  int n = 0;
  for (int i = 0; i < 20; ++i) {
    if (!till.call("commit_sale", Json{{"input", bench::ten_line_sale(++n, products)}})) return 1;
  }
  sqlite3* db = nullptr;
  {
    auto g = lock_db(*till.app->store);
    db = g->handle();
  }
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  auto r = till.call("commit_sale", Json{{"input", bench::ten_line_sale(++n, products)}});
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  if (!r) {
    std::fprintf(stderr, "commit_sale: %s\n", r.error().c_str());
    return 1;
  }
  std::map<std::string, int> counts;
  for (const auto& s : traced) {
    std::printf("%s\n", s.c_str());
    ++counts[s];
  }
  std::printf("\n%zu statements started\n", traced.size());
  for (const auto& [s, c] : counts) std::printf("%5d  %s\n", c, s.c_str());
  return 0;
}
