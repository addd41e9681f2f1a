// PDF documents in the fixed layout, through a page layout and through a word template, from paper
// to saved bytes (faces, footers and QR included),
// the face set-up of one document, Thaana shaping of a long paragraph, and the page builders: a long
// statement, an agreement with signed cards and identity photographs, a one-page payment receipt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "bench/print/bench_pictures.hpp"
#include "core/json/json_doc.hpp"
#include "print/pdf/agreement.hpp"
#include "print/pdf/draw_document.hpp"
#include "print/pdf/document_pdf.hpp"
#include "print/pdf/payment_receipt.hpp"
#include "print/pdf/label_sheet.hpp"
#include "print/pdf/shipping_label_pdf.hpp"
#include "print/pdf/statement.hpp"
#include "print/pdf/thaana.hpp"

namespace pdf_bench_cases {

using namespace pos::print;
using pos::bench::bench_photo;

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

std::size_t bench_pages(const std::string& pdf) {
  std::size_t pages = 0;
  for (auto at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
    pages += pdf.compare(at, 12, "/Type /Pages") != 0;
  return pages;
}

// Renders the document once per iteration and keeps the last one for the counters.
template <class Render>
std::string render_each_iteration(benchmark::State& state, Render render) {
  std::string last;
  for (auto _ : state) {
    auto bytes = render();
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      break;
    }
    last = std::move(*bytes);
  }
  return last;
}

// The invoice through `draw_document` with the paper's own layout or word template.
void bench_drawn_invoice(benchmark::State& state, const DocumentPaper& paper) {
  const std::string last = render_each_iteration(state, [&] { return draw_document(paper); });
  state.counters["kB"] = static_cast<double>(last.size()) / 1000.0;
  state.counters["pages"] = static_cast<double>(bench_pages(last));
}

void BM_LayoutInvoiceToBytes(benchmark::State& state) {
  DocumentPaper paper = bench_invoice(static_cast<std::size_t>(state.range(0)));
  paper.layout = default_layout();
  paper.layout->letterhead.logo = "right";
  paper.layout->totals.style = "accent";
  paper.layout->look.margins = "narrow";
  bench_drawn_invoice(state, paper);
}
BENCHMARK(BM_LayoutInvoiceToBytes)
    ->Arg(10)
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutInvoiceToBytes)
    ->Arg(460)
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// A template as a designer makes one: a header, a bordered item table with a heading row and one
// row per item, totals under conditions, a footer line.
constexpr std::string_view kBenchWordTemplate = R"({
  "page": {"top": 30, "header": 10},
  "header": [{"type": "p", "runs": [{"field": "business.name", "b": true, "size": 14}]},
             {"type": "p", "runs": [{"field": "business.address"}], "size": 8}],
  "body": [
    {"type": "p", "align": "right", "runs": [{"field": "doc.title", "b": true, "size": 20}]},
    {"type": "p", "align": "right", "runs": [{"t": "No. "}, {"field": "doc.number"}, {"t": "\nDate "}, {"field": "doc.date"}]},
    {"type": "p", "before": 4, "runs": [{"t": "Bill to\n", "b": true}, {"field": "customer.name"}]},
    {"type": "table", "widths": [10, 90, 20, 30, 30], "borders": "#CCCCCC", "rows": [
      {"header": true, "cells": [
        {"shade": "#22A58F", "blocks": [{"type": "p", "runs": [{"t": "#", "b": true, "color": "FFFFFF"}]}]},
        {"shade": "#22A58F", "blocks": [{"type": "p", "runs": [{"t": "Item", "b": true, "color": "FFFFFF"}]}]},
        {"shade": "#22A58F", "blocks": [{"type": "p", "runs": [{"t": "Qty", "b": true, "color": "FFFFFF"}]}]},
        {"shade": "#22A58F", "blocks": [{"type": "p", "runs": [{"t": "Price", "b": true, "color": "FFFFFF"}]}]},
        {"shade": "#22A58F", "blocks": [{"type": "p", "runs": [{"t": "Amount", "b": true, "color": "FFFFFF"}]}]}]},
      {"items": 1, "cells": [
        {"blocks": [{"type": "p", "runs": [{"field": "item.no"}]}]},
        {"blocks": [{"type": "p", "runs": [{"field": "item.name"}]}]},
        {"blocks": [{"type": "p", "align": "right", "runs": [{"field": "item.qty"}]}]},
        {"blocks": [{"type": "p", "align": "right", "runs": [{"field": "item.unit_price"}]}]},
        {"blocks": [{"type": "p", "align": "right", "runs": [{"field": "item.amount"}]}]}]}]},
    {"type": "p", "align": "right", "before": 4, "runs": [{"t": "Subtotal "}, {"field": "totals.subtotal"}]},
    {"type": "p", "align": "right", "when": ["totals.tax"], "runs": [{"field": "totals.tax_label"}, {"t": " "}, {"field": "totals.tax"}]},
    {"type": "p", "align": "right", "runs": [{"t": "Total ", "b": true}, {"field": "totals.total", "b": true}]},
    {"type": "p", "before": 3, "runs": [{"field": "totals.total_words"}], "size": 8},
    {"type": "p", "before": 3, "when": ["notes"], "runs": [{"field": "notes"}]}],
  "footer": [{"type": "p", "align": "center", "size": 7, "runs": [{"t": "Thank you for your business."}]}]
})";

