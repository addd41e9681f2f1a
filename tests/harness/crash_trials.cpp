// The crash trials: the built program under its headless shell, selling on a shop whose cloud
// (FakeCloud in a process of its own) fails requests and drops answers at random, killed with
// SIGKILL at random moments (inside a commit, while it pushes and pulls, during a backup, at any
// time) and started again, trial after trial. After every kill its store is checked; at the end of
// each shop the program syncs with the faults off and the store and the cloud are checked whole.
//
//   crash-trials --program P --cloud C [--trials N] [--per-shop K] [--seed S] [--work DIR]
//                [--fail F] [--drop D] [--slow-balance-changes MS] [--keep]
//
// Exit 0 when every check held; the figures go to standard output, each fault found on its own
// line. Every sale carries a tag of its own in its notes, so it can be counted wherever it landed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/http/http_client.hpp"
#include "core/store/meta.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/rows.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/store.hpp"
#include "core/till/till_settings.hpp"
#include "tests/harness/file_credential_store.hpp"
#include "tests/support/sanitizer_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

constexpr const char* kAnonKey = "fake-anon-key";

struct Options {
  std::string program;
  std::string cloud;
  int trials = 25;
  int per_shop = 25;
  std::uint64_t seed = 1;
  fs::path work;
  double fail = 0.05;
  double drop = 0.05;
  // The cloud holds each customer balance change this long before taking it, which widens the
  // moment between a customer row pushed and the change that moves its figures.
  int slow_balance_ms = 0;
  bool keep = false;
  // Every kill falls during a backup: which moment a trial draws hangs on what the runs before it
  // left (the other till's movements waiting or not), so a run that must meet a backup asks for it.
  bool only_backups = false;
};

// ---- child processes ------------------------------------------------------------------------

// What a run wrote to its standard error from `offset` on (the file gathers every run of a shop)
// and what a sanitizer wrote about it: what a fault of its end is told with.
std::string run_report(const fs::path& err_file, std::uintmax_t offset, pid_t pid) {
  std::string err;
  if (std::FILE* f = std::fopen(err_file.c_str(), "rb")) {
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0) {
      char chunk[4096];
      for (std::size_t n; err.size() < 8192 && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) err.append(chunk, n);
    }
    std::fclose(f);
  }
  const std::string sanitizer = pos::test::sanitizer_report_of(pid);
  std::string out;
  if (!err.empty()) out += "\n--- its standard error:\n" + err;
  if (!sanitizer.empty()) out += "\n--- its sanitizer report:\n" + sanitizer;
  return out.empty() ? " (it wrote nothing)" : out;
}

// The environment with the sanitizers' settings of this run, so the programs' reports go where
// this run's go.
std::vector<std::string> with_sanitizer_options(std::vector<std::string> env) {
  pos::test::keep_sanitizer_options(env);
  return env;
}

