// The purchase-order commands as the front end calls them, argument reading included:
//  - receive_purchase_order of a 50-line order with 20 landed costs through the dispatch, on a
//    store of 100,000 products and 20,000 orders, durable commit included; each repetition is
//    one receipt, so the median and the 99th percentile are of single receipts;
//  - purchase_orders, the 1,000 newest with their lines keyed, among 100,000 orders;
//  - purchase_order_links of one order among 200,000 link rows;
//  - pay_supplier over 50 bills on a store of 100,000 bills and 500,000 bill payments, durable
//    commit included, one payment per repetition;
//  - supplier_bills "overdue" over 100,000 bills;
//  - save_supplier_bill of a new 200-line bill (offline: the till's own series);
//  - suppliers searched among 50,000; supplier_analytics of one supplier's 100,000 orders;
//    delete_supplier's four counts on tables of 1,000,000 rows; bill_inbox, the newest 1,000 of
//    200,000 items.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench/bench_command.hpp"

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace {

using namespace pos;

// Times purchasing commands on stores filled with made-up rows. Four functions each fill a Buyer
// on first use and hand back the same one afterwards, before the timed loop starts. Fixture rows
// go in through put inside in_one_transaction, while commands go through call, which reads the
// arguments and then runs the handler. Benchmarks that share a store see each other's writes, and
// the receiving and paying ones step through their targets with a static counter so that none is
// used twice. The size constants also decide which ids are targets, and the benchmarks work out
// the same ids again.
constexpr int kProducts = 100'000;
constexpr int kFillerOrders = 20'000;
constexpr int kReceipts = 300;
constexpr int kLines = 50;
constexpr int kCosts = 20;
constexpr int kListOrders = 100'000;
constexpr int kLinkRows = 200'000;
constexpr int kBills = 100'000;
constexpr int kBillPayments = 500'000;
constexpr int kPaymentTargets = 50;
constexpr int kSupplierPayments = 100;

// Turns a failed store result into an exception, so a broken fixture stops the run instead of
// being timed. The constexpr test lets the same helper take results that carry no value.
template <class T>
T need(StoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().text);
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The process id is part of the path, so two runs at the same time do not delete each other's
// stores. BENCH_DIR, when set, takes the place of the system's temporary folder.
std::filesystem::path po_bench_dir(const std::string& name) {
  const char* base = std::getenv("BENCH_DIR");
  return std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
         ("radidev-bench-" + std::to_string(::getpid())) / name;
}

// Drops every event and reports success, so no front end is needed.
class SilentShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

// An App on its own store with the business open and its owner working on this computer.
struct Buyer {
  // Members are initialised in the order they are declared, and handle is built from shell and
  // runtime, so both must stay above it.
  SilentShell shell;
  Runtime runtime{1};
  AppHandle handle{shell, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();

  explicit Buyer(const std::string& name) {
    const auto dir = po_bench_dir(name);
    // Clears what an earlier store of this name left behind; it has to come before open_store,
    // which would otherwise open the old rows.
    std::filesystem::remove_all(dir);
    app->store = std::shared_ptr<Store>(need(open_store(dir)));
    app->data_dir = dir;
    app->set_business_id("b1");
    handle.manage(app);
    // The guard is declared before the transaction, so the transaction ends first, while the lock
    // is still held.
    auto g = lock_db(*app->store);
    auto tx = need(Tx::begin(*g));
    need(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}, {"owner_id", "owner"}}));
    need(meta_set(*g, "local_owner", R"({"id":"owner"})"));
    need(upsert_row(*g, "business_members",
                    Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}));
    need(upsert_row(*g, "cloud_inventory_locations",
                    Json{{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}));
    need(tx.commit());
  }

  // Arguments are read from JSON inside the call, so their cost is part of what is timed. A
  // reading error comes back in the same form as a refusal by the handler. The name must be a
  // registered command, since the lookup's result is dereferenced directly.
  CommandResult call(std::string_view name, Json args) {
    CommandCall c{std::string(name), std::move(args), {}};
    auto read = read_arguments(*find_command(name), handle, c);
    if (!read) return std::unexpected(read.error());
    return command_handler(name)(handle, app, *read);
  }

  // Writes a mirror row straight, as a pull would.
  void put(std::string_view table, const std::string& id, const std::string& updated, const Json& doc) {
    // The lock is taken for each row, which is why in_one_transaction lets go of its own before
    // calling fill.
    auto g = lock_db(*app->store);
    auto st = need(g->prepare("INSERT INTO \"" + std::string(table) +
                              "\" (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4)"));
    need(st.bind_all({id, std::string("b1"), updated, dump_json(doc)}));
    need(st.run());
  }
  template <class F>
  void in_one_transaction(F fill) {
    {
      // The inner scope ends the guard once the transaction is open. The transaction belongs to
      // the connection, not to the guard, so it stays open across the separate locks that put
      // takes, and all rows share one commit instead of one each.
      auto g = lock_db(*app->store);
      need(g->execute("BEGIN IMMEDIATE"));
    }
    fill();
    auto g = lock_db(*app->store);
    need(g->execute("COMMIT"));
  }
};