void BM_WordTemplateInvoiceToBytes(benchmark::State& state) {
  DocumentPaper paper = bench_invoice(static_cast<std::size_t>(state.range(0)));
  auto design = pos::parse_json_doc(kBenchWordTemplate);
  auto read = design ? read_word_template(design->value, pos::ReadContext{&design->repeated})
                     : std::expected<WordTemplate, pos::JsonError>(std::unexpected(design.error()));
  if (!read) {
    state.SkipWithError(read.error().message.c_str());
    return;
  }
  paper.word_template = std::move(*read);
  bench_drawn_invoice(state, paper);
}
BENCHMARK(BM_WordTemplateInvoiceToBytes)
    ->Arg(10)
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordTemplateInvoiceToBytes)
    ->Arg(490)
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

void BM_StatementToBytes(benchmark::State& state) {
  StatementPaper paper;
  paper.business.name = "Reef Traders Pvt Ltd";
  paper.customer.name = "Island Hardware";
  paper.date = "2025-03-31";
  paper.currency = "MVR";
  for (int i = 0; i < 1000; ++i)
    paper.lines.push_back({"2025-03-01", "INV-" + std::to_string(10000 + i), i % 4 ? "Invoice" : "Payment",
                           "2025-04-01", i % 4 ? 125.0 : 0.0, i % 4 ? 0.0 : 300.0, 25.0 * i});
  paper.amount_due = 25000;
  paper.verification_code = "1234567890";
  const std::string last = render_each_iteration(state, [&] { return render_statement_pdf(paper); });
  state.counters["pages"] = static_cast<double>(bench_pages(last));
}
BENCHMARK(BM_StatementToBytes)
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

void BM_AgreementToBytes(benchmark::State& state) {
  AgreementPaper paper;
  paper.title = "Supply agreement";
  paper.pdf_title = "Supply agreement AG-0007";
  paper.reference = "AG-0007";
  paper.date = "7 March 2025";
  paper.business.name = "Reef Traders Pvt Ltd";
  paper.intro = "This Supply Agreement is entered into by and between:";
  paper.parties = {{"Supplier", {{"Name", "Reef Traders Pvt Ltd"}}}, {"Buyer", {{"Name", "Aminath Ali"}}},
                   {"Guarantor", {{"Name", "Hassan Ali"}}}};
  paper.purchase = {{"Total price", "MVR 48,000.00"}, {"Deposit", "MVR 8,000.00"}};
  paper.terms = {{"General", {"1. Sale: The supplier sells the goods listed.", "2. Delivery: Within thirty days."}}};
  const std::string signature = pos::bench::bench_signature(1200, 300);
  for (const char* role : {"Supplier", "Buyer", "Guarantor"})
    paper.signers.push_back({role, AgreementSignature{"Signer", "7 Mar 2025 10:02", {"IP 10.0.0.4", "Device A"}},
                             signature, false});
  const std::string photo = bench_photo(4000, 3000);
  for (const char* role : {"Supplier", "Buyer", "Guarantor"}) paper.identities.push_back({"Name", role, photo, photo});
  paper.verification_code = "1234567890";
  std::string last;
  for (auto _ : state) {
    state.PauseTiming();
    AgreementPaper copy = paper;  // the builder takes its record by value; the copy is not its work
    state.ResumeTiming();
    auto bytes = agreement_pdf(std::move(copy));
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      break;
    }
    last = std::move(*bytes);
  }
  state.counters["pages"] = static_cast<double>(bench_pages(last));
  state.counters["kB"] = static_cast<double>(last.size()) / 1000.0;
}
BENCHMARK(BM_AgreementToBytes)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

