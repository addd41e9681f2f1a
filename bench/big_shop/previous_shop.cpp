// A shop of the previous release made as a shop makes it: that release's own program (its headless
// shell) opens the register each trading day, sells, takes a partial return now and then, and
// closes the register at night, one call at a time, for a year of 2025.
//
//   previous_shop PROGRAM STORE_DIR SALES SEED
//
// The shop: 100,000 products with a batch each and 200 customers in the forms that release's
// `save_product` and pull wrote them (tests/support/previous_release_store.hpp's catalogue, which
// the calls then sell from), its till asking for an open register. The sales: register sessions
// of 2,000 sales (PREVIOUS_SHOP_SESSION) spread over the year's days, 4 in 10 sales of ten lines
// (the rest one), 3 in 4 naming a customer, 1 in 3 paid by card and cash, 1 in 50 returned in part
// (one unit of its first line, refunded in cash a few sales later in the same session); every
// session closed but the last, which is left open as a till upgraded mid-day. Which sale is which
// is drawn from SEED alone, so a seed makes the same shop every time.
//
// A shop's till pushes what it wrote to the cloud as it goes: at each close the outbox and the
// jobs are emptied (from a connection of this program's own) as once the cloud took them. Left
// waiting, a year's entries would make every call of that release count them all (the program
// scans its outbox at each sync it asks for), a shop offline for a year, not the one measured.
//
// The program reads its dates from the system clock: it runs with shifted_clock (LD_PRELOAD,
// built beside this program) and each call is sent at its own hour of its own day. It is made in
// PREVIOUS_SHOP_MAKE_IN (default: STORE_DIR-making; a memory folder makes it faster, the program
// syncing each sale) and moved into STORE_DIR with its "complete" mark. Prints the calls' rate as
// it goes and the time it took.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <date/date.h>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "bench/bench_launch.hpp"
#include "bench/bench_store_dirs.hpp"
#include "tests/support/previous_release_store.hpp"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using pos::previous_release::customer_id;
using pos::previous_release::customer_name;
using pos::previous_release::product_id;
using pos::previous_release::product_name;
using pos::previous_release::product_sku;

constexpr int kShopProducts = 100'000;
constexpr int kShopCustomers = 200;
// The shop trades 08:00 to 22:00 (UTC, the business's own zone left as the setup made it).
constexpr std::int64_t kOpens = 8 * 3600, kTrading = 14 * 3600;

int shop_env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

[[noreturn]] void shop_fail(const std::string& what) {
  std::fprintf(stderr, "previous_shop: %s\n", what.c_str());
  std::exit(1);
}

// The wall clock the program reads: the offset shifted_clock adds, in a file both map.
class ShopClock {
 public:
  explicit ShopClock(const fs::path& file) : path_(file) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, sizeof(std::int64_t)) != 0) shop_fail("cannot make the clock file " + file.string());
    void* map = mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) shop_fail("cannot map the clock file");
    word_ = static_cast<std::int64_t*>(map);
  }
  ~ShopClock() { munmap(word_, sizeof(std::int64_t)); }
  const fs::path& path() const { return path_; }

  // The program's clock reads `at` now (and runs on from it).
  void set(std::chrono::system_clock::time_point at) {
    const auto real = std::chrono::system_clock::now();
    __atomic_store_n(word_, std::chrono::duration_cast<std::chrono::nanoseconds>(at - real).count(), __ATOMIC_RELAXED);
  }

 private:
  fs::path path_;
  std::int64_t* word_ = nullptr;
};

// The program on its shell: one call sent, its answer waited for (the shell's events passed over).
class ShopShell {
 public:
  ShopShell(const std::string& program, const fs::path& data, const ShopClock& clock, const fs::path& shim) {
    launched_ = pos::bench::launch_program(
        program, data, {{"SHIFTED_CLOCK_FILE", clock.path().string()}, {"LD_PRELOAD", shim.string()}});
  }
  ~ShopShell() {
    kill(launched_.pid, SIGKILL);
    waitpid(launched_.pid, nullptr, 0);
    close(launched_.to);
    close(launched_.from);
  }

  // The answer's value (the whole line), or the program's refusal as a failure of the making.
  std::string call(const std::string& cmd, const nlohmann::json& args) {
    const int id = ++id_;
    const std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (write(launched_.to, line.data(), line.size()) != static_cast<ssize_t>(line.size())) shop_fail("the program stopped");
    const std::string mark = fmt::format(R"({{"id":{},)", id);
    for (;;) {
      std::string got = next_line();
      if (!got.starts_with(mark)) continue;
      if (got.compare(mark.size(), 9, R"("ok":true)") != 0) shop_fail(cmd + " refused: " + got.substr(0, 600));
      return got;
    }
  }

