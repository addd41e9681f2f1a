// Every back-office list, report, dashboard and statement command on the big shop (two years, a
// million till sales), for a month and for a year where it takes a period; and a sale committed
// while the longest of them runs beside it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "bench/bench_command.hpp"
#include "bench/big_shop/big_shop.hpp"
#include "core/books/cashbook.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/list_rows.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/lists/delivery_bill_pages.hpp"
#include "core/lists/purchase_pages.hpp"
#include "core/lists/register_pages.hpp"
#include "core/lists/sales_pages.hpp"
#include "reports/period_sales.hpp"

namespace pos::bench {
namespace {

BigShop& big_shop() {
  static BigShop shop;
  // The cases time a store whose kept figures are whole: what the open left to the background is
  // made first, as the program does after it starts.
  static const bool whole = [] {
    while (!bench_must(advance_kept_builds(*shop.app->store, 100'000)).name.empty()) {
    }
    return true;
  }();
  (void)whole;
  return shop;
}

struct Case {
  std::string name;
  Json args;
};

// A month and a year of the history, and the same as list filters.
const Json kMonth = {{"from", "2026-11-01"}, {"to", "2026-11-30"}};
const Json kYear = {{"from", "2026-01-01"}, {"to", "2026-12-31"}};

Json with(Json base, const Json& more) {
  base.update(more);
  return base;
}

template <class Sorts>
std::vector<std::string> sort_keys(const Sorts& sorts) {
  std::vector<std::string> out;
  for (const auto& s : sorts) out.emplace_back(s.key);
  return out;
}

// Every order of every list page but the till sales list's: each sort key crossed with the
// filters that hold most of the page's rows (none, and a year with every status) and a first and
// a deep page (5000 rows in, or half of what the filter holds where the shop has fewer).
std::vector<Case> sorted_page_cases() {
  const BigShopCounts n = big_shop_counts();
  struct Page {
    const char* page;
    Json base;                       // what every case of the page asks besides
    std::vector<std::string> sorts;  // the page's sort keys, its default first
    std::optional<Json> year;        // the page's own filter for a year, where it has one
    int rows;                        // what the page holds over the whole history (the year half)
  };
  const Json all = {{"status", "all"}};
  const Json customers_year = {{"joinedFrom", "2026-01-01"}, {"joinedTo", "2026-12-31"}};
  const std::vector<std::string> web_order_sorts = sort_keys(std::span(TRANSACTION_SORTS).first(5));
  // A sale moves the stock of each of its lines, two on the average; a return one more.
  const int movements = 2 * n.sales;
  const std::vector<Page> pages = {
      {"documents_page", with(all, {{"kind", "invoice"}}), sort_keys(document_list_sorts()), kYear,
       n.documents - n.documents / 5},
      {"documents_page", with(all, {{"kind", "quote"}}), sort_keys(document_list_sorts()), kYear, n.documents / 5},
      {"orders_page", all, web_order_sorts, kYear, n.web_orders},
      {"expenses_page", all, sort_keys(EXPENSE_SORTS), kYear, n.expenses},
      {"supplier_bills_page", all, sort_keys(SUPPLIER_BILL_SORTS), kYear, n.bills},
      {"customers_page", Json::object(),
       {"name_asc", "name_desc", "date_desc", "date_asc", "balance_desc", "balance_asc"}, customers_year,
       n.customers},
      {"products_page", {{"includeHidden", true}, {"includeNotForSale", true}}, sort_keys(PRODUCT_SORTS),
       std::nullopt, n.products},
      {"stock_movements_page", all, sort_keys(MOVEMENT_SORTS), kYear, movements},
      {"suppliers_page", all, {"name_asc", "name_desc", "date_desc", "owed_desc"}, std::nullopt, n.suppliers},
      // The big shop keeps no deliveries, purchase orders or instalment bills: their first pages
      // only, which show what each page costs over nothing.
      {"deliveries_page", all, sort_keys(DELIVERY_SORTS), kYear, 0},
      {"purchase_orders_page", all, sort_keys(PURCHASE_ORDER_SORTS), kYear, 0},
      {"installment_bills_page", with(all, {{"kind", "invoice"}}), {"newest"}, kYear, 0},
  };
  std::vector<Case> out;
  for (const Page& p : pages) {
    std::vector<std::pair<std::string, Json>> filters = {{"all", p.base}};
    if (p.year) filters.emplace_back("year", with(p.base, *p.year));
    for (const auto& sort : p.sorts) {
      for (const auto& [filter, q] : filters) {
        const int held = filter == "year" ? p.rows / 2 : p.rows;
        const int deep = std::min(5000, held / 2);
        for (const int offset : {0, deep}) {
          Json args = with(q, {{"sort", sort}, {"offset", offset}});
          std::string name = fmt::format("{}/sorted/{}{}/{}/at_{}", p.page,
                                         p.base.contains("kind") ? p.base["kind"].get<std::string>() + "/" : "",
                                         sort, filter, offset);
          out.push_back({std::move(name), {{"q", std::move(args)}}});
          if (deep == 0) break;
        }
      }
    }
  }
  return out;
}

std::vector<Case> cases() {
  const Json month_days = {{"fromDay", "2026-11-01"}, {"toDay", "2026-11-30"}};
  const Json year_days = {{"fromDay", "2026-01-01"}, {"toDay", "2026-12-31"}};
  std::vector<Case> out;
  // List pages: the first page, a later page, a month's filter, a search and a sort.
  // The word each page's search is tried with: a sale's or document's number, a name.
  const std::pair<const char*, const char*> pages[] = {
      {"transactions_page", "P-T1-00123"}, {"orders_page", "WO-0001"},      {"deliveries_page", "DO-"},
      {"supplier_bills_page", "SB-0012"},  {"installment_bills_page", "c7"}, {"documents_page", "INV-0012"},
      {"expenses_page", "Rent"},           {"customers_page", "hawwa 12"},   {"products_page", "tea 12"},
      {"purchase_orders_page", "PO-"},     {"stock_movements_page", "Item 12"}, {"suppliers_page", "Supplier 1"}};
  for (const auto& [page, word] : pages) {
    // The documents' pages list one kind at a time.
    const bool by_kind = std::string_view(page) == "documents_page" || std::string_view(page) == "installment_bills_page";
    const auto q = [&](Json more) {
      if (by_kind) more["kind"] = "invoice";
      return Json{{"q", std::move(more)}};
    };
    out.push_back({std::string(page) + "/first", q(Json::object())});
    out.push_back({std::string(page) + "/page_200", q({{"offset", 10000}, {"limit", 50}})});
    out.push_back({std::string(page) + "/month", q(kMonth)});
    out.push_back({std::string(page) + "/search", q({{"search", word}})});
  }
  out.push_back({"transactions_page/total_desc", {{"q", {{"sort", "total_desc"}}}}});
  out.push_back({"transactions_page/year_by_card", {{"q", with(kYear, {{"method", "card"}})}}});
  // Every sort of the sales list deep in the rows that hold most: a year of every status, and its
  // paid sales.
  for (const char* sort : {"date_desc", "date_asc", "total_desc", "total_asc", "customer_asc", "number_desc"}) {
    const Json deep = with(kYear, {{"sort", sort}, {"offset", 5000}});
    out.push_back({fmt::format("transactions_page/year_{}_offset_5000", sort), {{"q", deep}}});
    out.push_back({fmt::format("transactions_page/year_paid_{}_offset_5000", sort),
                   {{"q", with(deep, {{"status", "paid"}})}}});
  }
  // The documents, expenses and bills pages' own filters and sorts.
  const Json invoices = {{"kind", "invoice"}};
  out.push_back({"documents_page/overdue", {{"q", with(invoices, {{"status", "overdue"}})}}});
  out.push_back({"documents_page/total_desc", {{"q", with(invoices, {{"sort", "total_desc"}})}}});
  out.push_back({"documents_page/quotes", {{"q", {{"kind", "quote"}}}}});
  out.push_back({"expenses_page/unpaid", {{"q", {{"status", "unpaid"}}}}});
  out.push_back({"supplier_bills_page/overdue", {{"q", {{"status", "overdue"}}}}});
  out.push_back({"documents_page/paid_by_number", {{"q", with(invoices, {{"status", "paid"}, {"sort", "number_desc"}})}}});
  out.push_back({"documents_page/customer", {{"q", with(invoices, {{"customerId", "c7"}})}}});
  out.push_back({"documents_page/balance_desc_page_20", {{"q", with(invoices, {{"sort", "balance_desc"},
                                                                              {"offset", 1000}})}}});
  out.push_back({"documents_page/year_by_customer_name", {{"q", with(with(invoices, kYear), {{"sort", "customer_asc"}})}}});
  out.push_back({"documents_page/year", {{"q", with(invoices, kYear)}}});
  // Every document's customer is "Customer": a name search that holds every row of the kind.
  out.push_back({"documents_page/search_customer_name", {{"q", with(invoices, {{"search", "customer"}})}}});
  out.push_back({"documents_page/month_search_number", {{"q", with(with(invoices, kMonth), {{"search", "INV-0046"}})}}});
  out.push_back({"documents_page/quotes_search_date_asc", {{"q", {{"kind", "quote"}, {"search", "QT-0001"},
                                                                 {"sort", "date_asc"}}}}});
  out.push_back({"expenses_page/category_by_total", {{"q", {{"categoryId", "ec3"}, {"sort", "total_desc"}}}}});
  out.push_back({"expenses_page/year_paid_due_asc", {{"q", with(kYear, {{"status", "paid"}, {"sort", "due_asc"}})}}});
  out.push_back({"supplier_bills_page/supplier_by_balance", {{"q", {{"supplierId", "s1"}, {"sort", "balance_desc"}}}}});
  out.push_back({"supplier_bills_page/year_partial_number", {{"q", with(kYear, {{"status", "partial"},
                                                                                {"sort", "number_asc"}})}}});
  // The till sales list's other sorts, filters and deep pages.
  out.push_back({"transactions_page/customer_asc", {{"q", {{"sort", "customer_asc"}}}}});
  out.push_back({"transactions_page/number_desc_page_200", {{"q", {{"sort", "number_desc"}, {"offset", 10000}}}}});
  out.push_back({"transactions_page/month_total_asc", {{"q", with(kMonth, {{"sort", "total_asc"}})}}});
  out.push_back({"transactions_page/day_by_name", {{"q", {{"from", "2026-11-05"}, {"to", "2026-11-05"},
                                                         {"sort", "customer_asc"}}}}});
  out.push_back({"transactions_page/voided_deep", {{"q", {{"status", "voided"}, {"offset", 500}}}}});
  out.push_back({"transactions_page/year_unpaid_by_total", {{"q", with(kYear, {{"status", "unpaid"},
                                                                               {"sort", "total_desc"},
                                                                               {"offset", 1000}})}}});
  out.push_back({"transactions_page/storefront_year", {{"q", with(kYear, {{"source", "storefront"}})}}});
  out.push_back({"transactions_page/customer", {{"q", {{"customerId", "c7"}}}}});
  out.push_back({"transactions_page/search_number", {{"q", {{"search", "P-T1-00012"}}}}});
  out.push_back({"sale_context", {{"kind", "sale"}, {"id", ""}}});
  out.push_back({"orders_page/year_cancelled", {{"q", with(kYear, {{"status", "cancelled"}})}}});
  out.push_back({"orders_page/unpaid_by_total", {{"q", {{"payment", "unpaid"}, {"sort", "total_desc"}}}}});
  out.push_back({"orders_page/customer_asc", {{"q", {{"sort", "customer_asc"}}}}});
  out.push_back({"orders_page/search_name", {{"q", {{"search", "hawwa 12"}}}}});
  out.push_back({"expense_figures/year", {{"q", kYear}}});
  out.push_back({"order_figures/year", {{"q", kYear}}});
  out.push_back({"purchasing_figures", {{"today", "2026-12-27"}}});
  out.push_back({"catalogue_summary", Json::object()});
  out.push_back({"customer_summary", Json::object()});
  out.push_back({"sales_months", Json::object()});
  // The older list commands.
  out.push_back({"transactions/month", kMonth});
  out.push_back({"documents/invoices", {{"kind", "invoice"}}});
  out.push_back({"expenses/month", kMonth});
  out.push_back({"suppliers", Json::object()});
  out.push_back({"purchase_orders", Json::object()});
  out.push_back({"supplier_bills", Json::object()});
  out.push_back({"register_history", Json::object()});
  out.push_back({"products/search", {{"search", "tea 12"}}});
  out.push_back({"customers/search", {{"search", "hawwa"}}});
  out.push_back({"stock_adjustments", {{"productId", "p1"}}});
  out.push_back({"customer_open_bills", {{"customerId", "c7"}}});
  out.push_back({"accounts", Json::object()});
  out.push_back({"tax_filings", Json::object()});
  out.push_back({"journal_months", Json::object()});
  out.push_back({"stock_reconciliation", Json::object()});
  // The movements of one kind over a year (kept figures and the year's two edge days) and of one
  // product (its own index).
  out.push_back({"stock_movements_page/sales_year", {{"q", with(kYear, {{"kind", "sales"}})}}});
  out.push_back({"stock_movements_page/product", {{"q", {{"productId", "p1"}}}}});
  // A movements search every sale's movement shares most pieces of (its number is their reference).
  out.push_back({"stock_movements_page/search_number", {{"q", {{"search", "P-T1-00012"}}}}});
  // A search inside the till's sale reason (every sale's movement holds it): the index of every
  // movement's texts answers it.
  out.push_back({"stock_movements_page/search_reason", {{"q", {{"search", "POS sale"}}}}});
  // The customers by what they owe, and those owing.
  out.push_back({"customers_page/balance_desc", {{"q", {{"sort", "balance_desc"}}}}});
  out.push_back({"customers_page/owing", {{"q", {{"balance", "owing"}}}}});
  out.push_back({"product_buyers", {{"id", "p1"}}});
  out.push_back({"supplier_analytics", {{"supplierId", "s1"}}});
  // One customer's or product's own screens, the catalogue's and customers' pick lists, the
  // invoices' months and the payments waiting to be checked.
  out.push_back({"customer", {{"id", "c7"}}});
  out.push_back({"customer_activity", {{"customerId", "c7"}}});
  out.push_back({"customer_lifetime", {{"customerId", "c7"}}});
  out.push_back({"customer_duplicates", {{"name", "Hawwa 12"}}});
  out.push_back({"customer_tags", Json::object()});
  out.push_back({"product", {{"id", "p1"}}});
  out.push_back({"product_tags", Json::object()});
  out.push_back({"product_field_values", Json::object()});
  out.push_back({"invoice_months", Json::object()});
  out.push_back({"payments_to_verify", Json::object()});
  // Reports over a period.
  for (const char* report : {"sales_report", "sales_summary", "top_products", "payments_by_method",
                             "takings_by_channel", "sales_by_day", "sales_margin", "gst_report", "cashbook",
                             "invoice_analytics", "statements", "journal"}) {
    out.push_back({std::string(report) + "/month", kMonth});
    out.push_back({std::string(report) + "/year", kYear});
  }
  for (const char* dashboard : {"dashboard_money", "dashboard_trading"}) {
    out.push_back({std::string(dashboard) + "/month", month_days});
    out.push_back({std::string(dashboard) + "/year", year_days});
  }
  // The till's cash, the sales and the customers' receivable: one side of most entries each.
  for (const auto& [name, account] : {std::pair{"cash", "acc-cash"}, {"sales", "acc-sales"}, {"receivable", "acc-ar"}}) {
    out.push_back({fmt::format("account_ledger/{}/month", name), with(kMonth, {{"accountId", account}})});
    out.push_back({fmt::format("account_ledger/{}/year", name), with(kYear, {{"accountId", account}})});
  }
  out.push_back({"customer_statement/year", with(kYear, {{"customerId", "c7"}})});
  out.push_back({"supplier_statement/year", with(kYear, {{"supplierId", "s1"}})});
  for (auto& c : sorted_page_cases()) out.push_back(std::move(c));
  return out;
}

// The sales report's answer lists every sale of the period: its parts timed apart. "gather" reads
// the period's sales and the products' categories (what the command does on its two readers),
// "figures" walks every figure over the gathered sales, "write" turns the report with its list
// copied into rows into the answer's text through the JSON value, "write_text" walks the
// figures and writes the answer's text from the gathered sales (what the command does once the
// read has ended), "floor" copies ten of the answer's texts into fresh memory.
void sales_report_part(benchmark::State& state, const Json& period, std::string_view part) {
  BigShop& shop = big_shop();
  const std::string from = period.at("from"), to = period.at("to");
  const auto gather = [&] {
    if (auto pair = read_db_pair(*shop.app->store)) return kept_sales_report(*pair->first, *pair->second, "b1", from, to);
    auto guard = read_db(*shop.app->store);
    return kept_sales_report(*guard, "b1", from, to);
  };
  if (part == "gather") {
    std::size_t sales = 0;
    for (auto _ : state) {
      auto report = gather();
      if (!report) {
        state.SkipWithError(report.error().text.c_str());
        break;
      }
      sales = report->sales.size();
      benchmark::DoNotOptimize(report);
    }
    state.counters["sales"] = static_cast<double>(sales);
    return;
  }
  if (part == "write") {
    auto report = [&] {
      auto guard = read_db(*shop.app->store);
      return sales_report_data(*guard, "b1", from, to);
    }();
    if (!report) {
      state.SkipWithError(report.error().text.c_str());
      return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
      bytes = dump_json(write_sales_report(*report)).size();
      benchmark::DoNotOptimize(bytes);
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    state.counters["sales"] = static_cast<double>(report->sales.size());
    return;
  }
  auto report = gather();
  if (!report) {
    state.SkipWithError(report.error().text.c_str());
    return;
  }
  std::size_t bytes = 0;
  if (part == "floor") {
    // The least any writer of the answer does: put its bytes into fresh memory, here ten copies
    // of the answer one after another (at scale 10, about the full shop's answer). Fresh memory
    // is the kernel's to give: its pages are faulted in on the first write, and how long that
    // takes depends on the machine's free memory (huge pages found at once, or made by reclaiming
    // and compacting), not on this code; the page faults a copy took are counted beside its time.
    const std::string answer = sales_report_text(*report);
    const auto minor_faults = [] {
      rusage used{};
      getrusage(RUSAGE_THREAD, &used);
      return used.ru_minflt;
    };
    const auto faults_before = minor_faults();
    for (auto _ : state) {
      std::string out;
      out.reserve(10 * answer.size());
      for (int i = 0; i < 10; ++i) out += answer;
      bytes = out.size();
      benchmark::DoNotOptimize(out.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    state.counters["page_faults"] = benchmark::Counter(static_cast<double>(minor_faults() - faults_before),
                                                       benchmark::Counter::kAvgIterations);
    return;
  }
  for (auto _ : state) {
    if (part == "figures") {
      bytes = static_cast<std::size_t>(sales_report_figures(*report).totals.count);
    } else {
      bytes = sales_report_text(*report).size();
      state.counters["answer_bytes"] = static_cast<double>(bytes);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["sales"] = static_cast<double>(report->sales.size());
}

void run_case(benchmark::State& state, const Case& c) {
  BigShop& shop = big_shop();
  const std::string command = c.name.substr(0, c.name.find('/'));
  Json args = c.args;
  if (command == "sale_context") {
    // A sale of a customer, with its stock movements, from the middle of the history.
    auto reader = read_db(*shop.app->store);
    auto id = reader->query_texts(
        "SELECT id FROM cloud_transactions WHERE json_extract(data, '$.customer_id') IS NOT NULL AND "
        "json_extract(data, '$.created_at') >= '2026-01-01' ORDER BY json_extract(data, '$.created_at') LIMIT 1");
    if (!id || id->empty()) {
      state.SkipWithError("no sale of a customer");
      return;
    }
    args["id"] = id->front();
  }
  // BIG_SHOP_ANSWERS names a folder that gets each case's answer once, so two trees' answers on
  // the same store can be compared.
  if (const char* dir = std::getenv("BIG_SHOP_ANSWERS")) {
    auto answer = shop.call(command, args);
    std::string file = c.name;
    std::ranges::replace(file, '/', '.');
    std::ofstream(std::filesystem::path(dir) / (file + ".json")) << (answer ? *answer : "refused: " + answer.error());
  }
  time_command(state, shop, command, args);
}

// The till beside the year's sales summary: the commit's own time while the report runs in a loop
// on another thread, and alone.
void commit_beside(benchmark::State& state, const char* report) {
  BigShop& shop = big_shop();
  std::atomic<bool> stop{false};
  std::atomic<int> reports{0};
  std::thread reader;
  if (report) {
    reader = std::thread([&] {
      while (!stop) {
        (void)shop.call(report, kYear);
        ++reports;
      }
    });
  }
  int n = static_cast<int>(state.iterations()) + 1000;
  for (auto _ : state) {
    auto r = shop.call("commit_sale", big_shop_cash_sale(++n, big_shop().counts.products));
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
  stop = true;
  if (reader.joinable()) reader.join();
  state.counters["reports_beside"] = reports.load();
}

// The cash book's lines gathered alone, without its answer written: the answer of a busy month
// is itself megabytes of lines.
void cashbook_gathered(benchmark::State& state, const Json& period) {
  BigShop& shop = big_shop();
  std::size_t lines = 0;
  for (auto _ : state) {
    auto guard = read_db(*shop.app->store);
    auto book = cashbook_lines(*guard, "b1", period.at("from").get<std::string>(), period.at("to").get<std::string>());
    if (!book) {
      state.SkipWithError(book.error().text.c_str());
      break;
    }
    lines = book->lines.size();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
}

// One run of a background build over 500 of its source's rowids from the middle of the history,
// rolled back. The store's figures are whole, so the run first takes back what is kept of its
// range (through the kept tables' delete triggers, as a pull's or a void's write does) and then
// makes it again, where a build over an emptied figure only adds. It must not grow with the
// history: a run that walks more than its range makes the build cost the square of the store.
void kept_build_run(benchmark::State& state, const KeptBuild& build) {
  BigShop& shop = big_shop();
  auto g = lock_db(*shop.app->store);
  const auto last = bench_must(g->query_int(fmt::format("SELECT coalesce(max(rowid), 0) FROM {}", build.source)));
  const std::int64_t from = last / 2;
  for (auto _ : state) {
    bench_must(g->execute_batch("SAVEPOINT kept_build_run;"));
    auto r = build.run(*g, from, from + 500);
    bench_must(g->execute_batch("ROLLBACK TO kept_build_run; RELEASE kept_build_run;"));
    if (!r) {
      state.SkipWithError(r.error().text.c_str());
      break;
    }
  }
}

void register_all() {
  for (const KeptBuild& build : kept_builds()) {
    std::string name = fmt::format("kept_build_run/{}", build.name);
    std::replace(name.begin(), name.end(), ' ', '_');
    benchmark::RegisterBenchmark(name.c_str(), [&build](benchmark::State& s) { kept_build_run(s, build); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
  }
  for (const auto& [name, period] : {std::pair{"cashbook_gathered/month", kMonth}, {"cashbook_gathered/year", kYear}}) {
    benchmark::RegisterBenchmark(name, [period](benchmark::State& s) { cashbook_gathered(s, period); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
  }
  for (const Case& c : cases()) {
    benchmark::RegisterBenchmark(c.name.c_str(), [c](benchmark::State& s) { run_case(s, c); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
  }
  for (const auto& [name, period] : {std::pair{"month", &kMonth}, std::pair{"year", &kYear}}) {
    for (const char* part : {"gather", "figures", "write", "write_text", "floor"}) {
      benchmark::RegisterBenchmark(fmt::format("sales_report_{}/{}", part, name).c_str(),
                                   [period, part](benchmark::State& s) { sales_report_part(s, *period, part); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
    }
  }
  // Beside the year's longest reads: the sales report and the cash book answer every sale or line.
  for (const char* beside : {static_cast<const char*>(nullptr), "sales_summary", "sales_report", "cashbook"}) {
    const std::string name = beside ? fmt::format("commit_sale/beside_year_{}", beside) : "commit_sale/alone";
    benchmark::RegisterBenchmark(name.c_str(),
                                 [beside](benchmark::State& s) { commit_beside(s, beside); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(200)
        ->Repetitions(3)
        ->ComputeStatistics("p99", bench_p99);
  }
}

}  // namespace
}  // namespace pos::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  pos::bench::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
