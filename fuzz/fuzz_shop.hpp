#pragma once
// The program's state for the targets that run commands: an App on a store in a folder of its own
// (removed at exit), the business open with its owner working on this computer, a stock location
// and two products; offline, no cloud. Built once per process.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/shell/shell.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "fuzz/fuzz_target.hpp"

namespace pos::fuzz {

class QuietShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

struct Shop {
  QuietShell shell;
  Runtime runtime{1};
  AppHandle handle{shell, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();
  std::filesystem::path dir;

  Shop() {
    dir = std::filesystem::temp_directory_path() / ("radidev-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto store = open_store(dir);
    fuzz_require(store.has_value());
    app->store = std::shared_ptr<Store>(std::move(*store));
    app->data_dir = dir;
    app->set_business_id("b1");
    handle.manage(app);
    auto g = lock_db(*app->store);
    auto put = [&](std::string_view table, Json row) { fuzz_require(upsert_row(*g, table, row).has_value()); };
    put("businesses", {{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}});
    put("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}});
    put("cloud_inventory_locations", {{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
    put("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Hawwa"}, {"credit_allowed", true},
                            {"credit_limit", 100}});
    for (const char* id : {"p1", "p2"}) {
      put("cloud_products", {{"id", id}, {"business_id", "b1"}, {"name", id}, {"price", 10}, {"stock", 50},
                             {"track_stock", true}});
      put("cloud_product_inventory", {{"id", std::string("bt") + id}, {"business_id", "b1"}, {"product_id", id},
                                      {"location_id", "loc"}, {"quantity", 50}, {"status", "active"},
                                      {"created_at", "2024-01-01"}});
    }
    fuzz_require(meta_set(*g, "local_owner", R"({"id":"owner"})").has_value());
    fuzz_require(meta_set(*g, "business_id", "b1").has_value());
  }
  ~Shop() {
    runtime.shutdown();
    handle.manage(nullptr);
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

inline Shop& shop() {
  static Shop s;
  return s;
}

}  // namespace pos::fuzz
