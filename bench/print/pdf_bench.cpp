// PDF documents in the fixed layout from paper to saved bytes (faces, footers and QR included),
// the face set-up of one document, and Thaana shaping of a long paragraph.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "print/pdf/document_pdf.hpp"
#include "print/pdf/thaana.hpp"

namespace pdf_bench_cases {

using namespace pos::print;

DocumentPaper bench_invoice(std::size_t lines) {
  DocumentPaper p;
  p.title = "Invoice";
  p.number = "INV-0042";
  p.date = "2025-03-07";
  p.due_date = "2025-04-06";
  p.business = {"Reef Traders Pvt Ltd", std::string("H. Orchid, Majeedhee Magu\nMale' 20095"),
                std::string("+960 333 4444"), std::string("sales@reef.mv"), std::string("1001234GST501")};
  p.customer = PartyContact{"Island Hardware", std::string("M. Sunny Side, Male'"), std::string("7771234")};
  p.currency = "MVR";
  p.tax_exclusive = true;
  p.tax_name = "GST 8%";
  for (std::size_t i = 0; i < lines; ++i) {
    DocumentLine l{"Stainless steel hinge, pack of " + std::to_string(i % 9 + 2)};
    l.quantity = static_cast<double>(i % 5 + 1);
    l.unit_price = 12.5 * static_cast<double>(i % 7 + 1);
    l.line_total = l.quantity * l.unit_price;
    l.tax_rate = 8;
    l.tax_amount = std::round(l.line_total * 8) / 100;
    p.subtotal += l.line_total;
    p.tax_total += l.tax_amount;
    p.items.push_back(l);
  }
  p.total = p.subtotal + p.tax_total;
  p.balance_due = p.total;
  p.notes = "Thank you for your business.";
  p.verification_code = "1234567890";
  p.language = "en";
  return p;
}

double p99(const std::vector<double>& v) {
  if (v.empty()) return 0;
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  const auto at = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(sorted.size()))) - 1;
  return sorted[std::min(at, sorted.size() - 1)];
}

void BM_FixedInvoiceToBytes(benchmark::State& state) {
  const DocumentPaper paper = bench_invoice(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes_out = 0;
  std::string last;
  for (auto _ : state) {
    auto bytes = business_document_pdf("Invoice INV-0042", std::nullopt, std::nullopt, paper.verification_code, true,
                                       paper);
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      break;
    }
    bytes_out = bytes->size();
    benchmark::DoNotOptimize(bytes);
    last = std::move(*bytes);
  }
  state.counters["kB"] = static_cast<double>(bytes_out) / 1000.0;
  // Pages of the last document: its page objects ("/Type /Page", not the "/Type /Pages" tree).
  std::size_t pages = 0;
  for (auto at = last.find("/Type /Page"); at != std::string::npos; at = last.find("/Type /Page", at + 1))
    pages += last.compare(at, 12, "/Type /Pages") != 0;
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_FixedInvoiceToBytes)
    ->Arg(10)
    ->Iterations(1)
    ->Repetitions(200)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedInvoiceToBytes)
    ->Arg(500)
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

void BM_DocumentFontSetUp(benchmark::State& state) {
  for (auto _ : state) {
    PdfDocument document("fonts");
    auto fonts = pdf_fonts(document);
    benchmark::DoNotOptimize(fonts);
  }
}
BENCHMARK(BM_DocumentFontSetUp)->Unit(benchmark::kMicrosecond);

void BM_ShapeThaanaParagraph(benchmark::State& state) {
  static constexpr const char* kWords[] = {
      "\xde\x8b\xde\xa8\xde\x88\xde\xac\xde\x80\xde\xa8",  // Dhivehi
      "\xde\x84\xde\xa6\xde\x90\xde\xb0",                  // language
      "\xde\x96\xde\xaa\xde\x89\xde\xb0\xde\x8d\xde\xa6",  // total
      "\xde\x87\xde\xa6\xde\x8e\xde\xaa",                  // price
      "INV-0042", "1,250.00"};
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::string(kWords[(i * 7) % 6]) + " ";
  auto document = std::make_shared<PdfDocument>("thaana");
  auto fonts = pdf_fonts(*document);
  if (!fonts) {
    state.SkipWithError(fonts.error().c_str());
    return;
  }
  PdfCanvas canvas(document, *fonts);
  thaana_face_check(**fonts);  // the face is set up once per document, not per paragraph
  std::size_t lines = 0;
  for (auto _ : state) {
    auto wrapped = wrap_thaana(canvas, text, 10, 180);
    lines = wrapped.size();
    benchmark::DoNotOptimize(wrapped);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ShapeThaanaParagraph)->Unit(benchmark::kMillisecond);

}  // namespace pdf_bench_cases
