#include "bench/big_shop/scaled_shop.hpp"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/bench_store_dirs.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/store.hpp"

namespace pos::bench {
namespace {

namespace fs = std::filesystem;
using ShopJson = nlohmann::json;

[[noreturn]] void scaled_fail(const std::string& what) {
  std::fprintf(stderr, "scaled shop: %s\n", what.c_str());
  std::exit(1);
}

// The sold store, read through a connection that never writes to it: immutable, so SQLite takes
// no lock and makes no shared-memory file beside it.
class SoldStore {
 public:
  explicit SoldStore(const fs::path& file) {
    std::string uri = "file:";
    for (const char ch : file.string()) {
      if (ch == '?' || ch == '#' || ch == '%') {
        uri += fmt::format("%{:02X}", static_cast<unsigned char>(ch));
      } else {
        uri += ch;
      }
    }
    uri += "?mode=ro&immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
      scaled_fail("cannot read " + file.string());
    }
  }
  ~SoldStore() { sqlite3_close_v2(db_); }
  SoldStore(const SoldStore&) = delete;
  SoldStore& operator=(const SoldStore&) = delete;

  // Each row of `sql`, in order.
  void each(const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) scaled_fail(std::string(sqlite3_errmsg(db_)) + ": " + sql);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) scaled_fail(std::string(sqlite3_errmsg(db_)) + ": " + sql);
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string column_text(sqlite3_stmt* st, int col) {
  const auto* p = sqlite3_column_text(st, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

// A date or time as the previous release writes them ("2025-01-01", "2025-01-01T08:00:00.000542+00:00").
bool is_dated(const std::string& s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || (s.size() > 10 && s[10] != 'T')) return false;
  for (const int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(s[static_cast<std::size_t>(i)]))) return false;
  }
  return true;
}

std::string years_back(const std::string& s, int years) {
  if (years == 0) return s;
  const int y = std::stoi(s.substr(0, 4)) - years;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (s.compare(5, 5, "02-29") == 0 && !leap) scaled_fail("29 February moved into a year without one: " + s);
  return fmt::format("{:04d}", y) + s.substr(4);
}

// A document's number series: its counter in `meta` ("counter:BUSINESS:LETTER:TILL") and the
// numbers' prefix ("LETTER-TILL-").
struct NumberSeries {
  std::string counter_key;
  std::string prefix;
  std::int64_t sold = 0;
};

// One copy of the year: how many years back it is dated and how many copies come before it.
struct YearCopy {
  int back = 0;
  int before = 0;
};

class Scaler {
 public:
  Scaler(SoldStore& sold, int copies) : sold_(sold), copies_(copies) {}

  void read_sold() {
    sold_.each("SELECT key, value FROM meta WHERE key LIKE 'counter:%'", [&](sqlite3_stmt* st) {
      const std::string key = column_text(st, 0);
      // counter:BUSINESS:LETTER:TILL
      const auto a = key.find(':', 8), b = key.rfind(':');
      if (a == std::string::npos || b == a) scaled_fail("a counter of another form: " + key);
      series_.push_back({key, key.substr(a + 1, b - a - 1) + "-" + key.substr(b + 1) + "-", std::stoll(column_text(st, 1))});
    });
    if (series_.empty()) scaled_fail("the sold store numbers nothing");
    for (const char* table : {"cloud_transactions", "cloud_stock_adjustments", "cloud_register_sessions"}) {
      sold_.each(fmt::format("SELECT id FROM {}", table).c_str(), [&](sqlite3_stmt* st) { ids_.insert(column_text(st, 0)); });
    }
    // Each product's stock moved over the year: the next year's movements start that much lower.
    sold_.each("SELECT json_extract(data, '$.product_id'), total(json_extract(data, '$.quantity_change')) "
               "FROM cloud_stock_adjustments GROUP BY 1",
               [&](sqlite3_stmt* st) { moved_[column_text(st, 0)] = sqlite3_column_double(st, 1); });
    // What each register session took by tender, to close a copy's last one as its till would
    // have: checked against every session the program closed.
    sold_.each("SELECT data FROM cloud_transactions", [&](sqlite3_stmt* st) {
      const auto doc = ShopJson::parse(column_text(st, 0));
      auto& took = took_[doc.at("register_session_id").get<std::string>()];
      for (const auto& p : doc.at("payments")) {
        const auto method = p.at("method").get<std::string>();
        if (method == "cash") {
          took.first += p.at("amount").get<double>();
        } else if (method == "card") {
          took.second += p.at("amount").get<double>();
        } else {
          scaled_fail("a payment by " + method + ": its session's close is not worked out here");
        }
      }
    });
    sold_.each("SELECT data FROM cloud_register_sessions", [&](sqlite3_stmt* st) {
      auto doc = ShopJson::parse(column_text(st, 0));
      if (doc.at("status") != "closed") return;
      const auto& took = took_[doc.at("id").get<std::string>()];
      if (std::abs(took.first - doc.at("total_cash").get<double>()) > 0.005 ||
          std::abs(took.second - doc.at("total_bank").get<double>()) > 0.005) {
        scaled_fail("session " + doc.at("id").get<std::string>() + " closed with totals not its sales' tenders");
      }
      closed_form_ = std::move(doc);
    });
    if (closed_form_.is_null()) scaled_fail("the sold store closed no register session");
  }

