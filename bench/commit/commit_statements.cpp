// The statements a till sale's commit runs, its triggers' programs among them: the shop of
// commit_bench at a small size (COMMIT_STATEMENTS_PRODUCTS products, COMMIT_STATEMENTS_PAST_SALES
// past sales), 20 sales to warm up, then one traced. Prints every statement the writer's
// connection starts, in order ("-- TRIGGER name" for a trigger's program), then how often each ran.
// With COMMIT_STATEMENTS_TIMED=N, N more sales after it, each statement given the time from its start
// to the next one's (its own work, its triggers' programs' start, and the C++ that ran after it
// until the next statement) and the pages missed in the connection's cache meanwhile (each a read
// of the file): a sale's microseconds and misses by statement, largest first. The sale's own
// transaction is counted apart from its kept work, which runs in a transaction of its own after
// it (core/store/kept_later.hpp) and whose statements are marked "[after]"; the sale's COMMIT holds
// the time until that work begins, and the work's COMMIT, the last, is not timed.
// With COMMIT_STATEMENTS_TABLES=1 the timed sales' pages in the log are counted by the table or index
// that owns each at the end (dbstat): the sale's own commit and its kept work's, a page once per commit,
// the pages both wrote, and the kept work's pages the next sale's kept work wrote again.
// COMMIT_STATEMENTS_STORE names a store folder to sell on in place of the small shop (a copy: it
// is written). COMMIT_STATEMENTS_CALLS=N then times N more five-line cash sales 20 ms apart, as the
// upgrade benchmark's till sells, whole calls with their commits (the median and the slowest
// tenth). COMMIT_STATEMENTS_DROP drops the triggers whose names match its comma-separated GLOB
// patterns before the sales timed or called, to see what they cost (the kept figures are wrong
// after). COMMIT_STATEMENTS_LINES=1 traces and times a one-line cash sale in place of the ten lines.
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/sales/bench_till.hpp"
#include "tests/support/previous_release_store.hpp"

namespace {

int statements_size(const char* name, int full) {
  const char* n = std::getenv(name);
  const int v = n ? std::atoi(n) : 0;
  return v > 0 ? v : full;
}

// The sale traced and timed: ten lines, or with COMMIT_STATEMENTS_LINES=1 the first of them alone
// paid in cash (a card of 100 would be more than its total).
// With COMMIT_STATEMENTS_PREVIOUS_SHOP=1 the lines name the products of a shop the previous
// release's program sold (previous_release_start's `shop:N`, its 100,000 products), as its till does.
pos::Json traced_sale(int n, int products) {
  pos::Json sale = pos::bench::ten_line_sale(n, products);
  if (const char* previous = std::getenv("COMMIT_STATEMENTS_PREVIOUS_SHOP"); previous && *previous == '1') {
    for (int k = 0; k < static_cast<int>(sale["lines"].size()); ++k) {
      const std::int64_t p = (static_cast<std::int64_t>(n) * 7919 + k * 104729) % 100'000;
      sale["lines"][k] = {{"lineId", "l" + std::to_string(k)}, {"productId", pos::previous_release::product_id(p)},
                          {"name", pos::previous_release::product_name(p)},
                          {"sku", pos::previous_release::product_sku(p)}, {"quantity", 1}, {"unitPrice", 10},
                          {"trackStock", true}};
    }
  }
  if (statements_size("COMMIT_STATEMENTS_LINES", 10) != 1) return sale;
  sale["lines"] = pos::Json::array({sale["lines"][0]});
  sale["tenders"] = pos::Json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", 100}}});
  return sale;
}

std::vector<std::string> traced;
bool timing = false;
struct Spent {
  double us = 0;
  double misses = 0;
  double written = 0;  // pages the connection wrote to the log meanwhile (a commit's, at its end)
};
std::map<std::string, Spent> spent;
std::string last;
std::chrono::steady_clock::time_point last_at;
int last_misses = 0;
// Whether the statements traced now are the sale's own: from the call's start to its COMMIT.
bool in_sale = false;

int cache_misses(sqlite3* db) {
  int cur = 0, high = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 0);
  return cur;
}
int pages_written(sqlite3* db) {
  int cur = 0, high = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &cur, &high, 0);
  return cur;
}
int last_written = 0;

