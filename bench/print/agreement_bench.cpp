// The agreement builders: an instalment agreement in both languages with three guarantors, 60
// instalments and six signature pictures, built alone and built and drawn; a supply agreement of
// 200 item lines, built and drawn.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench/print/bench_pictures.hpp"
#include "print/installment_agreement.hpp"
#include "print/pdf/agreement.hpp"
#include "print/supply/supply_agreement.hpp"

namespace agreement_bench_cases {

using namespace pos::print;
using pos::Json;

Json bench_business() {
  return Json::parse(R"({"name":"Reef Traders Pvt Ltd","registration_number":"C-1234","tin_number":"1001234GST501",
      "address":"H. Blue Lagoon\nMale'","phone":"3301234","email":"shop@reef.mv","currency":"MVR",
      "timezone":"Indian/Maldives"})");
}

Json bench_plan_detail() {
  Json schedules = Json::array();
  for (int k = 1; k <= 60; ++k)
    schedules.push_back({{"installment_number", k}, {"due_date", "2026-03-05"}, {"total_amount", 1000}});
  Json guarantors = Json::array();
  for (int g = 1; g <= 3; ++g)
    guarantors.push_back({{"full_name", "Guarantor " + std::to_string(g)}, {"id_number", "A" + std::to_string(g)}});
  return Json{
      {"plan", Json::parse(R"({"plan_code":"HP-0042","duration_months":60,"grand_total":63000,
                  "advance_payment_amount":3000,"total_amount":63000,"installation_option":"chargeable",
                  "installation_fee":1500,"agreement":{"termsLanguage":"both","specialConditions":"Transfers only.",
                  "witnesses":[{"name":"Ahmed"},{"name":"Mariyam"}]}})")},
      {"guarantors", guarantors},
      {"items", Json::parse(R"([{"product_name":"Solar panel","quantity":30,"unit_price":2100,"total_price":63000}])")},
      {"schedules", schedules}};
}

PartySignatures bench_signatures() {
  const std::string picture = pos::bench::bench_photo(4000, 3000);
  PartySignatures out;
  for (std::int64_t party : {0, 1, 2, 3, 100, 101})
    out.push_back({party, SignedBy{"Signer", "5 March 2026, 3:07 PM", {}, picture}});
  return out;
}

void BM_InstallmentAgreementBuild(benchmark::State& state) {
  const Json business = bench_business();
  const Json detail = bench_plan_detail();
  const PartySignatures signatures = bench_signatures();
  for (auto _ : state) {
    // The caller hands its list over, and the model is freed after drawing: neither the copy nor
    // the freeing of the pictures is the builder's work.
    state.PauseTiming();
    PartySignatures copy = signatures;
    state.ResumeTiming();
    AgreementDocument doc = installment_agreement_paper(business, detail, "2026-03-05", std::move(copy));
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    doc = AgreementDocument{};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InstallmentAgreementBuild)->Unit(benchmark::kMicrosecond);

void BM_InstallmentAgreementToBytes(benchmark::State& state) {
  const Json business = bench_business();
  const Json detail = bench_plan_detail();
  const PartySignatures signatures = bench_signatures();
  for (auto _ : state) {
    auto bytes = agreement_pdf(installment_agreement_paper(business, detail, "2026-03-05", signatures));
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_InstallmentAgreementToBytes)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

void BM_SupplyAgreement200LinesToBytes(benchmark::State& state) {
  Json document = Json::parse(R"({"invoice_number":"INV-0012","customer_name":"Customer One","total":125000})");
  Json items = Json::array();
  for (int i = 0; i < 200; ++i)
    items.push_back({{"productName", "Solar panel model " + std::to_string(i)},
                     {"sku", "SP-" + std::to_string(i)},
                     {"quantity", i % 7 + 1},
                     {"description", "Monocrystalline 400 W, 25 year output warranty"},
                     {"unitName", "pcs"}});
  document["items"] = items;
  const Json business = bench_business();
  for (auto _ : state) {
    auto bytes = agreement_pdf(supply_agreement_paper(business, document, Json::object(), {}, {}, "2026-03-05"));
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_SupplyAgreement200LinesToBytes)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

}  // namespace agreement_bench_cases
