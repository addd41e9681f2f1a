// Shared answers and row pickers on their large paths: a list page of 500 rows of 30 keys written
// for the front end, and the product pictures of a 200-line document on a store of 100,000
// products.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/records/result_records.hpp"
#include "core/images/picture_paths.hpp"
#include "core/pickers/picture_pickers.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;

// Times writing a list page as text and finding the pictures for a document's product lines. The
// page is built in memory before its loop. The picture benchmark uses a store built once by
// picture_store, which writes the product rows first and then puts files on disk only for the
// products that the lines name. Both fixtures draw from fixed seeds, so runs of the same build
// work on the same data.
constexpr int kPageRows = 500;
constexpr int kRowKeys = 30;
constexpr int kProducts = 100'000;
constexpr int kDocumentLines = 200;

// Rows whose keys are set in a shuffled order, as a command filling a map would; a mix of texts,
// money, counts, flags and nulls.
ListPage list_page() {
  // The fixed seed gives the same key orders on each run, so times can be compared.
  std::mt19937 random(7);
  std::vector<int> order(kRowKeys);
  for (int k = 0; k < kRowKeys; ++k) order[k] = k;
  ListPage page;
  for (int r = 0; r < kPageRows; ++r) {
    // Shuffles on from the previous row's order, so the insertion order keeps changing from row to
    // row.
    std::shuffle(order.begin(), order.end(), random);
    Json row = Json::object();
    for (int k : order) {
      const std::string key = "field_" + std::to_string(k);
      // Thirty keys over five cases give six of each kind in every row. Row 1, key 5 becomes "text
      // 35".
      switch (k % 5) {
        case 0: row[key] = "text " + std::to_string(r * kRowKeys + k); break;
        case 1: row[key] = r * 1.25 + k; break;
        case 2: row[key] = r + k; break;
        case 3: row[key] = (r + k) % 2 == 0; break;
        default: row[key] = nullptr; break;
      }
    }
    page.rows.push_back(std::move(row));
  }
  // The totals are set by hand and are not derived from the 500 rows; only their writing is
  // measured.
  page.total = 12'345;
  page.counts = std::map<std::string, std::int64_t>{{"paid", 10}, {"draft", 3}, {"overdue", 1}};
  page.sum = 98'765.43;
  return page;
}

void BM_WriteListPage(benchmark::State& state) {
  const ListPage page = list_page();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_list_page(page);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteListPage)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

fs::path bench_data_dir() {
  const char* base = std::getenv("BENCH_DIR");
  auto dir = fs::path(base ? base : fs::temp_directory_path().string()) /
             ("radidev-bench-" + std::to_string(::getpid())) / "pictures";
  // Starts from an empty place; removing a folder that does not exist is not an error.
  fs::remove_all(dir);
  return dir;
}

// Throws on a store error and otherwise moves the value out. It needs a value to move, so it
// cannot take a result of void.
template <class T>
T must(StoreResult<T> r) {
  if (!r) throw std::runtime_error(r.error().text);
  return std::move(*r);
}

void write_picture(const fs::path& path) {
  // An output stream does not create folders, so without this the file would silently not be
  // written.
  fs::create_directories(path.parent_path());
  // Just the start of a PNG signature and some text, enough for a file to exist but not to be
  // decoded.
  std::ofstream(path, std::ios::binary) << "\x89PNG picture";
}

// Rows and cached files both take their address from here, so the cache path worked out later
// matches the stored one.
std::string web_address(int i) { return "https://cdn.example.com/products/" + std::to_string(i) + ".png"; }

// Built once: products with a picture in the uploads folder, a pending photo, a cached web picture
// or none, in turn; every picture the document's lines name is on disk.
struct PictureStore {
  fs::path data_dir;
  std::unique_ptr<Store> store;
  std::vector<Json> lines;
};

PictureStore& picture_store() {
  static PictureStore s = [] {
    PictureStore out;
    out.data_dir = bench_data_dir();
    out.store = must(open_store(out.data_dir));
    // The guard and transaction outlive the return statement, but the Store sits behind a pointer
    // and keeps its address when out is handed over.
    auto g = lock_db(*out.store);
    auto tx = must(Tx::begin(*g));
    for (int i = 0; i < kProducts; ++i) {
      Json product = {{"id", "p" + std::to_string(i)}, {"business_id", "b1"}, {"name", "Product " + std::to_string(i)}};
      // Product 4 has an upload, 5 a pending photo as well as a web address, 6 a web address alone
      // and 7 nothing.
      switch (i % 4) {
        case 0: product["image"] = "local/p" + std::to_string(i) + ".jpg"; break;
        case 1: product["image_pending"] = "pending-" + std::to_string(i) + ".jpg"; product["image"] = web_address(i); break;
        case 2: product["image"] = web_address(i); break;
        default: break;
      }
      must(upsert_row(*g, "cloud_products", product));
    }
    if (!tx.commit()) throw std::runtime_error("commit");
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, kProducts - 1);
    for (int l = 0; l < kDocumentLines; ++l) {
      // The same product can be drawn twice; its file is then simply written again.
      const int i = pick(random);
      out.lines.push_back(Json{{"productId", "p" + std::to_string(i)}, {"name", "Product"}, {"quantity", 1}});
      if (i % 4 == 0) write_picture(out.data_dir / "uploads" / ("p" + std::to_string(i) + ".jpg"));
      // Only the pending file is written for these, so their web address has no cached copy from
      // this fixture.
      if (i % 4 == 1) write_picture(out.data_dir / "uploads" / ("pending-" + std::to_string(i) + ".jpg"));
      if (i % 4 == 2) write_picture(image_cache_path(out.data_dir, web_address(i)));
    }
    return out;
  }();
  return s;
}

void BM_LineProductImages(benchmark::State& state) {
  PictureStore& s = picture_store();
  std::size_t found = 0;
  for (auto _ : state) {
    // Taken in each iteration and held until the images are collected, so locking is part of the
    // time, as is the count below.
    auto g = lock_db(*s.store);
    auto images = collect(line_product_images(*g, s.data_dir, s.lines));
    found = static_cast<std::size_t>(std::count_if(images.begin(), images.end(), [](const LineImage& i) { return i.file.has_value(); }));
    benchmark::DoNotOptimize(images);
  }
  // About three lines in four should have a picture; a much lower figure means the fixture and the
  // lookup no longer agree on paths.
  state.counters["with_picture"] = static_cast<double>(found);
}
BENCHMARK(BM_LineProductImages)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace pos
