// The till's printing on its hot paths:
//  - the receipt of a 30-line sale with a logo: `receipt_data` from the stored rows, then the
//    ESC/POS encoding, with the logo the encoder keeps and with one it has to decode and dither;
//  - `print_receipt` through the dispatch to a FakePrinter on the loopback, one receipt per
//    repetition, so the median and the 99th percentile are of single prints. The TCP transport's
//    fixed 300 ms wait after the last byte is set to 0 here: it is a constant of the printer
//    transport, not of the command;
//  - one ZPL and one TSPL job of 1,000 labels;
//  - what `document_pdf` does for a 10-line invoice (rows, bundle, paper, drawing, base64; the
//    role gate needs a signed-in member and is left out), the till sale's receipt PDF and the
//    one-page payment receipt, one per repetition.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "bench/bench_store_dirs.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/docprint/document_renderers.hpp"
#include "app/docprint/receipt_data.hpp"
#include "app/printing/printer_devices.hpp"
#include "app/shell/shell.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/util/base64.hpp"
#include "print/escpos.hpp"
#include "print/labels.hpp"
#include "tests/support/fake_printer.hpp"

namespace {

using namespace pos;

// A logo as wide as the 80 mm raster takes: 344 x 160, a grey ramp.
std::string ramp_logo() {
  std::string ppm = "P6\n344 160\n255\n";
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 344; ++x) ppm.append(3, static_cast<char>((x + y) % 256));
  }
  return ppm;
}

Json thirty_line_sale() {
  Json items = Json::array();
  for (int i = 0; i < 30; ++i) {
    items.push_back({{"name", "Item number " + std::to_string(i) + " with a longer name"},
                     {"quantity", 1 + i % 3},
                     {"price", 12.5 + i},
                     {"note", i % 5 ? Json(nullptr) : Json("no ice, extra lemon")}});
  }
  return {{"id", "sale-1"},
          {"business_id", "b1"},
          {"transaction_number", "P-T1-0001"},
          {"created_at", "2025-03-05T09:07:09.000000+00:00"},
          {"cashier_name", "Aisha"},
          {"customer_name", "Hawwa Ali"},
          {"items", std::move(items)},
          {"payments", Json::array({{{"method", "cash"}, {"amount", 900}}, {{"method", "card"}, {"amount", 300}}})},
          {"subtotal", 1140},
          {"discount_amount", 10},
          {"tax_amount", 91.2},
          {"total", 1221.2},
          {"change_given", 0},
          {"fee_lines", Json::array({{{"description", "Service"}, {"amount", 10}}})},
          {"adjustments", {{"cash_rounding", -0.2}}}};
}

const Json& shop_business() {
  static const Json b = {{"id", "b1"},
                         {"name", "Reef Mart"},
                         {"address", "Majeedhee Magu, Male"},
                         {"phone", "3301234"},
                         {"currency", "MVR"},
                         {"timezone", "Indian/Maldives"},
                         {"owner_id", "owner"},
                         {"_taxes", Json::array()}};
  return b;
}

void BM_ReceiptDataAndEncoding30Lines(benchmark::State& state) {
  const Json sale = thirty_line_sale();
  const std::string logo = ramp_logo();
  std::size_t bytes = 0;
  for (auto _ : state) {
    print::ReceiptData r = receipt_data(shop_business(), sale);
    r.logo = logo;
    r.verification_code = "1234567890";
    const std::string out = print::render_receipt_escpos(r, "80mm");
    bytes = out.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["receipt_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReceiptDataAndEncoding30Lines)->Unit(benchmark::kMicrosecond);

// The same with a logo the encoder has not seen: five logos in turn, more than it keeps.
void BM_ReceiptWithANewLogo(benchmark::State& state) {
  const Json sale = thirty_line_sale();
  std::vector<std::string> logos(5, ramp_logo());
  for (std::size_t i = 0; i < logos.size(); ++i) logos[i].back() = static_cast<char>(i);
  std::size_t turn = 0;
  for (auto _ : state) {
    print::ReceiptData r = receipt_data(shop_business(), sale);
    r.logo = logos[turn++ % logos.size()];
    const std::string out = print::render_receipt_escpos(r, "80mm");
    benchmark::DoNotOptimize(out.size());
  }
}
BENCHMARK(BM_ReceiptWithANewLogo)->Unit(benchmark::kMillisecond);

class SilentShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

// An App on its own store with the business open, its logo and a 30-line sale.
struct PrintingTill {
  SilentShell shell;
  Runtime runtime{1};
  AppHandle handle{shell, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();
  test::FakePrinter printer;

  PrintingTill() {
    const auto dir = bench::bench_store_dir("printing");
    app->store = std::shared_ptr<Store>(bench::bench_must(open_store(dir)));
    app->data_dir = dir;
    app->set_business_id("b1");
    auto devices = std::make_shared<PrinterDevices>();
    devices->tcp = print::TcpTimeouts{5000, 5000, 0};
    app->printer_devices = devices;
    handle.manage(app);
    std::filesystem::create_directories(dir / "logos");
    std::ofstream(dir / "logos" / "b1", std::ios::binary) << ramp_logo();
    auto g = lock_db(*app->store);
    bench::bench_must(upsert_row(*g, "businesses", shop_business()));
    // The business's owner uses the till: only its people read its rows.
    bench::bench_must(meta_set(*g, "local_owner", R"({"id":"owner"})"));
    bench::bench_must(upsert_row(*g, "business_members",
                                 Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}));
    bench::bench_must(upsert_row(*g, "cloud_transactions", thirty_line_sale()));
  }

  CommandResult call(std::string_view name, Json args) {
    CommandCall c{std::string(name), std::move(args), {}};
    auto read = read_arguments(*find_command(name), handle, c);
    if (!read) return std::unexpected(read.error());
    return command_handler(name)(handle, app, *read);
  }
};

double p99_of(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, s.size() * 99 / 100)];
}

void BM_PrintReceiptThroughTheDispatch(benchmark::State& state) {
  static PrintingTill till;
  const Json args = {{"transactionId", "sale-1"},
                     {"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", till.printer.port()}}}};
  for (auto _ : state) {
    auto r = till.call("print_receipt", args);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_PrintReceiptThroughTheDispatch)
    ->Iterations(1)
    ->Repetitions(400)
    ->ComputeStatistics("p99", p99_of)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A 10-line invoice with a payment, and a signed-in owner so the invoice area is open.