  // A sold row's data as copy `c` holds it: every date `c.back` years back, every id of the
  // documents copied made the copy's own, every number moved past the copies before.
  void rewrite(ShopJson& v, const YearCopy& c) const {
    if (v.is_string()) {
      auto& s = v.get_ref<std::string&>();
      if (ids_.contains(s)) {
        s = copied_id(s, c.back);
      } else {
        if (is_dated(s)) s = years_back(s, c.back);
        renumber(s, c.before);
      }
    } else if (v.is_structured()) {
      for (auto& item : v) rewrite(item, c);
    }
  }

  // The sold ids are random UUIDs (version 4): a copy's own has its version digit turned to one
  // of the copy, so it never meets a sold id nor another copy's.
  std::string copied_id(const std::string& id, int back) const {
    if (back == 0) return id;
    constexpr std::string_view kCopyDigits = "012356789abcdef";
    if (id.size() != 36 || id[14] != '4') scaled_fail("an id that is not a random UUID: " + id);
    if (back > static_cast<int>(kCopyDigits.size())) scaled_fail("more years than a copy's ids can tell apart");
    std::string copied = id;
    copied[14] = kCopyDigits[static_cast<std::size_t>(back - 1)];
    return copied;
  }

  void renumber(std::string& s, int before) const {
    for (const auto& series : series_) {
      for (std::size_t at = s.find(series.prefix); at != std::string::npos; at = s.find(series.prefix, at + 1)) {
        if (at > 0 && std::isalnum(static_cast<unsigned char>(s[at - 1]))) continue;
        const std::size_t from = at + series.prefix.size();
        std::size_t to = from;
        while (to < s.size() && std::isdigit(static_cast<unsigned char>(s[to]))) ++to;
        if (to == from) continue;
        const std::int64_t n = std::stoll(s.substr(from, to - from));
        if (n > series.sold) scaled_fail("number " + s.substr(at, to - at) + " past its counter");
        const std::string moved = fmt::format("{:04d}", n + before * series.sold);
        s.replace(from, to - from, moved);
        at = from + moved.size() - 1;
      }
    }
  }

  // A movement's stock before and after, carried on from the copies before.
  void carry_stock(ShopJson& doc, int before) const {
    if (before == 0) return;
    const auto moved = moved_.find(doc.at("product_id").get<std::string>());
    if (moved == moved_.end()) scaled_fail("a movement of a product with none");
    for (const char* key : {"previous_stock", "new_stock", "quantity_before", "quantity_after"}) {
      if (doc.contains(key) && doc[key].is_number()) doc[key] = doc[key].get<double>() + before * moved->second;
    }
  }

