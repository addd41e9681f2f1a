// The utilities' papers at their working sizes: FENAKA's application with all 28 values filled
// (its eight Thaana rows in Thaana) over a blank form of 31 text fields, the application package
// with ten 4,000 x 3,000 phone photos and three 5 MB PDF uploads, and the quota request letter.
#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/print/bench_pictures.hpp"
#include "core/util/base64.hpp"
#include "solar/pdf/net_metering.hpp"
#include "solar/pdf/net_metering_bundle.hpp"
#include "solar/paper_arms.hpp"
#include "solar/pdf/quota_letter.hpp"
#include "solar/records/form_fields.hpp"

namespace pos::solar {
namespace {

// A PDF made whole from the bodies of its objects 1, 2, ...: offsets and the cross-reference
// table written here, so the bench needs no outside tool.
std::string utility_bench_pdf(const std::vector<std::string>& bodies) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, bodies[i]);
  }
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (const auto at : offsets) pdf += fmt::format("{:010} 00000 n \n", at);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  return pdf;
}

// FENAKA's blank form as the application reads it: two Letter pages, on the first the text
// fields "Text1" to "Text30" and "Text32" (objects 5 onwards).
std::string utility_bench_fenaka_form() {
  std::vector<int> fields;
  for (int field = 1; field <= 32; ++field)
    if (field != 31) fields.push_back(field);
  std::string kids;
  for (std::size_t i = 0; i < fields.size(); ++i) kids += fmt::format("{} 0 R ", 5 + i);
  std::vector<std::string> bodies = {
      fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] >> >>", kids),
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /Annots [{}] >>", kids),
      "<< /Type /Page /Parent 2 0 R >>",
  };
  for (const int field : fields)
    bodies.push_back(fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (Text{}) /Rect [40 {} 300 {}] /P 3 0 R >>",
                                 field, 760 - field * 20, 774 - field * 20));
  return utility_bench_pdf(bodies);
}

// Every row of FENAKA's table filled: Thaana rows in Thaana, dates as ISO dates, the rest Latin.
std::map<std::string, std::string> utility_bench_values() {
  std::map<std::string, std::string> values;
  for (const auto& row : utility_form_fields(ElectricUtility::fenaka)) {
    std::string value = row.kind == "date"           ? "2025-03-07"
                        : row.script == "thaana"     ? "އަޙްމަދު ޢަލީ، މާފަންނު ހިނގުން، ކ. މާލެ"
                        : row.kind == "choice"       ? "owner"
                                                     : "Ahmed Ali, Maafannu, Male 20026";
    values.emplace(std::string(row.key), std::move(value));
  }
  return values;
}

NetMeteringIo utility_bench_io(const std::string& form) {
  return NetMeteringIo{.form = [&form](ElectricUtility) -> std::optional<std::string_view> { return form; }};
}

void BM_FenakaApplicationFilled(benchmark::State& state) {
  const std::string form = utility_bench_fenaka_form();
  const auto values = utility_bench_values();
  const auto io = utility_bench_io(form);
  for (auto _ : state) {
    auto bytes = net_metering_application_pdf(ElectricUtility::fenaka, values, false, io);
    if (!bytes) throw std::runtime_error(bytes.error());
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_FenakaApplicationFilled)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A one-page PDF whose content stream makes it `bytes` long, as a scanned or drawn upload comes.
std::string utility_bench_upload_pdf(std::size_t bytes, unsigned seed) {
  std::string content;
  content.reserve(bytes);
  while (content.size() < bytes)
    content += fmt::format("{} {} m {} {} l S\n", seed, content.size() % 500, seed + 7, content.size() % 300);
  return utility_bench_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 595 842] >>",
                            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << >> >>",
                            fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content)});
}

void BM_NetMeteringBundleTenPhotosThreePdfs(benchmark::State& state) {
  const std::string form = utility_bench_fenaka_form();
  const auto io = utility_bench_io(form);
  NetMeteringBundleRequest request;
  request.utility = ElectricUtility::fenaka;
  request.values = utility_bench_values();
  const std::string photo = base64_encode(bench::bench_photo(4000, 3000));
  const char* photo_slots[] = {"ownerId",       "applicantId",          "sld",         "landPlan",
                               "roofStructure", "buildingRegistration", "engineerLicence", "authorisationLetter",
                               "ownerId",       "applicantId"};
  for (std::size_t i = 0; i < std::size(photo_slots); ++i)
    request.attachments.push_back({photo_slots[i], photo, "image/jpeg", fmt::format("photo-{}.jpg", i)});
  const char* pdf_slots[] = {"yieldReport", "inverterDatasheet", "panelDatasheet"};
  for (unsigned i = 0; i < std::size(pdf_slots); ++i)
    request.attachments.push_back(
        {pdf_slots[i], base64_encode(utility_bench_upload_pdf(5u * 1024 * 1024, i + 1)), "application/pdf",
         fmt::format("sheet-{}.pdf", i)});
  for (auto _ : state) {
    auto bundle = build_net_metering_bundle(request, io);
    if (!bundle) throw std::runtime_error(bundle.error());
    if (!bundle->left_out.empty()) throw std::runtime_error("an upload was left out: " + bundle->left_out.front().reason);
    benchmark::DoNotOptimize(bundle->bytes.size());
  }
}
BENCHMARK(BM_NetMeteringBundleTenPhotosThreePdfs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_QuotaLetter(benchmark::State& state) {
  // Every detail given, as the front end sends them.
  const auto request = read_quota_request_values(
      Json::parse(R"({"utility":"stelco","address":"Maafannu Hingun, Male","island":"Maafushi","meterNumber":"M-40721",
                    "subscriptionNumber":"889201","phone":"7771234","name":"Aishath Ali","date":"2025-03-07",
                    "salutation":"female"})"),
      "solar_quota_letter");
  if (!request) throw std::runtime_error("the bench's request does not read");
  for (auto _ : state) {
    auto bytes = quota_letter_pdf(*request);
    if (!bytes) throw std::runtime_error(bytes.error());
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_QuotaLetter)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace pos::solar