struct Spawned {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Spawned spawn(const std::string& binary, const std::vector<std::string>& env, const fs::path& err_file) {
  int to[2], from[2];
  if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> env_copy = env;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = binary;
  char* argv[] = {path.data(), nullptr};
  Spawned s;
  const int rc = posix_spawn(&s.pid, binary.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(to[0]);
  ::close(from[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + binary);
  s.in = to[1];
  s.out = from[0];
  return s;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The cloud double's process and its control lines.
class CloudProcess {
 public:
  CloudProcess(const std::string& binary, const fs::path& err_file) : err_file_(err_file) {
    proc_ = spawn(binary, with_sanitizer_options({}), err_file);
    url_ = read_line().at("url").get<std::string>();
  }
  ~CloudProcess() { stop(); }
  // Ends its input, on which it quits; empty when it ended with code 0, else what went wrong.
  std::string stop() {
    if (proc_.pid <= 0) return {};
    ::close(proc_.in);
    int status = 0;
    ::waitpid(proc_.pid, &status, 0);
    ::close(proc_.out);
    const pid_t pid = proc_.pid;
    proc_.pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return "the cloud double ended with " + pos::test::wait_status_text(status) + run_report(err_file_, 0, pid);
  }
  const std::string& url() const { return url_; }
  Json control(const Json& call) {
    if (!write_all(proc_.in, call.dump() + "\n")) throw std::runtime_error("the cloud double went away");
    Json answer = read_line();
    if (answer.contains("error")) throw std::runtime_error("cloud double: " + answer["error"].dump());
    return answer;
  }
  std::vector<Json> rows(const std::string& table) {
    return control({{"op", "rows"}, {"table", table}}).at("rows").get<std::vector<Json>>();
  }

 private:
  Json read_line() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        Json line = Json::parse(buf_.substr(0, nl));
        buf_.erase(0, nl + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::read(proc_.out, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the cloud double went away");
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  fs::path err_file_;
  Spawned proc_;
  std::string url_;
  std::string buf_;
};

// One run of the program under trial: calls written to its input, answers collected by id. How
// it ended is checked when it is reaped: after a kill of ours it must have died of that SIGKILL,
// after its input ended it must have quit with code 0. Anything else (a code of its own, a
// sanitizer's report ending it, another signal) goes to `fault` with what the run wrote.
class ProgramRun {
 public:
  using FaultSink = std::function<void(const std::string&)>;
  ProgramRun(const std::string& binary, const std::vector<std::string>& env, const fs::path& err_file,
             FaultSink fault)
      : err_file_(err_file), fault_(std::move(fault)) {
    std::error_code ec;
    err_offset_ = fs::exists(err_file, ec) ? fs::file_size(err_file, ec) : 0;
    proc_ = spawn(binary, with_sanitizer_options(env), err_file);
    reader_ = std::thread([this] { read_answers(); });
  }
  ~ProgramRun() {
    kill();
    reap();
  }

  int send(const std::string& cmd, const Json& args) {
    const int id = ++next_id_;
    write_all(proc_.in, Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
    return id;
  }
  // The answer to call `id`, or none when the program ended or the time ran out first.
  std::optional<Json> answer(int id, std::chrono::milliseconds wait = 30s) {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, wait, [&] { return answers_.contains(id) || ended_; });
    auto it = answers_.find(id);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Json> call(const std::string& cmd, const Json& args = Json::object(),
                           std::chrono::milliseconds wait = 30s) {
    return answer(send(cmd, args), wait);
  }
  // Whether call `id` was answered by now (after the program ended: at all).
  bool answered(int id) {
    std::lock_guard lock(mutex_);
    return answers_.contains(id);
  }
  void kill() {
    if (proc_.pid > 0 && !reaped_) {
      ::kill(proc_.pid, SIGKILL);
      killed_ = true;
    }
  }
  // Ends the input (the program quits with its backup); kills it after `wait`. True when it ended
  // by itself with code 0.
  bool quit(std::chrono::milliseconds wait) {
    ::close(proc_.in);
    proc_.in = -1;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(proc_.pid, &status, WNOHANG) == proc_.pid) {
        reaped_ = true;
        finish_reader();
        return check_end(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    kill();
    reap();
    return false;
  }
  void reap() {
    if (!reaped_ && proc_.pid > 0) {
      int status = 0;
      ::waitpid(proc_.pid, &status, 0);
      reaped_ = true;
      check_end(status);
    }
    finish_reader();
  }

 private:
  // True when the run ended as it was meant to (see the class).
  bool check_end(int status) {
    const bool as_meant = killed_ ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL
                                  : WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!as_meant) {
      fault_(std::string("the program ended with ") + pos::test::wait_status_text(status) + " where " +
             (killed_ ? "it was killed" : "it was to quit with code 0") + run_report(err_file_, err_offset_, proc_.pid));
    }
    return as_meant;
  }
  void finish_reader() {
    if (reader_.joinable()) reader_.join();
    if (proc_.in >= 0) ::close(proc_.in);
    if (proc_.out >= 0) ::close(proc_.out);
    proc_.in = proc_.out = -1;
  }
  void read_answers() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(proc_.out, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        Json line = Json::parse(buf.substr(0, nl), nullptr, false);
        buf.erase(0, nl + 1);
        if (!line.is_object() || !line.contains("id") || !line["id"].is_number_integer()) continue;
        const int id = line["id"].get<int>();
        std::lock_guard lock(mutex_);
        answers_[id] = std::move(line);
        answered_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    answered_.notify_all();
  }

  fs::path err_file_;
  std::uintmax_t err_offset_ = 0;
  FaultSink fault_;
  Spawned proc_;
  bool reaped_ = false;
  bool killed_ = false;
  std::thread reader_;
  int next_id_ = 0;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<int, Json> answers_;
  bool ended_ = false;
};

// ---- the store, read directly while the program is not running ------------------------------

class StoreFile {
 public:
  explicit StoreFile(const fs::path& file, bool read_only = false) {
    // As the program opens it: SQLite's integrity check reads the search indexes too where it
    // checks virtual tables, which needs their tokenizer.
    auto db = pos::open_database(file, read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (!db) throw std::runtime_error("cannot open " + file.string());
    db_ = *db;
  }
  ~StoreFile() { sqlite3_close(db_); }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Every row of the query as texts (null as an empty value).
  std::vector<std::vector<std::optional<std::string>>> query(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("query: ") + sqlite3_errmsg(db_));
    }
    std::vector<std::vector<std::optional<std::string>>> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::optional<std::string>> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = sqlite3_column_text(st, i);
        row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text)) : std::nullopt);
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("query: ") + sqlite3_errmsg(db_));
    return out;
  }
  std::vector<Json> documents(const std::string& table) {
    std::vector<Json> out;
    // The documents as the program reads them (a product's moved stock figure included).
    for (auto& r : query("SELECT " + pos::row_document_sql(table) + " FROM \"" + table + "\"")) {
      out.push_back(Json::parse(r.at(0).value_or("null")));
    }
    return out;
  }
  std::int64_t count(const std::string& sql) { return std::stoll(query(sql).at(0).at(0).value_or("0")); }

 private:
  sqlite3* db_ = nullptr;
};

// ---- the shop -------------------------------------------------------------------------------

struct Product {
  std::string id;
  double price;
};
const std::vector<Product> kProducts = {{"p1", 20}, {"p2", 12.5}, {"p3", 7.25}, {"p4", 3}, {"p5", 99.99}, {"p6", 1.5}};
constexpr double kOpeningStock = 100000;
constexpr double kOpeningCash = 500;

double money(double v) { return std::round(v * 100) / 100; }
double num(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}
std::string text(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What the trials know of one sale or change they asked for.
enum class Outcome { Ok, Refused, Unanswered };
struct SaleLine {
  std::string product;
  int quantity;
  double price;
};
struct Sale {
  std::string tag;
  Outcome outcome = Outcome::Unanswered;
  std::vector<SaleLine> lines;
  double credit = 0;  // on the customer's account
  std::string id, number;
  bool kept = false;      // found in the store (always for Ok; an unanswered one once seen)
  bool gone = false;      // an unanswered one found missing: it must stay missing
  bool settled = false;   // no change of unknown outcome hangs over it
  bool voided = false;
  std::vector<int> returned;  // per line, by answered returns
  double paid_later = 0;
};
struct Change {  // a return or a void, counted by its tag
  std::string tag;
  Outcome outcome = Outcome::Unanswered;
  bool seen = false, gone = false;
};

struct Figures {
  int trials = 0, shops = 0;
  std::map<std::string, int> kills;  // by moment
  int commits_cut = 0;               // kills with a commit sent and not answered
  int unanswered_kept = 0, unanswered_gone = 0;
  int sales_ok = 0, sales_refused = 0, returns = 0, voids = 0, payments = 0;
  int dropped = 0, failed = 0;
  // The other till's steps, and where the first till's kills left the other till's movements that
  // were in the cloud and not here when its run began: all stored, some, or none yet.
  int other_sales = 0, other_adjustments = 0, other_transfers = 0;
  int pulled_whole = 0, pulled_cut = 0, pulled_not_reached = 0;
  // Sale tags, each counted once, and the stock figures found off the movements stored with them
  // (behind them: lost; ahead: doubled), one for each product and restart.
  std::set<std::string> lost, doubled;
  std::vector<std::string> faults;
  void fault(const std::string& what) {
    if (faults.size() < 200) std::printf("FAULT %s\n", what.c_str());
    faults.push_back(what);
  }
};

class Shop {
 public:
  Shop(const Options& o, int index, Figures& figures)
      : o_(o), index_(index), f_(figures), random_(o.seed * 1000003 + static_cast<std::uint64_t>(index)) {
    dir_ = o.work / ("shop-" + std::to_string(index));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    cloud_ = std::make_unique<CloudProcess>(o.cloud, dir_ / "cloud.log");
    seed();
  }

  void run(int trials) {
    for (int t = 0; t < trials; ++t) {
      trial(t);
      ++f_.trials;
      check_store(false);
    }
    finish();
    if (const std::string bad = cloud_->stop(); !bad.empty()) f_.fault(bad);
  }

 private:
  fs::path data() const { return dir_ / "data"; }
  std::vector<std::string> env() const {
    return {"RADIDEV_POS_DATA=" + data().string(), "HOME=" + data().string(), "RADIDEV_CLOUD_URL=" + cloud_->url(),
            "RADIDEV_CLOUD_ANON_KEY=" + std::string(kAnonKey), "RADIDEV_LOG=warn", "NO_COLOR=1",
            "RADIDEV_LOCAL_SHOP=0"};
  }
  // The second till of the shop: its own data folder on the same cloud.
  fs::path other_data() const { return dir_ / "data-other"; }
  std::vector<std::string> other_env() const {
    auto e = env();
    e[0] = "RADIDEV_POS_DATA=" + other_data().string();
    e[1] = "HOME=" + other_data().string();
    return e;
  }
  ProgramRun::FaultSink fault_sink() {
    return [this](const std::string& what) { f_.fault(what); };
  }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }

  // The cloud's rows and this computer's copy of them, as a pull would have left them, and the
  // owner signed in with the session kept where the trial program finds it.
  void seed() {
    const std::string user = cloud_->control({{"op", "user"}, {"email", "owner@reef.test"}, {"password", "pw"}})["id"];
    std::vector<std::pair<std::string, Json>> rows = {
        {"businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"owner_id", user}}},
        {"business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", user}, {"role", "owner"}}},
        {"profiles", {{"id", user}, {"full_name", "Aisha Owner"}}},
        {"cloud_inventory_locations", {{"id", "loc1"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}},
        {"cloud_inventory_locations",
         {{"id", "loc2"}, {"business_id", "b1"}, {"name", "Store room"}, {"is_default", false}}},
        {"cloud_settings", {{"id", "set1"}, {"business_id", "b1"}, {"key", "register_settings"},
                            {"value", {{"require_open_register", true}}}}},
        {"cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Hawwa Ali"}, {"credit_allowed", true},
                             {"credit_limit", 1000000000}, {"outstanding_balance", 0}}},
        {"cloud_customers", {{"id", "c2"}, {"business_id", "b1"}, {"name", "No Credit"}, {"credit_allowed", false},
                             {"credit_limit", 0}, {"outstanding_balance", 0}}},
    };
    for (const auto& p : kProducts) {
      rows.push_back({"cloud_products", {{"id", p.id}, {"business_id", "b1"}, {"name", "Item " + p.id},
                                         {"price", p.price}, {"stock", kOpeningStock}, {"track_stock", true}}});
      rows.push_back({"cloud_product_inventory",
                      {{"id", "batch-" + p.id}, {"business_id", "b1"}, {"product_id", p.id}, {"location_id", "loc1"},
                       {"quantity", kOpeningStock}, {"status", "active"},
                       {"created_at", "2025-01-01T00:00:00.000000+00:00"}}});
    }
    for (const auto& [table, row] : rows) cloud_->control({{"op", "put"}, {"table", table}, {"rows", Json::array({row})}});
    for (const char* table : {"cloud_transactions", "cloud_stock_adjustments", "cloud_loyalty_transactions",
                              "cloud_delivery_orders", "cloud_registers", "cloud_register_sessions",
                              "cloud_customer_balance_changes"}) {
      cloud_->control({{"op", "put"}, {"table", table}, {"rows", Json::array()}});
    }
    // Both tills start from the same copy, each with its own till code (so its own sale numbers)
    // and its own session of the owner.
    for (const auto& [folder, till_code] : {std::pair{data(), "T1"}, std::pair{other_data(), "T2"}}) {
      fs::create_directories(folder);
      {
        auto store = pos::open_store(folder);
        if (!store) throw std::runtime_error(store.error().text);
        auto g = pos::lock_db(**store);
        for (const auto& [table, row] : rows) {
          if (!pos::upsert_row(*g, table, row)) throw std::runtime_error("seed " + table);
        }
        if (!pos::meta_set(*g, "business_id", "b1")) throw std::runtime_error("meta");
        pos::Settings settings = pos::default_settings();
        settings.till_code = till_code;
        if (!pos::write_till_settings(*g, settings)) throw std::runtime_error("till settings");
      }
      auto credentials = std::make_shared<pos::test::FileCredentialStore>(pos::test::trial_credentials_file(folder));
      auto client = pos::restore_session(cloud_->url(), kAnonKey, pos::make_http_client(), credentials);
      const Json session = cloud_->control({{"op", "session"}, {"user", user}});
      if (!pos::adopt_token_response(*client, session)) throw std::runtime_error("session");
    }
    cloud_->control({{"op", "faults"}, {"fail", o_.fail}, {"drop", o_.drop}, {"seed", o_.seed + index_}});
    cloud_->control({{"op", "keep_log"}});
    if (o_.slow_balance_ms > 0) {
      cloud_->control({{"op", "delay"}, {"path", "/rest/v1/cloud_customer_balance_changes"},
                       {"ms", o_.slow_balance_ms}, {"times", 1000000}});
    }
  }

