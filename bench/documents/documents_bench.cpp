// Quotes and invoices as the front end calls them, argument reading included, on a store of
// 100,000 documents of one business, 1 to 10 lines each, stored as saves store them (offline: no
// cloud, so numbers come from the till's series):
//  - save_document of a new 20-line invoice, durable commit included; each repetition is one save,
//    so the median and the 99th percentile are of single saves;
//  - documents with a search and a status filter, pages of 50 and 500, and a customer's page;
//  - document_number_preview, which reads every document and instalment bill of the business.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "bench/bench_store_dirs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"

namespace {

using namespace pos;
using namespace pos::bench;

constexpr int kDocuments = 100'000;
constexpr int kBills = 5'000;
constexpr int kProducts = 2'000;

void must_do(StoreResult<void> r) {
  if (!r) throw std::runtime_error(r.error().text);
}

class SilentWindow final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

// Statuses as a shop's documents hold them: most invoices paid, a few of each other state.
std::string_view seeded_status(int i) {
  const int n = i % 100;
  if (n < 50) return "paid";
  if (n < 65) return "sent";
  if (n < 73) return "partial";
  if (n < 78) return "overdue";
  if (n < 85) return "draft";
  if (n < 88) return "cancelled";
  if (n < 95) return "quoted";
  if (n < 98) return "accepted";
  return "converted";
}

// The stored lines of document `i`: 1 to 10 of them, each with every key a saved line carries.
std::string seeded_items(int i) {
  std::string items;
  for (int k = 0; k <= i % 10; ++k) {
    const int product = (i + k * 7) % kProducts;
    if (!items.empty()) items += ',';
    items += fmt::format(
        R"({{"productId":"p{0}","productName":"Item p{0}","name":"Item p{0}","description":null,"sku":"SKU-{0}",)"
        R"("quantity":{1},"displayQuantity":{1},"unitName":"piece","baseUnit":"piece","unit":"piece","unitPrice":12.5,)"
        R"("originalPrice":12.5,"original_price":12.5,"price":12.5,"unit_price":12.5,"discount":0,)"
        R"("discountType":"fixed","discount_type":"fixed","discountAmount":0,"discount_amount":0,"taxId":null,)"
        R"("tax_id":null,"tax_rate":8,"taxRate":8,"total":{2},"lineTotal":{2},"tax_exclusive":false}})",
        product, 1 + k % 3, 12.5 * (1 + k % 3));
  }
  return items;
}

// The back office of one business with its owner on this computer and no cloud.
struct BackOffice {
  SilentWindow window;
  Runtime runtime{1};
  AppHandle handle{window, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();

  BackOffice() {
    const auto dir = bench_store_dir("documents");
    app->store = std::shared_ptr<Store>(bench_must(open_store(dir)));
    app->data_dir = dir;
    app->set_business_id("b1");
    handle.manage(app);
    auto g = lock_db(*app->store);
    auto tx = bench_must(Tx::begin(*g));
    bench_must(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"},
                                                {"timezone", "Indian/Maldives"}, {"owner_id", "owner"}}));
    must_do(meta_set(*g, "local_owner", R"({"id":"owner"})"));
    bench_must(upsert_row(*g, "business_members",
                          Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}));
    for (int i = 0; i < kProducts; ++i) {
      const auto id = "p" + std::to_string(i);
      bench_must(upsert_row(*g, "cloud_products", Json{{"id", id}, {"business_id", "b1"}, {"name", "Item " + id},
                                                      {"price", 10}, {"base_unit", "piece"}}));
    }
    constexpr std::string_view insert =
        "INSERT INTO cloud_invoices (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4)";
    char created[40];
    for (int i = 0; i < kDocuments; ++i) {
      const int day = i / 300, second = (i % 300) * 280;
      std::snprintf(created, sizeof created, "2025-%02d-%02dT%02d:%02d:%02d.000000+00:00", 1 + day / 28 % 12,
                    1 + day % 28, second / 3600, second / 60 % 60, second % 60);
      const std::string_view status = seeded_status(i);
      const bool quote = status == "quoted" || status == "accepted" || status == "converted";
      const std::string id = "d" + std::to_string(i);
      const std::string data = fmt::format(
          R"({{"id":"{}","business_id":"b1","type":"{}","status":"{}","payment_status":"{}","invoice_number":"{}{}",)"
          R"("customer_id":"c{}","customer_name":"Customer {}","customer_email":"c{}@shop.test","customer_phone":null,)"
          R"("customer_address":null,"customer_tin":null,"created_at":"{}","updated_at":"{}","issue_date":"{}",)"
          R"("due_date":null,"currency":"MVR","exchange_rate":1,"base_currency_total":{},"show_base_currency_total":false,)"
          R"("subtotal":{},"discount":0,"discount_type":"fixed","tax_amount":0,"shipping_fee":0,"total":{},)"
          R"("amount_paid":0,"balance_due":{},"payments":[],"notes":null,"footer":null,"terms":null,)"
          R"("header_reference":null,"reserve_inventory":false,"include_product_images":false,)"
          R"("send_payment_notification":true,"items":[{}]}})",
          id, quote ? "quotation" : "invoice", status,
          status == "paid" ? "paid" : status == "partial" ? "partial" : "unpaid", quote ? "QUO-" : "INV-", 100000 + i,
          i % 1000, i % 1000, i % 1000, created, created, std::string_view(created).substr(0, 10), 100 + i % 50,
          100 + i % 50, 100 + i % 50, 100 + i % 50, seeded_items(i));
      auto st = bench_must(g->prepare(insert));
      must_do(st.bind_all({id, std::string("b1"), std::string(created), data}));
      must_do(st.run());
    }
    for (int i = 0; i < kBills; ++i) {
      bench_must(upsert_row(*g, "cloud_installment_bills",
                            Json{{"id", "bill" + std::to_string(i)}, {"business_id", "b1"}, {"plan_id", "plan"},
                                 {"bill_number", "INV-" + std::to_string(i)}}));
    }
    must_do(tx.commit());
  }

  CommandResult call(std::string_view name, Json args) {
    CommandCall c{std::string(name), std::move(args), {}};
    auto read = read_arguments(*find_command(name), handle, c);
    if (!read) return std::unexpected(read.error());
    return command_handler(name)(handle, app, *read);
  }
};

