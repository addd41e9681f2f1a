#pragma once
// What the till benchmarks share: an App on a store of its own with the business open and its
// owner working on this computer (no register needed), the commands called as the front end calls
// them, a catalogue with one batch per product, a year of past sales, and the 10-line sale they
// commit.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "bench/bench_store_dirs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace pos::bench {

class BenchQuietShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

struct BenchTill {
  BenchQuietShell shell;
  Runtime runtime{1};
  AppHandle handle{shell, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();

  explicit BenchTill(const std::string& name) {
    const auto dir = bench_store_dir(name);
    app->store = std::shared_ptr<Store>(bench_must(open_store(dir)));
    app->data_dir = dir;
    app->set_business_id("b1");
    handle.manage(app);
    auto g = lock_db(*app->store);
    auto tx = bench_must(Tx::begin(*g));
    bench_must(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}, {"owner_id", "owner"}}));
    bench_must(meta_set(*g, "local_owner", R"({"id":"owner"})"));
    bench_must(upsert_row(*g, "business_members",
                         Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}));
    bench_must(upsert_row(*g, "cloud_settings", Json{{"id", "s1"}, {"business_id", "b1"}, {"key", "register_settings"},
                                                    {"value", {{"require_open_register", false}}}}));
    bench_must(tx.commit());
  }

  // The command through the dispatch's reading of its arguments, as the shell calls it.
  CommandResult call(std::string_view name, Json args) {
    CommandCall c{std::string(name), std::move(args), {}};
    auto read = read_arguments(*find_command(name), handle, c);
    if (!read) return std::unexpected(read.error());
    return command_handler(name)(handle, app, *read);
  }

  // Products "p0".."p{count-1}" at 10, each with one batch of a million at one location.
  // With `cost` each product also has that cost, so its stock value is not 0.
  void add_products(int count, std::optional<double> cost = std::nullopt) {
    auto g = lock_db(*app->store);
    auto tx = bench_must(Tx::begin(*g));
    bench_must(upsert_row(*g, "cloud_inventory_locations",
                         Json{{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}));
    for (int i = 0; i < count; ++i) {
      const auto id = "p" + std::to_string(i);
      Json product = {{"id", id},       {"business_id", "b1"}, {"name", "Item " + id},
                      {"price", 10},    {"stock", 1000000},    {"track_stock", true}};
      if (cost) product["cost"] = *cost;
      bench_must(upsert_row(*g, "cloud_products", product));
      bench_must(upsert_row(*g, "cloud_product_inventory",
                           Json{{"id", "bt" + id}, {"business_id", "b1"}, {"product_id", id}, {"location_id", "loc"},
                                {"quantity", 1000000}, {"status", "active"}, {"created_at", "2024-01-01"}}));
    }
    bench_must(tx.commit());
  }

  // `count` sales of the business over about a year, a sale every half minute, every seventh on
  // one of 500 customers ("c0".."c499"); written with one prepared statement in one transaction.
  void add_past_sales(int count) {
    auto g = lock_db(*app->store);
    auto tx = bench_must(Tx::begin(*g));
    // The connection caches the prepared statement; each use is reset when it is dropped.
    constexpr std::string_view insert =
        "INSERT INTO cloud_transactions (id, business_id, updated_at, data) VALUES (?1, ?2, ?3, ?4)";
    char created[40];
    for (int i = 0; i < count; ++i) {
      const int day = i / 2880, second = (i % 2880) * 30;
      std::snprintf(created, sizeof created, "2025-%02d-%02dT%02d:%02d:%02d.000000+00:00", 1 + day / 28 % 12,
                    1 + day % 28, second / 3600, second / 60 % 60, second % 60);
      const std::string id = "t" + std::to_string(i);
      const Json doc = {{"id", id},
                        {"business_id", "b1"},
                        {"transaction_number", "P-T1-" + std::to_string(i)},
                        {"customer_name", i % 7 ? "Walk-in" : "Ali Hassan"},
                        {"customer_id", i % 7 ? Json(nullptr) : Json("c" + std::to_string(i % 500))},
                        {"created_at", created},
                        {"total", 25},
                        {"status", "completed"}};
      auto st = bench_must(g->prepare(insert));
      bench_must(st.bind_all({id, std::string("b1"), std::string(created), dump_json(doc)}));
      bench_must(st.run());
    }
    bench_must(tx.commit());
  }
};

// Sale `n`: 10 lines spread over the first `products` products, fifteen items at 10, part by card
// and the rest in cash.
inline Json ten_line_sale(int n, int products) {
  Json lines = Json::array();
  for (int k = 0; k < 10; ++k) {
    const auto id = "p" + std::to_string((n * 7919 + k * 104729) % products);
    lines.push_back({{"lineId", id}, {"productId", id}, {"name", id}, {"quantity", 1 + k % 2}, {"unitPrice", 10},
                     {"trackStock", true}});
  }
  return {{"businessId", "b1"},
          {"lines", std::move(lines)},
          {"tenders", Json::array({{{"id", "card"}, {"kind", "card"}, {"label", "Card"}, {"amount", 100}},
                                   {{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", 100}}})}};
}

// Sale `n`: five lines of one each at 10 over the first `products` products, paid in cash, as the
// upgrade benchmark's till sells.
inline Json five_line_sale(std::int64_t n, int products) {
  Json lines = Json::array();
  for (int k = 0; k < 5; ++k) {
    const auto id = "p" + std::to_string((n * 7919 + k * 104729) % products);
    lines.push_back({{"lineId", "l" + std::to_string(k)}, {"productId", id}, {"name", "Item " + id}, {"quantity", 1},
                     {"unitPrice", 10}, {"trackStock", true}});
  }
  return {{"businessId", "b1"},
          {"lines", std::move(lines)},
          {"tenders", Json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", 50}}})}};
}

// The comma-separated items of `list`, empty ones left out.
inline std::vector<std::string> comma_items(std::string_view list) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= list.size();) {
    const auto comma = std::min(list.find(',', at), list.size());
    if (comma > at) out.emplace_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// Drops the triggers whose names match the GLOB `pattern` (or, `by_table`, those on the table it
// names); gives their names.
inline std::vector<std::string> drop_triggers(Connection& c, const std::string& pattern, bool by_table = false) {
  auto names = bench_must(c.query_texts(by_table ? "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1"
                                                 : "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name GLOB ?1",
                                        {pattern}));
  std::string drop;
  for (const auto& name : names) drop += "DROP TRIGGER \"" + name + "\";";
  bench_must(c.execute_batch(drop));
  return names;
}

}  // namespace pos::bench
