// The customer's proposal PDF, both passes: 14 pages with a logo, two inverters of four trackers,
// twelve months, 25 years, three plans and 40 included items; the same with three drawing pages
// of 4,000 x 3,000 px photos; and one such photo made ready for a page. The drawings and
// elevations papers with four such sheets, as photos and as line drawings.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/print/bench_pictures.hpp"
#include "core/json/json.hpp"
#include "core/util/base64.hpp"
#include "solar/pdf/drawing_papers.hpp"
#include "solar/pdf/pictures.hpp"
#include "solar/pdf/proposal_pdf.hpp"

namespace pos::solar {
namespace {

// A photo-like JPEG: a gradient with noise, so the coder has real detail to decode.
std::string photo_jpeg(unsigned width, unsigned height) {
  // The cast comes before the multiplication, so the product is worked out in std::size_t and not
  // in unsigned: 4,000 x 3,000 pixels of three bytes are 36,000,000 bytes.
  std::string rgb(std::size_t(width) * height * 3, '\0');
  unsigned seed = 7;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    // A fixed seed gives the same noise, and so the same picture, on each run. Overflow is wanted
    // here: unsigned arithmetic wraps by definition, which a signed seed would not.
    seed = seed * 1103515245u + 12345u;
    // `i / 3 % width` is the pixel's column, scaled to 0..199; the top five bits of a 32-bit seed
    // add 0..31. The sum is at most 230 and fits one byte. Column 2,000 of 4,000 gives 100 plus
    // noise. The seed moves on for every byte, so the three channels of a pixel get different
    // noise.
    rgb[i] = static_cast<char>((i / 3 % width) * 200 / width + (seed >> 27));
  }
  return bench::bench_picture_file(rgb.data(), width, height, "JPEG", 85);
}

// A plan as CAD exports it: black lines 3 px wide every 40 px, both ways, on white, as PNG.
std::string line_drawing_png(unsigned width, unsigned height) {
  // The sheet starts white, so the loop has to touch only the pixels of the lines.
  std::string rgb(std::size_t(width) * height * 3, '\xff');
  // A pixel is black when its column or its row leaves 0, 1 or 2 after division by 40: x = 41, y =
  // 50 is black, x = 43, y = 43 stays white. The replacement puts three bytes over three, so the
  // length of the buffer never changes.
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x)
      if (x % 40 < 3 || y % 40 < 3) rgb.replace((std::size_t(y) * width + x) * 3, 3, 3, '\0');
  return bench::bench_picture_file(rgb.data(), width, height, "PNG", 85);
}

// Tracker 4 warns and the others pass, so both states reach the paper. The one string is wrapped
// in Json::array to stay a list of one; its 5.45 kWp are 10 panels of 545 W.
Json tracker(int mppt) {
  return {{"mppt", mppt}, {"status", mppt == 4 ? "warn" : "pass"}, {"portsUsed", 1}, {"portsMax", 2},
          {"strings", Json::array({{{"ref", "S" + std::to_string(mppt)}, {"mppt", mppt}, {"panels", 10}, {"kwp", 5.45}}})},
          {"vmpMin", 120}, {"vocMax", 600}, {"vmpHot", 300}, {"vocCold", 480}, {"isc", 13.9}, {"iscMax", 25}};
}

