#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stop_token>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/catalog/product_search.hpp"
#include "core/store/stock_quantity.hpp"
#include "core/store/outbox.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/registry.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

class RowWritesTest : public StoreTest {
 protected:
  ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
  std::vector<OutboxRow> entries() {
    auto st = conn().prepare(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox ORDER BY id");
    std::vector<OutboxRow> out;
    while (*st->step()) out.push_back(*read_outbox_row(*st));
    return out;
  }
  Json stored(const char* table, const std::string& id) { return *UNWRAP(get_row(conn(), table, id)); }
};

TEST_F(RowWritesTest, InsertStampsIdsAndTimesAndQueuesTheWholeRow) {
  auto row = UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_customers", Json{{"name", "Ali"}}, "Customer Ali");
  }));
  const auto id = row["id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(row["created_at"], row["updated_at"]);
  EXPECT_EQ(stored("cloud_customers", id), row);

  auto kept = UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_customers",
                      Json{{"id", "c9"}, {"created_at", "2020-01-01T00:00:00.000000+00:00"}});
  }));
  EXPECT_EQ(kept["id"], "c9");
  EXPECT_EQ(kept["created_at"], "2020-01-01T00:00:00.000000+00:00");
  EXPECT_NE(kept["updated_at"], kept["created_at"]);

  auto e = entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].op, OutboxOp::Insert);
  EXPECT_EQ(e[0].row_id, id);
  EXPECT_EQ(e[0].data, row);
  EXPECT_FALSE(e[0].changed.has_value());
  EXPECT_EQ(e[0].label, "Customer Ali");
  EXPECT_EQ(e[0].group_id, ctx.group_id);
  EXPECT_EQ(e[1].group_id, ctx.group_id);
  EXPECT_EQ(e[0].user_id, "u1");
  EXPECT_EQ(e[0].business_id, "b1");
  EXPECT_EQ(e[0].status, "pending");
}

// Entries held while a write's lines are taken go in together at `write`: in the order queued,
// with consecutive ids after those before, each as written alone, counted once at the commit; an
// entry queued after `write` goes in at once, and a write that fails before `write` leaves none.
TEST_F(RowWritesTest, HeldEntriesGoInTogetherInTheirOrderAsWrittenOneByOne) {
  UNWRAP(in_tx([&](Tx& tx) { return insert_row_text(tx, ctx, "cloud_taxes", RowTextKeys{"t0", "b1", std::nullopt}, R"({"id":"t0"})"); }));
  const auto in_outbox = [&] { return *conn().query_int("SELECT count(*) FROM outbox"); };
  const auto pending_counted = [&] {
    return *conn().query_int("SELECT n FROM queue_counts WHERE queue = 'outbox' AND status = 'pending'");
  };
  ASSERT_EQ(pending_counted(), 1);

  UNWRAP(in_tx([&](Tx& tx) -> StoreResult<void> {
    HeldOutboxEntries held(tx);
    if (auto r = insert_row_text(tx, ctx, "cloud_taxes", RowTextKeys{"t1", "b1", std::nullopt}, R"({"id":"t1"})", "Tax 1"); !r) {
      return r;
    }
    if (auto r = update_row(tx, ctx, "cloud_taxes", "t0", Json{{"rate", 8}}); !r) return std::unexpected(r.error());
    RowTextInserts movements("cloud_stock_adjustments");
    if (auto r = movements.add(tx, ctx, "m1", std::string("b1"), now_text(), R"({"id":"m1","business_id":"b1"})"); !r) {
      return r;
    }
    EXPECT_EQ(in_outbox(), 1) << "a held entry went in before its write";
    if (auto r = held.write(); !r) return r;
    EXPECT_EQ(in_outbox(), 4);
    if (auto r = movements.write(tx); !r) return r;
    if (auto r = insert_row_text(tx, ctx, "cloud_taxes", RowTextKeys{"t2", "b1", std::nullopt}, R"({"id":"t2"})"); !r) {
      return r;
    }
    EXPECT_EQ(in_outbox(), 5) << "an entry queued after the write was held";
    return {};
  }));

  const auto e = entries();
  ASSERT_EQ(e.size(), 5u);
  struct Want {
    const char* table;
    OutboxOp op;
    const char* row_id;
    std::optional<std::string> label;
  };
  const std::vector<Want> want = {{"cloud_taxes", OutboxOp::Insert, "t0", std::nullopt},
                                  {"cloud_taxes", OutboxOp::Insert, "t1", "Tax 1"},
                                  {"cloud_taxes", OutboxOp::Update, "t0", std::nullopt},
                                  {"cloud_stock_adjustments", OutboxOp::Insert, "m1", std::nullopt},
                                  {"cloud_taxes", OutboxOp::Insert, "t2", std::nullopt}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e[i].id, e[0].id + static_cast<std::int64_t>(i));
    EXPECT_EQ(e[i].table_name, want[i].table);
    EXPECT_EQ(e[i].op, want[i].op);
    EXPECT_EQ(e[i].row_id, want[i].row_id);
    EXPECT_EQ(e[i].label, want[i].label);
    EXPECT_EQ(e[i].status, "pending");
    EXPECT_EQ(e[i].user_id, "u1");
    EXPECT_EQ(e[i].business_id, "b1");
    if (i > 0) {
      EXPECT_EQ(e[i].group_id, ctx.group_id);
      EXPECT_LE(e[i - 1].created_at, e[i].created_at);
    }
  }
  EXPECT_EQ(e[1].data, Json::parse(R"({"id":"t1"})"));
  EXPECT_EQ(e[2].data, stored("cloud_taxes", "t0"));
  EXPECT_EQ(e[2].changed, (std::vector<std::string>{"rate"}));
  EXPECT_EQ(e[3].data, stored("cloud_stock_adjustments", "m1"));
  EXPECT_EQ(pending_counted(), 5);

  // A write that fails with entries held leaves none, and the next write's entries are not held.
  const auto failed = in_tx([&](Tx& tx) -> StoreResult<void> {
    HeldOutboxEntries held(tx);
    if (auto r = insert_row_text(tx, ctx, "cloud_taxes", RowTextKeys{"t3", "b1", std::nullopt}, R"({"id":"t3"})"); !r) {
      return r;
    }
    return std::unexpected(store_error("a line failed"));
  });
  EXPECT_FALSE(failed.has_value());
  UNWRAP(in_tx([&](Tx& tx) -> StoreResult<void> {
    if (auto r = insert_row_text(tx, ctx, "cloud_taxes", RowTextKeys{"t4", "b1", std::nullopt}, R"({"id":"t4"})"); !r) {
      return r;
    }
    EXPECT_EQ(in_outbox(), 6);
    return {};
  }));
  EXPECT_EQ(entries().back().row_id, "t4");
  EXPECT_EQ(pending_counted(), 6);

  // A sale of many lines holds more entries than one statement may bind (ten values an entry;
  // SQLite's own default bound, which a build of it may keep): they go in all the same, in order.
  sqlite3_limit(conn().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 32'766);
  constexpr int kMany = 3'400;
  UNWRAP(in_tx([&](Tx& tx) -> StoreResult<void> {
    HeldOutboxEntries held(tx);
    for (int i = 0; i < kMany; ++i) {
      const std::string id = "m" + std::to_string(i);
      if (auto r = insert_row_text(tx, ctx, "cloud_taxes", RowTextKeys{id, "b1", std::nullopt}, R"({"id":")" + id + R"("})");
          !r) {
        return r;
      }
    }
    return held.write();
  }));
  const auto many = entries();
  ASSERT_EQ(many.size(), 6u + kMany);
  for (int i = 0; i < kMany; ++i) {
    const auto& entry = many[6 + i];
    ASSERT_EQ(entry.row_id, "m" + std::to_string(i));
    ASSERT_EQ(entry.id, many[5].id + 1 + i);
  }
  EXPECT_EQ(pending_counted(), 6 + kMany);
}

