#pragma once
// The program's state for the targets that run commands: an App on a store of its own, the
// business open with its owner working on this computer, a stock location, a customer and two
// products; offline, no cloud.
//
// The seeded store is made once (`prepare_fuzz_shop`, slow: the schema is created) in a template
// folder; each process that runs inputs (under AFL++ each forked copy) works on a copy of it,
// opened at its first input, with its own worker threads. Folders are removed by the process
// that made them.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "fuzz/fuzz_target.hpp"
#include "fuzz/own_folder.hpp"

namespace pos::fuzz {

class QuietShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

// Runs command `name` on `app` through the dispatch's reading of its arguments.
inline CommandResult run_fuzz_command(AppHandle& handle, const std::shared_ptr<App>& app, std::string_view name,
                                      Json args) {
  const CommandInfo* info = find_command(name);
  fuzz_require(info != nullptr && command_handler(name) != nullptr);
  CommandCall call{std::string(name), std::move(args), {}};
  auto read = read_arguments(*info, handle, call);
  if (!read) return std::unexpected(read.error());
  return command_handler(name)(handle, app, *read);
}

inline const std::filesystem::path& fuzz_shop_template() {
  static OwnFolder folder("radidev-fuzz-shop");
  static const bool seeded = [] {
    auto opened = open_store(folder.path());
    fuzz_require(opened.has_value());
    std::shared_ptr<Store> store(std::move(*opened));
    {
      auto g = lock_db(*store);
      auto put = [&](std::string_view table, Json row) { fuzz_require(upsert_row(*g, table, row).has_value()); };
      put("businesses", {{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}, {"owner_id", "owner"}});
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
    {
      // A register session, a sale on the customer's account and a held sale under fixed ids,
      // so kept inputs can name them (a fuzzer does not guess a new id). The workers stop before
      // the fork server starts.
      QuietShell shell;
      Runtime runtime{1};
      AppHandle handle{shell, runtime};
      auto app = std::make_shared<App>();
      app->store = store;
      app->data_dir = folder.path();
      app->set_business_id("b1");
      handle.manage(app);
      fuzz_require(run_fuzz_command(handle, app, "open_register",
                                    Json::parse(R"({"input":{"businessId":"b1","openingCash":100}})"))
                       .has_value());
      fuzz_require(run_fuzz_command(handle, app, "commit_sale", Json::parse(R"({"input":{"businessId":"b1",
          "customerId":"c1","lines":[{"lineId":"l1","productId":"p1","name":"p1","quantity":2,"unitPrice":10},
          {"lineId":"l2","productId":"p2","name":"p2","quantity":1,"unitPrice":10}],
          "tenders":[{"id":"cash","kind":"cash","label":"Cash","amount":20},
          {"id":"credit","kind":"credit","label":"Credit","amount":10}]}})"))
                       .has_value());
      fuzz_require(run_fuzz_command(handle, app, "hold_sale",
                                    Json::parse(R"({"name":"Table 1","total":10,"data":{"lines":[]}})"))
                       .has_value());
      runtime.shutdown();
      handle.manage(nullptr);
      auto g = lock_db(*store);
      fuzz_require(g->execute_batch(
                        "UPDATE cloud_transactions SET id = 't1', data = json_set(data, '$.id', 't1');"
                        "UPDATE cloud_register_sessions SET id = 's1', data = json_set(data, '$.id', 's1');"
                        "UPDATE held_sales SET id = 'h1';")
                       .has_value());
    }
    return true;  // the store closes here, its log folded into the file
  }();
  (void)seeded;
  return folder.path();
}

// Makes the seeded template; call before the fork server starts.
inline void prepare_fuzz_shop() { (void)fuzz_shop_template(); }

struct Shop {
  OwnFolder folder{"radidev-fuzz-run"};
  QuietShell shell;
  Runtime runtime{1};
  AppHandle handle{shell, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();

  Shop() {
    std::filesystem::copy(fuzz_shop_template(), folder.path(), std::filesystem::copy_options::recursive |
                                                                   std::filesystem::copy_options::overwrite_existing);
    auto store = open_store(folder.path());
    fuzz_require(store.has_value());
    app->store = std::shared_ptr<Store>(std::move(*store));
    app->data_dir = folder.path();
    app->set_business_id("b1");
    handle.manage(app);
  }
  ~Shop() {
    runtime.shutdown();
    handle.manage(nullptr);
    app.reset();
  }
};

inline Shop& shop() {
  static Shop s;
  return s;
}

}  // namespace pos::fuzz