// Builds the request as JSON and sends it through the request reader, so the fields must keep the
// names and shapes that reader accepts. With `drawings` at 0 the "drawings" key is not set at all.
ProposalPdfRequest bench_request(int drawings) {
  // The figures agree with each other, so change them together: 40 panels x 545 W = 21.8 kWp, 12 x
  // 5,200 = 62,400 a year, and 25 years of that make 1,560,000. In a plan the first number times
  // the second plus the third gives the fourth: 12 x 25,000 + 29,000 = 329,000.
  Json proposal = Json::parse(R"({"reference": "P-2025-014", "projectName": "Villa", "customerName": "Ali Ahmed",
      "businessName": "Sun Isles", "dateLabel": "28 Dec 2026", "currency": "MVR",
      "system": {"label": "20 kW net metering", "kwp": 21.8, "kw": 20, "panelCount": 40, "panelWatts": 545,
        "panelLabel": "JA 545 W", "inverterLabel": "Deye SUN-10K", "inverterKw": 10, "phase": "three",
        "roofM2": 104, "price": 290000, "installationFee": 32700},
      "site": {"island": "Hulhumale'", "atoll": "Kaafu", "sunHours": 5.6, "sunBasis": "atoll"},
      "bill": {"category": "D", "utility": "stelco", "unitsPerMonth": 2400, "billBefore": 8200, "billAfter": 1500,
        "coverage": 0.8},
      "generation": {"annualKwh": 33100, "monthlyAverageKwh": 2758, "specificYield": 1518, "performanceRatio": 0.8},
      "savings": {"monthly": 5200, "annual": 62400, "lifetime": 1560000, "paybackYear": 5},
      "impact": {"dieselLitresYear": 9200, "co2TonnesYear": 24.8, "treesYear": 1100},
      "upgrade": {"requiredKw": 24, "extraMonthly": 900, "today": {"kw": 21.8, "lifetime": 1560000},
        "full": {"kw": 24, "lifetime": 1800000}},
      "capacity": {"dailyKwh": 90, "rooms": 6, "atOnce": 8, "inverterKw": 20},
      "plans": [[12, 25000, 29000, 329000], [24, 12800, 29000, 336200], [36, 8800, 29000, 345800]],
      "timeline": [{"title": "Site survey", "detail": "We measure the roof."}, {"title": "Installation",
        "detail": "Two days."}],
      "contact": {"phone": "7771234"}, "assumptions": ["Tariffs as of today."]})");
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "monthly" is absent from the text above: operator[] adds it as null and the first push_back
  // turns it into an array. "years", "scenarios" and "items" below grow in the same way.
  for (const char* m : months) proposal["generation"]["monthly"].push_back(Json::array({m, 2758}));
  // Energy falls by 150 a year, from 32,850 in year 1 to 29,250 in year 25. The last column is a
  // running total that ends at 1,560,000, the lifetime saving given above.
  for (int y = 1; y <= 25; ++y)
    proposal["years"].push_back(Json::array({y, 33000 - 150 * y, 62400, 62400.0 * y}));
  for (int s = 0; s < 3; ++s) {
    Json scenario = {{"title", "Scenario " + std::to_string(s)}, {"description", "A typical day."}, {"share", 0.4 * s}};
    for (int i = 0; i < 6; ++i) scenario["items"].push_back({{"name", "Aircon, 12,000 BTU"}, {"count", i + 1}});
    proposal["capacity"]["scenarios"].push_back(std::move(scenario));
  }
  Json inverters = Json::array();
  for (int i = 0; i < 2; ++i)
    inverters.push_back({{"name", "SUN-10K"}, {"kw", 10}, {"kwp", 10.9},
                         {"trackers", Json::array({tracker(1), tracker(2), tracker(3), tracker(4)})}});
  // Two inverters with four trackers of one string each make the 8 strings stated here.
  proposal["electrical"] = {{"status", "pass"}, {"strings", 8}, {"maxCellC", 62}, {"minAmbientC", 24}, {"inverters", inverters}};

  Json section = {{"title", "Included Equipment"}};
  for (int i = 0; i < 40; ++i) section["items"].push_back({{"name", "Part " + std::to_string(i)}, {"qty", 1 + i % 4}, {"unit", "pcs"}});
  // The proposal is copied into the request, so it has to be complete by now; later additions to
  // `proposal` would not arrive. The installation amount is 1,500 x 21.8 = 32,700, the same as the
  // proposal's fee.
  Json request = {{"proposal", proposal}, {"code", "1234567890"}, {"logo", base64_encode(photo_jpeg(800, 300))},
                  {"included", {{"quotationNumber", "Q-88"}, {"sections", Json::array({section})},
                                {"installation", {{"ratePerKw", 1500}, {"kw", 21.8}, {"amount", 32700}}}}}};
  // The photo is drawn and encoded once, then its text is copied into each drawing. Without
  // drawings this costly step is skipped.
  const std::string photo = drawings > 0 ? base64_encode(photo_jpeg(4000, 3000)) : std::string();
  for (int d = 0; d < drawings; ++d) request["drawings"].push_back({{"imageBase64", photo}, {"width", 0}, {"height", 0}});
  auto read = read_proposal_pdf_request(request, "solar_proposal_pdf");
  if (!read) throw std::runtime_error(read.error().message);
  return std::move(*read);
}

