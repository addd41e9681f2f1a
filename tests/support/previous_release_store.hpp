#pragma once
// A store as the previous release left it (the release before the kept figures of core/kept/):
// that program's schema, as it made a new store, and documents in the forms its till wrote, with
// none of today's indexes, kept tables, triggers or version rows. The schema and the documents are
// in tests/fixtures/previous_release/ (its README says how they were taken). Shared by the tests
// and the benchmarks of a first start after an upgrade; header-only, so a benchmark build without
// the test programs has it too.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/store/sqlite_setup.hpp"
#include "core/store/store.hpp"

#ifndef RADIDEV_PREVIOUS_RELEASE_DIR
#error "RADIDEV_PREVIOUS_RELEASE_DIR names tests/fixtures/previous_release"
#endif

namespace pos::previous_release {

// What a shop of the previous release holds, as that release's program made it: `products`
// products saved with a SKU and a name (each with one batch at the shop's one location),
// `customers` customers, and `sales` one-line till sales spread over the trading hours of 2025,
// each of one of the products, three in four naming a customer, every one in the register session
// of its day (opened in the morning, closed at night; the last day's is still open, as a till the
// program was upgraded on mid-day) and, with `movements`, with the stock movement its commit wrote.
// Business "b1", kept on this computer by its local owner "owner" (no sign-in needed), its till
// settings asking for an open register (that release's default), as pushed (the outbox and the
// jobs empty).
struct PreviousShop {
  int sales = 0;
  int products = 1;
  bool movements = false;
  int customers = 200;
};

inline std::string fixture_text(std::string_view name) {
  std::ifstream in(std::filesystem::path(RADIDEV_PREVIOUS_RELEASE_DIR) / name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline StoreResult<nlohmann::json> fixture_document(std::string_view name) {
  nlohmann::json doc = nlohmann::json::parse(fixture_text(name), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::unexpected(
        StoreError{StoreError::Kind::Sqlite, fmt::format("the previous release's {} is missing", name), SQLITE_ERROR});
  }
  return doc;
}

// The shop trades from 08:00 to 22:00; its register is opened at the first and closed at the second.
inline constexpr std::int64_t kOpensAt = 8 * 3600, kTradingSeconds = 14 * 3600;

inline std::string day_time(std::int64_t day, std::int64_t in_day, std::int64_t micros) {
  // Day of the year to month and day (2025 is no leap year).
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  std::int64_t d = day;
  while (month < 11 && d >= kMonthDays[month]) d -= kMonthDays[month++];
  return fmt::format("2025-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", month + 1, d + 1, in_day / 3600,
                     in_day / 60 % 60, in_day % 60, micros);
}

// The day of the year sale `n` of `of` falls on: the year's trading seconds shared out evenly.
inline std::int64_t sale_day(std::int64_t n, std::int64_t of) {
  return of > 0 ? n * (365LL * kTradingSeconds) / of / kTradingSeconds : 0;
}

inline std::string sale_time(std::int64_t n, std::int64_t of) {
  const std::int64_t second = of > 0 ? n * (365LL * kTradingSeconds) / of : 0;
  return day_time(second / kTradingSeconds, kOpensAt + second % kTradingSeconds, (n * 7919) % 1000000);
}

// An id in the form the till made them (a version-4 UUID), fixed by `kind` and `n`.
inline std::string made_id(unsigned kind, std::int64_t n) {
  return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", 0x5a1e0000u + kind, static_cast<unsigned>(n >> 48) & 0xffff,
                     static_cast<unsigned>(n >> 36) & 0xfff, static_cast<unsigned>(n >> 24) & 0xfff,
                     static_cast<std::uint64_t>(n) & 0xffffffffffffULL);
}

// Product `n`'s id (as `save_product` made it), name and SKU; customer `n`'s id and name.
inline std::string product_id(std::int64_t n) { return made_id(3, n); }
inline std::string product_name(std::int64_t n) {
  static constexpr std::string_view kWhat[] = {"Ceylon Tea", "Basmati Rice", "Tuna Chunks", "Coconut Milk",
                                               "Sugar",      "Wheat Flour",  "Milk Powder", "Chilli Sauce",
                                               "Biscuits",   "Soap Bar",     "Shampoo",     "Mineral Water"};
  static constexpr std::string_view kSize[] = {"250g", "400g", "500g", "1kg", "2kg", "185g", "330ml", "1.5L"};
  return fmt::format("{} {} #{}", kWhat[n % 12], kSize[n / 12 % 8], n);
}
inline std::string product_sku(std::int64_t n) { return fmt::format("SKU-{:06}", n); }
inline std::string customer_id(std::int64_t n) { return made_id(5, n); }
inline std::string customer_name(std::int64_t n) {
  static constexpr std::string_view kFirst[] = {"Aishath", "Mohamed", "Fathimath", "Ahmed", "Mariyam", "Ibrahim",
                                                "Hawwa",   "Ali",     "Aminath",   "Hassan"};
  static constexpr std::string_view kLast[] = {"Ali", "Rasheed", "Naseer", "Shareef", "Moosa", "Waheed", "Saeed"};
  return fmt::format("{} {} {}", kFirst[n % 10], kLast[n / 10 % 7], n);
}

// The previous release's schema, made on `c` (a connection of `open_database`, whose tokenizers
// its search tables name).
inline StoreResult<void> make_previous_schema(Connection& c) {
  const std::string schema = fixture_text("schema.sql");
  if (schema.empty()) {
    return std::unexpected(StoreError{StoreError::Kind::Sqlite, "the previous release's schema is missing", SQLITE_ERROR});
  }
  return c.execute_batch(schema);
}

inline StoreResult<void> put_document(Connection& c, std::string_view table, const std::string& id,
                                      const std::string& updated, const nlohmann::json& doc) {
  auto r = c.execute(fmt::format("INSERT INTO \"{}\" (id, business_id, updated_at, data) VALUES (?1, 'b1', ?2, ?3)", table),
                     {id, updated.empty() ? SqlValue() : SqlValue(updated), doc.dump()});
  if (!r) return std::unexpected(r.error());
  return {};
}

// The shop's rows beside its sales: its business, owner, location and customers in the forms the
// previous release's pull and setup wrote them; its products as that program's `save_product`
// stored them and its till's register and settings as its `open_register` left them.
inline StoreResult<void> put_shop(Connection& c, const PreviousShop& shop) {
  auto product = fixture_document("product.json");
  auto register_doc = fixture_document("register.json");
  auto till = fixture_document("till_settings.json");
  if (!product) return std::unexpected(product.error());
  if (!register_doc) return std::unexpected(register_doc.error());
  if (!till) return std::unexpected(till.error());
  const std::string register_id = made_id(4, 0), setup_at = "2024-12-01T09:00:00.000000+00:00";
  (*till)["register_id"] = register_id;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"business_id", "b1"},
                                   {"local_owner", R"({"id":"owner"})"},
                                   {"device_id", "5a1e0d00-0000-4000-8000-000000000001"},
                                   {"settings", till->dump()},
                                   {"counter:b1:P:T1", std::to_string(shop.sales)}}) {
    if (auto r = c.execute("INSERT INTO meta (key, value) VALUES (?1, ?2)", {key, value}); !r) {
      return std::unexpected(r.error());
    }
  }
  using nlohmann::json;
  (*register_doc)["id"] = register_id;
  (*register_doc)["created_at"] = (*register_doc)["updated_at"] = setup_at;
  for (const auto& [table, doc] :
       {std::pair<std::string_view, json>{"businesses",
                                          {{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}, {"owner_id", "owner"}}},
        {"business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}},
        {"cloud_inventory_locations", {{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}}}) {
    if (auto r = put_document(c, table, doc["id"].get<std::string>(), "", doc); !r) return r;
  }
  if (auto r = put_document(c, "cloud_registers", register_id, setup_at, *register_doc); !r) return r;
  for (int i = 0; i < shop.customers; ++i) {
    const auto id = customer_id(i);
    if (auto r = put_document(c, "cloud_customers", id, setup_at,
                              {{"id", id}, {"business_id", "b1"}, {"name", customer_name(i)},
                               {"phone", fmt::format("+960 7{:06}", i)}, {"email", nullptr},
                               {"created_at", setup_at}, {"updated_at", setup_at}});
        !r) {
      return r;
    }
  }
  for (int i = 0; i < shop.products; ++i) {
    const auto id = product_id(i);
    (*product)["id"] = id;
    (*product)["name"] = product_name(i);
    (*product)["sku"] = product_sku(i);
    (*product)["created_at"] = (*product)["updated_at"] = setup_at;
    if (auto r = put_document(c, "cloud_products", id, setup_at, *product); !r) return r;
    const auto batch = made_id(6, i);
    if (auto r = put_document(c, "cloud_product_inventory", batch, "",
                              {{"id", batch}, {"business_id", "b1"}, {"product_id", id}, {"location_id", "loc"},
                               {"quantity", 1000000}, {"status", "active"}, {"created_at", "2024-01-01"}});
        !r) {
      return r;
    }
  }
  return {};
}

// Day `day`'s register session holding `cash` of sales: closed at night as the previous release's
// `close_register` stored it, or, when `open`, as its `open_register` did.
inline nlohmann::json register_session(const nlohmann::json& closed_form, std::int64_t day, double cash, bool open) {
  nlohmann::json s = closed_form;
  const std::string opened = day_time(day, kOpensAt, 0), closed = day_time(day, kOpensAt + kTradingSeconds, 0);
  s["id"] = made_id(7, day);
  s["register_id"] = made_id(4, 0);
  s["opened_at"] = s["created_at"] = opened;
  const double opening = s.value("opening_cash", 0.0);
  if (open) {
    // What only the close writes.
    for (const char* key : {"bank_difference", "cash_difference", "closed_at", "closed_by", "closed_by_user_id",
                            "closing_bank", "closing_cash", "expected_bank", "expected_cash", "total_bank", "total_cash",
                            "total_crypto", "total_mobile_wallet", "total_qr_pay"}) {
      s.erase(key);
    }
    s["status"] = "open";
    s["updated_at"] = opened;
    return s;
  }
  s["closed_at"] = s["updated_at"] = closed;
  s["total_cash"] = cash;
  s["expected_cash"] = s["closing_cash"] = opening + cash;
  return s;
}

// The till's sales (and their movements) as its commit wrote them: the fixture's documents, taken
// from that program's commit, with each sale's own id, number, time, product and customer, and
// the register session of each day they fall on.
inline StoreResult<void> put_sales(Connection& c, const PreviousShop& shop) {
  auto sale = fixture_document("till_sale.json");
  auto movement = fixture_document("sale_movement.json");
  auto session = fixture_document("register_session.json");
  if (!sale) return std::unexpected(sale.error());
  if (!movement) return std::unexpected(movement.error());
  if (!session) return std::unexpected(session.error());
  const int products = std::max(shop.products, 1);
  const double price = (*sale)["total"].get<double>();
  // A day's session is written once its last sale is: its totals are that day's.
  std::int64_t day = shop.sales > 0 ? sale_day(0, shop.sales) : 0;
  double day_cash = 0;
  const auto put_session = [&](bool open) -> StoreResult<void> {
    const auto doc = register_session(*session, day, day_cash, open);
    if (auto r = put_document(c, "cloud_register_sessions", doc["id"].get<std::string>(),
                              doc["updated_at"].get<std::string>(), doc);
        !r) {
      return r;
    }
    if (!open) return {};
    // The open session the till remembers, as its open wrote it.
    if (auto r = c.execute("INSERT INTO meta (key, value) VALUES ('register_session:b1', ?1)",
                           {doc["id"].get<std::string>()});
        !r) {
      return std::unexpected(r.error());
    }
    return {};
  };
  for (int i = 0; i < shop.sales; ++i) {
    if (const auto today = sale_day(i, shop.sales); today != day) {
      if (auto r = put_session(false); !r) return r;
      day = today;
      day_cash = 0;
    }
    const std::string id = made_id(1, i), at = sale_time(i, shop.sales);
    const std::string number = fmt::format("P-T1-{:04}", i + 1);
    const std::int64_t p = (static_cast<std::int64_t>(i) * 7919) % products;
    const std::string product = product_id(p);
    auto& s = *sale;
    s["id"] = id;
    s["created_at"] = s["updated_at"] = s["payments"][0]["paid_at"] = at;
    s["transaction_number"] = number;
    s["register_session_id"] = made_id(7, day);
    s["items"][0]["productId"] = product;
    s["items"][0]["name"] = product_name(p);
    s["items"][0]["sku"] = product_sku(p);
    // Three in four sales name one of the shop's customers; the rest are the walk-in's.
    if (shop.customers > 0 && i % 4 != 3) {
      const std::int64_t who = (static_cast<std::int64_t>(i) * 31) % shop.customers;
      s["customer_id"] = customer_id(who);
      s["customer_name"] = customer_name(who);
    } else {
      s["customer_id"] = nullptr;
      s["customer_name"] = "Walk-in";
    }
    day_cash += price;
    if (auto r = put_document(c, "cloud_transactions", id, at, s); !r) return r;
    if (!shop.movements) continue;
    const std::string moved = made_id(2, i);
    // Each product's stock as its sales took it, one at a time from a million.
    const double before = 1000000.0 - static_cast<double>(i / products);
    auto& m = *movement;
    m["id"] = moved;
    m["created_at"] = m["updated_at"] = at;
    m["product_id"] = product;
    m["batch_changes"][0]["inventory_item_id"] = made_id(6, p);
    m["previous_stock"] = m["quantity_before"] = before;
    m["new_stock"] = m["quantity_after"] = before - 1;
    m["reason"] = "Retail POS sale: " + number;
    m["reference"] = number;
    m["reference_id"] = id;
    if (auto r = put_document(c, "cloud_stock_adjustments", moved, at, m); !r) return r;
  }
  // The last day's session is still open.
  return put_session(true);
}

// Writes `body` into a new store file at `file` in the previous release's schema, then leaves it in
// that program's journal mode. Written unsynced in one transaction: a store that is cut off is
// made again.
template <typename Fill>
StoreResult<void> make_previous_file(const std::filesystem::path& file, Fill&& body) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
  std::filesystem::create_directories(file.parent_path(), ec);
  auto db = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(db.error());
  Connection c(*db);
  if (auto r = c.execute_batch("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -262144;"
                               "PRAGMA foreign_keys = ON; BEGIN;");
      !r) {
    return r;
  }
  if (auto r = make_previous_schema(c); !r) return r;
  if (auto r = body(c); !r) return r;
  if (auto r = c.execute_batch("COMMIT; PRAGMA journal_mode = WAL;"); !r) return r;
  return {};
}

