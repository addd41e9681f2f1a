// The till from end to end: the program's own setup hook and headless shell run in this process
// on a prepared data directory, with the session kept in a credential-store double and FakeCloud
// as the cloud. Sales are rung up through the shell's JSON lines; the sync loop pushes them.
//
// `TillRun` is the harness: one program run on a data directory. Start it with `TillRun run(shop,
// cloud_url)`, call commands with `run.value(...)` / `run.error(...)`, end it by destroying it
// (end of input, answers drained, the quit backup). `Shop` prepares the data directory and the
// matching cloud rows once; scenarios add their own steps between.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/backup_task.hpp"
#include "app/setup.hpp"
#include "app/shell/headless_shell.hpp"
#include "cloud/auth/session.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// One run of the program on `data`, talking to the cloud at `cloud_url`.
class TillRun {
 public:
  TillRun(const std::filesystem::path& data, const std::string& cloud_url,
          std::shared_ptr<CredentialStore> credentials)
      : shell_in_(make_pipe()), shell_out_(make_pipe()) {
    out_file_ = fdopen(shell_out_[1], "w");
    shell_ = std::make_unique<HeadlessShell>(shell_in_[0], out_file_);
    handle_ = std::make_unique<AppHandle>(*shell_, runtime_);
    reader_ = std::thread([this] { read_answers(); });
    SetupOptions options;
    options.data_dir = data;
    options.built_in = BuiltInBackend{cloud_url, FakeCloud::anon_key(), ""};
    options.credentials = std::move(credentials);
    options.start_backup_task = false;
    auto app = setup_app(*handle_, options);
    if (!app) throw std::runtime_error("setup: " + app.error());
    app_ = *app;
    loop_ = std::thread([this] { shell_->run(*handle_); });
  }

  ~TillRun() {
    ::close(shell_in_[1]);  // end of input: the shell returns
    if (loop_.joinable()) loop_.join();
    runtime_.drain();
    quit_handler(*handle_);
    runtime_.shutdown();
    app_.reset();
    handle_.reset();
    shell_.reset();
    std::fclose(out_file_);
    if (reader_.joinable()) reader_.join();
    ::close(shell_in_[0]);
    ::close(shell_out_[0]);
  }

  // The answer line of one call: {"id":n,"ok":...,"value"|"error":...}.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id_;
    const std::string line = dump_json(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n";
    if (::write(shell_in_[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("write");
    }
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, 30s, [&] { return answers_.contains(id); })) {
      throw std::runtime_error("no answer to " + cmd);
    }
    return answers_.at(id);
  }
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    const Json a = call(cmd, args);
    EXPECT_EQ(a["ok"], true) << cmd << ": " << a.dump();
    return a.value("value", Json());
  }
  std::string error(const std::string& cmd, const Json& args = Json::object()) {
    const Json a = call(cmd, args);
    EXPECT_EQ(a["ok"], false) << cmd << ": " << a.dump();
    return a.value("error", std::string());
  }

  // Waits until the connectivity watcher has found the cloud.
  bool wait_online() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (value("sync_status").value("online", false)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  App& app() { return *app_; }
  std::int64_t pending_outbox() { return count("SELECT count(*) FROM outbox WHERE status = 'pending'"); }
  std::int64_t pending_jobs() { return count("SELECT count(*) FROM jobs WHERE status = 'pending'"); }
  std::optional<std::string> meta(const std::string& key) {
    auto g = lock_db(*app_->store);
    auto v = meta_get(*g, key);
    return v ? *v : std::nullopt;
  }

 private:
  static std::array<int, 2> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe(fds.data()) != 0) throw std::runtime_error("pipe");
    return fds;
  }
  std::int64_t count(std::string_view sql) {
    auto g = lock_db(*app_->store);
    auto n = g->query_int(sql);
    return n ? *n : -1;
  }
  void read_answers() {
    std::string buf;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(shell_out_[0], chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        auto line = parse_json(std::string_view(buf).substr(0, nl));
        buf.erase(0, nl + 1);
        if (!line || !line->contains("id") || !(*line)["id"].is_number_integer()) continue;  // events
        const int id = (*line)["id"].get<int>();
        std::lock_guard lock(mutex_);
        answers_[id] = std::move(*line);
        answered_.notify_all();
      }
    }
  }

  std::array<int, 2> shell_in_;
  std::array<int, 2> shell_out_;
  std::FILE* out_file_ = nullptr;
  Runtime runtime_{4};
  std::unique_ptr<HeadlessShell> shell_;
  std::unique_ptr<AppHandle> handle_;
  std::shared_ptr<App> app_;
  std::thread loop_;
  std::thread reader_;
  int next_id_ = 0;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<int, Json> answers_;
};