PrintingTill& documents_till() {
  static PrintingTill till;
  static const bool prepared = [] {
    auto g = lock_db(*till.app->store);
    Json items = Json::array();
    for (int i = 0; i < 10; ++i) {
      items.push_back({{"name", "Item " + std::to_string(i)}, {"quantity", 1 + i % 3}, {"unitPrice", 20 + i},
                       {"total", (1 + i % 3) * (20 + i)}, {"taxRate", 8}, {"taxAmount", 1.6}});
    }
    bench::bench_must(upsert_row(*g, "cloud_invoices",
                                 {{"id", "inv-1"}, {"business_id", "b1"}, {"type", "invoice"}, {"status", "sent"},
                                  {"invoice_number", "INV-0001"}, {"issue_date", "2025-03-05"},
                                  {"customer_name", "Hawwa Ali"}, {"items", items}, {"subtotal", 400},
                                  {"tax_amount", 16}, {"total", 416}, {"amount_paid", 100}}));
    bench::bench_must(upsert_row(*g, "cloud_invoice_payments",
                                 {{"id", "pay-1"}, {"business_id", "b1"}, {"invoice_id", "inv-1"}, {"amount", 100},
                                  {"payment_method", "cash"}, {"paid_at", "2025-03-05T05:00:00Z"}}));
    return true;
  }();
  (void)prepared;
  return till;
}

void BM_DocumentPdfRenderAndBase64(benchmark::State& state) {
  PrintingTill& till = documents_till();
  for (auto _ : state) {
    auto r = render_document_pdf(*till.app, "inv-1", false);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(base64_encode(r->bytes).size());
  }
}
BENCHMARK(BM_DocumentPdfRenderAndBase64)
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", p99_of)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_SaleReceiptPdf(benchmark::State& state) {
  PrintingTill& till = documents_till();
  for (auto _ : state) {
    auto r = render_sale_receipt_pdf(*till.app, "sale-1");
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_SaleReceiptPdf)->Iterations(1)->Repetitions(100)->ComputeStatistics("p99", p99_of)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_PaymentReceiptPdf(benchmark::State& state) {
  PrintingTill& till = documents_till();
  for (auto _ : state) {
    auto r = render_payment_receipt_pdf(*till.app, "inv-1", std::nullopt);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_PaymentReceiptPdf)->Iterations(1)->Repetitions(100)->ComputeStatistics("p99", p99_of)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

std::vector<print::LabelItem> thousand_labels() {
  std::vector<print::LabelItem> items;
  for (int i = 0; i < 1000; ++i) {
    print::LabelItem l;
    l.name = "Product " + std::to_string(i) + " \u2014 Red / L";
    l.price = 10 + i;
    l.currency = "MVR";
    l.unit = "per kg";
    l.sku = "SKU-" + std::to_string(i);
    l.barcode = i % 2 ? "4006381333931" : "SKU-" + std::to_string(i);
    l.business_name = "Reef Mart";
    l.copies = 1;
    items.push_back(std::move(l));
  }
  return items;
}

void BM_ThousandLabels(benchmark::State& state, print::LabelLanguage language) {
  const auto items = thousand_labels();
  for (auto _ : state) {
    const std::string job = print::render_product_labels(items, 50, 30, 2, language, 203);
    benchmark::DoNotOptimize(job.size());
  }
}
BENCHMARK_CAPTURE(BM_ThousandLabels, zpl, print::LabelLanguage::Zpl)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ThousandLabels, tspl, print::LabelLanguage::Tspl)->Unit(benchmark::kMillisecond);

}  // namespace