TEST_F(RowWritesTest, FailedStoreWritesNoEntry) {
  auto r = in_tx([&](Tx& wtx) { return insert_row(wtx, ctx, "po_landed_cost_payments", Json{{"amount", 1}}); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "po_landed_cost_payments is not a table this app keeps");
  auto u = in_tx([&](Tx& wtx) { return update_row(wtx, ctx, "cloud_customers", "nobody", Json{{"name", "x"}}); });
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().text, "cloud_customers nobody is not here");
  EXPECT_TRUE(entries().empty());
}

TEST_F(RowWritesTest, BankSnapshotFollowsThePaymentsAccount) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_bank_accounts",
                         Json{{"id", "acc"}, {"bank_name", "BML"}, {"account_number", "7701"}, {"currency", "MVR"}}));
  auto paid = UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_invoice_payments", Json{{"id", "p1"}, {"bank_account_id", "acc"}});
  }));
  EXPECT_EQ(paid["bank_snapshot"], (Json{{"bank_name", "BML"},
                                         {"account_name", nullptr},
                                         {"account_number", "7701"},
                                         {"currency", "MVR"},
                                         {"country", nullptr},
                                         {"logo_url", nullptr}}));
  auto elsewhere = UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_invoice_payments", Json{{"bank_account_id", "gone"}});
  }));
  EXPECT_FALSE(elsewhere.contains("bank_snapshot"));
  auto given = UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_invoice_payments", Json{{"bank_account_id", "acc"}, {"bank_snapshot", nullptr}});
  }));
  EXPECT_TRUE(given["bank_snapshot"].is_null());
  auto other = UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_taxes", Json{{"bank_account_id", "acc"}});
  }));
  EXPECT_FALSE(other.contains("bank_snapshot"));

  // Same account again: nothing recomputed, nothing listed.
  UNWRAP(in_tx([&](Tx& wtx) {
    return update_row(wtx, ctx, "cloud_invoice_payments", "p1", Json{{"bank_account_id", "acc"}});
  }));
  EXPECT_EQ(entries().back().changed, (std::vector<std::string>{"bank_account_id", "updated_at"}));
  // Cleared account: the old snapshot is cleared too.
  auto cleared = UNWRAP(in_tx([&](Tx& wtx) {
    return update_row(wtx, ctx, "cloud_invoice_payments", "p1", Json{{"bank_account_id", nullptr}});
  }));
  EXPECT_TRUE(cleared["bank_snapshot"].is_null());
  EXPECT_EQ(entries().back().changed,
            (std::vector<std::string>{"bank_account_id", "bank_snapshot", "updated_at"}));
}

