#pragma once
// One command per iteration through a benchmark's caller (anything with `call(name, args)` that
// answers a result of text): a refusal ends the run with its sentence, and the last answer's size
// is reported as "answer_bytes".
#include <cstddef>
#include <string_view>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace pos::bench {

template <class Caller>
void time_command(benchmark::State& state, Caller& caller, std::string_view name, const nlohmann::json& args) {
  std::size_t got = 0;
  for (auto _ : state) {
    auto r = caller.call(name, args);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    got = r->size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["answer_bytes"] = static_cast<double>(got);
}

}  // namespace pos::bench