// A shop as the cloud knows it, copied to this computer as a pull would: the business, its owner
// (signed in, session kept in the credential store), a stock location, products with stock and a
// customer, and the business open in the meta table.
class Shop {
 public:
  explicit Shop(FakeCloud& cloud) : cloud_(cloud) {
    user_ = cloud_.add_user("owner@reef.test", "pw");
    auto client = test_client(cloud_.url(), credentials_);
    auto tokens = read_tokens(cloud_.issue_session(user_));
    if (!tokens) throw std::runtime_error("tokens");
    set_session(*client, *tokens);

    add("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"owner_id", user_}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", user_}, {"role", "owner"}});
    add("profiles", {{"id", user_}, {"full_name", "Aisha Owner"}});
    add("cloud_inventory_locations", {{"id", "loc1"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
    // This shop sells without opening the register first.
    add("cloud_settings", {{"id", "set1"}, {"business_id", "b1"}, {"key", "register_settings"},
                           {"value", {{"require_open_register", false}}}});
    add("cloud_loyalty_rules", {{"id", "lr1"}, {"business_id", "b1"}, {"points_per_amount", 0.1},
                                {"redemption_value_per_point", 0.5}, {"min_redemption_points", 10},
                                {"created_at", "2025-01-01T00:00:00.000000+00:00"}});
    add("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Hawwa Ali"}, {"loyalty_points", 0}});
    for (const auto& [id, stock] : std::vector<std::pair<std::string, int>>{{"p1", 40}, {"p2", 25}}) {
      add("cloud_products", {{"id", id}, {"business_id", "b1"}, {"name", "Item " + id}, {"price", 20},
                             {"stock", stock}, {"track_stock", true}});
      add("cloud_product_inventory", {{"id", "batch-" + id}, {"business_id", "b1"}, {"product_id", id},
                                      {"location_id", "loc1"}, {"quantity", stock}, {"status", "active"},
                                      {"created_at", "2025-01-01T00:00:00.000000+00:00"}});
    }
    // The cloud tables a sale writes into, empty until the first push.
    for (const char* table : {"cloud_transactions", "cloud_stock_adjustments", "cloud_loyalty_transactions",
                              "cloud_delivery_orders", "cloud_register_sessions"}) {
      cloud_.put_rows(table, {});
    }
    auto store = open_store(data_.path());
    if (!store) throw std::runtime_error(store.error().text);
    auto g = lock_db(**store);
    for (const auto& [table, row] : rows_) {
      if (!upsert_row(*g, table, row)) throw std::runtime_error("seed " + table);
    }
    if (!meta_set(*g, "business_id", "b1")) throw std::runtime_error("meta");
  }

  const std::filesystem::path& data() const { return data_.path(); }
  std::shared_ptr<MemoryCredentialStore> credentials() const { return credentials_; }

  static Json cart(std::vector<std::pair<std::string, int>> lines, Json tenders, std::optional<std::string> customer) {
    Json in = {{"businessId", "b1"}, {"lines", Json::array()}, {"tenders", std::move(tenders)}};
    for (const auto& [product, qty] : lines) {
      in["lines"].push_back({{"lineId", "l-" + product}, {"productId", product}, {"name", "Item " + product},
                             {"quantity", qty}, {"unitPrice", 20}, {"trackStock", true}});
    }
    if (customer) {
      in["customerId"] = *customer;
      in["customerName"] = "Hawwa Ali";
    }
    return in;
  }
  static Json tender(const std::string& kind, double amount) {
    return {{"id", kind}, {"kind", kind}, {"label", kind}, {"amount", amount}};
  }

 private:
  void add(const std::string& table, Json row) {
    cloud_.put_rows(table, {row});
    rows_.emplace_back(table, std::move(row));
  }
  FakeCloud& cloud_;
  TempDir data_;
  std::string user_;
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  std::vector<std::pair<std::string, Json>> rows_;
};

