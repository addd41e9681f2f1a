// The local web shop's server over loopback, as visitors load it:
//  - the storefront's catalogue of a business of 5,000 products (300 "variable" with 8 variants
//    each), 200 categories and 500 orders, fetched by 8 clients at once, 25 requests each; also
//    while 200 idle connections that never finish their request are held open;
//  - a 200 KB file of the shop folder, fetched by 8 clients at once, 250 requests each.
// Each repetition is one such load; the counters give its requests per second and the median and
// 99th percentile of single requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/local_shop/local_shop_state.hpp"
#include "app/local_shop/shop_server.hpp"
#include "app/shell/shell.hpp"
#include "bench/bench_store_dirs.hpp"
#include "bench/webshop/shop_bench_stores.hpp"
#include "core/store/meta.hpp"

namespace {

using pos::bench::bench_must;

class QuietShell final : public pos::Shell {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

int shop_socket(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// One request; false unless "200 OK" came back whole.
bool fetch(std::uint16_t port, const std::string& request, std::string& buffer) {
  const int fd = shop_socket(port);
  if (fd < 0) return false;
  bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  buffer.clear();
  char chunk[65536];
  while (ok) {
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) ok = false;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok && buffer.starts_with("HTTP/1.1 200 OK\r\n");
}

// The shop of the catalogue benchmark, served once per run.
class ServedShop {
 public:
  ServedShop() {
    pages_ = pos::bench::bench_store_dir("local-shop-pages");
    std::filesystem::create_directories(pages_ / "shop-dist" / "assets");
    std::ofstream(pages_ / "shop-dist" / "index.html") << "<html><head></head><body></body></html>";
    std::string asset(200 * 1024, 'x');
    std::ofstream(pages_ / "shop-dist" / "assets" / "big.js", std::ios::binary) << asset;
    ::setenv("RADIDEV_RESOURCE_DIR", pages_.c_str(), 1);

    pos::Store& store = pos::bench::catalog_store();
    {
      // The shop is the local owner's business, open on this computer.
      auto g = pos::lock_db(store);
      bench_must(pos::meta_set(*g, "local_owner", R"({"id":"owner-1","full_name":"Owner","email":null,"phone":null})"));
      bench_must(g->execute("UPDATE businesses SET data = json_set(data, '$.owner_id', 'owner-1') WHERE id = 'b1'"));
    }
    app_ = std::make_shared<pos::App>();
    app_->store = std::shared_ptr<pos::Store>(&store, [](pos::Store*) {});
    app_->data_dir = pages_;
    app_->set_business_id("b1");
    handle_.manage(app_);
    handle_.place_local_shop(shop_);
    pos::ShopServerOptions options = pos::shop_server_options();
    options.port = 0;
    server_ = std::jthread([this, options](std::stop_token stop) { pos::serve_local_shop(handle_, options, stop); });
    while (!shop_->serving.get()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port_ = shop_->port.load();
  }
  ~ServedShop() {
    server_.request_stop();
    server_.join();
    runtime_.shutdown();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::filesystem::path pages_;
  QuietShell shell_;
  pos::Runtime runtime_;
  pos::AppHandle handle_{shell_, runtime_};
  std::shared_ptr<pos::App> app_;
  std::shared_ptr<pos::LocalShop> shop_ = std::make_shared<pos::LocalShop>();
  std::jthread server_;
  std::uint16_t port_ = 0;
};

ServedShop& served_shop() {
  static ServedShop shop;
  return shop;
}

// `clients` visitors at once, each making `each` requests one after the other.
void load_shop(benchmark::State& state, const std::string& target, int clients, int each, int idle) {
  ServedShop& shop = served_shop();
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: shop.example\r\n\r\n";
  std::string warm;
  if (!fetch(shop.port(), request, warm)) {
    state.SkipWithError("the shop did not answer");
    return;
  }
  std::vector<double> all;
  double seconds = 0;
  for (auto _ : state) {
    // Idle visitors that began a request and never finish it.
    std::vector<int> held;
    for (int i = 0; i < idle; ++i) {
      const int fd = shop_socket(shop.port());
      if (fd >= 0) {
        (void)::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
        held.push_back(fd);
      }
    }
    std::vector<std::vector<double>> took(static_cast<std::size_t>(clients));
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> visitors;
      for (int c = 0; c < clients; ++c) {
        visitors.emplace_back([&, c] {
          std::string buffer;
          for (int r = 0; r < each; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!fetch(shop.port(), request, buffer)) ++failed;
            took[static_cast<std::size_t>(c)].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
          }
        });
      }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    for (const int fd : held) ::close(fd);
    if (failed.load() > 0) state.SkipWithError("a request failed");
    for (auto& t : took) all.insert(all.end(), t.begin(), t.end());
  }
  std::sort(all.begin(), all.end());
  if (all.empty()) return;
  state.counters["req_per_s"] = static_cast<double>(all.size()) / seconds;
  state.counters["median_ms"] = all[all.size() / 2];
  state.counters["p99_ms"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
}

void BM_LocalShopCatalog(benchmark::State& state) {
  load_shop(state, "/functions/v1/retail-storefront-api/shop/web/catalog", 8, 25, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_LocalShopCatalog)->Arg(0)->Arg(200)->ArgName("idle")->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LocalShopAsset200KB(benchmark::State& state) {
  load_shop(state, "/assets/big.js", 8, 250, 0);
}
BENCHMARK(BM_LocalShopAsset200KB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