  // The open session closed at the hour the program closed the others, with what it took.
  ShopJson closed(const ShopJson& open) const {
    ShopJson doc = closed_form_;
    for (const auto& [key, value] : open.items()) doc[key] = value;
    const auto& took = took_.at(open.at("id").get<std::string>());
    const std::string day = open.at("opened_at").get<std::string>().substr(0, 10);
    doc["closed_at"] = day + closed_form_.at("closed_at").get<std::string>().substr(10);
    doc["updated_at"] = day + closed_form_.at("updated_at").get<std::string>().substr(10);
    doc["status"] = "closed";
    doc["total_cash"] = took.first;
    doc["total_bank"] = took.second;
    doc["expected_cash"] = doc["closing_cash"] = open.at("opening_cash").get<double>() + took.first;
    doc["expected_bank"] = doc["closing_bank"] = open.at("opening_bank").get<double>() + took.second;
    return doc;
  }

  const std::vector<NumberSeries>& series() const { return series_; }
  int copies() const { return copies_; }
  double moved(const std::string& product) const {
    const auto m = moved_.find(product);
    return m == moved_.end() ? 0 : m->second;
  }

 private:
  SoldStore& sold_;
  int copies_;
  std::vector<NumberSeries> series_;
  std::unordered_set<std::string> ids_;
  std::unordered_map<std::string, double> moved_;
  std::unordered_map<std::string, std::pair<double, double>> took_;
  ShopJson closed_form_;
};

// Copy `c` of the sold documents of `table` inserted into `made`. The forms are checked once: the
// program's JSON read and written again must give the sold bytes, or the copies would not be in
// its forms.
std::int64_t copy_documents(SoldStore& sold, Connection& made, const Scaler& scaler, const char* table, const YearCopy& c,
                            bool check_forms) {
  auto insert = bench_must(made.prepare(fmt::format("INSERT INTO {}(id, business_id, updated_at, data) VALUES (?, ?, ?, ?)", table)));
  std::int64_t rows = 0;
  sold.each(fmt::format("SELECT id, business_id, updated_at, data FROM {} ORDER BY rowid", table).c_str(), [&](sqlite3_stmt* st) {
    const std::string data = column_text(st, 3);
    ShopJson doc = ShopJson::parse(data);
    if (check_forms && doc.dump() != data) scaled_fail(fmt::format("{} row {} is not written back as read", table, column_text(st, 0)));
    if (std::string_view(table) == "cloud_register_sessions" && c.back > 0 && doc.at("status") == "open") doc = scaler.closed(doc);
    if (std::string_view(table) == "cloud_stock_adjustments") scaler.carry_stock(doc, c.before);
    const std::string updated = sqlite3_column_type(st, 2) == SQLITE_NULL ? std::string() : column_text(st, 2);
    scaler.rewrite(doc, c);
    const bool session_closed = std::string_view(table) == "cloud_register_sessions" && doc.contains("closed_at") &&
                                c.back > 0 && doc.at("updated_at").is_string();
    sqlite3_reset(insert.raw());
    bench_must(insert.bind(1, scaler.copied_id(column_text(st, 0), c.back)));
    bench_must(insert.bind(2, sqlite3_column_type(st, 1) == SQLITE_NULL ? SqlValue{} : SqlValue{column_text(st, 1)}));
    if (session_closed) {
      bench_must(insert.bind(3, doc.at("updated_at").get<std::string>()));
    } else {
      bench_must(insert.bind(3, updated.empty() ? SqlValue{} : SqlValue{years_back(updated, c.back)}));
    }
    bench_must(insert.bind(4, doc.dump()));
    bench_must(insert.run());
    ++rows;
  });
  return rows;
}

