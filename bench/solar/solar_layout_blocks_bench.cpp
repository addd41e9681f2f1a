// A word template of body tables, each a table whose cell holds a table whose cell holds a table
// of paragraphs (13 blocks in all per body table), read in two steps per block (its kind, then
// that kind's fields): from its parsed value, and parsed from text first. The argument is the
// number of body tables: 500 (6,500 blocks) and 38 (494 blocks, about 500 in all).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "print/pdf/word_template.hpp"

namespace pos::solar {
namespace {

// One table with `depth` levels of tables inside its first cell; nested blocks alternate between
// the text and the position form of their kind.
std::string nested_table(int depth, bool top) {
  std::string cell_blocks = depth > 1 ? nested_table(depth - 1, false)
                                      : R"({"type":0,"runs":[{"t":"Panel "},{"field":"panel.model","b":true}]})";
  cell_blocks += R"(,{"type":"p","align":"right","runs":[{"t":"550 W"}]})";
  return std::string(R"({"type":)") + (top ? R"("table")" : "1") +
         R"(,"widths":[40,30,30],"borders":"all","rows":[{"header":true,"cells":[{"span":2,"blocks":[)" + cell_blocks +
         R"(]},{"blocks":[{"type":"p","runs":[{"field":"qty"}]}]}]},{"items":3,"cells":[{"blocks":[{"type":2}]}]}]})";
}

std::string bench_template_text(std::int64_t tables) {
  std::string text = R"({"version":1,"page":{"top":18},"body":[)";
  for (std::int64_t i = 0; i < tables; ++i) {
    if (i > 0) text += ',';
    text += nested_table(3, true);
  }
  text += "]}";
  return text;
}

void BM_ReadTemplateOfNestedTables(benchmark::State& state) {
  const Json value = *parse_json(bench_template_text(state.range(0)));
  for (auto _ : state) {
    auto read = print::read_word_template(value);
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadTemplateOfNestedTables)->Arg(500)->Arg(38)->Unit(benchmark::kMillisecond);

void BM_ParseAndReadTemplateOfNestedTables(benchmark::State& state) {
  const std::string text = bench_template_text(state.range(0));
  for (auto _ : state) {
    auto value = parse_json(text);
    auto read = print::read_word_template(*value);
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ParseAndReadTemplateOfNestedTables)->Arg(500)->Arg(38)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pos::solar