 private:
  std::string next_line() {
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string got = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return got;
      }
      char chunk[1 << 16];
      const ssize_t n = read(launched_.from, chunk, sizeof chunk);
      if (n <= 0) shop_fail("the program ended before it answered (its program.log says why)");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pos::bench::Launched launched_;
  std::string buffer_;
  int id_ = 0;
};

// The shop's sales, drawn from the seed: each sale's lines, customer, tenders and whether it is
// returned in part.
struct ShopSale {
  nlohmann::json lines = nlohmann::json::array();
  double total = 0;
  int customer = -1;
  bool split = false;
  bool returned = false;
};

ShopSale draw_sale(std::mt19937_64& draw) {
  ShopSale s;
  const int count = draw() % 10 < 4 ? 10 : 1;
  s.customer = draw() % 4 != 3 ? static_cast<int>(draw() % kShopCustomers) : -1;
  s.split = draw() % 3 == 0;
  s.returned = draw() % 50 == 0;
  for (int k = 0; k < count; ++k) {
    const std::int64_t p = static_cast<std::int64_t>(draw() % kShopProducts);
    // A returned sale's first line is of two, one of them brought back: the return is a part.
    const int quantity = s.returned && k == 0 ? 2 : 1 + static_cast<int>(draw() % 3);
    const double price = static_cast<double>(5 + p % 40);
    s.lines.push_back({{"lineId", fmt::format("l{}", k)}, {"productId", product_id(p)}, {"name", product_name(p)},
                       {"sku", product_sku(p)}, {"quantity", quantity}, {"unitPrice", price}, {"trackStock", true}});
    s.total += quantity * price;
  }
  return s;
}