// Spreads row numbers over the days of 2025. Days stop at 28 so that every month is valid: 30
// gives month 1 + 30 / 28 = 2 and day 1 + 30 % 28 = 3, so 2025-02-03. The dates repeat after 336
// numbers, so a higher number is not always a later day.
std::string day_of(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "2025-%02d-%02d", 1 + i / 28 % 12, 1 + i % 28);
  return text;
}

Json order_lines(int order, int lines) {
  Json items = Json::array();
  for (int k = 0; k < lines; ++k) {
    const auto product = "p" + std::to_string((order * 7919 + k * 104729) % kProducts);
    items.push_back({{"id", "L" + std::to_string(k)}, {"productId", product}, {"productName", product},
                     {"orderedQuantity", 10}, {"unitQuantity", 1 + k % 3}, {"costPerUnit", 2.5 + k},
                     {"receivedQuantity", 0}, {"weight", 1}});
  }
  return items;
}

// The static pointer means the rows are written on the first call only; later repetitions get the
// same store with the earlier receipts already in it.
Buyer& receiving_store() {
  static Buyer* buyer = [] {
    auto* b = new Buyer("po-receive");
    b->in_one_transaction([&] {
      for (int i = 0; i < kProducts; ++i) {
        const auto id = "p" + std::to_string(i);
        b->put("cloud_products", id, "2024-01-01", Json{{"id", id}, {"business_id", "b1"}, {"name", "Item " + id},
                                                        {"stock", 100}});
      }
      for (int i = 0; i < kFillerOrders + kReceipts; ++i) {
        const auto id = "po" + std::to_string(i);
        // Orders po0 to po19999 are filler, already received and with 5 lines each. The 300 from
        // po20000 on are "sent" with 50 lines, and only they get landed costs.
        const bool target = i >= kFillerOrders;
        b->put("cloud_purchase_orders", id, day_of(i),
               Json{{"id", id}, {"business_id", "b1"}, {"order_number", "PO-" + std::to_string(i)},
                    {"status", target ? "sent" : "received"}, {"currency_code", "USD"}, {"exchange_rate", 15.42},
                    {"order_date", day_of(i)}, {"items", order_lines(i, target ? kLines : 5)}});
        if (!target) continue;
        for (int k = 0; k < kCosts; ++k) {
          const auto cost = id + "-c" + std::to_string(k);
          // Every fourth cost is tied to one line, L0, L4, L8, L12 and L16, and the other fifteen
          // have a null line key. Currencies alternate, so the tied costs are all in USD while the
          // untied ones are mixed.
          b->put("po_landed_costs", cost, day_of(i),
                 Json{{"id", cost}, {"purchase_order_id", id}, {"amount", 100 + k}, {"allocatable", true},
                      {"currency_code", k % 2 ? "MVR" : "USD"}, {"exchange_rate", 15.42},
                      {"po_line_key", k % 4 ? Json(nullptr) : Json("L" + std::to_string(k))}});
        }
      }
    });
    return b;
  }();
  return *buyer;
}

