// A first system sized from a month's units through the bridge: the full search of the built-in
// panel and inverter classes with a string design per pairing, the yield and the saving, the
// request read and the answer written. And the reading of a pasted bill of about 5 KB, whose
// patterns are compiled on each call.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json/json_doc.hpp"
#include "solar/bill_text.hpp"
#include "solar/bridge.hpp"

namespace {

void BM_SizeFromUsageThroughTheBridge(benchmark::State& state) {
  // Three phase at 20 kW leaves most inverter classes in the search.
  const pos::Json request = *pos::parse_json(R"({"unitsPerMonth": 2800, "category": "B", "phase": "three"})");
  for (auto _ : state) {
    auto out = pos::solar::solar_suite_call("solar_size_from_usage", request);
    benchmark::DoNotOptimize(out.text.data());
  }
}
BENCHMARK(BM_SizeFromUsageThroughTheBridge)->Unit(benchmark::kMicrosecond);

void BM_SizeFromUsageSinglePhase(benchmark::State& state) {
  const pos::Json request = *pos::parse_json(R"({"unitsPerMonth": 600})");
  for (auto _ : state) {
    auto out = pos::solar::solar_suite_call("solar_size_from_usage", request);
    benchmark::DoNotOptimize(out.text.data());
  }
}
BENCHMARK(BM_SizeFromUsageSinglePhase)->Unit(benchmark::kMicrosecond);

// A STELCO bill padded to about 5 KB with the lines a pasted bill carries besides its figures.
std::string five_kb_bill() {
  std::string text =
      "STATE ELECTRIC COMPANY LIMITED\nMALE\nAhmed Ali\nH. Rose Villa,\nMajeedhee Magu\nMale 20026\n"
      "7771234 / 7654321\nAccount No: 123456  Bill No: 98765432\nTariff Code: D\nMeter No: 12345678 3 F\n";
  while (text.size() < 4900)
    text += "Charges 0-100 units 125.00 MVR, 101-200 units 150.00 MVR; fuel surcharge applies; pay by 12/04/2024\n";
  text += "Previous Bill : 1,100.00 12/02/2024 420 kWh for 29 days\n"
          "This Bill : 1,234.56 12/03/2024 450 kWh for 31 days\n";
  return text;
}

void BM_ParseFiveKbBill(benchmark::State& state) {
  const std::string text = five_kb_bill();
  for (auto _ : state) {
    auto bill = pos::solar::parse_bill_text(text);
    benchmark::DoNotOptimize(bill);
  }
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_ParseFiveKbBill)->Unit(benchmark::kMicrosecond);

}  // namespace