// The shared rows (products, customers, the register, stock) dated before the first copy, and each
// product's stock what the years of sales left.
void date_catalogue(SoldStore& sold, Connection& made, const Scaler& scaler) {
  const int back = scaler.copies() - 1;
  for (const char* table : {"cloud_products", "cloud_customers", "cloud_registers", "cloud_product_inventory"}) {
    auto update = bench_must(made.prepare(fmt::format("UPDATE {} SET updated_at = ?, data = ? WHERE id = ?", table)));
    sold.each(fmt::format("SELECT id, updated_at, data FROM {}", table).c_str(), [&](sqlite3_stmt* st) {
      ShopJson doc = ShopJson::parse(column_text(st, 2));
      const std::function<void(ShopJson&)> date = [&](ShopJson& v) {
        if (v.is_string() && is_dated(v.get_ref<std::string&>())) {
          v = years_back(v.get<std::string>(), back);
        } else if (v.is_structured()) {
          for (auto& item : v) date(item);
        }
      };
      date(doc);
      if (std::string_view(table) == "cloud_product_inventory" && doc.contains("quantity")) {
        doc["quantity"] = doc["quantity"].get<double>() + back * scaler.moved(doc.at("product_id").get<std::string>());
      }
      const std::string updated = sqlite3_column_type(st, 1) == SQLITE_NULL ? std::string() : column_text(st, 1);
      sqlite3_reset(update.raw());
      bench_must(update.bind(1, updated.empty() ? SqlValue{} : SqlValue{is_dated(updated) ? years_back(updated, back) : updated}));
      bench_must(update.bind(2, doc.dump()));
      bench_must(update.bind(3, column_text(st, 0)));
      bench_must(update.run());
    });
  }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

void make_scaled_shop(const fs::path& from, const fs::path& dir, int copies) {
  const auto t0 = std::chrono::steady_clock::now();
  if (copies < 1) scaled_fail("a count of copies");
  if (!fs::exists(from / "complete")) scaled_fail(from.string() + " has no \"complete\" mark: make it with previous_shop first");
  // The sold store is copied as a file: what its log held must be in it.
  if (fs::exists(from / "pos.sqlite-wal") && fs::file_size(from / "pos.sqlite-wal") > 0) {
    scaled_fail(from.string() + "'s log is not folded into its store");
  }
  const fs::path making = dir.string() + "-making";
  fs::remove_all(making);
  fs::create_directories(making);
  fs::copy_file(from / kStoreFileName, making / kStoreFileName);

  SoldStore sold(from / kStoreFileName);
  Scaler scaler(sold, copies);
  scaler.read_sold();
  {
    Connection made(bench_must(open_database(making / kStoreFileName, SQLITE_OPEN_READWRITE)));
    bench_must(made.execute_batch("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -524288; BEGIN;"
                                  "DELETE FROM cloud_transactions; DELETE FROM cloud_stock_adjustments;"
                                  "DELETE FROM cloud_register_sessions;"));
    // The oldest year first: the rows go in as a till selling those years wrote them.
    std::int64_t rows = 0;
    for (int back = copies - 1; back >= 0; --back) {
      const YearCopy c{back, copies - 1 - back};
      for (const char* table : {"cloud_register_sessions", "cloud_transactions", "cloud_stock_adjustments"}) {
        rows += copy_documents(sold, made, scaler, table, c, back == copies - 1);
      }
      std::fprintf(stderr, "scaled shop: %d of %d years written, %lld rows, %.0f s\n", copies - back, copies,
                   static_cast<long long>(rows), seconds_since(t0));
    }
    date_catalogue(sold, made, scaler);
    for (const auto& series : scaler.series()) {
      bench_must(made.execute("UPDATE meta SET value = ? WHERE key = ?", {std::to_string(series.sold * copies), series.counter_key}));
    }
    bench_must(made.execute_batch("COMMIT; PRAGMA journal_mode = WAL;"));
  }
  fs::create_directories(dir);
  fs::rename(making / kStoreFileName, dir / kStoreFileName);
  fs::remove_all(making);
  std::ofstream(dir / "complete") << "made from " << from.string() << ", its year " << copies << " times over\n";
  std::printf("previous-form store made from %s, %d years: %.0f s, %.1f MB\n", from.c_str(), copies, seconds_since(t0),
              static_cast<double>(fs::file_size(dir / kStoreFileName)) / 1e6);
}

}  // namespace pos::bench