TEST_F(RowWritesTest, UpdateMergesShallowlyAndStampsByTable) {
  ManualClock clock(std::chrono::sys_days{std::chrono::year{2025} / 1 / 5} + std::chrono::hours{2});
  ScopedClock use(clock);
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_products", Json{{"id", "p"}, {"meta", {{"a", 1}, {"b", 2}}}, {"note", "x"}});
  }));
  UNWRAP(in_tx([&](Tx& wtx) { return insert_row(wtx, ctx, "cloud_taxes", Json{{"id", "t"}, {"rate", 8}}); }));
  ASSERT_TRUE(conn().execute("UPDATE cloud_taxes SET data = json_remove(data, '$.updated_at')").has_value());
  clock.advance(std::chrono::seconds(1));

  auto p = UNWRAP(in_tx([&](Tx& wtx) {
    return update_row(wtx, ctx, "cloud_products", "p",
                      Json{{"meta", {{"a", 9}}}, {"note", nullptr}, {"updated_at", "from the page"}});
  }));
  EXPECT_EQ(p["meta"], (Json{{"a", 9}}));
  ASSERT_TRUE(p.contains("note"));
  EXPECT_TRUE(p["note"].is_null());
  EXPECT_EQ(p["updated_at"], "2025-01-05T02:00:01.000000+00:00");
  EXPECT_EQ(entries().back().changed, (std::vector<std::string>{"meta", "note", "updated_at"}));
  EXPECT_EQ(entries().back().op, OutboxOp::Update);
  EXPECT_EQ(entries().back().data, p);

  // Not incremental and no updated_at key: left unstamped.
  auto t = UNWRAP(in_tx([&](Tx& wtx) { return update_row(wtx, ctx, "cloud_taxes", "t", Json{{"rate", 6}}); }));
  EXPECT_FALSE(t.contains("updated_at"));
  EXPECT_EQ(entries().back().changed, (std::vector<std::string>{"rate"}));
  // An empty patch still queues an entry.
  UNWRAP(in_tx([&](Tx& wtx) { return update_row(wtx, ctx, "cloud_taxes", "t", Json::object()); }));
  EXPECT_EQ(entries().back().changed, std::vector<std::string>{});
  EXPECT_EQ(entries().size(), 5u);
}

// A clock a microsecond later at every reading, so two writers agree on their times only when
// they read the clock as often and in the same order.
class TickingClock final : public Clock {
 public:
  TimePoint now() const override { return start_ + std::chrono::microseconds(ticks_++); }
  bool wait_until(std::stop_token stop, TimePoint) const override { return !stop.stop_requested(); }

 private:
  TimePoint start_ = std::chrono::sys_days{std::chrono::year{2025} / 1 / 5};
  mutable std::atomic<std::int64_t> ticks_{0};
};

