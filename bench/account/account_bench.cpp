// The account commands as the front end calls them, argument reading included:
//  - businesses, signed out (no cloud call), on a store of 500 businesses, 1,000 memberships and
//    5,000 settings rows;
//  - sign_in to the answered sign-in state against the loopback cloud double (token, business
//    list pull, the business opened); each repetition is one sign-in, the sign-out between them
//    not timed;
//  - check_manager_pin with 1, 10 and 50 managers holding bcrypt (cost 8) PINs, the typed PIN
//    matching the last, with the longest wait of another thread for the store lock meanwhile;
//  - pin_unlock through the dispatch with the right PIN, and one bcrypt cost-8 check alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "app/team/manager_pin.hpp"
#include "app/support/engine_sync_link.hpp"
#include "cloud/sync/connectivity.hpp"
#include "bench/bench_store_dirs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace {

using namespace pos;

// A transaction's commit that must hold.
void commit_or_throw(Tx& tx) {
  if (auto c = tx.commit(); !c) throw std::runtime_error(c.error().text);
}

class SilentShell final : public Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

struct AccountApp {
  SilentShell shell;
  Runtime runtime{2};
  AppHandle handle{shell, runtime};
  std::shared_ptr<App> app = std::make_shared<App>();

  AccountApp(const std::string& name, const std::string& cloud_url) {
    const auto dir = bench::bench_store_dir(name);
    app->store = std::shared_ptr<Store>(bench::bench_must(open_store(dir)));
    app->data_dir = dir;
    app->cloud = test::test_client(cloud_url);
    app->sync = make_sync_engine(app->store, app->cloud, dir);
    app->sync_link = engine_sync_link(app->sync);
    set_connectivity(*app->sync->connectivity, true);
    handle.manage(app);
  }

  CommandResult call(std::string_view name, Json args = Json::object()) {
    CommandCall c{std::string(name), std::move(args), {}};
    auto read = read_arguments(*find_command(name), handle, c);
    if (!read) return std::unexpected(read.error());
    return command_handler(name)(handle, app, *read);
  }
};

