// The restaurant commands through the dispatch against the in-process cloud double over loopback:
//  - resto_save_check with a 40-line cart, the double answering the saved check with that cart;
//  - resto_kitchen, the double answering a board of 200 tickets (three items each), the stations,
//    the recently bumped tickets and the all-day counts.
// "own" times the backend's share of a call alone: argument reading, the gate's store reads, the
// token, the body and its text, the answer read and written again in key order; the time the
// request spends in the HTTP client (the network and the double's own work) is taken out. "whole"
// is the same call with the network in. Each repetition is one call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_cloud_till.hpp"
#include "bench/bench_command.hpp"
#include "cloud/client/cloud_error.hpp"
#include "core/json/json.hpp"

namespace {

using namespace pos;
using RestoClock = std::chrono::steady_clock;

// The program's HTTP client, timing how long each request spends inside it.
class TimedHttp final : public HttpClient {
 public:
  explicit TimedHttp(std::shared_ptr<HttpClient> inner) : inner_(std::move(inner)) {}
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override {
    const auto start = RestoClock::now();
    auto r = inner_->send(request);
    spent += RestoClock::now() - start;
    return r;
  }
  RestoClock::duration spent{};

 private:
  std::shared_ptr<HttpClient> inner_;
};

Json resto_cart(int lines) {
  Json items = Json::array();
  for (int i = 0; i < lines; ++i) {
    items.push_back(Json{{"productId", "prod-" + std::to_string(i)}, {"name", "Grilled reef fish " + std::to_string(i)},
                         {"quantity", 1 + i % 3}, {"unitPrice", 85.5 + i}, {"note", i % 4 == 0 ? Json("no chilli") : Json()},
                         {"options", Json::array({Json{{"groupId", "g-size"}, {"optionId", "large"}, {"name", "Large"},
                                                       {"price", 15}}})},
                         {"sent", i < 30}});
  }
  return Json{{"items", items}, {"fees", Json::array({Json{{"name", "Service charge"}, {"percent", 10}}})},
              {"discounts", Json::array()}};
}

Json kitchen_board(int tickets) {
  Json list = Json::array();
  Json recent = Json::array();
  for (int i = 0; i < tickets; ++i) {
    Json items = Json::array();
    for (int k = 0; k < 3; ++k) {
      items.push_back(Json{{"name", "Mas huni " + std::to_string(k)}, {"quantity", 1 + k}, {"done", k == 0}});
    }
    list.push_back(Json{{"id", "tk-" + std::to_string(i)}, {"number", i + 1}, {"label", "Table " + std::to_string(i % 30)},
                        {"orderNumber", "C-" + std::to_string(1000 + i)}, {"tableName", "T" + std::to_string(i % 30)},
                        {"orderType", i % 5 == 0 ? "takeaway" : "dine_in"}, {"guestName", nullptr}, {"covers", 2},
                        {"stationName", i % 2 ? "Grill" : "Cold"}, {"serverName", "Aisha"},
                        {"status", i % 3 == 0 ? "new" : "preparing"}, {"isVoid", false},
                        {"createdAt", "2026-12-27T18:30:00.000Z"}, {"items", items}});
    if (i < 20) {
      recent.push_back(Json{{"id", "rc-" + std::to_string(i)}, {"label", "Table 1"}, {"number", i},
                            {"items", items}, {"bumpedAt", "2026-12-27T18:20:00.000Z"}});
    }
  }
  Json all_day = Json::array();
  for (int k = 0; k < 3; ++k) all_day.push_back(Json{{"name", "Mas huni " + std::to_string(k)}, {"quantity", tickets * (1 + k)}});
  return Json{{"stations", Json::array({Json{{"id", "grill"}, {"name", "Grill"}}, Json{{"id", "cold"}, {"name", "Cold"}}})},
              {"tickets", list}, {"recent", recent}, {"allDay", all_day}};
}

struct RestoTill : bench::CloudBenchTill {
  std::shared_ptr<TimedHttp> http;