// Every row of every table of the store, each as its values' SQL literals with its rowid where it
// has one, sorted. A virtual table counts by the tables that hold it, but for a full-text index's
// segments, whose layout follows the statements that wrote it: the index is read by its searches.
std::vector<std::string> whole_store(Connection& c) {
  std::vector<std::string> out;
  const auto tables = UNWRAP(c.query_texts(
      "SELECT name FROM sqlite_master t WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL TABLE%' AND NOT EXISTS "
      "(SELECT 1 FROM sqlite_master v WHERE v.sql LIKE 'CREATE VIRTUAL TABLE%USING fts5%' AND t.name IN "
      "(v.name || '_data', v.name || '_idx')) ORDER BY name"));
  for (const auto& table : tables) {
    std::string values;
    for (const auto& column : UNWRAP(c.query_texts("SELECT name FROM pragma_table_info(?1)", {table}))) {
      values += fmt::format(" || '|' || quote(\"{}\")", column);
    }
    auto rows = c.query_texts(fmt::format("SELECT '{0}|' || quote(rowid){1} FROM \"{0}\"", table, values));
    if (!rows) rows = c.query_texts(fmt::format("SELECT '{0}|'{1} FROM \"{0}\"", table, values));
    for (auto& row : UNWRAP(std::move(rows))) out.push_back(std::move(row));
  }
  for (const std::string index : {"product_search", "product_short_search"}) {
    EXPECT_TRUE(c.execute(fmt::format("INSERT INTO {0}({0}, rank) VALUES ('integrity-check', 1)", index))) << index;
    for (const char* word : {"renamed", "bun", "gone", "cup", "theirs", "small", "raw", "c-1", "cay"}) {
      for (auto& hit : UNWRAP(c.query_texts(
               fmt::format("SELECT '{0} {1} ' || rowid FROM {0} WHERE {0} MATCH ?1", index, word),
               {index == "product_search" ? product_search_match(word).value_or("") : fmt::format("\"{}\"", word)}))) {
        out.push_back(std::move(hit));
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Rows updated together with one patch leave the store byte for byte as updating each in turn
// does: documents, columns, kept rows and counts, and the outbox entries with their times.
TEST_F(RowWritesTest, RowsUpdatedTogetherLeaveWhatEachUpdatedInTurnLeaves) {
  const auto seed = [](Connection& c) {
    const std::vector<Json> products = Json::parse(R"([
      {"id":"p1","business_id":"b1","name":"Çay \"Ceylon\" 🍵 \\ tab\t","price":2.5,"cost":1e3,"stock":4,
       "track_stock":true,"sku":"C-1","tags":["hot","tea"],"features":[{"key":"Size","value":"L"}],
       "selling_units":[{"name":"Box","sku":"BOX-1","conversion_factor":6}],
       "updated_at":"2020-01-01T00:00:00.000000+00:00"},
      {"id":"p2","business_id":"b1","name":"Bun","tax_id":null,"low_stock_threshold":2,"stock":1,"track_stock":true},
      {"id":"p0","business_id":"b1","name":"Gone","is_deleted":true,"deleted_at":"2024-01-01T00:00:00Z"},
      {"id":"p3","business_id":"b1","name":"Cup","tax_id":""},
      {"id":"p4","business_id":"b2","name":"Theirs"},
      {"id":"p5","business_id":"b1","parent_product_id":"p1","name":"Çay small","stock":2}
    ])");
    for (const Json& p : products) ASSERT_TRUE(upsert_row(c, "cloud_products", p));
    // A figure moved by a sale waits beside p1's document; p6 is stored as text this program would
    // not write (keys out of order, a number as typed), which a write of its document rewrites.
    UNWRAP(merge_row_local(c, "cloud_products", "p1", Json{{"stock", 3}}));
    UNWRAP(c.execute("INSERT INTO cloud_products (id, business_id, data) VALUES ('p6', 'b1', "
                     "'{\"name\": \"Raw\", \"id\": \"p6\", \"business_id\": \"b1\", \"price\": 1.50}')"));
    // p7 is this program's text with escapes, doubles and nesting, which a patch is spliced into;
    // p8 and p9 are near it but not this program's (a number as typed, an escape written another
    // way, a key twice), so their documents are written again whole.
    ASSERT_TRUE(upsert_row(c, "cloud_products", Json::parse(R"({"id":"p7","business_id":"b1","name":"Mug \"big\"\n\u0001/",
        "price":1e21,"cost":-0.5,"rate":0.1,"big":123456789012345678,"neg":-7,"zero":0,
        "nested":{"a":[1,-2,{"b":null},[]],"z":true,"e":{}}})")));
    UNWRAP(c.execute(R"(INSERT INTO cloud_products (id, business_id, data) VALUES ('p8', 'b1', '{"business_id":"b1","id":"p8","n":-0,"x":1E2,"y":[1.50]}'))"));
    UNWRAP(c.execute(R"(INSERT INTO cloud_products (id, business_id, data) VALUES ('p9', 'b1', '{"business_id":"b1","id":"p9","name":"a\/b \u00e9","name":"twice","q":"\u001F"}'))"));
    ASSERT_TRUE(upsert_row(c, "cloud_bank_accounts", Json{{"id", "acc"}, {"bank_name", "BML"}}));
    for (const char* id : {"q1", "q2"}) {
      ASSERT_TRUE(upsert_row(c, "cloud_customer_payments", Json{{"id", id}, {"business_id", "b1"}, {"amount", 5}}));
    }
  };
  struct Case {
    std::string table;
    std::string condition;  // the rows updated, in id order
    Json patch;
  };
  const std::vector<Case> cases = {
      {"cloud_products", "business_id = 'b1' AND json_extract(data, '$.tax_id') IS NULL", {{"tax_id", "t1"}}},
      {"cloud_products", "business_id = 'b1'", {{"stock", 0.3 - 0.1}, {"name", "Renamed"}}},
      {"cloud_products", "business_id = 'b1'", {{"tax_id", "t2"}, {"tags", Json::array({"cold"})}}},
      {"cloud_products", "business_id = 'b1'", {{"updated_at", "then"}, {"a", "first \"key\""}, {"zz", Json::array({2.5})}}},
      {"cloud_customer_payments", "1", {{"bank_account_id", "acc"}}},
  };
  // The rows updated: one by one, together from their read documents, together from their texts.
  enum class Way { InTurn, Together, FromTexts };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.table + " " + dump_json(k.patch));
    const auto run = [&](Connection& c, Way way) {
      TickingClock clock;
      ScopedClock use(clock);
      seed(c);
      auto tx = UNWRAP(Tx::begin(c));
      if (way == Way::Together) {
        auto rows = UNWRAP(select_rows(tx, k.table, k.condition, {}, "id", 100, 0));
        EXPECT_EQ(UNWRAP(update_read_rows(tx, ctx, k.table, std::move(rows), k.patch)),
                  UNWRAP(count_rows(tx, k.table, k.condition, {})));
      } else if (way == Way::FromTexts) {
        const auto texts = UNWRAP(tx.query_texts(fmt::format("SELECT {} FROM \"{}\" WHERE {} ORDER BY id",
                                                             row_document_sql(k.table), k.table, k.condition)));
        EXPECT_EQ(UNWRAP(update_read_row_texts(tx, ctx, k.table, texts, k.patch)),
                  UNWRAP(count_rows(tx, k.table, k.condition, {})));
      } else {
        const auto ids = UNWRAP(tx.query_texts(fmt::format("SELECT id FROM \"{}\" WHERE {} ORDER BY id", k.table, k.condition)));
        for (const auto& id : ids) UNWRAP(update_row(tx, ctx, k.table, id, k.patch));
      }
      UNWRAP(tx.commit());
      return whole_store(c);
    };
    TempDir in_turn_dir;
    auto in_turn = UNWRAP(open_store(in_turn_dir.path()));
    DbGuard b(*in_turn);
    const auto expected = run(b.conn(), Way::InTurn);
    EXPECT_GT(UNWRAP(b.conn().query_int("SELECT count(*) FROM outbox")), 1);
    for (const Way way : {Way::Together, Way::FromTexts}) {
      SCOPED_TRACE(way == Way::Together ? "together" : "from texts");
      TempDir dir;
      auto store = UNWRAP(open_store(dir.path()));
      DbGuard a(*store);
      EXPECT_EQ(run(a.conn(), way), expected);
    }
  }

  // A row without a text id fails the whole call before anything is written.
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "p1"}, {"business_id", "b1"}}));
  std::vector<Json> rows = {UNWRAP(get_row(conn(), "cloud_products", "p1")).value(), Json{{"business_id", "b1"}}};
  const auto before = whole_store(conn());
  EXPECT_EQ(in_tx([&](Tx& tx) { return update_read_rows(tx, ctx, "cloud_products", rows, Json{{"tax_id", "t1"}}); })
                .error()
                .text,
            "a cloud_products row without an id");
  EXPECT_EQ(whole_store(conn()), before);
}

TEST_F(RowWritesTest, MergeLocalTouchesNoOutbox) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "p"}, {"stock", 1}}));
  UNWRAP(merge_row_local(conn(), "cloud_products", "p", Json{{"stock", 5}}));
  UNWRAP(merge_row_local(conn(), "cloud_products", "missing", Json{{"stock", 5}}));
  EXPECT_EQ(stored("cloud_products", "p")["stock"], 5);
  EXPECT_FALSE(UNWRAP(get_row(conn(), "cloud_products", "missing")).has_value());
  EXPECT_TRUE(entries().empty());
}

