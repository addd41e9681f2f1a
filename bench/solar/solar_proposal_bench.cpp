// The proposal paper's inputs at their upper sizes: a proposal with 25 year points, 12 months, 3
// scenarios and 60 included items beside four drawings of 2 MB each as base64, parsed, read and
// the drawings decoded; and the document text table built from seven generated texts of 12,588
// entries (about 6.2 MB, the size the shipped texts have) with lookups in it.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/solar/solar_bench_inputs.hpp"
#include "core/json/json.hpp"
#include "print/pdf/language.hpp"
#include "solar/records/drawing_sheets.hpp"
#include "solar/records/pictures.hpp"
#include "solar/records/proposal_doc.hpp"

namespace pos::solar {
namespace {

// 2 MB of picture bytes as base64 behind a data-URL prefix.
std::string drawing_text(int seed) {
  // Dividing before multiplying keeps the length a whole number of base64 groups: 2,097,152 / 3 is
  // 699,050 in integers, times 4 is 2,796,200 characters. Multiplying first could give a length
  // that is not a multiple of 4.
  return bench::base64_filler(2u * 1024u * 1024u / 3u * 4u, static_cast<unsigned>(seed), "data:image/png;base64,");
}

// Built once on first use and shared by the three request benchmarks, each of which fetches it
// before its timed loop. The reference stays valid until the program ends.
const std::string& proposal_request_text() {
  static const std::string text = [] {
    Json proposal = Json::parse(R"({"reference": "P-2025-014", "customerName": "Ali Ahmed", "currency": "MVR",
        "system": {"label": "10 kW net metering", "kwp": 10.8, "kw": 10, "panelCount": 20, "price": 145000},
        "site": {"island": "Hulhumale'", "atoll": "Kaafu", "sunHours": 5.6, "sunBasis": "atoll"},
        "bill": {"category": "D", "utility": "stelco", "unitsPerMonth": 1200, "billBefore": 3400},
        "savings": {"monthly": 2600, "annual": 31200, "paybackYear": 5},
        "electrical": {"status": "pass", "inverters": [{"name": "SUN-10K", "kw": 10, "kwp": 10.8,
                       "trackers": [{"mppt": 1, "status": "ok"}, {"mppt": 2, "status": "ok"}]}]},
        "upgrade": {"requiredKw": 14, "today": [10, 20, 0.7], "full": [14, 28, 1]},
        "timeline": [["Site survey"], ["Agreement and advance"], ["Installation"], ["Commissioning"]],
        "plans": [[12, 12500, 14500, 164500], [24, 6400, 14500, 168100], [36, 4400, 14500, 172900]]})");
    bench::add_full_proposal_rows(proposal);
    // operator[] creates the capacity object if the rows added above left none, and setting the
    // value after them means they cannot overwrite it.
    proposal["capacity"]["dailyKwh"] = 45;
    const Json included = bench::full_included_list();
    Json drawings = Json::array();
    for (int d = 0; d < 4; ++d) drawings.push_back({{"imageBase64", drawing_text(d)}, {"width", 2}, {"height", 1}});
    return Json{{"proposal", proposal}, {"included", included}, {"drawings", drawings}}.dump();
  }();
  return text;
}

// The request text parsed, its proposal, equipment list and drawings read, each drawing decoded.
void BM_ReadProposalRequestWithDrawings(benchmark::State& state) {
  const std::string& text = proposal_request_text();
  for (auto _ : state) {
    auto value = parse_json(text);
    if (!value) throw std::runtime_error(value.error().message);
    auto doc = proposal::read_proposal_doc((*value)["proposal"]);
    auto included = proposal::read_proposal_included_list((*value)["included"]);
    auto drawings = read_proposal_drawing_input_list((*value)["drawings"]);
    // A failed read throws, so no time is reported for a request that was only partly read.
    if (!doc || !included || !drawings) throw std::runtime_error("the proposal request does not read");
    // The sum of decoded sizes gives the decoding a result that is used, so the compiler cannot
    // drop the work. A drawing that does not decode adds nothing to it.
    std::size_t bytes = 0;
    for (const auto& d : *drawings)
      if (auto picture = decode_picture_text(d.image_base64)) bytes += picture->size();
    if (bytes == 0) throw std::runtime_error("no drawing decoded");
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(doc);
  }
  // This is the size of one request text, reported as a plain figure and not as a rate.
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadProposalRequestWithDrawings)->Unit(benchmark::kMillisecond);

// The parse alone, and the reading with the decoding from the parsed value: the share of each.
void BM_ParseProposalRequestText(benchmark::State& state) {
  const std::string& text = proposal_request_text();
  for (auto _ : state) {
    // The value lives for one round, so freeing the parsed tree is timed along with the parse.
    auto value = parse_json(text);
    if (!value) throw std::runtime_error(value.error().message);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseProposalRequestText)->Unit(benchmark::kMillisecond);

void BM_ReadParsedProposalRequest(benchmark::State& state) {
  // Parsed once, before any timing. Because the value is const, operator[] cannot add a missing
  // key, so the three keys read below must exist in the request text.
  static const Json value = *parse_json(proposal_request_text());
  for (auto _ : state) {
    auto doc = proposal::read_proposal_doc(value["proposal"]);
    auto included = proposal::read_proposal_included_list(value["included"]);
    auto drawings = read_proposal_drawing_input_list(value["drawings"]);
    if (!doc || !included || !drawings) throw std::runtime_error("the proposal request does not read");
    std::size_t bytes = 0;
    for (const auto& d : *drawings)
      if (auto picture = decode_picture_text(d.image_base64)) bytes += picture->size();
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_ReadParsedProposalRequest)->Unit(benchmark::kMillisecond);

// The generator and the check in the table benchmark both use this count, so they change together.
constexpr int kTextEntries = 12588;

// One language's generated text: 12,588 keys of about 35 bytes with values of about 34.
std::string generated_language_text(std::string_view code) {
  std::string out = "{\n";
  for (int i = 0; i < kTextEntries; ++i) {
    if (i > 0) out += ",\n";
    out += " \"Printed label number " + std::to_string(i) + " of the papers\": \"" + std::string(code) +
           " translation " + std::to_string(i) + " of the label\"";
  }
  return out + "\n}";
}

// The static vector owns the texts that generated_pairs() hands out as views. Returning it by
// value would leave those views dangling.
const std::vector<std::string>& generated_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const char* code : {"ms", "id", "zh", "es", "fr", "pt", "de"}) out.push_back(generated_language_text(code));
    return out;
  }();
  return texts;
}

