// The open of the kept keys that replace documents' indexes (kept_keys.hpp), through each of the
// three sets of keys made by it: what a store's open makes of keys half there (a part missing, a
// row left from before), of the indexes they replace (read off them, kept for the build, dropped)
// and of keys whole in their objects with their build part way, as a start killed after a run
// leaves them.
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/kept/sale_return_keys.hpp"
#include "core/kept/sale_till_keys.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// A set of keys as a test sees it: the build, a trigger to drop, a row the documents do not hold
// (rowid 999), the documents' indexes it replaces, and its keys beside the documents' own.
struct Keys {
  std::string_view build;
  std::string trigger;
  std::string table;
  std::string stale_row;  // an INSERT into `table` of a row of doc 999
  std::vector<std::string> indexes;  // CREATE INDEX statements, by name below
  std::vector<std::string> index_names;
  std::string source;  // the documents' table
  std::string kept;    // the keys (but doc 999) ...
  std::string wanted;  // ... and the same columns worked out from the documents
};

const Keys kReturns{
    kSaleReturnKeysBuild,
    "sale_return_keys_update",
    "sale_return_keys",
    "INSERT INTO sale_return_keys (business_id, sale, doc) VALUES ('b1', 'gone', 999)",
    {"CREATE INDEX cloud_transactions_x4 ON cloud_transactions(business_id, json_extract(data, '$.invoice_id'))"},
    {"cloud_transactions_x4"},
    "cloud_transactions",
    "SELECT business_id, sale, doc FROM sale_return_keys WHERE doc <> 999",
    "SELECT business_id, json_extract(data, '$.invoice_id'), rowid FROM cloud_transactions WHERE business_id IS NOT "
    "NULL AND json_extract(data, '$.invoice_id') IS NOT NULL",
};

const Keys kTill{
    kSaleTillKeysBuild,
    "sale_mark_keys_delete",
    "sale_session_keys",
    "INSERT INTO sale_session_keys (no, doc, sale) VALUES (1, 999, 1)",
    {"CREATE INDEX cloud_transactions_verifying ON cloud_transactions(business_id, json_extract(data, '$.created_at')) "
     "WHERE instr(json_extract(data, '$.payments'), '\"verification\":\"pending\"') > 0",
     "CREATE INDEX cloud_transactions_marked ON cloud_transactions(business_id, json_extract(data, '$.created_at')) "
     "WHERE instr(json_extract(data, '$.payments'), '\"verification\"') > 0",
     "CREATE INDEX cloud_transactions_session ON cloud_transactions(business_id, json_extract(data, "
     "'$.register_session_id'), json_extract(data, '$.transaction_type'), json_extract(data, '$.created_at'))"},
    {"cloud_transactions_verifying", "cloud_transactions_marked", "cloud_transactions_session"},
    "cloud_transactions",
    "SELECT s.business_id, s.session, k.doc, k.sale FROM sale_session_keys k JOIN sale_sessions s ON s.no = k.no "
    "WHERE k.doc <> 999",
    "SELECT business_id, json_extract(data, '$.register_session_id'), rowid, json_extract(data, '$.transaction_type') = "
    "'sale' FROM cloud_transactions WHERE business_id IS NOT NULL AND json_extract(data, '$.register_session_id') IS "
    "NOT NULL",
};

const Keys kMovements{
    kMovementReferenceKeysBuild,
    "movement_reference_keys_insert",
    "movement_reference_keys",
    "INSERT INTO movement_reference_keys (key, doc) VALUES ('gone', 999)",
    {"CREATE INDEX cloud_stock_adjustments_x2 ON cloud_stock_adjustments(business_id, json_extract(data, "
     "'$.reference_id'))",
     "CREATE INDEX cloud_stock_adjustments_x3 ON cloud_stock_adjustments(business_id, json_extract(data, "
     "'$.reference'))"},
    {"cloud_stock_adjustments_x2", "cloud_stock_adjustments_x3"},
    "cloud_stock_adjustments",
    "SELECT key, doc FROM movement_reference_keys WHERE doc <> 999",
    "SELECT pos_reference_key(json_extract(data, '$.reference_id')), rowid FROM cloud_stock_adjustments WHERE business_id "
    "IS NOT NULL AND json_extract(data, '$.reference_id') IS NOT NULL UNION SELECT pos_reference_key(json_extract(data, "
    "'$.reference')), rowid FROM cloud_stock_adjustments WHERE business_id IS NOT NULL AND json_extract(data, "
    "'$.reference') IS NOT NULL",
};