class TillEndToEnd : public ::testing::Test {
 protected:
  // The backend address comes from the run's own settings only.
  ScopedEnv no_url_{"RADIDEV_CLOUD_URL", nullptr};
  ScopedEnv no_key_{"RADIDEV_CLOUD_ANON_KEY", nullptr};
  ScopedEnv no_config_{"RADIDEV_BACKEND_CONFIG_URL", nullptr};
  ScopedEnv no_shop_{"RADIDEV_LOCAL_SHOP", "0"};
  FakeCloud cloud_;
  Shop shop_{cloud_};

  // Rings up the day's sales: a cash sale, a split-tender sale for a customer, and a held cart
  // taken up again. Gives the committed sales' answers.
  std::vector<Json> trade(TillRun& run) {
    std::vector<Json> sold;
    sold.push_back(run.value("commit_sale", {{"input", Shop::cart({{"p1", 2}}, Json::array({Shop::tender("cash", 50)}), {})}}));
    EXPECT_EQ(sold.back()["changeDue"], 10.0);
    sold.push_back(run.value(
        "commit_sale",
        {{"input", Shop::cart({{"p1", 1}, {"p2", 3}},
                              Json::array({Shop::tender("card", 50), Shop::tender("cash", 30)}), "c1")}}));
    EXPECT_EQ(sold.back()["transaction"]["payment_method"], "split");
    EXPECT_EQ(sold.back()["transaction"]["customer_name"], "Hawwa Ali");

    const Json parked = Shop::cart({{"p2", 1}}, Json::array({Shop::tender("cash", 20)}), {});
    const Json held = run.value("hold_sale", {{"name", "Table 2"}, {"total", 20}, {"data", parked}});
    const Json list = run.value("held_sales");
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.at(0)["id"], held["id"]);
    // Taking it up: the till rings up the kept cart and drops it from the list.
    sold.push_back(run.value("commit_sale", {{"input", list.at(0)["data"]}}));
    EXPECT_TRUE(run.value("drop_held_sale", {{"id", held["id"]}}).is_null());
    EXPECT_EQ(run.value("held_sales"), Json::array());
    return sold;
  }

  void SetUp() override {
    // The cloud issues each sale's verification code once its row has been pushed.
    cloud_.on_rpc("issue_document_code", [](const FakeRequest& req) {
      return FakeReply{200, Json("VC-" + req.json().value("p_ref_id", std::string("?")))};
    });
  }

  // Each sale has its verification code from the cloud, kept on this computer.
  static void expect_codes(TillRun& run, const std::vector<Json>& sold) {
    for (const Json& s : sold) {
      const std::string id = s["transaction"]["id"];
      EXPECT_TRUE(run.meta("doc_code:sale:" + id).has_value()) << id;
    }
  }

  // Waits until the sync loop has pushed everything, the follow-up jobs have run and the cloud
  // holds `sales` sales.
  void wait_for_push(TillRun& run, std::size_t sales) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (run.pending_outbox() == 0 && run.pending_jobs() == 0 && cloud_.rows("cloud_transactions").size() >= sales) {
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "pending " << run.pending_outbox() << ", cloud sales " << cloud_.rows("cloud_transactions").size();
  }

  static Json by_id(const std::vector<Json>& rows, const std::string& id) {
    for (const auto& r : rows) {
      if (r.value("id", std::string()) == id) return r;
    }
    return Json();
  }

  // What every scenario must find in the cloud afterwards: each sale with its payments, the stock
  // taken out of the batches, and the customer's points.
  void expect_cloud_holds(const std::vector<Json>& sold) {
    const auto sales = cloud_.rows("cloud_transactions");
    ASSERT_EQ(sales.size(), sold.size());
    for (const Json& s : sold) {
      const Json pushed = by_id(sales, s["transaction"]["id"]);
      ASSERT_TRUE(pushed.is_object()) << s["transaction"]["id"];
      EXPECT_EQ(pushed["transaction_number"], s["transaction"]["transaction_number"]);
      EXPECT_EQ(pushed["payments"], s["transaction"]["payments"]);
      EXPECT_EQ(pushed["total"], s["transaction"]["total"]);
    }
    const auto batches = cloud_.rows("cloud_product_inventory");
    EXPECT_EQ(by_id(batches, "batch-p1")["quantity"], 40 - 3);
    EXPECT_EQ(by_id(batches, "batch-p2")["quantity"], 25 - 4);
    EXPECT_EQ(cloud_.rows("cloud_stock_adjustments").size(), 4u);
    const Json customer = by_id(cloud_.rows("cloud_customers"), "c1");
    EXPECT_EQ(customer["loyalty_points"], 8);  // a tenth of a point per rufiyaa of 80
    EXPECT_FALSE(cloud_.rows("cloud_loyalty_transactions").empty());
  }
};