// Sorts a copy, as the library passes the times as const. The index is size * 99 / 100: for 250
// receipts that is 247, the third largest time, and for 100 payments it is 99, the largest. It
// needs at least one value.
double po_p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, s.size() * 99 / 100)];
}

void BM_ReceivePurchaseOrder(benchmark::State& state) {
  Buyer& buyer = receiving_store();
  // Static because the library calls this function anew for each repetition, and each receipt has
  // to find an order not yet received.
  static int n = 0;
  for (auto _ : state) {
    // SkipWithError does not leave the loop by itself, so the break is needed here and after a
    // failed call.
    if (n >= kReceipts) {
      state.SkipWithError("out of orders to receive");
      break;
    }
    Json lines = Json::array();
    // The quantity equals the orderedQuantity that order_lines sets, so each line is received in
    // full. This list is built inside the timed loop and counts towards the result.
    for (int k = 0; k < kLines; ++k) lines.push_back({{"lineId", "L" + std::to_string(k)}, {"quantity", 10}});
    // The first receipt takes po20000 and the 250th po20249. The counter moves on before the call,
    // so a refused order is not tried again.
    const auto id = "po" + std::to_string(kFillerOrders + n++);
    auto r = buyer.call("receive_purchase_order", {{"input", {{"poId", id}, {"lines", std::move(lines)}}}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}
// One iteration per repetition makes every sample a single receipt. Raising the repetitions above
// kReceipts would run out of orders.
BENCHMARK(BM_ReceivePurchaseOrder)
    ->Iterations(1)
    ->Repetitions(250)
    ->ComputeStatistics("p99", po_p99)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

Buyer& list_store() {
  static Buyer* buyer = [] {
    auto* b = new Buyer("po-list");
    b->in_one_transaction([&] {
      for (int i = 0; i < kListOrders; ++i) {
        const auto id = "po" + std::to_string(i);
        // The three item lines differ on purpose in shape: one has productName, one only name, and
        // one neither, so the listing meets each case. Every third order is a draft.
        b->put("cloud_purchase_orders", id, day_of(i),
               Json{{"id", id}, {"business_id", "b1"}, {"order_number", "PO-" + std::to_string(i)},
                    {"status", i % 3 ? "sent" : "draft"}, {"order_date", day_of(i)},
                    {"items", Json::parse(R"([{"productName":"Rice","orderedQuantity":1},{"name":"Oil"},{"id":"x"}])")}});
      }
      for (int i = 0; i < kLinkRows; ++i) {
        const auto id = "ln" + std::to_string(i);
        // Links go round the first 20,000 orders, ten to each. For po1234 they are rows 1234,
        // 21234 and so on up to 181234, all even, so all ten are of type payment_link.
        b->put("cloud_purchase_order_links", id, day_of(i),
               Json{{"id", id}, {"business_id", "b1"}, {"purchase_order_id", "po" + std::to_string(i % 20'000)},
                    {"doc_type", i % 2 ? "order" : "payment_link"}, {"doc_id", "d" + std::to_string(i)},
                    {"created_at", day_of(i)}});
      }
    });
    return b;
  }();
  return *buyer;
}

void BM_PurchaseOrderList(benchmark::State& state, Json args) {
  Buyer& buyer = list_store();
  bench::time_command(state, buyer, "purchase_orders", args);
}
BENCHMARK_CAPTURE(BM_PurchaseOrderList, newest_1000, Json::object())->Unit(benchmark::kMillisecond);
// No order in the fixture stores the status "open"; the rows hold only "sent" and "draft".
BENCHMARK_CAPTURE(BM_PurchaseOrderList, open_1000, Json{{"status", "open"}})->Unit(benchmark::kMillisecond);

void BM_PurchaseOrderLinks(benchmark::State& state) {
  Buyer& buyer = list_store();
  for (auto _ : state) {
    // This only reads ten matching rows, so the library is free to choose the number of
    // iterations.
    auto r = buyer.call("purchase_order_links", {{"poId", "po1234"}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_PurchaseOrderLinks)->Unit(benchmark::kMicrosecond);

// 100,000 bills of the business: the last 5,000 the unpaid bills of supplier s1 that the payments
// settle, the rest spread over 50 suppliers with 500,000 payments among them.
Buyer& bills_store() {
  static Buyer* buyer = [] {
    auto* b = new Buyer("po-bills");
    // 50 bills for each of 100 payments makes 5,000 targets, bill95000 to bill99999.
    // BM_PaySupplier repeats this sum to find them, so both must change together.
    const int targets = kPaymentTargets * kSupplierPayments;
    b->in_one_transaction([&] {
      b->put("cloud_suppliers", "s1", "2024-01-01", Json{{"id", "s1"}, {"business_id", "b1"}, {"name", "Male Traders"}});
      for (int i = 0; i < kBills; ++i) {
        const auto id = "bill" + std::to_string(i);
        const bool target = i >= kBills - targets;
        b->put("cloud_supplier_bills", id, day_of(i),
               Json{{"id", id}, {"business_id", "b1"}, {"bill_number", "B-" + std::to_string(i)},
                    {"supplier_id", target ? std::string("s1") : "s" + std::to_string(2 + i % 50)},
                    {"bill_date", day_of(i)}, {"due_date", day_of(i + 30)}, {"total", 1000}, {"subtotal", 1000},
                    {"tax_amount", 0}, {"amount_paid", target ? 0 : 50}, {"balance_due", target ? 1000 : 950},
                    {"payment_status", target ? "unpaid" : (i % 3 ? "partial" : "paid")},
                    {"account_code", "5100"}});
      }
      for (int i = 0; i < kBillPayments; ++i) {
        const auto id = "bp" + std::to_string(i);
        // The remainder is taken over the 95,000 filler bills, so no payment touches a target.
        // Bills 0 to 24999 get six payments and the other fillers five.
        b->put("cloud_supplier_bill_payments", id, day_of(i),
               Json{{"id", id}, {"business_id", "b1"}, {"bill_id", "bill" + std::to_string(i % (kBills - targets))},
                    {"amount", 10}, {"payment_date", day_of(i)}, {"payment_method", "cash"}});
      }
    });
    return b;
  }();
  return *buyer;
}

void BM_PaySupplier(benchmark::State& state) {
  Buyer& buyer = bills_store();
  // Kept across repetitions, so that each payment gets its own block of 50 bills.
  static int n = 0;
  for (auto _ : state) {
    if (n >= kSupplierPayments) {
      state.SkipWithError("out of bills to pay");
      break;
    }
    Json allocations = Json::array();
    for (int k = 0; k < kPaymentTargets; ++k) {
      // For n = 1 and k = 0 this is 100000 - 5000 + 50, so bill95050. The blocks do not overlap,
      // and the hundredth ends at bill99999. Each amount of 400.5 is below the 1,000 owed, so the
      // bills are paid in part.
      const int bill = kBills - kPaymentTargets * kSupplierPayments + n * kPaymentTargets + k;
      allocations.push_back({{"billId", "bill" + std::to_string(bill)}, {"amount", 400.5}});
    }
    ++n;
    auto r = buyer.call("pay_supplier", {{"input", {{"supplierId", "s1"}, {"method", "transfer"},
                                                    {"allocations", std::move(allocations)}}}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}
// The repetitions use up every target bill exactly, with none to spare.
BENCHMARK(BM_PaySupplier)
    ->Iterations(1)
    ->Repetitions(kSupplierPayments)
    ->ComputeStatistics("p99", po_p99)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_SupplierBillsOverdue(benchmark::State& state) {
  Buyer& buyer = bills_store();
  // No bill stores the word "overdue"; payment_status holds "unpaid", "partial" or "paid". In the
  // default order this runs after BM_PaySupplier on the same store, so it also reads what those
  // payments changed.
  bench::time_command(state, buyer, "supplier_bills", {{"status", "overdue"}});
}
BENCHMARK(BM_SupplierBillsOverdue)->Unit(benchmark::kMillisecond);

void BM_SaveSupplierBill(benchmark::State& state) {
  Buyer& buyer = bills_store();
  Json lines = Json::array();
  for (int k = 0; k < 200; ++k) {
    // Quantities run from 1 to 7 and every second line is taxed at 8. The products named here have
    // no rows of their own in this store.
    lines.push_back({{"productId", "p" + std::to_string(k)}, {"description", "Item " + std::to_string(k)},
                     {"quantity", 1 + k % 7}, {"unitCost", 2.35 + k}, {"taxRate", k % 2 ? 8 : 0}, {"unit", "pcs"}});
  }
  const Json input = {{"input", {{"businessId", "b1"}, {"supplierId", "s1"}, {"billDate", "2025-06-01"},
                                 {"lines", lines}}}};
  for (auto _ : state) {
    // The input names no bill id, so it does not point at an existing bill, and the store grows as
    // the iterations go on. Passing it by value copies all 200 lines within the timed part.
    auto r = buyer.call("save_supplier_bill", input);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_SaveSupplierBill)->Unit(benchmark::kMillisecond);

// --- suppliers and the bill inbox ---
constexpr int kSuppliers = 50'000;
constexpr int kSupplierOrders = 100'000;
constexpr int kCountRows = 1'000'000;
constexpr int kInboxItems = 200'000;

Buyer& supplier_store() {
  static Buyer* buyer = [] {
    auto* b = new Buyer("suppliers");
    b->in_one_transaction([&] {
      for (int i = 0; i < kSuppliers; ++i) {
        const auto id = "s" + std::to_string(i);
        // The multiplier shares no factor with 50,000, so names are distinct but not in id order:
        // s1 is "Supplier 7919". The six digits after the 7 start at 100000, so every one of these
        // phones begins with 71 after the country code.
        b->put("cloud_suppliers", id, "2024-01-01",
               Json{{"id", id}, {"business_id", "b1"}, {"name", "Supplier " + std::to_string(i * 7919 % kSuppliers)},
                    {"phone", "+960 7" + std::to_string(100000 + i)}, {"email", "s" + std::to_string(i) + "@mail.test"}});
      }
      // One supplier with the figures' cap of orders; "busy" has them all.
      for (int i = 0; i < kSupplierOrders; ++i) {
        const auto id = "so" + std::to_string(i);
        static constexpr const char* kStates[] = {"sent", "received", "partial", "draft", "cancelled"};
        // Each of the five states gets 20,000 orders. Even rows store an exchange rate of 0, so
        // the analytics meet orders without a usable rate as well as those at 15.42.
        b->put("cloud_purchase_orders", id, day_of(i),
               Json{{"id", id}, {"business_id", "b1"}, {"supplier_id", "busy"}, {"status", kStates[i % 5]},
                    {"total", 100 + i % 37}, {"exchange_rate", i % 2 ? 15.42 : 0}, {"order_date", day_of(i)},
                    {"expected_date", day_of(i + 10)}, {"received_date", day_of(i + 12)}});
      }
      b->put("cloud_suppliers", "busy", "2024-01-01", Json{{"id", "busy"}, {"business_id", "b1"}, {"name", "Busy"}});
      // A million rows in each table a removal looks at, none naming "kept" but its one expense.
      for (const char* table : {"cloud_supplier_bills", "cloud_supplier_payments", "cloud_expenses"}) {
        for (int i = 0; i < kCountRows; ++i) {
          // Characters 6 to 8 of the table name give "sup" for both bills and payments and "exp"
          // for expenses. The ids are therefore unique within a table but not between tables.
          const auto id = std::string(table).substr(6, 3) + std::to_string(i);
          b->put(table, id, "2024-01-01",
                 Json{{"id", id}, {"business_id", "b1"}, {"supplier_id", "s" + std::to_string(i % kSuppliers)}});
        }
      }
      // Tops the orders up to a million, counting the 100,000 of "busy". These share the plain
      // suppliers, 18 each.
      for (int i = 0; i < kCountRows - kSupplierOrders; ++i) {
        const auto id = "fo" + std::to_string(i);
        b->put("cloud_purchase_orders", id, "2024-01-01",
               Json{{"id", id}, {"business_id", "b1"}, {"supplier_id", "s" + std::to_string(i % kSuppliers)}});
      }
      b->put("cloud_suppliers", "kept", "2024-01-01", Json{{"id", "kept"}, {"business_id", "b1"}, {"name", "Kept"}});
      b->put("cloud_expenses", "kept-exp", "2024-01-01",
             Json{{"id", "kept-exp"}, {"business_id", "b1"}, {"supplier_id", "kept"}});
      for (int i = 0; i < kInboxItems; ++i) {
        const auto id = "in" + std::to_string(i);
        char stamp[40];
        // The clock part wraps after a day, but the row number in the fraction keeps every stamp
        // different: row 3661 gives 01:01:01.003661. Because of the wrap, the newest items are not
        // the highest numbers.
        std::snprintf(stamp, sizeof stamp, "2025-01-01T%02d:%02d:%02d.%06dZ", i / 3600 % 24, i / 60 % 60, i % 60, i);
        b->put("cloud_bill_inbox", id, stamp,
               Json{{"id", id}, {"business_id", "b1"}, {"status", i % 4 ? "to_review" : "filed"}, {"created_at", stamp},
                    {"file_name", "scan-" + std::to_string(i) + ".pdf"}});
      }
    });
    return b;
  }();
  return *buyer;
}

// Runs one command whose outcome is known beforehand; refused says whether an error is the
// expected answer.
void BM_SupplierCommand(benchmark::State& state, std::string name, Json args, bool refused) {
  Buyer& buyer = supplier_store();
  std::size_t got = 0;
  for (auto _ : state) {
    auto r = buyer.call(name, args);
    // True when the outcome is the opposite of the expected one. A deletion that succeeds by
    // surprise would remove the row that later iterations need, so the run stops there.
    if (r.has_value() == refused) {
      state.SkipWithError(r ? r->c_str() : r.error().c_str());
      break;
    }
    got = r ? r->size() : r.error().size();
    benchmark::DoNotOptimize(got);
  }
  // Shows the size of the last answer or refusal, which makes an unexpectedly short answer visible
  // next to its time.
  state.counters["answer_bytes"] = static_cast<double>(got);
}
// The text 71 occurs in the phone of all 50,000 generated suppliers, besides some of their names.
BENCHMARK_CAPTURE(BM_SupplierCommand, suppliers_search_of_50000, std::string("suppliers"), Json{{"search", "71"}}, false)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SupplierCommand, supplier_analytics_of_100000_orders, std::string("supplier_analytics"),
                  Json{{"supplierId", "busy"}}, false)
    ->Unit(benchmark::kMillisecond);
// Refused at the last of the four counts, so every count runs and nothing is written.
BENCHMARK_CAPTURE(BM_SupplierCommand, delete_supplier_four_counts_of_1000000, std::string("delete_supplier"),
                  Json{{"id", "kept"}}, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SupplierCommand, bill_inbox_newest_1000_of_200000, std::string("bill_inbox"), Json::object(), false)
    ->Unit(benchmark::kMillisecond);


}  // namespace
