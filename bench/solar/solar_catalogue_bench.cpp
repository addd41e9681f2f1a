// The catalogue's breakdowns: 10,000 document items over 5,000 bundles three levels deep, and
// the package list shaped from 2,000 variants with their parts looked up pass by pass, the
// cloud's answers prepared in memory (no HTTP).
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "cloud/solar/solar_catalogue.hpp"
#include "cloud/solar/solar_rows.hpp"

namespace {

using pos::Json;

// 1,000 top bundles of two middle ones, 2,000 middle bundles of two bottom ones, 2,000 bottom
// bundles of three plain parts: 5,000 bundles, three levels of them above the parts.
pos::ComponentTable bench_bundles() {
  pos::ComponentTable table;
  for (int i = 0; i < 1000; ++i) {
    table["T" + std::to_string(i)] = {{"M" + std::to_string(2 * i), 1}, {"M" + std::to_string(2 * i + 1), 2}};
  }
  for (int i = 0; i < 2000; ++i) {
    table["M" + std::to_string(i)] = {{"B" + std::to_string(i), 1.5}, {"B" + std::to_string((i + 7) % 2000), 1}};
  }
  for (int i = 0; i < 2000; ++i) {
    table["B" + std::to_string(i)] = {
        {"panel-" + std::to_string(i % 40), 4}, {"rail-" + std::to_string(i % 25), 2.5}, {"clamp", 8}};
  }
  return table;
}

void BM_ExpandBundleLines(benchmark::State& state) {
  const auto table = bench_bundles();
  std::vector<pos::PackageItem> items;
  items.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    // Mostly top bundles, some parts and unknown products straight on the document.
    if (i % 10 == 9) {
      items.push_back({"cable-" + std::to_string(i % 300), 3.2});
    } else {
      items.push_back({"T" + std::to_string((i * 37) % 1000), static_cast<double>(1 + i % 3)});
    }
  }
  for (auto _ : state) {
    auto lines = pos::expand_bundle_lines(items, table);
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_ExpandBundleLines)->Unit(benchmark::kMillisecond);

// "%28%22a%22%2C%22b%22%29" -> the ids a and b.
std::vector<std::string> asked_ids(const std::string& path) {
  const auto at = path.find("id=in.");
  std::vector<std::string> ids;
  if (at == std::string::npos) return ids;
  std::string decoded;
  for (std::size_t i = at + 6; i < path.size() && path[i] != '&'; ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      decoded.push_back(static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(path[i]);
    }
  }
  std::string current;
  bool quoted = false;
  for (char c : decoded) {
    if (c == '"') {
      quoted = !quoted;
      if (!quoted) ids.push_back(std::move(current)), current.clear();
    } else if (quoted) {
      current.push_back(c);
    }
  }
  return ids;
}

// The business's catalogue as the cloud answers its reads: 2,000 variants under 20 parents, each
// made of one of 200 kits (two levels of bundles over panels, inverters and rails) and panels.
struct BenchCatalogue {
  Json panels = Json::array();
  Json variants = Json::array();
  Json parents = Json::array();
  std::unordered_map<std::string, Json> pricing;

  BenchCatalogue() {
    for (int i = 0; i < 5; ++i) {
      panels.push_back({{"id", "material-" + std::to_string(i)}, {"product_id", "panel-" + std::to_string(i)}});
    }
    for (int i = 0; i < 20; ++i) parents.push_back({{"id", "parent-" + std::to_string(i)}, {"name", "Kit " + std::to_string(i)}});
    for (int i = 0; i < 200; ++i) {
      const std::string kit = "kit-" + std::to_string(i);
      const std::string mount = "mount-" + std::to_string(i % 50);
      pricing[kit] = {{"id", kit},
                      {"dynamic_pricing",
                       {{"source_products", Json::array({{{"product_id", mount}, {"quantity", 2}},
                                                         {{"product_id", "inverter-" + std::to_string(i % 8)}, {"quantity", 1}}})}}}};
      pricing[mount] = {{"id", mount},
                        {"dynamic_pricing",
                         {{"source_products", Json::array({{{"product_id", "rail-" + std::to_string(i % 10)}, {"quantity", 4}},
                                                           {{"product_id", "clamp"}, {"quantity", 12}}})}}}};
    }
    for (int i = 0; i < 2000; ++i) {
      const double kw = 3 + i % 12 * 0.5;
      Json row = {{"id", "variant-" + std::to_string(i)},
                  {"name", "Rooftop kit - " + std::to_string(kw).substr(0, 4) + " kW - Hybrid"},
                  {"sku", "SK-" + std::to_string(i)},
                  {"price", i % 2 ? Json(std::to_string(1000 + i) + ".50") : Json(1000 + i)},
                  {"parent_product_id", "parent-" + std::to_string(i % 20)},
                  {"dynamic_pricing",
                   {{"source_products", Json::array({{{"product_id", "kit-" + std::to_string(i % 200)}, {"quantity", 1}},
                                                     {{"product_id", "panel-" + std::to_string(i % 5)}, {"quantity", 8 + i % 6}}})}}}};
      if (i % 3 == 0) row["variant_options"] = {{"attributes", Json::array({{{"value", std::to_string(kw) + " kW"}}, {{"value", "Hybrid"}}})}};
      variants.push_back(std::move(row));
    }
  }

  // Each read answers its rows in one page; the page after it, asked by key, is empty.
  pos::CloudResult<Json> answer(const std::string& path) const {
    if (path.find("&id=gt.") != std::string::npos) return Json::array();
    if (path.find("cloud_solar_materials") != std::string::npos) return panels;
    if (path.find("parent_product_id") != std::string::npos && path.find("variant_options") != std::string::npos) {
      return variants;
    }
    if (path.find("dynamic_pricing") != std::string::npos) {
      Json rows = Json::array();
      for (const auto& id : asked_ids(path)) {
        if (auto it = pricing.find(id); it != pricing.end()) rows.push_back(it->second);
      }
      return rows;
    }
    return parents;
  }
};

void BM_FetchSolarPackages(benchmark::State& state) {
  const BenchCatalogue catalogue;
  const pos::SolarRead read{[&](const std::string& path) { return catalogue.answer(path); }, {}};
  for (auto _ : state) {
    auto packages = pos::fetch_solar_packages(read, "b1");
    if (!packages || packages->size() != 2000) state.SkipWithError("the packages were not all shaped");
    benchmark::DoNotOptimize(packages);
  }
}
BENCHMARK(BM_FetchSolarPackages)->Unit(benchmark::kMillisecond);

}  // namespace