  RestoTill() : CloudBenchTill("restaurant", Json{{"id", "b1"}, {"name", "Reef Grill"}, {"currency", "MVR"}}) {
    http = std::make_shared<TimedHttp>(app->cloud->http);
    app->cloud->http = http;
    cloud.on_rpc("resto_save_check", [](const test::FakeRequest& r) {
      const Json body = r.json();
      return test::FakeReply{200, Json{{"id", body["p_id"]}, {"number", 12}, {"tableId", "t4"}, {"tableName", "T4"},
                                       {"orderType", "dine_in"}, {"covers", body["p_covers"]},
                                       {"guestName", body["p_guest_name"]}, {"serverName", body["p_server_name"]},
                                       {"notes", body["p_notes"]}, {"cart", body["p_cart"]}, {"version", 8},
                                       {"total", body["p_total"]}, {"openedAt", "2026-12-27T18:00:00.000Z"},
                                       {"billPrintedAt", nullptr}, {"unsent", 0}, {"cooking", 3}, {"ready", 1}}};
    });
    const Json board = kitchen_board(200);
    cloud.on_rpc("resto_kitchen", [board](const test::FakeRequest&) { return test::FakeReply{200, board}; });
  }
};

RestoTill& resto_till() {
  static RestoTill till;
  return till;
}

// One call through the dispatch; with `own`, the iteration's time is the call's less the time it
// spent in the HTTP client.
struct RestoCaller {
  benchmark::State& state;
  RestoTill& till;
  bool own;

  CommandResult call(std::string_view name, const Json& args) {
    const auto spent_before = till.http->spent;
    const auto start = RestoClock::now();
    CommandCall c{std::string(name), args, {}};
    auto read = read_arguments(*find_command(name), till.handle, c);
    auto r = read ? command_handler(name)(till.handle, till.app, *read) : CommandResult(std::unexpected(read.error()));
    if (own) {
      const auto backend = (RestoClock::now() - start) - (till.http->spent - spent_before);
      state.SetIterationTime(std::chrono::duration<double>(backend).count());
    }
    return r;
  }
};

const Json& save_check_args() {
  static const Json args{{"args", {{"id", "c-12"}, {"version", 7}, {"cart", resto_cart(40)}, {"total", 4310.5},
                                   {"covers", 4}, {"guestName", "Aisha"}, {"notes", "Birthday"},
                                   {"fire", resto_cart(10)["items"]}, {"billPrinted", false}, {"serverName", "Ali"}}}};
  return args;
}

void BM_RestoSaveCheckOwn(benchmark::State& state) {
  RestoCaller caller{state, resto_till(), true};
  bench::time_command(state, caller, "resto_save_check", save_check_args());
}
void BM_RestoSaveCheckWhole(benchmark::State& state) {
  RestoCaller caller{state, resto_till(), false};
  bench::time_command(state, caller, "resto_save_check", save_check_args());
}
void BM_RestoKitchenOwn(benchmark::State& state) {
  RestoCaller caller{state, resto_till(), true};
  bench::time_command(state, caller, "resto_kitchen", Json{{"stationId", nullptr}});
}
void BM_RestoKitchenWhole(benchmark::State& state) {
  RestoCaller caller{state, resto_till(), false};
  bench::time_command(state, caller, "resto_kitchen", Json{{"stationId", nullptr}});
}

// The answer's share alone: the board's text as it comes off the wire, read and written again.
void BM_RestoKitchenAnswerRewrite(benchmark::State& state) {
  const std::string text = dump_json(kitchen_board(200));
  for (auto _ : state) {
    auto read = parse_json(lossy_utf8(text));
    std::string out = dump_json(read ? *read : Json());
    benchmark::DoNotOptimize(out);
  }
}

void resto_single_calls(benchmark::internal::Benchmark* b) { bench::single_calls(b, 1000); }
void resto_single_own_calls(benchmark::internal::Benchmark* b) { bench::single_calls(b->UseManualTime(), 1000); }

}  // namespace

BENCHMARK(BM_RestoSaveCheckOwn)->Apply(resto_single_own_calls);
BENCHMARK(BM_RestoSaveCheckWhole)->Apply(resto_single_calls);
BENCHMARK(BM_RestoKitchenOwn)->Apply(resto_single_own_calls);
BENCHMARK(BM_RestoKitchenWhole)->Apply(resto_single_calls);
BENCHMARK(BM_RestoKitchenAnswerRewrite)->Unit(benchmark::kMillisecond)->Repetitions(20)->ReportAggregatesOnly(true);
