/*
 * Opens or builds a large, repeatable shop store and hands the benchmarks a ready App with a way
 * to call its commands. The BigShop constructor picks the folder, opens the store, runs `build()`
 * when the folder has no mark, then finishes the kept figures. `build()` fills the tables step by
 * step, and every step draws from one seeded generator, so the order of the steps and of the draws
 * inside them shapes the data. Postings collect in two shared buffers through `post()` and reach
 * the store when `flush_journal()` hands them to `pulled()`. Till sales go through the store's own
 * functions under a manual clock, while documents, bills, expenses and web orders are sent as
 * groups of rows.
 */
#pragma once
// "The big shop": a busy shop's two years on one computer, for the back-office benchmarks. Till
// sales with their returns, voids and later payments are recorded by the till's own store
// functions (so their stock movements, batches, customer postings, indexes, triggers and search
// tables are as the program keeps them); what reaches a till from the cloud (documents and their
// payments, supplier bills, expenses, the journal) is written as a pull writes it. Everything is
// then as pushed: the outbox and the jobs are empty.
//
// Built once into BIG_SHOP_DIR (default "big-shop-{scale}" in the current folder) and kept between
// runs; a folder without the "complete" mark is built again. BIG_SHOP_SCALE divides every count
// (default 1: a million sales), for a quick look at the benchmarks.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "bench/bench_store_dirs.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/sales/record_sale.hpp"
#include "core/sales/sale_payments.hpp"
#include "core/sales/sale_returns.hpp"
#include "core/sales/sale_voids.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/util/clock.hpp"