// The page numbers of the log's frames of its current generation, and that generation's salt.
struct LogFrames {
  std::string salt;
  std::vector<std::uint32_t> pages;
};
std::string log_file;
LogFrames log_frames() {
  LogFrames out;
  std::ifstream f(log_file, std::ios::binary);
  char head[32];
  if (!f.read(head, sizeof head)) return out;
  const auto be32 = [](const char* b) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[3]));
  };
  const std::uint32_t page_size = be32(head + 8);
  out.salt.assign(head + 16, 8);
  char frame[24];
  while (f.read(frame, sizeof frame) && std::string_view(frame + 8, 8) == out.salt) {
    out.pages.push_back(be32(frame));
    f.seekg(page_size, std::ios::cur);
  }
  return out;
}
// The pages a commit added to the log between two looks, once each; none when the log began again.
std::set<std::uint32_t> added(const LogFrames& before, const LogFrames& after) {
  if (before.salt != after.salt || after.pages.size() < before.pages.size()) return {};
  return {after.pages.begin() + static_cast<std::ptrdiff_t>(before.pages.size()), after.pages.end()};
}
bool count_tables = false;
bool look_after_commit = false;
LogFrames at_sale_start, at_sale_commit;
std::vector<std::set<std::uint32_t>> sale_pages, kept_pages;

int on_statement(unsigned, void*, void* stmt, void* text) {
  const char* sql = static_cast<const char*>(text);
  std::string line = sql && sql[0] == '-' ? std::string(sql) : std::string(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  line = line.substr(0, 160);
  if (timing) {
    if (look_after_commit) {
      // The first statement after the sale's COMMIT: its pages are in the log.
      look_after_commit = false;
      at_sale_commit = log_frames();
    }
    // The time and the cache's misses to the next statement's start, given to the one before: a
    // trigger's program and its statements each hold what ran until the next began.
    const auto now = std::chrono::steady_clock::now();
    sqlite3* db = sqlite3_db_handle(static_cast<sqlite3_stmt*>(stmt));
    const int misses = cache_misses(db);
    const int written = pages_written(db);
    if (!last.empty()) {
      Spent& s = spent[last];
      s.us += std::chrono::duration<double, std::micro>(now - last_at).count();
      s.misses += misses - last_misses;
      s.written += written - last_written;
    }
    const bool sale_commit = in_sale && line == "COMMIT";
    last = in_sale ? line : "[after] " + line;
    if (sale_commit) {
      in_sale = false;
      look_after_commit = count_tables;
    }
    last_at = now;
    last_misses = misses;
    last_written = written;
    return 0;
  }
  traced.push_back(line);
  return 0;
}

}  // namespace

