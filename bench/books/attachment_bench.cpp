// attach_file of a 10 MiB PDF as the front end calls it, argument reading included: the picked
// file's size read, its copy made in the uploads folder and the upload job queued. Each
// repetition is one call, so the median and the 99th percentile are of single calls; the copy of
// the previous call is removed outside the timing, as the upload would remove it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "bench/sales/bench_till.hpp"

namespace {

using namespace pos;
using bench::BenchTill;

constexpr std::size_t kPaperBytes = 10485760;

struct PaperShop {
  BenchTill till{"attachments"};
  std::filesystem::path paper;
  PaperShop() {
    paper = till.app->data_dir / "picked" / "supplier invoice.pdf";
    std::filesystem::create_directories(paper.parent_path());
    std::string bytes(kPaperBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(paper, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    remember_picked_file(paper);
    auto g = lock_db(*till.app->store);
    bench::bench_must(upsert_row(*g, "cloud_expenses", Json{{"id", "e1"}, {"business_id", "b1"}, {"total", 40}}));
  }
};

void BM_AttachTenMegabytePdf(benchmark::State& state) {
  static PaperShop shop;
  const Json args = {{"target", {{"kind", "expense"}, {"id", "e1"}}}, {"path", shop.paper.string()}};
  for (auto _ : state) {
    auto r = shop.till.call("attach_file", args);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    state.PauseTiming();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(shop.till.app->data_dir / "uploads", ec)) {
      std::filesystem::remove(entry.path(), ec);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AttachTenMegabytePdf)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p99", bench::bench_p99)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