// `dir`/pos.sqlite as a shop of the previous release holding `shop`.
inline StoreResult<void> make_previous_store(const std::filesystem::path& dir, const PreviousShop& shop) {
  return make_previous_file(dir / kStoreFileName, [&](Connection& c) -> StoreResult<void> {
    if (auto r = put_shop(c, shop); !r) return r;
    return put_sales(c, shop);
  });
}

// `dir`/pos.sqlite in the previous release's form holding the documents of the store at `from` (a
// store of today's program): every row of each table both schemas have, in the columns both have,
// written through the previous schema's own triggers as its program would have written them (its
// search tables are theirs alone). What only today's store keeps (its kept tables, its version rows
// in meta) stays behind.
inline StoreResult<void> make_previous_copy(const std::filesystem::path& from, const std::filesystem::path& dir) {
  return make_previous_file(dir / kStoreFileName, [&](Connection& c) -> StoreResult<void> {
    if (auto r = c.execute("ATTACH DATABASE ?1 AS today", {from.string()}); !r) return std::unexpected(r.error());
    auto tables = c.query_texts(
        "SELECT m.name FROM main.sqlite_master m JOIN today.sqlite_master t ON t.name = m.name AND t.type = 'table' "
        "WHERE m.type = 'table' AND (m.name IN ('meta', 'print_jobs', 'jobs', 'till_movements', 'drawer_events') OR "
        "EXISTS (SELECT 1 FROM pragma_table_info(m.name, 'main') WHERE name = 'data')) ORDER BY m.rowid");
    if (!tables) return std::unexpected(tables.error());
    for (const auto& table : *tables) {
      auto columns = c.query_texts(
          "SELECT '\"' || m.name || '\"' FROM pragma_table_info(?1, 'main') m JOIN pragma_table_info(?1, 'today') t "
          "ON t.name = m.name ORDER BY m.cid",
          {table});
      if (!columns) return std::unexpected(columns.error());
      std::string list;
      for (const auto& col : *columns) list += (list.empty() ? "" : ", ") + col;
      // Today's version rows are what only today's program writes; the rest of meta is the shop's.
      const std::string where = table == "meta" ? " WHERE key NOT LIKE '%version%'" : "";
      if (auto r = c.execute_batch(
              fmt::format("INSERT INTO main.\"{0}\" ({1}) SELECT {1} FROM today.\"{0}\"{2};", table, list, where));
          !r) {
        return r;
      }
    }
    if (auto r = c.execute_batch("COMMIT; DETACH DATABASE today; BEGIN;"); !r) return r;
    return {};
  });
}

}  // namespace pos::previous_release