BackOffice& office() {
  static BackOffice* o = new BackOffice();
  return *o;
}

Json twenty_line_invoice(int n) {
  Json lines = Json::array();
  for (int k = 0; k < 20; ++k) {
    const auto id = "p" + std::to_string((n * 31 + k * 97) % kProducts);
    lines.push_back({{"productId", id}, {"name", "Item " + id}, {"quantity", 1 + k % 3}, {"unitPrice", 12.5},
                     {"discount", k % 4 == 0 ? 10 : 0}, {"discountType", "percent"}, {"taxRate", 8}, {"unit", "piece"}});
  }
  return {{"businessId", "b1"}, {"kind", "invoice"}, {"customerId", "c7"}, {"customerName", "Customer 7"},
          {"lines", std::move(lines)}, {"discount", 5}, {"shippingFee", 20}};
}

double p99_of(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, s.size() * 99 / 100)];
}

void fail_on(benchmark::State& state, const CommandResult& r) {
  if (!r) state.SkipWithError(r.error().c_str());
}

void BM_SaveDocumentOffline(benchmark::State& state) {
  BackOffice& o = office();
  static int n = 0;
  for (auto _ : state) {
    auto r = o.call("save_document", {{"input", twenty_line_invoice(n++)}});
    fail_on(state, r);
    if (!r) break;
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_SaveDocumentOffline)
    ->Iterations(1)
    ->Repetitions(400)
    ->ComputeStatistics("p99", p99_of)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A page of invoices found by a search ("Customer 1" names 111 of the 1,000 customers) and a
// status: the "unpaid" choice (a status or an unpaid payment state), the common "paid" and the
// rarer "overdue"; and a customer's invoices.
const char* const kPageStatuses[] = {"unpaid", "paid", "overdue"};

// Times `documents` with `args`; the rows of the last answer are counted after the timing.
void time_documents(benchmark::State& state, const Json& args) {
  BackOffice& o = office();
  CommandResult last;
  for (auto _ : state) {
    last = o.call("documents", args);
    fail_on(state, last);
    if (!last) break;
    benchmark::DoNotOptimize(last->size());
  }
  state.counters["rows"] = last ? static_cast<double>(Json::parse(*last).size()) : 0;
}

void BM_DocumentsPage(benchmark::State& state) {
  state.SetLabel(kPageStatuses[state.range(1)]);
  time_documents(state, {{"kind", "invoice"},
                         {"status", kPageStatuses[state.range(1)]},
                         {"search", "Customer 1"},
                         {"limit", state.range(0)}});
}
BENCHMARK(BM_DocumentsPage)->ArgsProduct({{50, 500}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

void BM_CustomerDocuments(benchmark::State& state) {
  time_documents(state, {{"kind", "invoice"}, {"status", "paid"}, {"customerId", "c7"}, {"limit", 50}});
}
BENCHMARK(BM_CustomerDocuments)->Unit(benchmark::kMillisecond);

void BM_NumberPreviewOffline(benchmark::State& state) {
  BackOffice& o = office();
  for (auto _ : state) {
    auto r = o.call("document_number_preview", {{"kind", "invoice"}});
    fail_on(state, r);
    if (!r) break;
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_NumberPreviewOffline)->Unit(benchmark::kMillisecond);

}  // namespace