// What a store holds before its open.
enum class Before {
  HalfThere,     // a trigger gone, a row left in the table
  WholePartWay,  // every object, the build's mark at 1 (a start killed after its first run)
  WholeBuilt,    // every object, the build whole
};

struct Case {
  const char* what;
  const Keys* keys;
  Before before;
  std::size_t indexes_held;  // the first this many of the replaced indexes made before the open
  bool no_documents;         // the documents' table emptied before the open
  // After the open:
  bool whole;
  std::int64_t mark;
  std::size_t indexes_left;
  bool stale_row_left;
};

const Case kCases[] = {
    {"returns, half there", &kReturns, Before::HalfThere, 0, false, false, 0, 0, false},
    {"returns, half there, its index held: read off it", &kReturns, Before::HalfThere, 1, false, true, 0, 0, false},
    {"returns, part way", &kReturns, Before::WholePartWay, 0, false, false, 1, 0, true},
    {"returns, whole beside its index", &kReturns, Before::WholeBuilt, 1, false, true, 0, 0, true},
    {"returns, part way, its index held: read off it", &kReturns, Before::WholePartWay, 1, false, true, 0, 0, true},
    {"till, half there", &kTill, Before::HalfThere, 0, false, false, 0, 0, false},
    {"till, half there, its indexes held: they serve the build", &kTill, Before::HalfThere, 3, false, false, 0, 3,
     false},
    {"till, half there, its indexes held, no sales", &kTill, Before::HalfThere, 3, true, true, 0, 0, false},
    {"till, part way, its indexes held", &kTill, Before::WholePartWay, 3, false, false, 1, 3, true},
    {"movements, half there", &kMovements, Before::HalfThere, 0, false, false, 0, 0, false},
    {"movements, half there, both indexes held: read off them", &kMovements, Before::HalfThere, 2, false, true, 0, 0,
     false},
    {"movements, half there, one index held", &kMovements, Before::HalfThere, 1, false, false, 0, 0, false},
    {"movements, part way", &kMovements, Before::WholePartWay, 0, false, false, 1, 0, true},
    {"movements, whole beside their indexes", &kMovements, Before::WholeBuilt, 2, false, true, 0, 0, true},
};

void PrintTo(const Case& t, std::ostream* out) { *out << t.what; }