// Times the PDF alone, as the request is ready before the loop. A failed PDF throws, so an error
// result is never timed as if it were a paper. The counter holds the size from the last pass.
void run_proposal(benchmark::State& state, const ProposalPdfRequest& request) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = proposal_pdf(request);
    if (!pdf) throw std::runtime_error(pdf.error());
    bytes = pdf->size();
    benchmark::DoNotOptimize(pdf);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ProposalPdf(benchmark::State& state) {
  // The library may call this function several times while it looks for an iteration count; the
  // static builds the request only on the first call.
  static const ProposalPdfRequest request = bench_request(0);
  run_proposal(state, request);
}
// Wall-clock time is used because the default CPU time counts the calling thread and would miss
// work done on other threads.
BENCHMARK(BM_ProposalPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProposalPdfWithThreeDrawings(benchmark::State& state) {
  static const ProposalPdfRequest request = bench_request(3);
  run_proposal(state, request);
}
BENCHMARK(BM_ProposalPdfWithThreeDrawings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PictureForPdfPhoto(benchmark::State& state) {
  // These are the raw bytes of the JPEG, not base64 as in the requests, so base64 decoding is no
  // part of this time.
  static const std::string photo = photo_jpeg(4000, 3000);
  for (auto _ : state) {
    auto picture = picture_for_pdf(photo, kSheetPictureSide);
    if (!picture) throw std::runtime_error(picture.error());
    benchmark::DoNotOptimize(picture);
  }
}
BENCHMARK(BM_PictureForPdfPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four sheets of 4,000 x 3,000 px (each made 3,600 x 2,700): one full-page, two landscape (two
// pages each) and one portrait; six pages in all.
DrawingsPdfRequest drawings_bench_request(const std::string& picture) {
  DrawingsPdfRequest request;
  request.meta.project_name = "Villa";
  request.meta.verification_code = "1234567890";
  const std::string base64 = base64_encode(picture);
  // Site plan is the full-page sheet. Roof plan names no orientation and counts as landscape along
  // with Wiring route; Section is portrait. That makes 1 + 2 + 2 + 1 = 6 pages.
  request.drawings = {{"Site plan", std::nullopt, true, std::nullopt, base64},
                      {"Roof plan", std::nullopt, false, std::nullopt, base64},
                      {"Section", std::nullopt, false, "portrait", base64},
                      {"Wiring route", std::nullopt, false, "landscape", base64}};
  return request;
}
// Built on the first call and kept until the program ends, so the reference stays valid and both
// papers share the same photos.
const DrawingsPdfRequest& drawings_bench_photos() {
  static const DrawingsPdfRequest request = drawings_bench_request(photo_jpeg(4000, 3000));
  return request;
}
const DrawingsPdfRequest& drawings_bench_plans() {
  static const DrawingsPdfRequest request = drawings_bench_request(line_drawing_png(4000, 3000));
  return request;
}

using DrawingPaper = std::expected<std::string, std::string> (*)(const DrawingsPdfRequest&, const print::PdfBuilderIo&);

// `sheets` is a function and not a finished request, so registering the benchmark draws no
// pictures; they are made only when a run needs them, before the timed loop.
void BM_DrawingPaper(benchmark::State& state, DrawingPaper paper, const DrawingsPdfRequest& (*sheets)()) {
  const DrawingsPdfRequest& request = sheets();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = paper(request, print::PdfBuilderIo{});
    if (!pdf) throw std::runtime_error(pdf.error());
    bytes = pdf->size();
    benchmark::DoNotOptimize(pdf);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_DrawingPaper, DrawingsFourPhotos, &drawings_pdf, &drawings_bench_photos)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DrawingPaper, DrawingsFourLineDrawings, &drawings_pdf, &drawings_bench_plans)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// The same sheets as for the drawings paper, so a difference in time comes from the paper and not
// from the pictures.
BENCHMARK_CAPTURE(BM_DrawingPaper, ElevationsFourPhotos, &elevations_pdf, &drawings_bench_photos)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DrawingPaper, ElevationsFourLineDrawings, &elevations_pdf, &drawings_bench_plans)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pos::solar