void BM_PaymentReceiptToBytes(benchmark::State& state) {
  ReceiptPaper receipt;
  receipt.document.title = "Payment receipt";
  receipt.document.number = "RCT-0001";
  receipt.document.date = "2025-03-07";
  receipt.document.business.name = "Reef Traders Pvt Ltd";
  receipt.document.currency = "MVR";
  receipt.document.payments = {{"Bank transfer", "2025-03-07", "TRX-1", 150}};
  receipt.document.verification_code = "1234567890";
  receipt.received_from = "Aminath Ali";
  receipt.stamp_text = "Paid";
  receipt.invoice_total = 400;
  receipt.total_paid = 150;
  receipt.balance_due = 250;
  const std::string last = render_each_iteration(state, [&] { return payment_receipt_task(receipt); });
  state.counters["pages"] = static_cast<double>(bench_pages(last));
}
BENCHMARK(BM_PaymentReceiptToBytes)
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// A customer's statement of a busy year: 10,000 entries with their running balance.
void BM_LongStatementToBytes(benchmark::State& state) {
  StatementPaper paper;
  paper.business.name = "Reef Traders Pvt Ltd";
  paper.customer.name = "Island Hardware";
  paper.date = "2025-03-31";
  paper.currency = "MVR";
  for (int i = 0; i < 10000; ++i)
    paper.lines.push_back({"2025-03-01", "INV-" + std::to_string(10000 + i), i % 4 ? "Invoice" : "Payment",
                           std::nullopt, i % 4 ? 125.0 : 0.0, i % 4 ? 0.0 : 300.0, 25.0 * i});
  paper.amount_due = 250000;
  const std::string last = render_each_iteration(state, [&] { return render_statement_pdf(paper); });
  state.counters["pages"] = static_cast<double>(bench_pages(last));
}
BENCHMARK(BM_LongStatementToBytes)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

// Ten full 3 x 8 sheets: 240 labels with prices and EAN-13 codes.
void BM_LabelSheetToBytes(benchmark::State& state) {
  LabelItem item;
  item.name = "Premium basmati rice 5 kg bag";
  item.price = 125;
  item.currency = "MVR";
  item.unit = "per bag";
  item.sku = "RICE-5";
  item.business_name = "Reef Mart";
  item.barcode = "590123412345";
  item.copies = 240;
  const LabelSheetPreset preset = *label_sheet_preset_table("3x8");
  const std::string last = render_each_iteration(state, [&] { return render_label_sheet({item}, preset, 0, true); });
  state.counters["pages"] = static_cast<double>(bench_pages(last));
}
BENCHMARK(BM_LabelSheetToBytes)->Iterations(1)->Repetitions(10)->ComputeStatistics("p99", p99)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

// The scale search of a label that fits at no scale: all 47 measuring passes.
void BM_ShippingLabelScaleSearch(benchmark::State& state) {
  PdfDocument document("bench");
  auto fonts = pdf_fonts(document);
  if (!fonts) {
    state.SkipWithError(fonts.error().c_str());
    return;
  }
  ShippingLabel label;
  label.order_number = std::string(60, 'W');
  label.from_line = "Reef Mart \u00b7 Majeedhee Magu \u00b7 7771234";
  label.title = "Mariyam Ali";
  label.detail_lines = {"Blue House, Hulhumale", "Phase 2"};
  label.island_code = "K";
  label.island_line = "Kaafu Atoll";
  int passes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(shipping_label_scale(**fonts, label, {}, &passes));
  state.counters["passes"] = passes;
}
BENCHMARK(BM_ShippingLabelScaleSearch)->Repetitions(5)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

}  // namespace pdf_bench_cases