std::vector<std::pair<std::string_view, std::string_view>> generated_pairs() {
  // Codes and texts are paired by index, so this list must keep the order and the length of the
  // one in generated_texts(), and the 7 in the loop must match both.
  const char* codes[] = {"ms", "id", "zh", "es", "fr", "pt", "de"};
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (std::size_t i = 0; i < 7; ++i) out.emplace_back(codes[i], generated_texts()[i]);
  return out;
}

void BM_BuildDocumentTextTable(benchmark::State& state) {
  const auto pairs = generated_pairs();
  std::size_t bytes = 0;
  for (const auto& [code, text] : pairs) bytes += text.size();
  for (auto _ : state) {
    auto table = print::build_document_text_table(pairs);
    // The null test comes first because size() is called through the same pointer. "de" is the
    // last language in the list, and a lost or merged entry would bring its size below 12,588.
    if (table.language("de") == nullptr || table.language("de")->size() != kTextEntries)
      throw std::runtime_error("the generated texts do not read");
    benchmark::DoNotOptimize(table);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
// The iteration count is fixed at five instead of being left to the library, which bounds the run.
BENCHMARK(BM_BuildDocumentTextTable)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DocumentTextLookup(benchmark::State& state) {
  // The vector of pairs is a temporary that is gone after this statement, but the texts it points
  // at are static and stay alive as long as the table.
  static const auto table = print::build_document_text_table(generated_pairs());
  std::vector<std::string> keys;
  // Steps of 197 spread the 64 keys over the table, and the last, 63 × 197 = 12,411, is still
  // below 12,588, so every lookup has an entry to find. Building the keys here keeps string work
  // out of the timing.
  for (int i = 0; i < 64; ++i) keys.push_back("Printed label number " + std::to_string(i * 197) + " of the papers");
  std::size_t k = 0;
  for (auto _ : state) {
    // The mask works as k % 64 only because there are 64 keys, a power of two: after key 63 it
    // returns to key 0. Another number of keys needs another way to wrap.
    benchmark::DoNotOptimize(print::translate(table, "de", keys[k++ & 63]));
  }
}
BENCHMARK(BM_DocumentTextLookup);

}  // namespace
}  // namespace pos::solar
