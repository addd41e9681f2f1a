// A word template of 500 body blocks, each a table whose cell holds a table whose cell holds a
// table of paragraphs, read in two steps per block (its kind, then that kind's fields): from its
// parsed value, and parsed from text first.
#include <benchmark/benchmark.h>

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

std::string bench_template_text() {
  std::string text = R"({"version":1,"page":{"top":18},"body":[)";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) text += ',';
    text += nested_table(3, true);
  }
  text += "]}";
  return text;
}

void BM_ReadTemplateOf500NestedBlocks(benchmark::State& state) {
  const Json value = *parse_json(bench_template_text());
  for (auto _ : state) {
    auto read = print::read_word_template(value);
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadTemplateOf500NestedBlocks)->Unit(benchmark::kMillisecond);

void BM_ParseAndReadTemplateOf500NestedBlocks(benchmark::State& state) {
  const std::string text = bench_template_text();
  for (auto _ : state) {
    auto value = parse_json(text);
    auto read = print::read_word_template(*value);
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ParseAndReadTemplateOf500NestedBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pos::solar