  std::string new_tag(char kind) {
    return std::string("[") + kind + std::to_string(index_) + "." + std::to_string(++tags_) + "]";
  }

  Json sale_input(Sale& s) {
    const int kind = pick(0, 9);  // 0: refused credit, 1-2: on account, 3-5: split, else cash
    const int n = pick(1, 4);
    double total = 0;
    Json lines = Json::array();
    for (int k = 0; k < n; ++k) {
      const Product& p = kProducts[static_cast<std::size_t>(pick(0, static_cast<int>(kProducts.size()) - 1))];
      const int q = pick(1, 3);
      s.lines.push_back({p.id, q, p.price});
      total += q * p.price;
      lines.push_back({{"lineId", "l" + std::to_string(k)}, {"productId", p.id}, {"name", "Item " + p.id},
                       {"quantity", q}, {"unitPrice", p.price}, {"trackStock", true}});
    }
    total = money(total);
    auto tender = [](const std::string& kind, double amount) {
      return Json{{"id", kind}, {"kind", kind}, {"label", kind}, {"amount", money(amount)}};
    };
    Json in = {{"businessId", "b1"}, {"lines", lines}, {"notes", "sale " + s.tag}};
    if (kind == 0) {
      in["customerId"] = "c2";
      in["customerName"] = "No Credit";
      in["tenders"] = Json::array({tender("credit", total)});
    } else if (kind <= 2) {
      s.credit = money(std::min(total, 30.0));
      in["customerId"] = "c1";
      in["customerName"] = "Hawwa Ali";
      Json tenders = Json::array({tender("credit", s.credit)});
      if (total - s.credit > 0.004) tenders.push_back(tender("cash", total - s.credit));
      in["tenders"] = tenders;
    } else if (kind <= 5) {
      const double card = std::floor(total / 2);
      in["tenders"] = Json::array({tender("card", card), tender("cash", total - card)});
    } else {
      in["tenders"] = Json::array({tender("cash", std::ceil(total / 10) * 10)});
    }
    return in;
  }

  // What the answer to a commit tells about the sale.
  void took_answer(Sale& s, const std::optional<Json>& a) {
    if (!a) return;
    if ((*a)["ok"] == true) {
      s.outcome = Outcome::Ok;
      s.kept = s.settled = true;
      const Json& t = (*a)["value"]["transaction"];
      s.id = text(t, "id");
      s.number = text(t, "transaction_number");
      s.returned.assign(s.lines.size(), 0);
      ++f_.sales_ok;
    } else {
      s.outcome = Outcome::Refused;
      ++f_.sales_refused;
    }
  }