// A product's moved stock figure alone waits beside the document; anything else is written into
// it. Either way the row reads as the merged document, its text byte for byte as that document's,
// and the next write of the document takes the figure in and empties the column.
TEST_F(RowWritesTest, AMovedStockFigureReadsAsTheMergedDocument) {
  const Json product = Json::parse(R"({"id":"p","business_id":"b1","name":"Çay \"Ceylon\" 🍵 \\ tab\t",
      "stock":0.3,"price":1e+20,"units":[{"sku":"H","qty":0.5},{"nested":{"a":null}}]})");
  struct Case {
    std::string name;
    std::string table;
    Json stored;
    Json patch;
    bool beside;                  // the figure waits in the column
    Json taken = Json(nullptr);  // what the patch is stored as, when not as given
  };
  Json no_stock = product;
  no_stock.erase("stock");
  Json lot = {{"id", "p"}, {"business_id", "b1"}, {"quantity", 4}, {"stock", 4}};
  const std::vector<Case> cases = {
      // 0.19999999999999998: stored snapped, as every stock figure is.
      {"a figure with a long tail", "cloud_products", product, {{"stock", 0.3 - 0.1}}, true, {{"stock", 0.2}}},
      {"a whole figure", "cloud_products", product, {{"stock", 7.0}}, true},
      {"a figure below zero", "cloud_products", product, {{"stock", -2}}, true},
      {"a document without a figure yet", "cloud_products", no_stock, {{"stock", 3.0}}, false},
      {"a figure that is not a number", "cloud_products", product, {{"stock", nullptr}}, false},
      {"a figure and another member", "cloud_products", product, {{"stock", 1.0}, {"price", 2}}, false},
      {"another member alone", "cloud_products", product, {{"image", "a.png"}}, false},
      {"another table's figure", "cloud_product_inventory", lot, {{"stock", 1.0}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(conn().execute_batch("DELETE FROM cloud_products; DELETE FROM cloud_product_inventory;").has_value());
    ASSERT_TRUE(upsert_row(conn(), k.table, k.stored));
    Json row = stored(k.table.c_str(), "p");
    UNWRAP(merge_read_row_local(conn(), k.table, row, k.patch));
    Json merged = k.stored;
    const Json& taken = k.taken.is_null() ? k.patch : k.taken;
    for (auto it = taken.begin(); it != taken.end(); ++it) merged[it.key()] = it.value();
    EXPECT_EQ(row, merged);
    EXPECT_EQ(stored(k.table.c_str(), "p"), merged);
    const auto texts = UNWRAP(select_row_texts(conn(), k.table, "", {}, "id", 10, 0));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], dump_json(merged));
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM cloud_products WHERE local_stock IS NOT NULL")),
              k.beside ? 1 : 0);
    if (k.table != "cloud_products") continue;
    // A pull of exactly what the row reads as changes nothing, as it did when the document held it.
    EXPECT_FALSE(UNWRAP(upsert_row(conn(), k.table, merged)));
    // The next write of the document (here a pull of the same row) carries the figure.
    Json pulled = merged;
    pulled["name"] = "Tea";
    EXPECT_TRUE(UNWRAP(upsert_row(conn(), k.table, pulled)));
    EXPECT_EQ(stored(k.table.c_str(), "p"), pulled);
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM cloud_products WHERE local_stock IS NOT NULL")), 0);
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(RowWritesTest, CloudRowsNeverOverwriteUnpushedChanges) {
  UNWRAP(in_tx([&](Tx& wtx) { return insert_row(wtx, ctx, "cloud_customers", Json{{"id", "c"}, {"name", "local"}}); }));
  const auto entry = entries().back().id;
  Json cloud = {{"id", "c"}, {"name", "cloud"}};
  EXPECT_FALSE(UNWRAP(apply_cloud_row(conn(), "cloud_customers", cloud)));
  UNWRAP(mark_outbox_failed(conn(), entry, "refused"));
  EXPECT_TRUE(UNWRAP(row_has_pending_change(conn(), "cloud_customers", "c")));
  EXPECT_FALSE(UNWRAP(apply_cloud_row(conn(), "cloud_customers", cloud)));
  EXPECT_EQ(stored("cloud_customers", "c")["name"], "local");
  UNWRAP(mark_outbox_done(conn(), entry));
  EXPECT_FALSE(UNWRAP(row_has_pending_change(conn(), "cloud_customers", "c")));
  EXPECT_TRUE(UNWRAP(apply_cloud_row(conn(), "cloud_customers", cloud)));
  EXPECT_FALSE(UNWRAP(apply_cloud_row(conn(), "cloud_customers", cloud)));
  EXPECT_EQ(stored("cloud_customers", "c")["name"], "cloud");
  EXPECT_EQ(apply_cloud_row(conn(), "cloud_customers", Json{{"name", "x"}}).error().text,
            "a cloud_customers row without an id");
}

