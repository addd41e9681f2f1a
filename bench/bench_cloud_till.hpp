#pragma once
// A till for the benchmarks that run commands against the in-process cloud double: business "b1"
// on a fresh store, its owner signed in and the computer online, and one call of a command through
// the dispatch (argument reading included). A refusal ends the benchmark run with its sentence.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "app/support/engine_sync_link.hpp"
#include "bench/bench_store_dirs.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/auth/tokens.hpp"
#include "cloud/sync/connectivity.hpp"
#include "cloud/sync/engine.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/rows.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::bench {

class MutedShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

struct CloudBenchTill {
  MutedShell shell;
  Runtime runtime{2};
  AppHandle handle{shell, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();
  test::FakeCloud cloud;

  // `business` is the local row of "b1"; the owner's membership is added to it.
  CloudBenchTill(const std::string& store_name, const Json& business) {
    cloud.keep_request_log(false);
    const auto dir = bench_store_dir(store_name);
    app->store = std::shared_ptr<Store>(bench_must(open_store(dir)));
    app->data_dir = dir;
    app->cloud = test::test_client(cloud.url());
    // The double scans its tables and serves whole files; its answers may take seconds.
    app->cloud->request_timeout = std::chrono::milliseconds(120'000);
    app->sync = make_sync_engine(app->store, app->cloud, dir);
    app->sync_link = engine_sync_link(app->sync);
    set_connectivity(*app->sync->connectivity, true);
    const auto user = cloud.add_user("owner@reef.test", "pw");
    auto tokens = read_tokens(cloud.issue_session(user));
    if (!tokens) throw std::runtime_error("the double gave no session");
    set_session(*app->cloud, *tokens);
    app->set_business_id("b1");
    handle.manage(app);
    auto g = lock_db(*app->store);
    bench_must(upsert_row(*g, "businesses", business));
    bench_must(upsert_row(*g, "business_members",
                          Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", user}, {"role", "owner"}}));
  }

  void call(benchmark::State& state, std::string_view name, Json args = Json::object()) {
    CommandCall c{std::string(name), std::move(args), {}};
    auto read = read_arguments(*find_command(name), handle, c);
    auto r = read ? command_handler(name)(handle, app, *read) : CommandResult(std::unexpected(read.error()));
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
};

}  // namespace pos::bench