TEST_F(TillEndToEnd, OnlineTheSalesTakeCloudNumbersAndReachTheCloud) {
  int issued = 0;
  cloud_.on_rpc("generate_pos_order_number", [&issued](const FakeRequest&) {
    return FakeReply{200, Json("POS-" + std::to_string(++issued))};
  });
  std::vector<Json> sold;
  {
    TillRun run(shop_.data(), cloud_.range_url(), shop_.credentials());
    ASSERT_TRUE(run.wait_online());
    sold = trade(run);
    for (std::size_t i = 0; i < sold.size(); ++i) {
      EXPECT_EQ(sold[i]["numberedLocally"], false);
      EXPECT_EQ(sold[i]["transaction"]["transaction_number"], "POS-" + std::to_string(i + 1));
    }
    wait_for_push(run, sold.size());
    expect_codes(run, sold);
    // The list shows the day's sales, newest first.
    const Json listed = run.value("transactions");
    ASSERT_EQ(listed.size(), sold.size());
    EXPECT_EQ(listed.at(0)["id"], sold.back()["transaction"]["id"]);
  }
  expect_cloud_holds(sold);
}

TEST_F(TillEndToEnd, OfflineNothingIsLostAndTheLocalNumbersStand) {
  std::vector<Json> sold;
  {
    TillRun offline(shop_.data(), FakeCloud::closed_port_url(), shop_.credentials());
    sold = trade(offline);
    for (std::size_t i = 0; i < sold.size(); ++i) {
      EXPECT_EQ(sold[i]["numberedLocally"], true);
      EXPECT_EQ(sold[i]["transaction"]["transaction_number"], "P-T1-000" + std::to_string(i + 1));
    }
    EXPECT_GT(offline.pending_outbox(), 0);
  }
  EXPECT_TRUE(cloud_.rows("cloud_transactions").empty());

  // The connection is back at the next start: everything waiting goes up as it was numbered.
  cloud_.on_rpc("generate_pos_order_number", [](const FakeRequest&) { return FakeReply{200, Json("POS-1")}; });
  {
    TillRun online(shop_.data(), cloud_.range_url(), shop_.credentials());
    wait_for_push(online, sold.size());
    expect_codes(online, sold);
    EXPECT_EQ(online.value("transactions").size(), sold.size());
  }
  expect_cloud_holds(sold);
}

}  // namespace
}  // namespace pos::test