// A page goes in as one statement, its products in name order: what it leaves is what applying its
// rows one at a time in the page's order leaves, row for row and count for count.
TEST_F(RowWritesTest, APageLeavesWhatItsRowsOneAtATimeLeave) {
  const auto seed = [&](Tx& c) {
    ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "same"}, {"business_id", "b1"}, {"name", "Same"}}));
    ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "old"}, {"business_id", "b1"}, {"name", "Old"}, {"stock", 5}}));
    ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "mine"}, {"business_id", "b1"}, {"name", "Mine"}}));
    ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "held"}, {"business_id", "b1"}, {"name", "Held"}, {"stock", 2}}));
    // "mine" has a change of its own waiting; "held" a movement whose stock the cloud has not taken.
    const auto context = make_change_context(std::string("u1"), std::string("b1"));
    UNWRAP(outbox_insert(c, context, "cloud_products", OutboxOp::Update, "mine", nullptr, nullptr, std::nullopt));
    UNWRAP(insert_row(c, context, "cloud_stock_adjustments", Json{{"product_id", "held"}, {"quantity_change", -1}}));
  };
  const std::vector<Json> page = Json::parse(R"([
    {"id":"z1","business_id":"b1","name":"zebra","sku":"Z-1"},
    {"id":"a1","business_id":"b1","name":"Apple","barcode":"111"},
    {"id":"same","business_id":"b1","name":"Same"},
    {"id":"old","business_id":"b1","name":"Old renamed","stock":9},
    {"id":"mine","business_id":"b1","name":"Theirs"},
    {"id":"held","business_id":"b1","name":"Held","stock":8},
    {"id":"n1","business_id":"b1","name":42},
    {"id":"n2","business_id":"b1"},
    {"id":"o1","business_id":"b2","name":"apple"},
    {"id":"o2","name":"Apple"},
    {"id":"u1","business_id":"b1","name":"Cans","selling_units":[{"name":"Box","sku":"BOX","conversion_factor":6}]},
    {"id":"APPLE","business_id":"b1","name":"APPLE"},
    {"id":"z1","business_id":"b1","name":"Zebra two","sku":"Z-2"}
  ])");
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    seed(tx);
    UNWRAP(tx.commit());
  }
  const auto changed = UNWRAP(in_tx([&](Tx& c) { return apply_cloud_rows(c, "cloud_products", page); }));

  TempDir other;
  auto reference = UNWRAP(open_store(other.path()));
  DbGuard g(*reference);
  {
    auto tx = UNWRAP(Tx::begin(g.conn()));
    seed(tx);
    UNWRAP(tx.commit());
  }
  std::int64_t one_by_one = 0;
  for (const Json& row : page) one_by_one += UNWRAP(apply_cloud_row(g.conn(), "cloud_products", row)) ? 1 : 0;
  EXPECT_EQ(changed, one_by_one);
  // Every row but the unchanged one, the one with a change of its own waiting and the one whose
  // only new figure is held; the repeated id counts twice.
  EXPECT_EQ(changed, 10);
  const std::string all = "SELECT id || ' ' || coalesce(business_id, '-') || ' ' || data FROM cloud_products ORDER BY id";
  EXPECT_EQ(UNWRAP(conn().query_texts(all)), UNWRAP(g.conn().query_texts(all)));
  // The search index followed: its entries in name order, both indexes agreeing with them.
  const std::string entries =
      "SELECT p.id FROM product_search_entries e JOIN cloud_products p ON p.rowid = e.product_rowid ORDER BY e.key";
  EXPECT_EQ(UNWRAP(conn().query_texts(entries)),
            UNWRAP(conn().query_texts("SELECT id FROM cloud_products ORDER BY business_id, "
                                      "json_extract(data, '$.name') COLLATE NOCASE, id")));
  for (const std::string index : {"product_search", "product_short_search"}) {
    EXPECT_TRUE(conn().execute(fmt::format("INSERT INTO {0}({0}, rank) VALUES ('integrity-check', 1)", index)))
        << index;
  }
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM product_search WHERE product_search MATCH ?1",
                              {product_search_match("zebra two").value_or("")}),
            1);

  // A page with a row without an id writes none of its rows.
  const std::vector<Json> bad = {Json{{"id", "fine"}, {"name", "Fine"}}, Json{{"name", "No id"}}};
  EXPECT_EQ(apply_cloud_rows(conn(), "cloud_products", bad).error().text, "a cloud_products row without an id");
  EXPECT_FALSE(UNWRAP(get_row(conn(), "cloud_products", "fine")).has_value());
}

TEST_F(RowWritesTest, CloudProductsKeepTheStockOfMovementsTheCloudHasNotTaken) {
  // Tea sold down to 7 here; its movement waits in the outbox. Cups have no movement waiting.
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "tea"}, {"name", "Tea"}, {"stock", 7}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "cup"}, {"name", "Cup"}, {"stock", 3}}));
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_stock_adjustments", Json{{"product_id", "tea"}, {"quantity_change", -3}});
  }));
  const auto movement = entries().back().id;
  const std::vector<Json> page = {Json{{"id", "tea"}, {"name", "Green tea"}, {"stock", 10}},
                                  Json{{"id", "cup"}, {"name", "Mug"}, {"stock", 4}}};
  struct Case {
    const char* status;
    int tea_stock;
  };
  for (const Case& c : {Case{"pending", 7}, Case{"failed", 7}, Case{"done", 10}}) {
    SCOPED_TRACE(c.status);
    UNWRAP(conn().execute("UPDATE outbox SET status = ?1 WHERE id = ?2", {std::string(c.status), movement}));
    UNWRAP(apply_cloud_rows(conn(), "cloud_products", page));
    EXPECT_EQ(stored("cloud_products", "tea"), (Json{{"id", "tea"}, {"name", "Green tea"}, {"stock", c.tea_stock}}));
    EXPECT_EQ(stored("cloud_products", "cup"), page[1]);
    // One row at a time follows the same rule.
    ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "tea"}, {"name", "Tea"}, {"stock", 7}}));
    UNWRAP(apply_cloud_row(conn(), "cloud_products", page[0]));
    EXPECT_EQ(stored("cloud_products", "tea")["stock"], c.tea_stock);
    ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "tea"}, {"name", "Tea"}, {"stock", 7}}));
  }
}