namespace pos::bench {

// The full-size counts, before BIG_SHOP_SCALE. `big_shop_counts()` divides all of them but
// `categories`, which stays at 60 at every scale.
struct BigShopCounts {
  int sales = 1'000'000;
  int products = 100'000;
  int customers = 20'000;
  int documents = 50'000;
  int bills = 20'000;
  int expenses = 50'000;
  int suppliers = 500;
  int categories = 60;
  int web_orders = 100'000;
};

// A small cash sale of five of the first `products` products, the till's commit of the benchmarks
// that time it beside other work.
inline nlohmann::json big_shop_cash_sale(int n, int products) {
  // `products` must be above zero, and `n` below about 271,000 for the product with 7919 to fit an
  // int.
  nlohmann::json lines = nlohmann::json::array();
  for (int k = 0; k < 5; ++k) {
    // Spreads the lines over the catalogue, the same way for the same `n`. With n = 1 and 100,000
    // products the five ids are p7919, p12648, p17377, p22106 and p26835.
    const auto id = "p" + std::to_string((n * 7919 + k * 104729) % products);
    lines.push_back({{"lineId", id}, {"productId", id}, {"name", id}, {"quantity", 1}, {"unitPrice", 10},
                     {"trackStock", true}});
  }
  // Five lines of one at 10 come to 50, so the 100 in cash covers the sale and leaves change.
  return {{"input",
           {{"businessId", "b1"},
            {"lines", std::move(lines)},
            {"tenders", nlohmann::json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", 100}}})}}}};
}

inline int big_shop_scale() {
  const char* s = std::getenv("BIG_SHOP_SCALE");
  // `atoi` gives 0 for text that is not a number, so such text, zero and negative values all fall
  // back to full size.
  const int n = s ? std::atoi(s) : 1;
  return n >= 1 ? n : 1;
}

inline BigShopCounts big_shop_counts() {
  BigShopCounts c;
  const int k = big_shop_scale();
  // The floor of 10 keeps every count usable as a divisor and as the range of `pick()`. At scale
  // 10,000 the customers would be 2 and become 10, while the sales are 100.
  for (int* n : {&c.sales, &c.products, &c.customers, &c.documents, &c.bills, &c.expenses, &c.web_orders}) {
    *n = std::max(*n / k, 10);
  }
  // Suppliers start from only 500, so they have a lower floor: at scale 1,000 the division gives 0
  // and 5 are kept.
  c.suppliers = std::max(c.suppliers / k, 5);
  return c;
}

// Drops every event and reports it as delivered, so commands can run without a window behind them.
class BigShopQuietShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

// The shop's history runs over the two calendar years 2025 and 2026, in the Maldives' zone.
inline constexpr std::string_view kBigShopZone = "Indian/Maldives";
// Both ends are midnight UTC and the end is exclusive, which makes a span of exactly 730 days.
inline const TimePoint kBigShopStart = date::sys_days{date::year{2025} / 1 / 1};
inline const TimePoint kBigShopEnd = date::sys_days{date::year{2027} / 1 / 1};

// Flooring to whole seconds matters: `%S` prints a fraction for finer time points, and the fixed
// ".000000" would then follow a second fraction.
inline std::string big_shop_time(TimePoint t) {
  return date::format("%Y-%m-%dT%H:%M:%S.000000+00:00", date::floor<std::chrono::seconds>(t));
}
// The UTC day, so it equals the first ten characters of `big_shop_time()` for the same moment.
inline std::string big_shop_day(TimePoint t) { return date::format("%Y-%m-%d", date::floor<date::days>(t)); }

// Holds the open shop for as long as the benchmarks use it. Constructing one can take a full
// build, and any failure on the way is thrown out of the constructor.
class BigShop {
 public:
  BigShopQuietShell shell;
  Runtime runtime{1};
  // Built from `shell` and `runtime`, so it has to stay declared after them: members are
  // initialised in order of declaration and destroyed in reverse.
  AppHandle handle{shell, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();
  BigShopCounts counts = big_shop_counts();
  std::filesystem::path dir;

  BigShop() {
    const char* base = std::getenv("BIG_SHOP_DIR");
    dir = base ? std::filesystem::path(base) : std::filesystem::current_path() / fmt::format("big-shop-{}", big_shop_scale());
    // Read before the store is opened, because an unfinished folder must be removed while nothing
    // in it is open. The answer is kept for the choice to build below.
    const bool complete = std::filesystem::exists(dir / "complete");
    if (!complete) std::filesystem::remove_all(dir);
    app->store = std::shared_ptr<Store>(bench_must(open_store(dir)));
    app->data_dir = dir;
    app->set_business_id("b1");
    handle.manage(app);
    if (!complete) {
      build();
      // Written only once `build()` has returned. If a step throws, the folder stays without its
      // mark and the next run starts afresh instead of using half a shop.
      std::ofstream(dir / "complete") << "built\n";
    }
    // The kept figures an older store left to the background are made whole first, as the program
    // does once it has started, so the cases time the reads a running shop meets. BIG_SHOP_WHOLE=0
    // leaves them as the open left them, to time the reads that stand in for them meanwhile.
    if (const char* whole = std::getenv("BIG_SHOP_WHOLE"); !whole || std::string_view(whole) != "0") {
      // This runs for a shop just built as well as for a kept one. Only the exact text "0" skips
      // it; any other value, even an empty one, does not.
      const auto t0 = std::chrono::steady_clock::now();
      // A default `stop_token` has no source behind it, so nothing can ask this run to stop early.
      run_kept_builds(*app->store, SystemClock{}, std::stop_token{}, std::chrono::milliseconds(200));
      std::fprintf(stderr, "kept figures made whole in %.1f s\n",
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
  }

  // The command through the dispatch's reading of its arguments, as the shell calls it.
  CommandResult call(std::string_view name, Json args) {
    // A command needs both its description, to read the arguments by, and its handler. If either
    // is absent the caller gets an error value rather than an exception.
    const CommandInfo* info = find_command(name);
    const auto handler = command_handler(name);
    if (!info || !handler) return std::unexpected(fmt::format("The command {} is not available in this build.", name));
    CommandCall c{std::string(name), std::move(args), {}};
    // The handler is given what was read from the arguments, not the raw JSON; arguments that fail
    // to read end the call before the handler runs.
    auto read = read_arguments(*info, handle, c);
    if (!read) return std::unexpected(read.error());
    return handler(handle, app, *read);
  }

 private:
  // A fixed seed gives the same shop on each build with the same standard library. One more draw
  // anywhere shifts all the data after it, and folders already marked complete keep their old data
  // until they are removed.
  std::mt19937_64 rng_{20261227};
  // The journal rows waiting for `flush_journal()`. `post()` adds one entry and two lines at a
  // time, so between calls the two buffers match.
  std::vector<Json> entries_, lines_;
  // Never reset by a flush, so entry ids and numbers stay unique over the whole build.
  std::int64_t entry_count_ = 0;

  // The cloud's posting of a movement of money: one entry, a debit and a credit line.
  void post(TimePoint at, std::string_view source_type, std::string_view source_id, std::string_view debit,
            std::string_view credit, double amount) {
    // Written as a negation so that NaN is dropped along with zero and negative amounts. The
    // direction of the money is told by which account is debited, never by a sign, so callers must
    // pass a positive amount.
    if (!(amount > 0)) return;
    const std::string id = fmt::format("je{}", ++entry_count_);
    entries_.push_back({{"id", id},
                        {"business_id", "b1"},
                        {"entry_number", fmt::format("JE-{:07d}", entry_count_)},
                        {"entry_date", big_shop_day(at)},
                        {"created_at", big_shop_time(at)},
                        {"source_type", source_type},
                        {"source_id", source_id},
                        {"description", fmt::format("{} {}", source_type, source_id)},
                        {"is_posted", true}});
    // Rounded once and used for both lines, so debit and credit agree to the cent: 123.456 becomes
    // 123.46 on each side.
    const double cents = std::round(amount * 100) / 100;
    lines_.push_back({{"id", id + "-d"}, {"business_id", "b1"}, {"journal_entry_id", id}, {"account_id", debit},
                      {"debit", cents}, {"credit", 0}, {"line_order", 0}});
    lines_.push_back({{"id", id + "-c"}, {"business_id", "b1"}, {"journal_entry_id", id}, {"account_id", credit},
                      {"debit", 0}, {"credit", cents}, {"line_order", 1}});
  }
  void flush_journal() {
    // Entries go before the lines that name them by `journal_entry_id`. Each call is a transaction
    // of its own and empties its buffer, so flushing twice in a row does nothing the second time.
    pulled("cloud_journal_entries", entries_);
    pulled("cloud_journal_lines", lines_);
  }

  double uniform() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  // Gives 0 to n - 1 for a positive `n`: with n = 3, a draw of 0.7 becomes 2.1 and then 2. The
  // remainder catches a draw that rounds up to 1, which would otherwise give `n` itself.
  int pick(int n) { return static_cast<int>(uniform() * n) % n; }
  // Best sellers sell far more than the tail, as in a real catalogue.
  int pick_product() { return static_cast<int>(std::pow(uniform(), 3) * counts.products) % counts.products; }
  // Fixed by the product's number, so every step that prices product `p` agrees without a lookup.
  // Product 15 costs 5 + 55 + 0.75 = 60.75; prices run from 5 to 504.75 in quarters, which a
  // double holds exactly.
  static double product_price(int p) { return 5 + (p * 37 % 500) + (p % 4) * 0.25; }
  // Cuts the span into `n` equal slots and takes a random moment in slot `i`, so times rise with
  // `i` yet are not evenly spaced. With n = 730 each slot is a day: i = 0 falls on 1 January 2025
  // and i = 729 on 31 December 2026. Each call uses one draw.
  TimePoint time_at(std::int64_t i, std::int64_t n) {
    const auto span = kBigShopEnd - kBigShopStart;
    return kBigShopStart + std::chrono::duration_cast<TimePoint::duration>(span * (static_cast<double>(i) + uniform()) /
                                                                        static_cast<double>(n));
  }
  static void note(const std::string& what) { std::fprintf(stderr, "big shop: %s\n", what.c_str()); }

  template <class F>
  void in_batches(int total, int batch, F write) {
    // One lock and one transaction per batch, which spares a commit for every row. A total of
    // 4,500 in batches of 2,000 commits rows 0 to 1999, 2000 to 3999 and 4000 to 4499.
    for (int from = 0; from < total; from += batch) {
      auto g = lock_db(*app->store);
      auto tx = bench_must(Tx::begin(*g));
      for (int i = from; i < std::min(total, from + batch); ++i) write(tx, i);
      bench_must(tx.commit());
      // Pushed as a synced till pushes them: the queue does not grow with the history.
      bench_must(g->execute("DELETE FROM outbox"));
      // Both queues are emptied after the commit but under the same lock, before the next batch
      // begins.
      bench_must(g->execute("DELETE FROM jobs"));
    }
  }
  // The journal's postings of the batch just written, as the next pull brings them.
  template <class F>
  void in_batches_posted(int total, int batch, F write) {
    for (int from = 0; from < total; from += batch) {
      // The inner call gets at most one batch as its total, so it commits once, and `from + i`
      // restores the index in the whole. With 5,000 in batches of 2,000, the third pass writes
      // 1,000 rows and passes on 4000 to 4999. The inner lock is released on return, before
      // `flush_journal()` takes its own.
      in_batches(std::min(batch, total - from), batch, [&](Tx& c, int i) { write(c, from + i); });
      flush_journal();
    }
  }
  void pulled(std::string_view table, std::vector<Json>& rows) {
    // Lets callers send their remainder after a loop without checking whether there is one.
    if (rows.empty()) return;
    auto g = lock_db(*app->store);
    auto tx = bench_must(Tx::begin(*g));
    bench_must(apply_cloud_rows(*g, table, rows));
    bench_must(tx.commit());
    // Cleared only after the commit, so the caller can go on filling the same vector. This takes
    // the lock and opens a transaction itself, so it is called outside `in_batches()` callbacks.
    rows.clear();
  }

  void build() {
    const auto started = std::chrono::steady_clock::now();
    note(fmt::format("building in {} ({} sales)", dir.string(), counts.sales));
    // The order matters: the business, tax, location and accounts come first, then the products
    // and customers that later steps name by id. Those ids are made from the counts, not read
    // back, so a step moved ahead of what it names would point at rows not yet written.
    setup();
    catalogue();
    people();
    till_sales();
    documents();
    web_orders();
    purchasing();
    expenses();
    // Takes the postings left below a full group by the steps above; without it they would be
    // lost.
    flush_journal();
    {
      // As a synced shop: everything pushed, no follow-up waiting.
      auto g = lock_db(*app->store);
      // `setup()` and `pulled()` do not empty the queues themselves, so anything their writes
      // queued is cleared here.
      bench_must(g->execute("DELETE FROM outbox"));
      bench_must(g->execute("DELETE FROM jobs"));
    }
    note(fmt::format("built in {} s", std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count()));
  }

  void setup() {
    auto g = lock_db(*app->store);
    auto tx = bench_must(Tx::begin(*g));
    bench_must(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Big Shop"}, {"currency", "MVR"},
                                                 {"timezone", kBigShopZone}, {"gst_registered", true},
                                                 {"owner_id", "owner"}}));
    // The same "owner" id stands here, in the business row and in the membership below; the three
    // have to agree.
    bench_must(meta_set(*g, "local_owner", R"({"id":"owner"})"));
    bench_must(upsert_row(*g, "business_members",
                          Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}));
    // No step opens a register, so the setting that requires one is turned off before the first
    // sale.
    bench_must(upsert_row(*g, "cloud_settings", Json{{"id", "s1"}, {"business_id", "b1"}, {"key", "register_settings"},
                                                     {"value", {{"require_open_register", false}}}}));
    // The id "gst" and the rate of 8 are repeated in the products, the sale lines and the
    // documents, so a change here has to be made there too.
    bench_must(upsert_row(*g, "cloud_taxes", Json{{"id", "gst"}, {"business_id", "b1"}, {"name", "GST"}, {"rate", 8},
                                                  {"is_default", true}}));
    // The stock batches in `catalogue()` name this location by its id.
    bench_must(upsert_row(*g, "cloud_inventory_locations",
                          Json{{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}));
    for (const auto& [id, code, name, type] : kAccounts) {
      bench_must(upsert_row(*g, "cloud_chart_of_accounts",
                            Json{{"id", id}, {"business_id", "b1"}, {"account_code", code}, {"account_name", name},
                                 {"account_type", type}, {"is_active", true}}));
    }
    bench_must(tx.commit());
  }

  struct Account {
    const char *id, *code, *name, *type;
  };
  // The ids are the ones the `post()` calls name as debit and credit, so renaming one here means
  // changing those calls.
  static constexpr Account kAccounts[] = {
      {"acc-cash", "1000", "Cash", "asset"},          {"acc-bank", "1010", "Bank", "asset"},
      {"acc-ar", "1100", "Accounts receivable", "asset"}, {"acc-ap", "2000", "Accounts payable", "liability"},
      {"acc-gst", "2100", "GST payable", "liability"}, {"acc-sales", "4000", "Sales", "revenue"},
      {"acc-exp", "6000", "Expenses", "expense"}};

  void catalogue() {
    note("catalogue");
    std::vector<Json> rows;
    for (int k = 0; k < counts.categories; ++k) {
      rows.push_back({{"id", fmt::format("cat{}", k)}, {"business_id", "b1"}, {"name", fmt::format("Category {}", k)},
                      {"sort_order", k}});
    }
    pulled("cloud_categories", rows);
    in_batches(counts.products, 5000, [&](Tx& c, int p) {
      const auto id = fmt::format("p{}", p);
      // Every seventh product, from 0 on, is "Rice" and the others "Tea", so at full size one word
      // matches 14,286 names and the other the rest. The stock of a billion cannot run out in the
      // build: a million sales of at most three lines of three take nine million. The cost is 60%
      // of the price to the cent, 36.45 for 60.75.
      bench_must(upsert_row(c, "cloud_products",
                            Json{{"id", id},
                                 {"business_id", "b1"},
                                 {"name", fmt::format("Item {} {}", p % 7 ? "Tea" : "Rice", p)},
                                 {"sku", fmt::format("SKU-{:06d}", p)},
                                 {"barcode", fmt::format("{:013d}", 2'000'000'000'000LL + p)},
                                 {"category_id", fmt::format("cat{}", p % counts.categories)},
                                 {"price", product_price(p)},
                                 {"cost_price", std::round(product_price(p) * 60) / 100},
                                 {"tax_id", "gst"},
                                 {"stock", 1'000'000'000},
                                 {"track_stock", true},
                                 {"is_active", true}}));
      // One batch per product, holding the same quantity and cost as the product row. It is dated
      // a month before the first sale, so the stock is there when the selling begins.
      bench_must(upsert_row(c, "cloud_product_inventory",
                            Json{{"id", "bt" + id},
                                 {"business_id", "b1"},
                                 {"product_id", id},
                                 {"location_id", "loc"},
                                 {"quantity", 1'000'000'000},
                                 {"cost_price", std::round(product_price(p) * 60) / 100},
                                 {"status", "active"},
                                 {"created_at", "2024-12-01T00:00:00.000000+00:00"}}));
    });
  }

  void people() {
    note("customers and suppliers");
    std::vector<Json> rows;
    for (int k = 0; k < counts.customers; ++k) {
      // Names and phone numbers follow from `k` alone, and `web_orders()` rebuilds them by the
      // same formulas; keep the two alike. Every customer may buy on account because `sale_at()`
      // picks among all of them.
      rows.push_back({{"id", fmt::format("c{}", k)},
                      {"business_id", "b1"},
                      {"name", fmt::format("Customer {} {}", k % 3 ? "Ali" : "Hawwa", k)},
                      {"mobile", fmt::format("+960{:07d}", 7000000 + k)},
                      {"credit_allowed", true},
                      {"credit_limit", 100000},
                      {"outstanding_balance", 0},
                      {"created_at", big_shop_time(time_at(k, counts.customers))}});
      if (rows.size() == 5000) pulled("cloud_customers", rows);
    }
    // At full size the 20,000 customers went in four groups of 5,000 and this finds nothing left;
    // a scaled-down shop sends its remainder here. Either way `rows` is empty for the suppliers.
    pulled("cloud_customers", rows);
    for (int k = 0; k < counts.suppliers; ++k) {
      rows.push_back({{"id", fmt::format("s{}", k)}, {"business_id", "b1"}, {"name", fmt::format("Supplier {}", k)}});
    }
    pulled("cloud_suppliers", rows);
  }

  // Makes up sale `i` with random lines, customer and tender, but its number comes from `i` alone.
  // The customers and products it names must already be in the store.
  SaleInput sale_at(int i, TimePoint) {
    SaleInput s;
    s.business_id = "b1";
    const int lines = 1 + pick(3);
    double total = 0;
    for (int k = 0; k < lines; ++k) {
      const int p = pick_product();
      Line l;
      l.line_id = fmt::format("l{}", k);
      l.product_id = fmt::format("p{}", p);
      l.name = fmt::format("Item {}", p);
      l.quantity = 1 + pick(3);
      l.unit_price = product_price(p);
      l.tax_id = "gst";
      l.tax_rate = 8;
      l.track_stock = true;
      if (pick(20) == 0) l.line_discount = Discount{"percent", 10};
      // The sum before any line discount. Only the cash tenders are based on it; the exact tenders
      // use `due`.
      total += l.quantity * l.unit_price;
      s.lines.push_back(std::move(l));
    }
    // One draw out of 100 decides the kind: 0 to 2 pay in dollars, 3 to 7 on account, 8 to 59 in
    // cash, 60 to 89 by card and 90 to 99 by bank transfer. Draws 8 to 29 also name a customer, so
    // some cash sales belong to one.
    const int kind = pick(100);
    // A card or an account takes what the sale comes to, never more: only cash gives change.
    const double due = std::round(sale_line_totals(s.lines, std::nullopt, 0, 0).total * 100) / 100;
    if (kind < 3) {
      // A sale in dollars: its tenders are in dollars too.
      s.currency = "USD";
      s.exchange_rate = 15.42;
      // Rounded up to whole dollars with five more on top, so there is change: a sum of 100 is
      // 6.49 dollars and is paid with 12.
      s.tenders.push_back(Tender{"cash", "cash", "Cash", std::ceil(total / 15.42) + 5});
    } else if (kind < 8) {
      s.customer_id = fmt::format("c{}", pick(counts.customers));
      s.customer_name = "Customer";
      s.tenders.push_back(Tender{"credit", "credit", "On account", due});
    } else {
      if (kind < 30) {
        s.customer_id = fmt::format("c{}", pick(counts.customers));
        s.customer_name = "Customer";
      }
      const char* method = kind < 60 ? "cash" : kind < 90 ? "card" : "bank_transfer";
      // Cash is rounded up with ten more on top, so 60.75 is paid with 71; the other two methods
      // tender exactly what is due.
      s.tenders.push_back(Tender{method, method, method, kind < 60 ? std::ceil(total) + 10 : due});
    }
    s.transaction_number = fmt::format("P-T1-{:07d}", i + 1);
    return s;
  }

  // A sale a later return or void can still take. Only sales in the shop's own currency, not on
  // account and with no discount on the first line become one, so the refund is simply the unit
  // price.
  struct RecentSale {
    std::string id;
    double first_line;  // what one unit of its first line charged, tax included, without a discount
  };

  void till_sales() {
    note("till sales");
    ManualClock clock(kBigShopStart);
    // Puts the manual clock in force until the function ends. The sale input carries no time, so
    // this clock is what places each sale within the two years.
    ScopedClock using_clock(clock);
    std::vector<RecentSale> recent;  // sales that may still be returned or voided
    // Sale id and amount owed, oldest first.
    std::vector<std::pair<std::string, double>> on_credit;
    // Each sale brings its own number from `sale_at()`, so this source of local numbers can return
    // a fixed text.
    const LocalSaleNumber no_local = [](Connection&) -> StoreResult<std::string> { return std::string("P-T1-X"); };
    int returns = 0;
    in_batches_posted(counts.sales, 2000, [&](Tx& c, int i) {
      const TimePoint at = time_at(i, counts.sales);
      // Set before `record_sale()`, and again for every sale, since a return may have moved the
      // clock a second ahead.
      clock.set(at);
      const SaleInput s = sale_at(i, at);
      auto sale = record_sale(c, s, no_local);
      if (!sale) throw std::runtime_error("sale " + std::to_string(i) + ": " + sale.error().text);
      const bool credit = s.tenders.front().kind == "credit";
      // A dollar sale is posted at its total times 15.42, as the journal is kept in the shop's
      // currency; other sales multiply by 1.
      post(at, "pos_sale", sale->id, credit ? "acc-ar" : "acc-cash", "acc-sales",
           sale->totals.total * s.exchange_rate.value_or(1));
      if (credit) {
        on_credit.emplace_back(sale->id, sale->totals.total);
      } else if (!s.currency && !s.lines.front().line_discount) {
        // Returned later at what its first line charged a unit (prices are in quarters).
        recent.push_back({sale->id, s.lines.front().unit_price});
        // Keeps the newest 200, so returns reach back only a limited way and the list stays short.
        if (recent.size() > 200) recent.erase(recent.begin());
      }
      // True for sales 7, 57, 107 and so on, about 20,000 returns in a million sales.
      if (i % 50 == 7 && recent.size() > 10) {
        // A return of one item of an earlier sale, refunded in cash.
        const auto at_index = recent.begin() + pick(static_cast<int>(recent.size()) - 1);
        // Copied before the erase, which invalidates the iterator. Taking the sale off the list
        // keeps it from being returned again or voided later.
        const RecentSale back = *at_index;
        recent.erase(at_index);
        ReturnInput r;
        r.transaction_id = back.id;
        r.lines.push_back(ReturnLine{0, 1});
        r.refunds.push_back(Tender{"cash", "cash", "Cash", back.first_line});
        r.restock = true;
        r.transaction_number = fmt::format("R-T1-{:07d}", ++returns);
        // One second on, so the return does not share its moment with the sale just recorded.
        clock.set(at + std::chrono::seconds(1));
        auto returned = record_return(c, "b1", r);
        if (!returned) throw std::runtime_error("return of " + back.id + ": " + returned.error().text);
        // The accounts are those of a cash sale reversed. The total is negated because `post()`
        // drops amounts that are not above zero.
        post(at, "pos_return", returned->id, "acc-sales", "acc-cash", -returned->totals.total);
      }
      // True for sales 13, 113, 213 and so on, never in the same step as a return. It takes the
      // newest sale on the list, which is the one just recorded if that qualified.
      if (i % 100 == 13 && !recent.empty()) {
        const std::string id = recent.back().id;
        recent.pop_back();
        auto voided = record_void(c, "b1", VoidRequest{id, "Rung up twice", std::nullopt, std::nullopt});
        if (!voided) throw std::runtime_error("void of " + id + ": " + voided.error().text);
      }
      // At most one sale is added per step and one removed here, so the list never ends a step
      // above 40. The oldest is settled first, some 40 account sales after it was made; those
      // still listed at the end stay unpaid.
      if (on_credit.size() > 40) {
        // Half of what goes on account is paid later, in full.
        const auto [id, owed] = on_credit.front();
        // Safe to erase first, as `id` and `owed` are copies. A sale that draws 1 below leaves the
        // list unpaid for good.
        on_credit.erase(on_credit.begin());
        if (pick(2) == 0) {
          SalePayment pay;
          pay.transaction_id = id;
          pay.amount = owed;
          pay.method = "cash";
          auto paid = record_sale_payment(c, "b1", pay);
          if (!paid) throw std::runtime_error("payment of " + id + ": " + paid.error().text);
          post(at, "pos_payment", id, "acc-cash", "acc-ar", owed);
        }
      }
      if (i % 100000 == 0) note(fmt::format("sale {}", i));
    });
  }

  void documents() {
    note("quotes and invoices");
    std::vector<Json> docs, payments;
    for (int k = 0; k < counts.documents; ++k) {
      const TimePoint at = time_at(k, counts.documents);
      // Every fifth document is a quotation and every seventeenth is in dollars; both hold for k =
      // 0, 85, 170 and so on.
      const bool quote = k % 5 == 0;
      const bool usd = k % 17 == 0;
      const int p = pick_product();
      const double qty = 1 + pick(20);
      const double subtotal = std::round(qty * product_price(p) * 100) / 100;
      // Eight percent to the cent, added on top of the price: three at 60.75 give 182.25, tax of
      // 14.58 and a total of 196.83.
      const double tax = std::round(subtotal * 8) / 100;
      const double total = subtotal + tax;
      const int state = pick(10);
      // Half the invoices are paid in full, a fifth by half and the rest not at all; a half of
      // 81.00 is 40.50. A full payment copies `total` itself, so the `paid >= total` tests below
      // hold exactly despite floating point.
      const double paid = quote ? 0 : state < 5 ? total : state < 7 ? std::round(total * 50) / 100 : 0;
      const std::string id = fmt::format("inv{}", k);
      const std::string status = quote ? "sent" : paid >= total ? "paid" : paid > 0 ? "partial" : "sent";
      // Dates counted from `at` may pass the end of the history: an invoice of 31 December 2026 is
      // due on 30 January 2027.
      docs.push_back({{"id", id},
                      {"business_id", "b1"},
                      {"type", quote ? "quotation" : "invoice"},
                      {"invoice_number", fmt::format("{}-{:06d}", quote ? "QT" : "INV", k + 1)},
                      {"status", status},
                      {"payment_status", paid >= total ? "paid" : paid > 0 ? "partial" : "unpaid"},
                      {"issue_date", big_shop_day(at)},
                      {"due_date", big_shop_day(at + date::days{30})},
                      {"created_at", big_shop_time(at)},
                      {"customer_id", fmt::format("c{}", pick(counts.customers))},
                      {"customer_name", "Customer"},
                      {"items", Json::array({{{"product_id", fmt::format("p{}", p)},
                                              {"description", fmt::format("Item {}", p)},
                                              {"quantity", qty},
                                              {"unit_price", product_price(p)},
                                              {"tax_rate", 8},
                                              {"tax_amount", tax},
                                              {"total", total}}})},
                      {"subtotal", subtotal},
                      {"tax_amount", tax},
                      {"total", total},
                      {"amount_paid", paid},
                      {"balance_due", total - paid},
                      {"currency", usd ? "USD" : "MVR"},
                      {"exchange_rate", usd ? 15.42 : 1}});
      // A quotation owes nothing yet, so it gets no posting. Dollar invoices are posted at the
      // rate: 100 dollars as 1,542.
      if (!quote) post(at, "invoice", id, "acc-ar", "acc-sales", total * (usd ? 15.42 : 1));
      if (paid > 0) {
        // The posting and the payment row share the id "ip" plus `k`, which is how one is traced
        // to the other.
        post(at + date::days{1}, "invoice_payment", fmt::format("ip{}", k), "acc-bank", "acc-ar",
             paid * (usd ? 15.42 : 1));
        payments.push_back({{"id", fmt::format("ip{}", k)},
                            {"business_id", "b1"},
                            {"invoice_id", id},
                            {"amount", paid},
                            {"currency", usd ? "USD" : "MVR"},
                            {"payment_method", k % 2 ? "bank_transfer" : "cash"},
                            {"paid_at", big_shop_time(at + date::days{pick(20)})},
                            {"created_at", big_shop_time(at + date::days{1})}});
      }
      // Counting the documents is enough, as each has at most one payment. Documents go before the
      // payments that name them.
      if (docs.size() == 5000) {
        pulled("cloud_invoices", docs);
        pulled("cloud_invoice_payments", payments);
        flush_journal();
      }
    }
    pulled("cloud_invoices", docs);
    pulled("cloud_invoice_payments", payments);
  }

  // The web shop's orders, as the pull brings them: every stage, paid or not.
  void web_orders() {
    note("web-shop orders");
    // "completed" stands twice, so two orders in ten are completed and one in ten has each other
    // status. The length must match the `pick(10)` below.
    static constexpr const char* kStatuses[] = {"pending",   "paid",      "confirmed", "processing", "ready",
                                                "shipped",   "delivered", "completed", "completed",  "cancelled"};
    std::vector<Json> rows;
    for (int k = 0; k < counts.web_orders; ++k) {
      const TimePoint at = time_at(k, counts.web_orders);
      const int p = pick_product();
      const double qty = 1 + pick(4);
      const std::string status = kStatuses[pick(10)];
      const int c = pick(counts.customers);
      rows.push_back({{"id", fmt::format("wo{}", k)},
                      {"business_id", "b1"},
                      {"order_number", fmt::format("WO-{:07d}", k + 1)},
                      {"status", status},
                      {"payment_status", status == "pending" ? "unpaid" : status == "cancelled" ? "refunded" : "paid"},
                      {"created_at", big_shop_time(at)},
                      {"customer_id", fmt::format("c{}", c)},
                      {"customer_name", fmt::format("Customer {} {}", c % 3 ? "Ali" : "Hawwa", c)},
                      {"customer_phone", fmt::format("+960{:07d}", 7000000 + c)},
                      {"items", Json::array({{{"product_id", fmt::format("p{}", p)}, {"quantity", qty},
                                              {"unit_price", product_price(p)}}})},
                      {"total", qty * product_price(p)}});
      if (rows.size() == 5000) pulled("cloud_webshop_orders", rows);
    }
    pulled("cloud_webshop_orders", rows);
  }

  void purchasing() {
    note("supplier bills");
    std::vector<Json> bills, items, payments;
    for (int k = 0; k < counts.bills; ++k) {
      const TimePoint at = time_at(k, counts.bills);
      const double total = 100 + pick(20000);
      const int state = pick(10);
      // Six bills in ten are paid in full, two by 40% and two not at all: 40% of 1,234 is 493.60.
      const double paid = state < 6 ? total : state < 8 ? std::round(total * 40) / 100 : 0;
      const std::string id = fmt::format("bill{}", k);
      bills.push_back({{"id", id},
                       {"business_id", "b1"},
                       {"supplier_id", fmt::format("s{}", pick(counts.suppliers))},
                       {"bill_number", fmt::format("SB-{:06d}", k + 1)},
                       {"bill_date", big_shop_day(at)},
                       {"due_date", big_shop_day(at + date::days{30})},
                       {"created_at", big_shop_time(at)},
                       {"subtotal", total},
                       {"tax_amount", 0},
                       {"total", total},
                       {"amount_paid", paid},
                       {"currency", "MVR"},
                       {"payment_status", paid >= total ? "paid" : paid > 0 ? "partial" : "unpaid"},
                       {"status", "approved"}});
      // Each bill has a single line that carries its whole amount, so the lines add up to the
      // bill.
      items.push_back({{"id", id + "-1"},
                       {"business_id", "b1"},
                       {"bill_id", id},
                       {"description", "Goods"},
                       {"quantity", 1},
                       {"unit_cost", total},
                       {"total", total}});
      post(at, "supplier_bill", id, "acc-exp", "acc-ap", total);
      if (paid > 0) {
        // Posted ten days after the bill, the same day the payment row gives, and under the same
        // id.
        post(at + date::days{10}, "bill_payment", id + "-p", "acc-ap", "acc-bank", paid);
        payments.push_back({{"id", id + "-p"},
                            {"business_id", "b1"},
                            {"bill_id", id},
                            {"amount", paid},
                            {"payment_method", "bank_transfer"},
                            {"payment_date", big_shop_day(at + date::days{10})},
                            {"created_at", big_shop_time(at + date::days{10})}});
      }
      // There is one item and at most one payment per bill, so the number of bills bounds all
      // three lists and they are sent together.
      if (bills.size() == 5000) {
        flush_journal();
        pulled("cloud_supplier_bills", bills);
        pulled("cloud_supplier_bill_items", items);
        pulled("cloud_supplier_bill_payments", payments);
      }
    }
    pulled("cloud_supplier_bills", bills);
    pulled("cloud_supplier_bill_items", items);
    pulled("cloud_supplier_bill_payments", payments);
  }

  void expenses() {
    note("expenses");
    std::vector<Json> rows, payments;
    for (int k = 0; k < counts.expenses; ++k) {
      const TimePoint at = time_at(k, counts.expenses);
      const double amount = 20 + pick(5000);
      const bool paid = pick(4) != 0;
      const std::string id = fmt::format("exp{}", k);
      rows.push_back({{"id", id},
                      {"business_id", "b1"},
                      {"expense_number", fmt::format("EXP-{:06d}", k + 1)},
                      {"expense_date", big_shop_day(at)},
                      {"created_at", big_shop_time(at)},
                      {"description", k % 3 ? "Electricity" : "Rent"},
                      {"category_id", fmt::format("ec{}", k % 12)},
                      {"amount", amount},
                      {"total", amount},
                      {"tax_amount", 0},
                      {"currency", "MVR"},
                      {"payment_status", paid ? "paid" : "unpaid"},
                      {"payment_method", "bank_transfer"}});
      // A paid expense is posted straight against the bank, an unpaid one as owed. The payment row
      // below therefore gets no posting of its own, which would take the money out twice.
      post(at, "expense", id, "acc-exp", paid ? "acc-bank" : "acc-ap", amount);
      if (paid) {
        payments.push_back({{"id", id + "-p"},
                            {"business_id", "b1"},
                            {"expense_id", id},
                            {"amount", amount},
                            {"payment_method", "bank_transfer"},
                            {"payment_date", big_shop_day(at)},
                            {"created_at", big_shop_time(at)}});
      }
      if (rows.size() == 5000) {
        flush_journal();
        pulled("cloud_expenses", rows);
        pulled("cloud_expense_payments", payments);
      }
    }
    // Sends the rows of the last, incomplete group; their postings wait for the `flush_journal()`
    // that follows in `build()`.
    pulled("cloud_expenses", rows);
    pulled("cloud_expense_payments", payments);
  }
};

}  // namespace pos::bench
