// The technical papers and the PDF merge at their upper sizes: a bill of materials of 150 rows
// over its sheets, the two-sheet yield report, the nesting scan over 50 MiB of PDF bytes (mostly
// stream data, as attached datasheets are, and all objects), 20 files of 2 MB joined into one,
// and a whole project pack: six drawing sheets of 4,000 x 3,000 px, two blocks with diagram and
// plan, both datasheet pages, the 150-row bill of materials and three datasheet files of 5 MB.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/print/bench_pictures.hpp"
#include "core/util/base64.hpp"
#include "solar/pdf/pdf_merge.hpp"
#include "solar/pdf/project_pack_pdf.hpp"
#include "solar/pdf/sheet_documents.hpp"

namespace pos::solar {
namespace {

BomPdfRequest sheets_bench_bom() {
  BomPdfRequest request;
  request.meta.project_name = "Villa";
  request.meta.verification_code = "1234567890";
  request.panel = {.name = "JA 540", .wp = 540};
  request.panel_count = 60;
  request.resolved.emplace();
  for (int i = 0; i < 150; ++i) {
    ResolvedRow row;
    row.row.id = fmt::format("line-{}", i);
    row.row.kind = ComponentKind::cable;
    row.row.item = fmt::format("DC string cable, run {} from the array to the combiner box", i);
    row.row.spec = "6 mm\u00B2 twin core, UV stable, \u2264 1% drop at 45\u00B0C";
    row.row.qty = 40 + i;
    row.row.unit = "m";
    row.row.basis = "Two runs of the string length with 10% spare, laid in conduit along the roof edge";
    row.product_id = "p";
    row.material = SolarMaterial{};
    row.material->name = "Cable 6mm";
    request.resolved->push_back(std::move(row));
  }
  return request;
}

void BM_BomDocument150Rows(benchmark::State& state) {
  const auto request = sheets_bench_bom();
  for (auto _ : state) {
    auto bytes = bom_document(request);
    if (!bytes) throw std::runtime_error(bytes.error());
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_BomDocument150Rows)->Unit(benchmark::kMillisecond);

void BM_YieldReportDocument(benchmark::State& state) {
  YieldPdfRequest request;
  request.kwp = 32.4;
  for (unsigned m = 1; m <= 12; ++m) request.yield_result.monthly.push_back({.month = m, .cell_c = 45, .kwh = 4000});
  for (unsigned y = 1; y <= 25; ++y) request.yield_result.lifetime.push_back({.year = y, .kwh = 48000.0 - y * 200});
  for (auto _ : state) {
    auto bytes = yield_report_document(request);
    if (!bytes) throw std::runtime_error(bytes.error());
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_YieldReportDocument)->Unit(benchmark::kMillisecond);

// A PDF of one page whose content stream is `stream_bytes` long, with a true cross-reference
// table, as a drawn datasheet would come.
std::string sheets_bench_pdf(std::size_t stream_bytes, unsigned seed) {
  std::string content;
  content.reserve(stream_bytes);
  while (content.size() < stream_bytes)
    content += fmt::format("{} {} m {} {} l S [({}) ] TJ\n", seed, content.size() % 500, seed + 7, content.size() % 300, seed);
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 595 842] >>");
  object("<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << >> >>");
  object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (const auto at : offsets) pdf += fmt::format("{:010} 00000 n \n", at);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  return pdf;
}

void BM_PdfNestingDepth50MiB(benchmark::State& state) {
  const std::string bytes = sheets_bench_pdf(50u * 1024 * 1024, 1);
  for (auto _ : state) benchmark::DoNotOptimize(pdf_nesting_depth(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PdfNestingDepth50MiB)->Unit(benchmark::kMillisecond);

// The slow side of the scan: 50 MiB of objects outside any stream, every byte looked at.
void BM_PdfNestingDepth50MiBOfObjects(benchmark::State& state) {
  std::string bytes = "%PDF-1.4\n";
  const std::string object = "1 0 obj << /A [1 2 (x (y) \\) z) <AB01>] /B << /C 3 >> >> endobj % note\n";
  while (bytes.size() < 50u * 1024 * 1024) bytes += object;
  for (auto _ : state) benchmark::DoNotOptimize(pdf_nesting_depth(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PdfNestingDepth50MiBOfObjects)->Unit(benchmark::kMillisecond);

void BM_MergePdfs20Of2MB(benchmark::State& state) {
  std::vector<NamedPdf> files;
  for (unsigned i = 0; i < 20; ++i) files.push_back({fmt::format("Datasheet {}", i + 1), sheets_bench_pdf(2u * 1024 * 1024, i)});
  for (auto _ : state) {
    auto merged = merge_pdfs(files, std::string("Project pack"));
    if (!merged || !merged->left_out.empty()) throw std::runtime_error("the merge left files out");
    benchmark::DoNotOptimize(merged->bytes.size());
  }
}
BENCHMARK(BM_MergePdfs20Of2MB)->Unit(benchmark::kMillisecond);

// A PNG drawing of `width` x `height` px: dark grid lines every 40 px over white, as a plan or a
// diagram is mostly paper.
std::string sheets_bench_drawing(unsigned width, unsigned height) {
  std::vector<unsigned char> rgb(std::size_t(width) * height * 3, 255);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      if (x % 40 < 2 || y % 40 < 2) {
        const std::size_t at = (std::size_t(y) * width + x) * 3;
        rgb[at] = rgb[at + 1] = rgb[at + 2] = 30;
      }
  return bench::bench_picture_file(rgb.data(), width, height, "PNG", 90);
}

// `drawings`: the pictures are line drawings; otherwise colour gradients, the costliest to store.
ProjectPdfRequest sheets_bench_pack(bool drawings) {
  const auto picture = [&](unsigned width, unsigned height) {
    return base64_encode(drawings ? sheets_bench_drawing(width, height) : bench::bench_picture(width, height, "PNG"));
  };
  const BomPdfRequest bom = sheets_bench_bom();
  ProjectPdfRequest request;
  request.meta = bom.meta;
  request.kwp = 32.4;
  request.panel = bom.panel;
  request.panel_count = bom.panel_count;
  request.resolved = bom.resolved;
  request.panel_facts = PanelFacts{.name = "JA 540", .wp = 540, .vmp = 41.6, .imp = 12.98, .voc = 49.6, .isc = 13.86};
  for (unsigned m = 1; m <= 12; ++m) request.yield_result.monthly.push_back({.month = m, .cell_c = 45, .kwh = 4000});
  for (unsigned y = 1; y <= 25; ++y) request.yield_result.lifetime.push_back({.year = y, .kwh = 48000.0 - y * 200});
  // Drawing sheets come as PNG files, each its own picture.
  for (unsigned i = 0; i < 6; ++i)
    request.site_drawings.push_back({.title = fmt::format("Sheet {}", i + 1), .image_base64 = picture(4000 + i, 3000)});
  for (unsigned b = 0; b < 2; ++b) {
    ProjectBlockInput block;
    block.label = fmt::format("Block {}", char('A' + b));
    block.inverter = {.name = "SUN-12K", .kw = 12, .phase = "three"};
    block.design = {.panels_used = 30, .string_count = 2, .panels_per_string = 15};
    block.sld_png = picture(3000 + b, 2000);
    block.plan_png = picture(2000 + b, 3000);
    block.inverter_facts = InverterFacts{.name = "SUN-12K", .kw = 12, .phase = "three", .mppt_count = 2,
                                         .strings_per_mppt = 2, .mppt_v_min = 150, .mppt_v_max = 850};
    request.blocks.push_back(std::move(block));
  }
  for (unsigned i = 0; i < 3; ++i)
    request.datasheet_pdfs.push_back(base64_encode(sheets_bench_pdf(5u * 1024 * 1024, 30 + i)));
  return request;
}

// Argument 0: gradient pictures; 1: line drawings.
void BM_ProjectPackPdf(benchmark::State& state) {
  const auto request = sheets_bench_pack(state.range(0) == 1);
  for (auto _ : state) {
    auto bytes = project_pack_pdf(request);
    if (!bytes) throw std::runtime_error(bytes.error());
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_ProjectPackPdf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace pos::solar