TEST_F(RowWritesTest, CloudBatchesKeepTheQuantityOfMovementsTheCloudHasNotTaken) {
  // A sale drew 3 from batch b1 here; its movement, naming b1, waits. b2 is named by no movement,
  // and a movement without batch changes keeps nothing.
  ASSERT_TRUE(upsert_row(conn(), "cloud_product_inventory", Json{{"id", "b1"}, {"quantity", 7}, {"status", "active"}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_product_inventory", Json{{"id", "b2"}, {"quantity", 3}, {"status", "active"}}));
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_stock_adjustments",
                      Json{{"product_id", "tea"},
                           {"quantity_change", -3},
                           {"batch_changes", Json::array({{{"inventory_item_id", "b1"}, {"quantity_change", -3}}})}});
  }));
  const auto movement = entries().back().id;
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_stock_adjustments", Json{{"product_id", "cup"}, {"quantity_change", -1}});
  }));
  const std::vector<Json> page = {Json{{"id", "b1"}, {"quantity", 10}, {"status", "sold"}},
                                  Json{{"id", "b2"}, {"quantity", 4}, {"status", "active"}}};
  for (const auto& [status, b1_quantity] : {std::pair<const char*, int>{"pending", 7}, {"failed", 7}, {"done", 10}}) {
    SCOPED_TRACE(status);
    UNWRAP(conn().execute("UPDATE outbox SET status = ?1 WHERE id = ?2", {std::string(status), movement}));
    UNWRAP(apply_cloud_rows(conn(), "cloud_product_inventory", page));
    EXPECT_EQ(stored("cloud_product_inventory", "b1"), (Json{{"id", "b1"}, {"quantity", b1_quantity}, {"status", "sold"}}));
    EXPECT_EQ(stored("cloud_product_inventory", "b2"), page[1]);
    ASSERT_TRUE(upsert_row(conn(), "cloud_product_inventory", Json{{"id", "b1"}, {"quantity", 7}, {"status", "active"}}));
    UNWRAP(apply_cloud_row(conn(), "cloud_product_inventory", page[0]));
    EXPECT_EQ(stored("cloud_product_inventory", "b1")["quantity"], b1_quantity);
  }
}

TEST_F(RowWritesTest, CloudCustomersKeepTheBalancesOfChangesTheCloudHasNotTaken) {
  // A sale on account raised c1's balance here; its change waits. c2 is named by no change.
  const Json here = {{"id", "c1"}, {"name", "Ali"}, {"outstanding_balance", 30}, {"wallet_balance", 5},
                     {"loyalty_points", 12}};
  ASSERT_TRUE(upsert_row(conn(), "cloud_customers", here));
  ASSERT_TRUE(upsert_row(conn(), "cloud_customers", Json{{"id", "c2"}, {"name", "Ray"}, {"outstanding_balance", 1}}));
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_customer_balance_changes",
                      Json{{"customer_id", "c1"}, {"outstanding_balance_change", 20}});
  }));
  const auto change = entries().back().id;
  const std::vector<Json> page = {
      Json{{"id", "c1"}, {"name", "Ali Hassan"}, {"outstanding_balance", 10}, {"wallet_balance", 0}, {"loyalty_points", 2}},
      Json{{"id", "c2"}, {"name", "Ray"}, {"outstanding_balance", 8}}};
  for (const auto& [status, kept] : {std::pair<const char*, bool>{"pending", true}, {"failed", true}, {"done", false}}) {
    SCOPED_TRACE(status);
    UNWRAP(conn().execute("UPDATE outbox SET status = ?1 WHERE id = ?2", {std::string(status), change}));
    UNWRAP(apply_cloud_rows(conn(), "cloud_customers", page));
    Json want = kept ? here : page[0];
    want["name"] = "Ali Hassan";
    EXPECT_EQ(stored("cloud_customers", "c1"), want);
    EXPECT_EQ(stored("cloud_customers", "c2"), page[1]);
    ASSERT_TRUE(upsert_row(conn(), "cloud_customers", here));
  }
}

TEST(StockQuantity, SnapRule) {
  const std::vector<std::pair<double, double>> cases = {
      {3 * 0.1, 0.3},       {-(3 * 0.1), -0.3},   {0.3 - 3 * 0.1, 0.0}, {0.0004, 0.0},    {-0.0, 0.0},
      {1.0000004, 1.0},     {2.5, 2.5},           {0.125, 0.125},       {1.0 / 3, 0.333333},
      {2e9 + 0.1, 2e9 + 0.1},
  };
  for (const auto& [given, want] : cases) {
    EXPECT_EQ(snap_stock_quantity(given), want) << given;
    EXPECT_FALSE(std::signbit(snap_stock_quantity(given)) && want == 0.0) << given;
  }
  EXPECT_TRUE(std::isnan(snap_stock_quantity(std::nan(""))));
}

// Every quantity written to a product, a batch or a movement is snapped before it is stored or
// queued, whichever writer carries it, and a residue a pulled row brings is not taken in.
TEST_F(RowWritesTest, StockQuantitiesAreSnappedOnEveryWrite) {
  const double residue = 3 * 0.1;  // 0.30000000000000004
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_product_inventory", Json{{"id", "bt"}, {"quantity", residue}});
  }));
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(wtx, ctx, "cloud_products", Json{{"id", "p1"}, {"stock", residue}});
  }));
  UNWRAP(in_tx([&](Tx& wtx) {
    return insert_row(
        wtx, ctx, "cloud_stock_adjustments",
        Json{{"id", "m1"},
             {"quantity_change", -residue},
             {"new_stock", 0.3 - residue},
             {"batch_changes", Json::array({{{"inventory_item_id", "bt"}, {"quantity_change", -residue}}})}});
  }));
  EXPECT_EQ(stored("cloud_product_inventory", "bt")["quantity"], 0.3);
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 0.3);
  const Json movement = stored("cloud_stock_adjustments", "m1");
  EXPECT_EQ(movement["quantity_change"], -0.3);
  EXPECT_EQ(movement["new_stock"], 0.0);
  EXPECT_EQ(movement["batch_changes"][0]["quantity_change"], -0.3);
  // The entries carry the snapped figures to the cloud.
  const auto queued = entries();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].data->at("quantity"), 0.3);
  EXPECT_EQ(queued[1].data->at("stock"), 0.3);
  EXPECT_EQ(queued[2].data->at("quantity_change"), -0.3);
  EXPECT_EQ(queued[2].data->at("batch_changes")[0]["quantity_change"], -0.3);

  UNWRAP(in_tx([&](Tx& wtx) {
    return update_row(wtx, ctx, "cloud_product_inventory", "bt", Json{{"quantity", 1 - 7 * 0.1}});
  }));
  EXPECT_EQ(stored("cloud_product_inventory", "bt")["quantity"], 0.3);
  UNWRAP(merge_row_local(conn(), "cloud_products", "p1", Json{{"stock", 0.3 - residue}}));
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 0.0);

  // Pulled: the cloud's sum of two tills' movements left a residue. The outbox is emptied first so
  // the rows take the cloud's figures.
  UNWRAP(conn().execute("DELETE FROM outbox"));
  UNWRAP(apply_cloud_rows(conn(), "cloud_products", {Json{{"id", "p1"}, {"business_id", "b1"}, {"stock", 0.3 - residue}}}));
  UNWRAP(apply_cloud_rows(conn(), "cloud_product_inventory",
                          {Json{{"id", "bt"}, {"business_id", "b1"}, {"quantity", 0.1 + 0.2 - 0.3}}}));
  EXPECT_EQ(stored("cloud_products", "p1")["stock"], 0.0);
  EXPECT_EQ(stored("cloud_product_inventory", "bt")["quantity"], 0.0);
}