nlohmann::json sale_input(const ShopSale& s) {
  nlohmann::json tenders = nlohmann::json::array();
  if (s.split) {
    // Card for the round half, the rest in cash.
    const double card = std::floor(s.total / 2);
    tenders.push_back({{"id", "card"}, {"kind", "card"}, {"label", "Card"}, {"amount", card}});
    tenders.push_back({{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", s.total - card}});
  } else {
    tenders.push_back({{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", s.total}});
  }
  nlohmann::json input{{"businessId", "b1"}, {"lines", s.lines}, {"tenders", tenders}};
  if (s.customer >= 0) {
    input["customerId"] = customer_id(s.customer);
    input["customerName"] = customer_name(s.customer);
  }
  return {{"input", input}};
}

// The sale's id, from its commit's answer.
std::string sold_id(const std::string& answer) {
  const auto doc = nlohmann::json::parse(answer, nullptr, false);
  if (doc.is_discarded() || !doc["value"]["transaction"].contains("id")) shop_fail("a sale's answer without its id");
  return doc["value"]["transaction"]["id"].get<std::string>();
}

struct PendingReturn {
  std::string sale;
  double unit = 0;
  int due = 0;  // the sale of the session after which it is brought back
};

void make_shop(const std::string& program, const fs::path& making, int sales, std::uint64_t seed, const fs::path& shim) {
  pos::previous_release::PreviousShop catalogue;
  catalogue.products = kShopProducts;
  catalogue.customers = kShopCustomers;
  pos::bench::bench_must(pos::previous_release::make_previous_file(
      making / pos::kStoreFileName,
      [&](pos::Connection& c) { return pos::previous_release::put_shop(c, catalogue); }));
  std::printf("catalogue written: %d products, %d customers\n", kShopProducts, kShopCustomers);

  const int per_session = shop_env("PREVIOUS_SHOP_SESSION", 2000);
  const int sessions = (sales + per_session - 1) / per_session;
  const auto year = std::chrono::system_clock::time_point(date::sys_days{date::year{2025} / 1 / 1});
  ShopClock clock(making / "clock");
  clock.set(year);
  ShopShell shell(program, making, clock, shim);
  shell.call("app_info", nlohmann::json::object());
  pos::Connection pushed(pos::bench::bench_must(pos::open_database(making / pos::kStoreFileName, SQLITE_OPEN_READWRITE)));
  pos::bench::bench_must(pushed.execute_batch("PRAGMA busy_timeout = 60000;"));
  const auto push = [&] { pos::bench::bench_must(pushed.execute_batch("DELETE FROM outbox; DELETE FROM jobs;")); };

  std::mt19937_64 draw(seed);
  const auto t0 = Steady::now();
  auto last_said = t0;
  int sold = 0, returns = 0, calls = 0;
  for (int session = 0; session < sessions; ++session) {
    // The sessions over the year's days, each day's trading hours shared among its sales.
    const auto day = year + std::chrono::days(static_cast<std::int64_t>(session) * 365 / sessions);
    const int in_session = std::min(per_session, sales - sold);
    const auto at = [&](double j) {
      return day + std::chrono::seconds(kOpens) +
             std::chrono::microseconds(static_cast<std::int64_t>(j * 1e6 * kTrading / per_session));
    };
    clock.set(at(-0.5));
    shell.call("open_register", {{"input", {{"businessId", "b1"}, {"openingCash", 500}}}});
    double cash = 500;
    std::deque<PendingReturn> to_return;
    const auto bring_back = [&](const PendingReturn& r, double j) {
      clock.set(at(j));
      shell.call("return_sale", {{"input",
                                  {{"transactionId", r.sale},
                                   {"lines", {{{"index", 0}, {"quantity", 1}}}},
                                   {"refunds", {{{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", r.unit}}}},
                                   {"reason", "Brought back"}}}});
      cash -= r.unit;
      ++returns;
      ++calls;
    };
    for (int j = 0; j < in_session; ++j) {
      const ShopSale s = draw_sale(draw);
      clock.set(at(j));
      const std::string answer = shell.call("commit_sale", sale_input(s));
      ++sold;
      ++calls;
      cash += s.split ? s.total - std::floor(s.total / 2) : s.total;
      if (s.returned) to_return.push_back({sold_id(answer), s.lines[0]["unitPrice"].get<double>(), j + 5});
      while (!to_return.empty() && to_return.front().due <= j) {
        bring_back(to_return.front(), j + 0.5);
        to_return.pop_front();
      }
      if (Steady::now() - last_said > std::chrono::seconds(30)) {
        last_said = Steady::now();
        const double s_ = std::chrono::duration<double>(last_said - t0).count();
        std::fprintf(stderr, "previous_shop: %d sales, %d returns in %.0f s: %.1f calls a second\n", sold, returns, s_,
                     calls / s_);
      }
    }
    for (const auto& r : to_return) bring_back(r, in_session - 0.25);
    // The last session stays open: the till was upgraded in the middle of its day.
    if (session + 1 < sessions) {
      clock.set(at(per_session + 0.1));
      shell.call("close_register", {{"input", {{"businessId", "b1"}, {"closingCash", cash}}}});
    }
    push();
  }
  const double took = std::chrono::duration<double>(Steady::now() - t0).count();
  std::printf("sold %d sales and %d returns in %d sessions by the program's calls in %.0f s: %.1f calls a second\n", sold,
              returns, sessions, took, calls / took);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "previous_shop PROGRAM STORE_DIR SALES SEED\n");
    return 1;
  }
  const std::string program = argv[1];
  const fs::path dir = argv[2];
  const int sales = std::atoi(argv[3]);
  const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
  if (sales <= 0) shop_fail("SALES is a count of sales");
  if (fs::exists(dir / "complete")) {
    std::printf("%s is made\n", dir.c_str());
    return 0;
  }
  const fs::path shim = fs::canonical("/proc/self/exe").parent_path() / "libshifted_clock.so";
  if (!fs::exists(shim)) shop_fail(shim.string() + " is not built");
  const char* make_in = std::getenv("PREVIOUS_SHOP_MAKE_IN");
  const fs::path making = make_in ? fs::path(make_in) / dir.filename() : fs::path(dir.string() + "-making");
  fs::remove_all(making);
  fs::create_directories(making);
  const auto t0 = Steady::now();
  make_shop(program, making, sales, seed, shim);
  {
    // The program was stopped without its quit (which would back the store up first): its log is
    // folded into the store.
    pos::Connection c(pos::bench::bench_must(pos::open_database(making / pos::kStoreFileName, SQLITE_OPEN_READWRITE)));
    pos::bench::bench_must(c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(making / pos::kStoreFileName, dir / pos::kStoreFileName);
  fs::copy_file(making / "program.log", dir / "making.log");
  fs::remove_all(making);
  std::ofstream(dir / "complete") << "made by the previous release's program, seed " << seed << "\n";
  std::printf("previous-form store made: %.0f s, %.1f MB\n", std::chrono::duration<double>(Steady::now() - t0).count(),
              static_cast<double>(fs::file_size(dir / pos::kStoreFileName)) / 1e6);
  return 0;
}
