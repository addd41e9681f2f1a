#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/registry.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

std::int64_t count_objects(Connection& c, const char* type) {
  return *c.query_int("SELECT count(*) FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'",
                      {std::string(type)});
}

std::string pragma_text(Connection& c, const char* sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(*st->step());
  if (st->is_null(0)) return "";
  auto t = st->text(0);
  return t ? *t : std::to_string(*st->int64(0));
}

TEST_F(StoreTest, NewFileHasEveryTableIndexAndPragma) {
  EXPECT_TRUE(std::filesystem::exists(dir_ / "pos.sqlite"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "pos.sqlite-wal"));
  auto& c = conn();
  // The products' search index: its own table, its entries and the four that hold it, the short
  // search index and the three that hold it, and the units' codes; the sales' search index and its
  // five.
  EXPECT_EQ(count_objects(c, "table"), 7 + 55 + 1 + 5 + 4 + 1 + 1 + 5);
  // 3 fixed-table indexes in the first batch and jobs' and the two session ones; 55 business
  // indexes, one per listed JSON key and one per list of keys.
  std::int64_t json_keys = 0;
  std::int64_t key_lists = 0;
  for (const auto& t : mirror_tables()) {
    json_keys += static_cast<std::int64_t>(t.json_keys.size());
    key_lists += static_cast<std::int64_t>(t.key_lists.size());
  }
  EXPECT_EQ(json_keys, 68);
  EXPECT_EQ(key_lists, 3);
  // Beside them the products and the suppliers by name ignoring case, the sales' figures, and the
  // units' codes by code and by product.
  EXPECT_EQ(count_objects(c, "index"), 5 + 55 + 68 + 3 + 2 + 1 + 2);
  // The products' search index and units' codes kept by three triggers each, the index's keys by
  // six on the five views that pass their figures on; the sales' search index by three.
  EXPECT_EQ(count_objects(c, "trigger"), 3 + 3 + 6 + 3);
  EXPECT_EQ(count_objects(c, "view"), 5);
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'cloud_invoices_l1' AND "
                         "sql LIKE '%(business_id, json_extract(data, ''$.status''), json_extract(data, "
                         "''$.created_at''), json_extract(data, ''$.type'')%'"),
            1);
  for (const char* fixed : {"meta", "outbox", "jobs", "held_sales", "print_jobs", "till_movements", "drawer_events"}) {
    EXPECT_EQ(*c.query_int("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?1", {std::string(fixed)}),
              1)
        << fixed;
  }
  EXPECT_EQ(pragma_text(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma_text(c, "PRAGMA synchronous"), "2");  // FULL
  EXPECT_EQ(pragma_text(c, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(pragma_text(c, "SELECT sql FROM sqlite_master WHERE name = 'cloud_products_x3'"),
            "CREATE INDEX \"cloud_products_x3\" ON \"cloud_products\"(business_id, json_extract(data, '$.category_id'))");
  EXPECT_EQ(pragma_text(c, "SELECT sql FROM sqlite_master WHERE name = 'cloud_journal_lines_x1'"),
            "CREATE INDEX \"cloud_journal_lines_x1\" ON \"cloud_journal_lines\"(business_id, json_extract(data, "
            "'$.account_id'))");
}

TEST_F(StoreTest, ReopeningKeepsRowsAndRestoresWhatWasDropped) {
  auto& c = conn();
  ASSERT_TRUE(upsert_row(c, "cloud_taxes", Json{{"id", "t1"}, {"rate", 8}}).value());
  // A store from before the list indexes: the products' index of the name alone, the sales' raw
  // figure keys, none of the rest.
  ASSERT_TRUE(c.execute_batch("DROP TABLE cloud_registers; DROP INDEX cloud_products_x1; DROP INDEX "
                              "cloud_transactions_figures; DROP INDEX cloud_suppliers_by_name; DROP INDEX "
                              "cloud_products_name_codes; CREATE INDEX cloud_products_by_name ON "
                              "cloud_products(business_id, json_extract(data, '$.name') COLLATE NOCASE); CREATE INDEX "
                              "cloud_transactions_l0 ON cloud_transactions(business_id, json_extract(data, "
                              "'$.payment_method'), json_extract(data, '$.status'));")
                  .has_value());
  unlock();
  store_.reset();

  auto again = open_store(dir_.path());
  ASSERT_TRUE(again.has_value()) << again.error().text;
  auto g = lock_db(**again);
  EXPECT_EQ(count_objects(*g, "table"), 79);
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name = 'cloud_products_x1'"), 1);
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name IN ('cloud_transactions_figures', "
                          "'cloud_suppliers_by_name', 'cloud_products_name_codes')"),
            3);
  EXPECT_EQ(*g->query_int("SELECT count(*) FROM sqlite_master WHERE name IN ('cloud_products_by_name', "
                          "'cloud_transactions_l0')"),
            0);
  auto row = get_row(*g, "cloud_taxes", "t1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row)["rate"], 8);
}

TEST_F(StoreTest, ConstraintsOfTheQueues) {
  auto& c = conn();
  auto bad_op = c.execute(
      "INSERT INTO outbox (created_at, group_id, table_name, op, row_id) VALUES ('t', 'g', 'x', 'MOVE', 'r')");
  ASSERT_FALSE(bad_op.has_value());
  EXPECT_EQ(bad_op.error().kind, StoreError::Kind::Sqlite);
  EXPECT_NE(bad_op.error().text.find("CHECK constraint failed"), std::string::npos) << bad_op.error().text;
  EXPECT_FALSE(c.execute("INSERT INTO outbox (created_at, group_id, table_name, op, row_id, status) "
                         "VALUES ('t', 'g', 'x', 'INSERT', 'r', 'queued')")
                   .has_value());

  ASSERT_TRUE(c.execute("INSERT INTO jobs (created_at, kind, payload) VALUES ('t', 'k', '{}')").has_value());
  EXPECT_EQ(pragma_text(c, "SELECT depends_on FROM jobs"), "[]");
  const char* with_key = "INSERT INTO jobs (created_at, kind, payload, dedupe) VALUES ('t', 'k', '{}', ?1)";
  EXPECT_TRUE(c.execute(with_key, {std::string("d")}).has_value());
  EXPECT_FALSE(c.execute(with_key, {std::string("d")}).has_value());
  EXPECT_TRUE(c.execute(with_key, {SqlValue{}}).has_value());
  EXPECT_TRUE(c.execute(with_key, {SqlValue{}}).has_value());
}

TEST_F(StoreTest, LockStillWorksAfterAHolderFailedAndTransactionsRollBack) {
  unlock();
  try {
    auto g = lock_db(*store_);
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(upsert_row(*g, "cloud_taxes", Json{{"id", "gone"}}).has_value());
    throw std::runtime_error("a task failed while holding the store");
  } catch (const std::runtime_error&) {
  }
  auto g = lock_db(*store_);
  EXPECT_FALSE(g->in_transaction());
  auto row = get_row(*g, "cloud_taxes", "gone");
  ASSERT_TRUE(row.has_value());
  EXPECT_FALSE(row->has_value());
}

TEST(StoreOpen, RefusesAFileInPlaceOfTheFolderAndANonDatabase) {
  TempDir tmp;
  const auto file = tmp / "not-a-folder";
  std::ofstream(file) << "x";
  auto r = open_store(file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, StoreError::Kind::Other);
  EXPECT_TRUE(r.error().text.starts_with("creating " + file.string() + ": ")) << r.error().text;

  const std::string junk(4096, 'j');
  std::ofstream(tmp / "pos.sqlite", std::ios::binary) << junk;
  auto bad = open_store(tmp.path());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, StoreError::Kind::Sqlite);
  EXPECT_EQ(bad.error().text, "file is not a database");
  std::ifstream in(tmp / "pos.sqlite", std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, junk);
}

TEST(StoreOpen, CreatesMissingParentFolders) {
  TempDir tmp;
  auto r = open_store(tmp / "a/b/c");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_TRUE(std::filesystem::exists(tmp / "a/b/c/pos.sqlite"));
}

TEST(StoreDataDir, EnvironmentDecides) {
  struct Case {
    const char* pos_data;
    const char* xdg;
    const char* home;
    std::string want;
  };
  const Case cases[] = {
      {"/srv/till", "/x", "/h", "/srv/till"},                      // explicit folder, nothing appended
      {"", "/x", "/h", ""},                                         // empty means the current folder
      {nullptr, "/x/data", "/h", "/x/data/com.radidev.pos"},       // the user's data folder
      {nullptr, nullptr, "/home/ann", "/home/ann/.local/share/com.radidev.pos"},
      {nullptr, "", "/home/ann", "/home/ann/.local/share/com.radidev.pos"},
      {nullptr, nullptr, nullptr, "./com.radidev.pos"},              // last resort: the current folder
      {"\xff\xfe", nullptr, "/h", "/h/.local/share/com.radidev.pos"},  // not Unicode counts as unset
  };
  for (const auto& c : cases) {
    ScopedEnv a("RADIDEV_POS_DATA", c.pos_data);
    ScopedEnv b("XDG_DATA_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(data_dir().string(), c.want);
  }
}

}  // namespace
}  // namespace pos::test