  Sale* pick_sale(bool (*fits)(const Sale&)) {
    std::vector<Sale*> fit;
    for (auto& s : sales_) {
      if (s.outcome == Outcome::Ok && s.settled && fits(s)) fit.push_back(&s);
    }
    return fit.empty() ? nullptr : fit[static_cast<std::size_t>(pick(0, static_cast<int>(fit.size()) - 1))];
  }

  // One ordinary step, answered before the next; none ends the program.
  void step(ProgramRun& run) {
    const int what = pick(0, 99);
    if (what < 62) {
      sales_.push_back(Sale{new_tag('S')});
      Sale& s = sales_.back();
      took_answer(s, run.call("commit_sale", {{"input", sale_input(s)}}));
      return;
    }
    if (what < 74) {
      Sale* s = pick_sale([](const Sale& x) { return !x.voided && x.credit == 0; });
      if (!s) return;
      const int line = pick(0, static_cast<int>(s->lines.size()) - 1);
      const bool too_many = s->returned[line] >= s->lines[line].quantity || chance(0.1);
      const int q = too_many ? s->lines[line].quantity + 1 : 1;
      changes_.push_back(Change{new_tag('R')});
      Change& c = changes_.back();
      Json in = {{"transactionId", s->id},
                 {"lines", {{{"index", line}, {"quantity", q}}}},
                 {"refunds", {{{"id", "cash"}, {"kind", "cash"}, {"label", "cash"}, {"amount", money(q * s->lines[line].price)}}}},
                 {"reason", "return " + c.tag},
                 {"restock", true}};
      auto a = run.call("return_sale", {{"input", in}});
      if (!a) {
        s->settled = false;
        return;
      }
      c.outcome = (*a)["ok"] == true ? Outcome::Ok : Outcome::Refused;
      if (c.outcome == Outcome::Ok) {
        s->returned[line] += q;
        ++f_.returns;
        if (too_many) f_.fault("a return of more than was sold was taken: " + c.tag);
      } else if (!too_many) {
        f_.fault("a return was refused: " + (*a)["error"].dump());
      }
      return;
    }
    if (what < 82) {
      Sale* s = pick_sale([](const Sale& x) {
        int back = 0;
        for (int r : x.returned) back += r;
        return !x.voided && back == 0 && x.credit == 0;
      });
      if (!s) return;
      changes_.push_back(Change{new_tag('V')});
      Change& c = changes_.back();
      auto a = run.call("void_sale", {{"id", s->id}, {"reason", "void " + c.tag}});
      if (!a) {
        s->settled = false;
        return;
      }
      c.outcome = (*a)["ok"] == true ? Outcome::Ok : Outcome::Refused;
      if (c.outcome == Outcome::Ok) {
        s->voided = true;
        ++f_.voids;
      } else {
        f_.fault("a void was refused: " + (*a)["error"].dump());
      }
      return;
    }
    if (what < 92) {
      Sale* s = pick_sale([](const Sale& x) { return !x.voided && x.credit - x.paid_later > 0.004; });
      if (!s) return;
      const double amount = money(s->credit - s->paid_later);
      auto a = run.call("take_sale_payment", {{"input", {{"transactionId", s->id}, {"amount", amount},
                                                           {"method", chance(0.5) ? "cash" : "card"}}}});
      if (!a) {
        s->settled = false;
        return;
      }
      if ((*a)["ok"] == true) {
        s->paid_later += amount;
        ++f_.payments;
      } else {
        f_.fault("a later payment was refused: " + (*a)["error"].dump());
      }
      return;
    }
    run.call("sync_now");
  }

  // Starts the program; false when it did not come up.
  bool ready(ProgramRun& run) {
    auto a = run.call("register_session", Json::object(), 60s);
    if (!a) {
      f_.fault("the program did not answer after a start");
      return false;
    }
    if ((*a)["ok"] == true && (*a)["value"]["session"].is_null()) {
      auto opened = run.call("open_register", {{"input", {{"businessId", "b1"}, {"openingCash", kOpeningCash}}}});
      if (!opened || (*opened)["ok"] != true) {
        f_.fault("the register did not open: " + (opened ? opened->dump() : std::string("no answer")));
        return false;
      }
    }
    return true;
  }

  // The other till's turn between two runs of this one: a few sales, stock adjustments and
  // transfers, a sync round, and a clean end. It is never killed and never runs while this till
  // does, so what this till's store is checked against stands still while this till runs.
  void other_till_turn() {
    {
      ProgramRun run(o_.program, other_env(), dir_ / "other.log", fault_sink());
      if (!ready(run)) return;
      const int steps = pick(1, 4);
      for (int i = 0; i < steps; ++i) other_step(run);
      run.call("sync_now", Json::object(), 60s);
      if (!run.quit(60s)) f_.fault("the other till did not end cleanly at the end of its input");
    }
    StoreFile other(other_data() / "pos.sqlite", true);
    for (auto& r : other.query("SELECT value FROM meta WHERE key = 'register_session:b1'")) {
      if (r.at(0)) other_sessions_.insert(*r.at(0));
    }
  }

  void other_step(ProgramRun& run) {
    const int what = pick(0, 99);
    const Product& p = kProducts[static_cast<std::size_t>(pick(0, static_cast<int>(kProducts.size()) - 1))];
    const int q = pick(1, 3);
    auto refused = [&](const char* step, const std::optional<Json>& a) {
      if (a && (*a)["ok"] == true) return false;
      f_.fault(std::string("the other till's ") + step + " was not taken: " + (a ? a->dump() : std::string("no answer")));
      return true;
    };
    if (what < 50) {
      other_sales_.push_back(Sale{new_tag('T')});
      Sale& s = other_sales_.back();
      s.lines.push_back({p.id, q, p.price});
      const Json line = {{"lineId", "l0"}, {"productId", p.id}, {"name", "Item " + p.id}, {"quantity", q},
                         {"unitPrice", p.price}, {"trackStock", true}};
      const Json cash = {{"id", "cash"}, {"kind", "cash"}, {"label", "cash"}, {"amount", money(q * p.price)}};
      const Json in = {{"businessId", "b1"}, {"lines", Json::array({line})}, {"notes", "sale " + s.tag},
                       {"tenders", Json::array({cash})}};
      auto a = run.call("commit_sale", {{"input", in}});
      if (refused("sale", a)) {
        s.outcome = Outcome::Refused;
        return;
      }
      s.outcome = Outcome::Ok;
      s.id = text((*a)["value"]["transaction"], "id");
      s.number = text((*a)["value"]["transaction"], "transaction_number");
      ++f_.other_sales;
    } else if (what < 75) {
      const int change = chance(0.5) ? q + 2 : -q;
      const Json in = {{"businessId", "b1"}, {"productId", p.id}, {"quantityChange", change},
                       {"reason", change > 0 ? "Restock" : "Damaged"}, {"notes", "adjustment " + new_tag('J')}};
      if (refused("adjustment", run.call("adjust_stock", {{"input", in}}))) return;
      other_adjusted_[p.id] += change;
      ++f_.other_adjustments;
    } else {
      const Json in = {{"businessId", "b1"}, {"fromLocationId", "loc1"}, {"toLocationId", "loc2"},
                       {"lines", Json::array({{{"productId", p.id}, {"quantity", q}}})},
                       {"notes", "transfer " + new_tag('X')}};
      if (refused("transfer", run.call("transfer_stock", {{"input", in}}))) return;
      ++f_.other_transfers;
    }
  }