class KeptKeysOpen : public StoreTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Sales and returns, with sessions and payment marks, and movements naming them, some of each
  // with nothing to keep.
  void put_documents() {
    auto& c = conn();
    const Json pending = Json::array({{{"method", "bank_transfer"}, {"amount", 10}, {"verification", "pending"}}});
    const auto sale = [&](const char* id, const char* business, Json invoice, Json session) {
      Json doc{{"id", id}, {"business_id", business}, {"transaction_type", invoice.is_null() ? "sale" : "return"},
               {"status", "completed"}, {"created_at", "2026-05-01T10:00:00Z"}, {"total", 10}, {"payments", pending}};
      if (!invoice.is_null()) doc["invoice_id"] = std::move(invoice);
      if (!session.is_null()) doc["register_session_id"] = std::move(session);
      ASSERT_TRUE(upsert_row(c, "cloud_transactions", doc).has_value());
    };
    sale("s1", "b1", nullptr, "r1");
    sale("r1", "b1", "s1", "r1");
    sale("r2", "b1", 42, nullptr);
    sale("s2", "b2", nullptr, 7);
    const auto movement = [&](const char* id, Json sale, Json number) {
      Json doc{{"id", id}, {"business_id", "b1"}, {"product_id", "p1"}, {"created_at", "2026-05-01T10:00:00Z"}};
      if (!sale.is_null()) doc["reference_id"] = std::move(sale);
      if (!number.is_null()) doc["reference"] = std::move(number);
      ASSERT_TRUE(upsert_row(c, "cloud_stock_adjustments", doc).has_value());
    };
    movement("m1", "s1", "P-1");
    movement("m2", 42, nullptr);
    movement("m3", nullptr, nullptr);
  }

  std::int64_t count(const std::string& sql) { return UNWRAP(conn().query_int(sql)); }

  std::size_t indexes_left(const Keys& keys) {
    std::size_t left = 0;
    for (const auto& name : keys.index_names) {
      left += count(fmt::format("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '{}'", name));
    }
    return left;
  }

  // Rows in the keys the documents do not make, and the other way round.
  std::int64_t keys_unlike_documents(const Keys& keys) {
    return count(fmt::format("SELECT (SELECT count(*) FROM (SELECT * FROM ({0}) EXCEPT SELECT * FROM ({1}))) + (SELECT "
                             "count(*) FROM (SELECT * FROM ({1}) EXCEPT SELECT * FROM ({0})))",
                             keys.kept, keys.wanted));
  }
};

TEST_P(KeptKeysOpen, DecidesFromWhatTheStoreHolds) {
  const Case& t = GetParam();
  const Keys& keys = *t.keys;
  put_documents();
  ASSERT_GT(count(fmt::format("SELECT count(*) FROM ({})", keys.wanted)), 0);
  auto& c = conn();
  if (t.no_documents) {
    ASSERT_TRUE(c.execute(fmt::format("DELETE FROM {}", keys.source)).has_value());
  }
  if (t.before == Before::HalfThere) {
    ASSERT_TRUE(c.execute_batch(fmt::format("DROP TRIGGER {};", keys.trigger)).has_value());
  }
  if (t.before == Before::WholePartWay) {
    ASSERT_TRUE(
        c.execute("UPDATE kept_builds SET mark = 1, whole = 0 WHERE name = ?1", {std::string(keys.build)}).has_value());
  }
  ASSERT_TRUE(c.execute(keys.stale_row).has_value());
  for (std::size_t n = 0; n < t.indexes_held; ++n) ASSERT_TRUE(c.execute(keys.indexes[n]).has_value());

  reopen();
  if (HasFatalFailure()) return;
  const auto state = UNWRAP(kept_build_state(conn(), keys.build));
  EXPECT_EQ(state.whole, t.whole);
  if (!state.whole) {
    EXPECT_EQ(state.mark, t.mark);
  }
  EXPECT_EQ(indexes_left(keys), t.indexes_left);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {} WHERE doc = 999", keys.table)), t.stale_row_left ? 1 : 0);
  EXPECT_EQ(
      count(fmt::format("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = '{}'", keys.trigger)), 1);
  // Whole at the open: every key is there already.
  if (state.whole) {
    EXPECT_EQ(keys_unlike_documents(keys), 0);
  }

  // The build ends with the documents' keys, and the indexes that served it gone.
  advance_kept_builds_by(1, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), keys.build)).whole);
  EXPECT_EQ(keys_unlike_documents(keys), 0);
  EXPECT_EQ(indexes_left(keys), 0u);
}

INSTANTIATE_TEST_SUITE_P(EachKeys, KeptKeysOpen, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  bool word = true;
  for (const char ch : std::string_view(info.param.what)) {
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (letter) name += word && ch >= 'a' ? static_cast<char>(ch - 'a' + 'A') : ch;
    word = !letter;
  }
  return name;
});

}  // namespace
}  // namespace pos::test