int main() {
  using namespace pos;
  const int products = statements_size("COMMIT_STATEMENTS_PRODUCTS", 1000);
  bench::BenchTill till("commit-statements");
  if (const char* shop = std::getenv("COMMIT_STATEMENTS_STORE")) {
    // A copy of a big shop's store (business "b1", products "p0".."p999", as the previous
    // release's start benchmark makes them) in place of the small one; the sales are written into it.
    till.app->store = std::shared_ptr<Store>(bench::bench_must(open_store(shop)));
    till.app->data_dir = shop;
  } else {
    till.add_products(products);
    till.add_past_sales(statements_size("COMMIT_STATEMENTS_PAST_SALES", 2000));
  }
  // COMMIT_STATEMENTS_FROM=N: the sales' numbers (and so their products) from N on, past those a
  // store copied from a run already sold today.
  int n = statements_size("COMMIT_STATEMENTS_FROM", 0);
  for (int i = 0; i < 20; ++i) {
    if (auto w = till.call("commit_sale", Json{{"input", traced_sale(++n, products)}}); !w) {
      std::fprintf(stderr, "commit_sale: %s\n", w.error().c_str());
      return 1;
    }
  }
  sqlite3* db = nullptr;
  {
    auto g = lock_db(*till.app->store);
    db = g->handle();
  }
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  auto r = till.call("commit_sale", Json{{"input", traced_sale(++n, products)}});
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  if (!r) {
    std::fprintf(stderr, "commit_sale: %s\n", r.error().c_str());
    return 1;
  }
  // The triggers matching COMMIT_STATEMENTS_DROP's patterns dropped before the sales timed.
  if (const char* drop = std::getenv("COMMIT_STATEMENTS_DROP")) {
    auto g = lock_db(*till.app->store);
    for (const auto& pattern : bench::comma_items(drop)) {
      for (const auto& name : bench::drop_triggers(*g, pattern)) std::printf("dropped %s\n", name.c_str());
    }
  }
  if (const int timed = statements_size("COMMIT_STATEMENTS_TIMED", 0); timed > 0) {
    timing = true;
    log_file = std::string(sqlite3_db_filename(db, "main")) + "-wal";
    count_tables = std::getenv("COMMIT_STATEMENTS_TABLES") != nullptr;
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
    for (int i = 0; i < timed; ++i) {
      in_sale = true;
      last_written = pages_written(db);
      if (count_tables) at_sale_start = log_frames();
      if (!till.call("commit_sale", Json{{"input", traced_sale(++n, products)}})) return 1;
      // The take of the lock does the sale's kept work where its thread has not yet.
      { auto g = lock_db(*till.app->store); }
      // The last statement, the kept work's COMMIT, holds the pages it wrote, though not its time.
      if (!last.empty()) spent[last].written += pages_written(db) - last_written;
      last.clear();
      if (count_tables) {
        const LogFrames at_end = log_frames();
        auto sale_part = added(at_sale_start, at_sale_commit);
        auto kept_part = added(at_sale_commit, at_end);
        if (!sale_part.empty() && !kept_part.empty()) {
          sale_pages.push_back(std::move(sale_part));
          kept_pages.push_back(std::move(kept_part));
        }
      }
    }
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    std::vector<std::pair<Spent, std::string>> by_time;
    Spent sale, after;
    for (const auto& [s, took] : spent) {
      const Spent each{took.us / timed, took.misses / timed, took.written / timed};
      by_time.emplace_back(each, s);
      Spent& into = s.starts_with("[after] ") ? after : sale;
      into.us += each.us;
      into.misses += each.misses;
      into.written += each.written;
    }
    std::sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return a.first.us > b.first.us; });
    std::printf("\nmicroseconds, cache misses and pages written a sale to the next statement's start, %d sales: "
                "the sale's transaction %.0f us, %.1f misses, %.1f pages; its kept work after it %.0f us, %.1f "
                "misses, %.1f pages\n",
                timed, sale.us, sale.misses, sale.written, after.us, after.misses, after.written);
    for (const auto& [took, s] : by_time) {
      std::printf("%8.1f %6.2f %6.1f  %s\n", took.us, took.misses, took.written, s.c_str());
    }
    if (count_tables && !sale_pages.empty()) {
      std::map<std::uint32_t, std::string> owner;
      {
        auto g = lock_db(*till.app->store);
        auto st = bench::bench_must(g->prepare("SELECT name, pageno FROM dbstat"));
        while (bench::bench_must(st.step())) {
          owner[static_cast<std::uint32_t>(bench::bench_must(st.int64(1)))] = std::string(st.bytes(0));
        }
      }
      // The pages both commits of a sale wrote, and those the next sale's kept work wrote again: each
      // is in the log twice.
      std::vector<std::set<std::uint32_t>> both_pages, again_pages;
      const auto common = [](const std::set<std::uint32_t>& a, const std::set<std::uint32_t>& b) {
        std::set<std::uint32_t> out;
        std::ranges::set_intersection(a, b, std::inserter(out, out.end()));
        return out;
      };
      for (std::size_t i = 0; i < sale_pages.size(); ++i) {
        both_pages.push_back(common(sale_pages[i], kept_pages[i]));
        if (i + 1 < kept_pages.size()) again_pages.push_back(common(kept_pages[i], kept_pages[i + 1]));
      }
      for (const auto* part : {&sale_pages, &kept_pages, &both_pages, &again_pages}) {
        if (part->empty()) continue;
        std::map<std::string, double> tally;
        double all = 0;
        for (const auto& pages : *part) {
          for (const auto page : pages) {
            const auto at = owner.find(page);
            tally[at == owner.end() ? "(free or gone)" : at->second] += 1.0 / static_cast<double>(part->size());
          }
          all += static_cast<double>(pages.size()) / static_cast<double>(part->size());
        }
        std::vector<std::pair<double, std::string>> by_pages;
        for (const auto& [name, n] : tally) by_pages.emplace_back(n, name);
        std::sort(by_pages.rbegin(), by_pages.rend());
        std::printf("\npages a sale by table, %s, over %zu sales (%.1f in all):\n",
                    part == &sale_pages   ? "its own commit"
                    : part == &kept_pages  ? "its kept work's commit"
                    : part == &both_pages  ? "written by both"
                                           : "its kept work's written again by the next sale's",
                    part->size(), all);
        for (const auto& [n, name] : by_pages) std::printf("%8.2f  %s\n", n, name.c_str());
      }
    }
  }
  if (const int calls = statements_size("COMMIT_STATEMENTS_CALLS", 0); calls > 0) {
    std::vector<double> took;
    for (int i = 0; i < calls; ++i) {
      // The five-line sale, unless the lines or the shop were named for the sales traced.
      Json sale = std::getenv("COMMIT_STATEMENTS_LINES") || std::getenv("COMMIT_STATEMENTS_PREVIOUS_SHOP")
                      ? traced_sale(++n, products)
                      : bench::five_line_sale(++n, products);
      const auto t0 = std::chrono::steady_clock::now();
      if (!till.call("commit_sale", Json{{"input", std::move(sale)}})) return 1;
      took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(took.begin(), took.end());
    std::printf("%d sales 20 ms apart: median %.3f ms, slowest tenth from %.3f ms, longest %.3f ms\n", calls,
                took[took.size() / 2], took[took.size() * 9 / 10], took.back());
    return 0;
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