  // The stock movements the cloud holds and this till's store does not (this till not running).
  std::set<std::string> movements_not_here() {
    std::set<std::string> here;
    {
      StoreFile store(data() / "pos.sqlite", true);
      for (auto& r : store.query("SELECT id FROM cloud_stock_adjustments")) here.insert(r.at(0).value_or(""));
    }
    std::set<std::string> out;
    for (const Json& m : cloud_->rows("cloud_stock_adjustments")) {
      if (!here.contains(text(m, "id"))) out.insert(text(m, "id"));
    }
    return out;
  }

  // How many reads of the stock movements the cloud has answered this till and the other.
  int movement_reads() {
    return cloud_->control({{"op", "requests"}, {"path", "/rest/v1/cloud_stock_adjustments"}, {"method", "GET"}})
        .value("count", 0);
  }

  void trial(int t) {
    if (chance(0.7)) other_till_turn();
    fresh_ = movements_not_here();
    trial_ = t;
    // With the other till's movements waiting, a third of the runs are killed while they come
    // down: the cloud holds back its answers to the reads of the movements (made, not yet sent),
    // and the kill falls somewhere in the start's pull.
    const bool in_pull = !o_.only_backups && !fresh_.empty() && chance(0.35);
    const int hold_ms = pick(50, 250);
    if (in_pull) {
      cloud_->control({{"op", "hold"}, {"path", "/rest/v1/cloud_stock_adjustments"}, {"ms", hold_ms}, {"times", 3},
                       {"method", "GET"}});
    }
    reads_before_ = movement_reads();
    ProgramRun run(o_.program, env(), dir_ / "program.log", fault_sink());
    if (!ready(run)) return;
    auto sleep_us = [](int lo, int hi, std::mt19937_64& r) {
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(lo, hi)(r)));
    };
    const int steps = in_pull ? 0 : pick(0, 5);
    for (int i = 0; i < steps; ++i) step(run);
    const int moment = o_.only_backups ? 65 : pick(0, 99);
    std::string kind;
    if (in_pull) {
      // Killed once the pull has asked for the movements: while their answer is held back, or
      // in the moments after it, while they are stored.
      kind = "pull";
      run.send("sync_now", Json::object());
      const auto give_up = std::chrono::steady_clock::now() + 5s;
      while (movement_reads() == reads_before_ && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(2ms);
      }
      sleep_us(0, hold_ms * 1000 + 40000, random_);
    } else if (moment < 40) {
      // Inside a commit: the call is sent, the kill lands somewhere in its work.
      kind = "commit";
      sales_.push_back(Sale{new_tag('S')});
      Sale& s = sales_.back();
      const int id = run.send("commit_sale", {{"input", sale_input(s)}});
      sleep_us(0, 15000, random_);
      run.kill();
      run.reap();
      if (run.answered(id)) {
        took_answer(s, run.answer(id, 0ms));
      } else {
        ++f_.commits_cut;
      }
    } else if (moment < 65) {
      // While pushing and pulling: a round asked for after a sale.
      kind = "sync";
      sales_.push_back(Sale{new_tag('S')});
      Sale& s = sales_.back();
      took_answer(s, run.call("commit_sale", {{"input", sale_input(s)}}));
      run.send("sync_now", Json::object());
      sleep_us(0, 400000, random_);
    } else if (moment < 80) {
      kind = "backup";
      run.send("backup_now", Json::object());
      sleep_us(0, 150000, random_);
    } else if (moment < 92) {
      kind = "any";
      sleep_us(0, 300000, random_);
    } else {
      kind = "quit";
      if (!run.quit(60s)) f_.fault("the program did not end cleanly at the end of its input");
    }
    if (kind != "quit") {
      run.kill();
      run.reap();
      ++f_.kills[kind];
    }
    (void)t;
  }

  // Every tag of a sale or change that the store's (or the cloud's) transactions hold, with the
  // rows that hold it.
  static std::map<std::string, std::vector<const Json*>> tagged(const std::vector<Json>& rows) {
    std::map<std::string, std::vector<const Json*>> out;
    for (const Json& r : rows) {
      const std::string notes = text(r, "notes");
      for (std::size_t at = notes.find('['); at != std::string::npos; at = notes.find('[', at + 1)) {
        const auto end = notes.find(']', at);
        if (end == std::string::npos) break;
        out[notes.substr(at, end - at + 1)].push_back(&r);
      }
    }
    return out;
  }

  static bool same_business_fields(const Json& a, const Json& b) {
    for (const char* k : {"status", "payment_status", "transaction_number"}) {
      if (text(a, k) != text(b, k)) return false;
    }
    for (const char* k : {"total", "amount_paid", "balance_due"}) {
      if (std::fabs(num(a, k) - num(b, k)) > 0.004) return false;
    }
    return true;
  }

  // The store as a kill (or the end) left it: sound, every answered sale once, nothing refused,
  // and each row the cloud does not hold as it stands here still queued for the push.
  void check_store(bool final) {
    StoreFile store(data() / "pos.sqlite");
    const auto integrity = store.query("PRAGMA integrity_check");
    if (integrity.size() != 1 || integrity[0][0] != "ok") f_.fault("integrity_check: " + integrity[0][0].value_or("?"));
    const std::vector<Json> local = store.documents("cloud_transactions");
    const auto local_tags = tagged(local);
    auto copies = [&](const std::string& tag) {
      auto it = local_tags.find(tag);
      return it == local_tags.end() ? std::vector<const Json*>{} : it->second;
    };
    std::map<std::string, const Json*> local_ids;
    for (const Json& r : local) local_ids[text(r, "id")] = &r;
    // A sale is known by its tag, and once answered by its id too (a void replaces its notes).
    auto sale_copies = [&](const Sale& s) {
      auto rows = copies(s.tag);
      if (auto it = local_ids.find(s.id); !s.id.empty() && it != local_ids.end() &&
                                          std::find(rows.begin(), rows.end(), it->second) == rows.end()) {
        rows.push_back(it->second);
      }
      return rows;
    };
    for (Sale& s : sales_) {
      const auto rows = sale_copies(s);
      if (rows.size() > 1) {
        f_.doubled.insert(s.tag);
        f_.fault("sale " + s.tag + " is " + std::to_string(rows.size()) + " times in the store");
      }
      if (s.outcome == Outcome::Refused && !rows.empty()) f_.fault("refused sale " + s.tag + " is in the store");
      if (s.outcome == Outcome::Ok && rows.empty()) {
        f_.lost.insert(s.tag);
        f_.fault("sale " + s.tag + " answered ok is not in the store");
      }
      if (s.outcome == Outcome::Ok && rows.size() == 1 && text(*rows[0], "id") != s.id) {
        f_.fault("sale " + s.tag + " is stored under another id");
      }
      if (s.outcome == Outcome::Unanswered) {
        if (s.gone && !rows.empty()) f_.fault("unanswered sale " + s.tag + " turned up after it was missing");
        if (s.kept && rows.empty()) {
          f_.lost.insert(s.tag);
          f_.fault("unanswered sale " + s.tag + " was in the store and is gone");
        }
        if (!s.kept && !s.gone) {
          (rows.empty() ? s.gone : s.kept) = true;
          ++(rows.empty() ? f_.unanswered_gone : f_.unanswered_kept);
          if (!rows.empty()) {
            s.id = text(*rows[0], "id");
            s.number = text(*rows[0], "transaction_number");
          }
        }
      }
    }
    // The other till's sales come here by the pulls: never twice, and once here never gone.
    for (Sale& s : other_sales_) {
      if (s.outcome != Outcome::Ok) continue;
      const auto rows = sale_copies(s);
      if (rows.size() > 1) {
        f_.doubled.insert(s.tag);
        f_.fault("the other till's sale " + s.tag + " is " + std::to_string(rows.size()) + " times in the store");
      }
      if (s.kept && rows.empty()) {
        f_.lost.insert(s.tag);
        f_.fault("the other till's sale " + s.tag + " was in the store and is gone");
      }
      if (final && rows.empty()) {
        f_.lost.insert(s.tag);
        f_.fault("the other till's sale " + s.tag + " never reached the store");
      }
      s.kept = s.kept || !rows.empty();
    }
    check_stock_figures(store, final);
    for (Change& c : changes_) {
      const auto rows = copies(c.tag);
      if (rows.size() > 1) f_.fault("change " + c.tag + " is " + std::to_string(rows.size()) + " times in the store");
      if (c.outcome == Outcome::Refused && !rows.empty()) f_.fault("refused change " + c.tag + " is in the store");
      if (c.outcome == Outcome::Ok && rows.empty()) f_.fault("change " + c.tag + " answered ok is not in the store");
    }

    // Queued until pushed: a row the cloud lacks or holds otherwise has a pending entry. (Products
    // are left out: a sale moves their stock figure here only, the cloud's follows the movements.)
    std::map<std::string, std::set<std::string>> pending;
    for (auto& r : store.query("SELECT table_name, row_id, status, error FROM outbox WHERE status != 'done'")) {
      if (r[2] == "failed") f_.fault("outbox entry of " + r[1].value_or("?") + " failed: " + r[3].value_or(""));
      pending[r[0].value_or("")].insert(r[1].value_or(""));
    }
    // The cloud moves a batch when it takes the movement that names it, so a batch named by a
    // movement still waiting is waiting too.
    if (const auto& moves = pending["cloud_stock_adjustments"]; !moves.empty()) {
      for (const Json& m : store.documents("cloud_stock_adjustments")) {
        if (!moves.contains(text(m, "id"))) continue;
        const auto changes = m.find("batch_changes");
        if (changes == m.end() || !changes->is_array()) continue;
        for (const Json& change : *changes) pending["cloud_product_inventory"].insert(text(change, "inventory_item_id"));
      }
    }
    // Likewise a customer's figures: the cloud moves them only by the balance change that names
    // the customer, so the customer row's own entry may be pushed while that change still waits.
    if (const auto& moves = pending["cloud_customer_balance_changes"]; !moves.empty()) {
      for (const Json& m : store.documents("cloud_customer_balance_changes")) {
        if (moves.contains(text(m, "id"))) pending["cloud_customers"].insert(text(m, "customer_id"));
      }
    }
    // The other till moves the cloud's batches: one named by a movement of the cloud's that is not
    // here yet waits for the pull that brings it.
    {
      std::set<std::string> here;
      for (auto& r : store.query("SELECT id FROM cloud_stock_adjustments")) here.insert(r.at(0).value_or(""));
      for (const Json& m : cloud_->rows("cloud_stock_adjustments")) {
        if (here.contains(text(m, "id"))) continue;
        const auto changes = m.find("batch_changes");
        if (changes == m.end() || !changes->is_array()) continue;
        for (const Json& change : *changes) pending["cloud_product_inventory"].insert(text(change, "inventory_item_id"));
      }
    }
    for (const auto& id : other_sessions_) pending["cloud_register_sessions"].insert(id);
    std::map<std::string, Json> cloud;
    for (Json& r : cloud_->rows("cloud_transactions")) {
      const std::string id = text(r, "id");
      cloud[id] = std::move(r);
    }
    struct Watched {
      const char* table;
      std::vector<const char*> texts, numbers;
    };
    const std::vector<Watched> watched = {
        {"cloud_transactions", {"status", "payment_status", "transaction_number"}, {"total", "amount_paid", "balance_due"}},
        {"cloud_product_inventory", {"status", "product_id"}, {"quantity"}},
        {"cloud_stock_adjustments", {"product_id", "adjustment_type"}, {"quantity_change"}},
        {"cloud_customers", {}, {"outstanding_balance", "loyalty_points"}},
        {"cloud_register_sessions", {"status"}, {"opening_cash"}},
    };
    for (const Watched& w : watched) {
      std::map<std::string, Json> in_cloud;
      if (std::string(w.table) == "cloud_transactions") {
        in_cloud = cloud;
      } else {
        for (Json& r : cloud_->rows(w.table)) {
          const std::string id = text(r, "id");
          in_cloud[id] = std::move(r);
        }
      }
      const auto& queued = pending[w.table];
      for (const Json& r : store.documents(w.table)) {
        const std::string id = text(r, "id");
        if (queued.contains(id)) continue;
        auto it = in_cloud.find(id);
        bool same = it != in_cloud.end();
        for (const char* k : w.texts) same = same && text(r, k) == text(it->second, k);
        for (const char* k : w.numbers) same = same && std::fabs(num(r, k) - num(it->second, k)) < 0.004;
        if (!same) {
          std::string figures;
          if (std::string(w.table) == "cloud_product_inventory") {
            // A batch: its quantity here, the cloud's, and what the movements stored here make it.
            double moved = id == "batch-" + text(r, "product_id") ? kOpeningStock : 0;
            for (const Json& m : store.documents("cloud_stock_adjustments")) {
              for (const Json& change : m.value("batch_changes", Json::array())) {
                if (text(change, "inventory_item_id") == id) moved += num(change, "quantity_change");
              }
            }
            figures = " (after trial " + std::to_string(trial_) + ": here " + std::to_string(num(r, "quantity")) +
                      ", in the cloud " + (it == in_cloud.end() ? std::string("none") : std::to_string(num(it->second, "quantity"))) +
                      ", the movements stored here make it " + std::to_string(moved) + ")";
          }
          f_.fault(std::string(w.table) + " row " + id + " (" + text(r, "notes") +
                   ") is not in the cloud as stored here and has no pending outbox entry" + figures);
        }
      }
    }
    std::size_t still = 0;
    for (auto& r : store.query("SELECT count(*) FROM outbox WHERE status != 'done'")) still = std::stoul(r.at(0).value_or("0"));
    if (final && still > 0) f_.fault(std::to_string(still) + " rows still wait in the outbox after the final sync");
    if (final) check_final(store, local, cloud);
  }

  // A product's stock figure here is the opening stock moved by every movement stored here, the
  // other till's pulled ones included: a pull cut short by a kill never leaves the movements it
  // stored without their part of the figure, nor moves the figure by them twice. Where the other
  // till's movements stood in the cloud when this till's run began, the kill's place in pulling
  // them is counted: all stored, some, or none yet.
  void check_stock_figures(StoreFile& store, bool final) {
    std::map<std::string, double> moved;
    std::set<std::string> here;
    for (const Json& m : store.documents("cloud_stock_adjustments")) {
      moved[text(m, "product_id")] += num(m, "quantity_change");
      here.insert(text(m, "id"));
    }
    for (const Json& p : store.documents("cloud_products")) {
      const std::string id = text(p, "id");
      const double want = kOpeningStock + moved[id];
      const double figure = num(p, "stock");
      if (std::fabs(figure - want) < 1e-6) continue;
      (figure < want ? f_.lost : f_.doubled).insert("stock of " + id + " after trial " + std::to_string(trial_));
      f_.fault("the stock of " + id + " is " + std::to_string(figure) + " here after trial " + std::to_string(trial_) +
               ", the movements stored here make it " + std::to_string(want));
    }
    if (final || fresh_.empty()) return;
    std::size_t held = 0;
    for (const auto& id : fresh_) held += here.contains(id);
    // Asked for and not all stored: the kill fell inside the pull (the cloud's reads count both
    // tills', and the other till does not run meanwhile).
    const bool asked = movement_reads() > reads_before_;
    ++(held == fresh_.size() ? f_.pulled_whole : asked || held > 0 ? f_.pulled_cut : f_.pulled_not_reached);
    fresh_.clear();
  }

  // After the last sync: the cloud holds every kept sale once and nothing refused; stock and the
  // register session add up.
  void check_final(StoreFile& store, const std::vector<Json>& local, const std::map<std::string, Json>& cloud) {
    std::map<std::string, int> by_number;
    std::vector<Json> cloud_rows;
    for (const auto& [id, r] : cloud) {
      if (text(r, "transaction_type") == "sale") ++by_number[text(r, "transaction_number")];
      cloud_rows.push_back(r);
    }
    const auto cloud_tags = tagged(cloud_rows);
    for (const Sale& s : sales_) {
      auto it = cloud_tags.find(s.tag);
      std::size_t tagged_copies = it == cloud_tags.end() ? 0 : it->second.size();
      if (tagged_copies == 0 && !s.id.empty() && cloud.contains(s.id)) tagged_copies = 1;  // voided: notes replaced
      const bool kept = s.outcome == Outcome::Ok || (s.outcome == Outcome::Unanswered && s.kept);
      if (!kept) {
        if (tagged_copies > 0) f_.fault("sale " + s.tag + " that the store does not hold is in the cloud");
        continue;
      }
      const int numbered = by_number[s.number];
      if (numbered > 1 || tagged_copies > 1) {
        f_.doubled.insert(s.tag);
        f_.fault("sale " + s.tag + " (" + s.number + ") is " + std::to_string(std::max<std::size_t>(numbered, tagged_copies)) +
                 " times in the cloud");
      } else if (numbered == 0 || !cloud.contains(s.id)) {
        f_.lost.insert(s.tag);
        f_.fault("sale " + s.tag + " (" + s.number + ") is not in the cloud under its id");
      }
    }
    for (const Sale& s : other_sales_) {
      if (s.outcome != Outcome::Ok) continue;
      auto it = cloud_tags.find(s.tag);
      const std::size_t tagged_copies = it == cloud_tags.end() ? 0 : it->second.size();
      if (by_number[s.number] > 1 || tagged_copies > 1) {
        f_.doubled.insert(s.tag);
        f_.fault("the other till's sale " + s.tag + " (" + s.number + ") is more than once in the cloud");
      } else if (tagged_copies == 0 || !cloud.contains(s.id)) {
        f_.lost.insert(s.tag);
        f_.fault("the other till's sale " + s.tag + " (" + s.number + ") is not in the cloud under its id");
      }
    }

    // Stock: the opening stock, less what the kept sales took, plus what returns put back (a
    // voided sale took nothing in the end).
    std::map<std::string, double> expected;
    for (const auto& p : kProducts) expected[p.id] = kOpeningStock + other_adjusted_[p.id];
    for (const Json& r : local) {
      const bool is_return = text(r, "transaction_type") == "return";
      if (text(r, "status") != "completed" || (is_return && r.value("restocked", false) != true)) continue;
      for (const Json& item : r.value("items", Json::array())) {
        const double q = std::fabs(num(item, "quantity"));
        expected[text(item, "productId")] += is_return ? q : -q;
      }
    }
    auto compare = [&](const std::string& where, const std::vector<Json>& products, const std::vector<Json>& batches) {
      std::map<std::string, double> in_batches;
      for (const Json& b : batches) {
        if (text(b, "status") == "active") in_batches[text(b, "product_id")] += num(b, "quantity");
      }
      for (const Json& p : products) {
        const std::string id = text(p, "id");
        if (!expected.contains(id)) continue;
        if (std::fabs(num(p, "stock") - expected[id]) > 1e-6) {
          f_.fault(where + " stock of " + id + " is " + std::to_string(num(p, "stock")) + ", kept sales and returns make it " +
                   std::to_string(expected[id]));
        }
        if (std::fabs(in_batches[id] - expected[id]) > 1e-6) {
          f_.fault(where + " batches of " + id + " hold " + std::to_string(in_batches[id]) + ", kept sales and returns make it " +
                   std::to_string(expected[id]));
        }
      }
    };
    compare("local", store.documents("cloud_products"), store.documents("cloud_product_inventory"));
    compare("cloud", cloud_->rows("cloud_products"), cloud_->rows("cloud_product_inventory"));

    // The session: one for the whole shop, every row in it.
    double sales_total = 0, returns_total = 0, cash = kOpeningCash;
    int sales = 0, returns = 0;
    for (const Json& r : local) {
      if (text(r, "status") == "cancelled") continue;
      // The other till's sales are in its own session.
      if (text(r, "notes").find("[T") != std::string::npos) continue;
      const bool is_return = text(r, "transaction_type") == "return";
      (is_return ? returns : sales) += 1;
      (is_return ? returns_total : sales_total) += is_return ? -num(r, "total") : num(r, "total");
      for (const Json& p : r.value("payments", Json::array())) {
        if (text(p, "method") == "cash") cash += num(p, "amount");
      }
      if (!is_return) cash -= num(r, "change_given");
    }
    const auto& summary = session_summary_;
    auto near = [](const Json& v, double want) { return v.is_number() && std::fabs(v.get<double>() - want) < 0.005; };
    if (summary.value("sales", -1) != sales || summary.value("returns", -1) != returns ||
        !near(summary["salesTotal"], sales_total) || !near(summary["returnsTotal"], returns_total) ||
        !near(summary["expectedCash"], cash)) {
      f_.fault("register session " + summary.dump() + " against the rows: sales " + std::to_string(sales) + " total " +
               std::to_string(sales_total) + ", returns " + std::to_string(returns) + " total " +
               std::to_string(returns_total) + ", cash " + std::to_string(cash));
    }
  }

  // The last run: the faults stop, the program syncs until nothing is pending, the session's
  // figures are read, and the program quits.
  void finish() {
    cloud_->control({{"op", "faults"}, {"fail", 0}, {"drop", 0}, {"seed", 0}});
    // The other till sends what it still holds first, so this till's last pull brings it all.
    {
      ProgramRun other(o_.program, other_env(), dir_ / "other.log", fault_sink());
      if (ready(other)) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        for (;;) {
          other.call("sync_now", Json::object(), 60s);
          StoreFile store(other_data() / "pos.sqlite", true);
          if (store.count("SELECT count(*) FROM outbox WHERE status = 'pending'") == 0) break;
          if (std::chrono::steady_clock::now() > deadline) {
            f_.fault("the other till's outbox did not empty after the faults stopped");
            break;
          }
          std::this_thread::sleep_for(200ms);
        }
        if (!other.quit(60s)) f_.fault("the other till did not end cleanly after its final sync");
      }
    }
    const Json counts = cloud_->control({{"op", "counts"}});
    f_.dropped += counts.value("dropped", 0);
    f_.failed += counts.value("failed", 0);
    ProgramRun run(o_.program, env(), dir_ / "program.log", fault_sink());
    if (!ready(run)) return;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      run.call("sync_now", Json::object(), 60s);
      StoreFile store(data() / "pos.sqlite", true);
      if (store.count("SELECT count(*) FROM outbox WHERE status = 'pending'") == 0) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(200ms);
    }
    auto summary = run.call("register_session");
    if (summary && (*summary)["ok"] == true) session_summary_ = (*summary)["value"]["summary"];
    if (!run.quit(60s)) f_.fault("the program did not end cleanly after the final sync");
    check_store(true);
    ++f_.shops;
  }

  const Options& o_;
  int index_;
  Figures& f_;
  std::mt19937_64 random_;
  fs::path dir_;
  std::unique_ptr<CloudProcess> cloud_;
  std::vector<Sale> sales_;
  std::vector<Change> changes_;
  // The other till's sales, what its answered adjustments moved by product, and its sessions.
  std::vector<Sale> other_sales_;
  std::map<std::string, double> other_adjusted_;
  std::set<std::string> other_sessions_;
  // The cloud's movements this till's store lacked when its current run began.
  std::set<std::string> fresh_;
  int reads_before_ = 0;
  int trial_ = 0;
  int tags_ = 0;
  Json session_summary_ = Json::object();
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
      return argv[++i];
    };
    if (a == "--program") o.program = value();
    else if (a == "--cloud") o.cloud = value();
    else if (a == "--trials") o.trials = std::stoi(value());
    else if (a == "--per-shop") o.per_shop = std::stoi(value());
    else if (a == "--seed") o.seed = std::stoull(value());
    else if (a == "--work") o.work = value();
    else if (a == "--fail") o.fail = std::stod(value());
    else if (a == "--drop") o.drop = std::stod(value());
    else if (a == "--slow-balance-changes") o.slow_balance_ms = std::stoi(value());
    else if (a == "--keep") o.keep = true;
    else if (a == "--only-backups") o.only_backups = true;
    else throw std::runtime_error("unknown option " + a);
  }
  if (o.program.empty() || o.cloud.empty()) throw std::runtime_error("--program and --cloud are needed");
  if (o.work.empty()) o.work = fs::temp_directory_path() / ("crash-trials-" + std::to_string(::getpid()));
  if (o.per_shop < 1) o.per_shop = 1;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options o;
  try {
    o = read_options(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash-trials: %s\n", e.what());
    return 2;
  }
  Figures f;
  const auto started = std::chrono::steady_clock::now();
  try {
    for (int shop = 0, done = 0; done < o.trials; ++shop) {
      const int trials = std::min(o.per_shop, o.trials - done);
      Shop(o, shop, f).run(trials);
      done += trials;
    }
  } catch (const std::exception& e) {
    f.fault(std::string("the trials broke off: ") + e.what());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  int kills = 0;
  std::string by_moment;
  for (const auto& [k, n] : f.kills) {
    kills += n;
    by_moment += " " + k + " " + std::to_string(n);
  }
  std::printf("trials %d in %d shops, %.0f s (seed %llu)\n", f.trials, f.shops, seconds,
              static_cast<unsigned long long>(o.seed));
  std::printf("kills %d:%s; commits cut short %d (kept %d, not kept %d)\n", kills, by_moment.c_str(), f.commits_cut,
              f.unanswered_kept, f.unanswered_gone);
  std::printf("cloud faults: answers dropped after the write %d, requests failed %d\n", f.dropped, f.failed);
  std::printf("sales answered ok %d, refused %d; returns %d, voids %d, later payments %d\n", f.sales_ok,
              f.sales_refused, f.returns, f.voids, f.payments);
  std::printf("the other till: sales %d, adjustments %d, transfers %d; its movements at this till's kills: pulled "
              "whole %d, cut inside the pull %d, not reached %d\n",
              f.other_sales, f.other_adjustments, f.other_transfers, f.pulled_whole, f.pulled_cut, f.pulled_not_reached);
  std::printf("lost %zu, doubled %zu, faults %zu\n", f.lost.size(), f.doubled.size(), f.faults.size());
  if (f.faults.empty() && !o.keep) fs::remove_all(o.work);
  else std::printf("work folder kept: %s\n", o.work.c_str());
  return f.faults.empty() ? 0 : 1;
}