TEST_F(RowWritesTest, CloudProductsGetBaseQuantities) {
  Json cloud = Json::parse(R"({"id":"p","selling_units":[{"name":"Pack","quantity":6},{"name":"Box","quantity":-2},
    {"name":"Each","baseQty":1},"odd"]})");
  EXPECT_TRUE(UNWRAP(apply_cloud_row(conn(), "cloud_products", cloud)));
  auto units = stored("cloud_products", "p")["selling_units"];
  EXPECT_EQ(units[0]["baseQty"], 6);
  EXPECT_EQ(units[1]["baseQty"], 1);
  EXPECT_EQ(units[2]["baseQty"], 1);
  EXPECT_EQ(units[3], "odd");
  EXPECT_FALSE(cloud["selling_units"][0].contains("baseQty"));
  EXPECT_TRUE(entries().empty());
}

// A row of a table the cloud keeps no version of (a bill payment, a stock movement) has no version
// to go on: a change or removal on it is refused before anything is written, while the same on a
// table with versions (a tax) is queued with its condition.
TEST_F(RowWritesTest, AConditionOnAVersionTheCloudDoesNotKeepIsRefused) {
  const Json stamp = "2024-05-01T09:00:00.000000+00:00";
  for (const char* table : {"cloud_supplier_bill_payments", "cloud_stock_adjustments", "cloud_taxes"}) {
    SCOPED_TRACE(table);
    const bool versioned = std::string_view(table) == "cloud_taxes";
    EXPECT_EQ(cloud_keeps_version(table), versioned);
    ASSERT_TRUE(upsert_row(conn(), table, Json{{"id", "r1"}, {"business_id", "b1"}, {"updated_at", stamp}}));
    const auto before = entries().size();
    auto changed = in_tx([&](Tx& wtx) -> StoreResult<void> {
      if (auto r = update_row(wtx, ctx, table, "r1", Json{{"note", "x"}}); !r) return std::unexpected(r.error());
      return push_if_unchanged(wtx, table, "r1", stamp, "Changed elsewhere.");
    });
    auto removed = in_tx([&](Tx& wtx) {
      return delete_row(wtx, ctx, table, "r1", DeleteWay::on_version("Changed elsewhere."), "Row");
    });
    if (versioned) {
      EXPECT_TRUE(changed.has_value());
      EXPECT_TRUE(removed.has_value());
      EXPECT_EQ(entries().size(), before + 2);
      continue;
    }
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().text, no_cloud_version_error(table).text);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().text, no_cloud_version_error(table).text);
    // Both transactions rolled back: the row stands as it was and nothing waits to be sent.
    EXPECT_EQ(entries().size(), before);
    EXPECT_FALSE(stored(table, "r1").contains("note"));
  }
}

TEST_F(RowWritesTest, DeleteQueuesEvenAMissingRowAndSelectIdsSparesPendingRows) {
  UNWRAP(in_tx([&](Tx& wtx) { return delete_row(wtx, ctx, "cloud_taxes", "never-there", DeleteWay::on_version("Changed elsewhere."), "Tax"); }));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].op, OutboxOp::Delete);
  EXPECT_FALSE(entries()[0].data.has_value());
  UNWRAP(delete_row_tx(conn(), "cloud_taxes", "never-there"));
  EXPECT_EQ(in_tx([&](Tx& wtx) { return delete_row(wtx, ctx, "outbox", "1", DeleteWay::with_its_document()); }).error().text,
            "outbox is not a table this app keeps");

  for (auto id : {"a", "b", "c", "d"}) ASSERT_TRUE(upsert_row(conn(), "cloud_taxes", Json{{"id", id}, {"business_id", "b1"}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_taxes", Json{{"id", "other"}, {"business_id", "b2"}}));
  UNWRAP(in_tx([&](Tx& wtx) { return update_row(wtx, ctx, "cloud_taxes", "c", Json{{"rate", 1}}); }));
  auto removed = UNWRAP(select_ids(conn(), "cloud_taxes", "business_id = ?1", {"b1"}, {"a"}));
  EXPECT_EQ(removed, 2);  // b and d; a is kept, c has a pending change
  auto left = UNWRAP(select_rows(conn(), "cloud_taxes", "", {}, "id", 50, 0));
  EXPECT_EQ(row_ids(left), (std::vector<std::string>{"a", "c", "other"}));
  EXPECT_FALSE(select_ids(conn(), "cloud_taxes", "", {}, {}).has_value());  // an empty condition is a mistake
}

}  // namespace
}  // namespace pos::test