void BM_BusinessesSignedOut(benchmark::State& state) {
  static AccountApp* shop = [] {
    auto* a = new AccountApp("businesses", test::FakeCloud::closed_port_url());
    auto g = lock_db(*a->app->store);
    auto tx = bench::bench_must(Tx::begin(*g));
    for (int b = 0; b < 500; ++b) {
      const auto id = "b" + std::to_string(b);
      bench::bench_must(upsert_row(*g, "businesses", Json{{"id", id}, {"name", "Shop " + std::to_string((b * 7919) % 500)},
                                             {"owner_id", b % 2 ? "" : "someone"}, {"currency", "MVR"}}));
      // Two memberships a business: the signed-out (empty) user's and another person's.
      bench::bench_must(upsert_row(*g, "business_members", Json{{"id", "m" + id}, {"business_id", id}, {"user_id", ""}, {"role", "cashier"}}));
      bench::bench_must(upsert_row(*g, "business_members", Json{{"id", "n" + id}, {"business_id", id}, {"user_id", "u" + id}, {"role", "admin"}}));
      for (int s = 0; s < 10; ++s) {
        const char* key = s == 0 ? "site_logo_url" : s == 1 ? "businessLogo" : "receipt_footer";
        bench::bench_must(upsert_row(*g, "cloud_settings", Json{{"id", "s" + id + "-" + std::to_string(s)}, {"business_id", id},
                                                   {"key", key}, {"value", "https://cdn.test/" + id + ".png"}}));
      }
    }
    commit_or_throw(tx);
    return a;
  }();
  for (auto _ : state) {
    auto r = shop->call("businesses");
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_BusinessesSignedOut)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SignInToTheAnsweredState(benchmark::State& state) {
  static test::FakeCloud* cloud = new test::FakeCloud();
  static AccountApp* till = [] {
    for (const char* table : {"profiles", "businesses", "business_members", "business_role_permissions", "cloud_settings"}) {
      cloud->put_rows(table, {});
    }
    const auto user = cloud->add_user("ana@reef.test", "correct horse");
    cloud->put_rows("businesses", {Json{{"id", "b1"}, {"name", "Reef Mart"}, {"owner_id", user}}});
    cloud->put_rows("business_members", {Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", user}, {"role", "owner"}}});
    return new AccountApp("sign_in", cloud->range_url());
  }();
  for (auto _ : state) {
    auto r = till->call("sign_in", {{"email", "ana@reef.test"}, {"password", "correct horse"}});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    state.PauseTiming();
    (void)till->call("sign_out");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SignInToTheAnsweredState)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true);

// A business whose members are all admins with a PIN each; the last one's is "0000".
AccountApp* managers_app(int managers) {
  auto* a = new AccountApp("managers" + std::to_string(managers), test::FakeCloud::closed_port_url());
  auto g = lock_db(*a->app->store);
  auto tx = bench::bench_must(Tx::begin(*g));
  for (int m = 0; m < managers; ++m) {
    char id[16];
    std::snprintf(id, sizeof id, "m%03d", m);
    const std::string pin = m + 1 == managers ? "0000" : fmt::format("{:04}", 1000 + m);
    bench::bench_must(upsert_row(*g, "business_members",
                                 Json{{"id", id}, {"business_id", "b1"}, {"user_id", std::string("u") + id},
                                      {"role", "admin"}, {"pos_pin_hash", till_pin_hash(pin).value()}}));
  }
  // Cashiers without PINs, as a real team has them.
  for (int c = 0; c < 200; ++c) {
    bench::bench_must(upsert_row(*g, "business_members", Json{{"id", "c" + std::to_string(c)}, {"business_id", "b1"},
                                                               {"user_id", "uc" + std::to_string(c)}, {"role", "cashier"}}));
  }
  bench::bench_must(upsert_row(*g, "profiles", Json{{"id", fmt::format("um{:03}", managers - 1)}, {"full_name", "Last"}}));
  bench::bench_must(g->execute("INSERT INTO meta (key, value) VALUES ('local_owner', ?1)",
                               {fmt::format(R"({{"id":"um{:03}"}})", managers - 1)}));
  bench::bench_must(upsert_row(*g, "businesses",
                               Json{{"id", "b1"}, {"name", "Shop"}, {"owner_id", fmt::format("um{:03}", managers - 1)}}));
  commit_or_throw(tx);
  a->app->set_business_id("b1");
  return a;
}

void BM_CheckManagerPin(benchmark::State& state) {
  const int managers = static_cast<int>(state.range(0));
  AccountApp* till = managers_app(managers);
  // Another command's view: how long it waits at most for the store while the check runs.
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> longest_wait_us{0};
  std::thread other([&] {
    while (!stop) {
      const auto asked = std::chrono::steady_clock::now();
      { auto g = lock_db(*till->app->store); }
      const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked).count();
      if (waited > longest_wait_us) longest_wait_us = waited;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (auto _ : state) {
    auto r = check_manager_pin(*till->app, "b1", "0000");
    if (!r || !std::holds_alternative<Approved>(*r)) {
      state.SkipWithError("the last manager was not approved");
      break;
    }
  }
  stop = true;
  other.join();
  state.counters["longest_store_wait_ms"] = static_cast<double>(longest_wait_us.load()) / 1000.0;
}
BENCHMARK(BM_CheckManagerPin)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PinUnlockThroughTheDispatch(benchmark::State& state) {
  static AccountApp* till = managers_app(1);
  for (auto _ : state) {
    auto r = till->call("pin_unlock", {{"pin", "0000"}});
    if (!r || *r != "true") {
      state.SkipWithError(r ? r->c_str() : r.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_PinUnlockThroughTheDispatch)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One bcrypt cost-8 check, the yardstick of the two above.
void BM_OneBcryptCheck(benchmark::State& state) {
  const Json row = {{"pos_pin_hash", till_pin_hash("0000").value()}};
  for (auto _ : state) benchmark::DoNotOptimize(member_pin(row, "0000"));
}
BENCHMARK(BM_OneBcryptCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
