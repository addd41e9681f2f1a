// The stock movements' kept figures (by day and type, by product and type) against the movements
// themselves: the movements list's counts, total and net change and the reconciliation's totals,
// each compared with a plain recomputation from the rows, over random movements written, changed,
// deleted, pulled again after the local data is emptied, and on a store made before the figures.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/movement_figures.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/store/list_dates.hpp"
#include "core/stock/reconciliation.hpp"
#include "core/store/backups.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/time/zones.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

constexpr std::string_view kMovementsZone = "Indian/Maldives";  // local midnight is 19:00 UTC

// Each kind word and the stored types it lists; a missing type is "other".
const std::map<std::string, std::vector<std::string>> kKindTypes = {
    {"sales", {"sale", "order_cancelled"}},
    {"orders", {"reserved", "reservation_release", "reservation_commit"}},
    {"manual", {"damage", "expiry", "shrinkage", "count", "other", "manual"}},
    {"received", {"received"}},
    {"returned", {"returned"}},
    {"transfers", {"transfer"}},
};

// The products' ids: every other one of the canonical form, which the figures keep packed, the
// others plain texts that sort among them.
std::string movement_product_id(int p) {
  return p % 2 == 0 ? fmt::format("{}a1e0003-0000-4000-8000-{:012d}", 9 - p, p) : "P" + std::to_string(p);
}

class MovementFigures : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    put("businesses", {{"id", test::kListShop}, {"name", "Reef Mart"}, {"timezone", kMovementsZone}});
    put_products();
  }

  void put_products() {
    for (int p = 0; p < 5; ++p) {
      put("cloud_products", {{"id", movement_product_id(p)}, {"name", "Item " + std::to_string(p)},
                             {"track_stock", true}, {"stock", 0}});
    }
  }

  std::mt19937 rng_{20261227};
  int next_id_ = 0;
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // A movement of either business, on one side or the other of a local midnight (or at it), with
  // any type the lists know, an unknown one or none, and a quantity of whole quarters or of
  // thousandths (which floating-point sums add up differently in each order), or none.
  Json random_movement(bool dated_only) {
    static const std::vector<std::string> types = {"sale",   "order_cancelled", "reserved", "reservation_release",
                                                   "reservation_commit", "damage", "count", "other", "manual",
                                                   "received", "returned", "transfer", "Sale", "stock_take"};
    static const std::vector<std::string> times = {"T18:59:59.999999+00:00", "T19:00:00.000000+00:00",
                                                   "T19:00:01Z", "T03:10:00.000000+00:00", "T23:59:59+00:00", ""};
    Json m = {{"id", "M" + std::to_string(++next_id_)}};
    m["business_id"] = pick(5) == 0 ? test::kListOther : test::kListShop;
    if (pick(8) != 0) m["adjustment_type"] = types[static_cast<std::size_t>(pick(static_cast<int>(types.size())))];
    if (pick(6) != 0) m["product_id"] = movement_product_id(pick(6));  // the sixth is no product here
    if (pick(10) != 0) m["quantity_change"] = pick(2) == 0 ? (pick(161) - 80) / 4.0 : (pick(20001) - 10000) / 1000.0;
    const int undated = dated_only ? 99 : pick(12);
    if (undated == 0) return m;  // no time at all
    if (undated == 1) {
      m["created_at"] = "10/03/2026";
      return m;
    }
    m["created_at"] = fmt::format("2026-03-{:02d}", 9 + pick(4)) +
                      times[static_cast<std::size_t>(pick(static_cast<int>(times.size())))];
    return m;
  }

  void add(int n, bool dated_only) {
    for (int i = 0; i < n; ++i) put("cloud_stock_adjustments", random_movement(dated_only));
  }

  std::vector<Json> movements() {
    return UNWRAP(select_rows(conn(), "cloud_stock_adjustments", "1", {}, "id", 100000, 0));
  }

  struct Expected {
    ListCounts counts;
    std::int64_t total = 0;
    double sum = 0;
  };

  // A change as the figures add it: in whole millionths, so the sum is the exact one.
  static std::int64_t millionths(const Json& m) { return std::llround(m.value("quantity_change", 0.0) * 1e6); }

  // What the list's conditions give, worked out from the documents.
  Expected recount(const MovementsQuery& q) {
    // A day bound is its local midnight (the next one for `to`); a time bound is the list's own
    // instant, kept to the second and taken whole at `to`.
    const bool timed = (q.from && q.from->size() > 10) || (q.to && q.to->size() > 10);
    const auto sides = local_time_sides(q.from, q.to, kMovementsZone);
    const auto from = !q.from ? std::nullopt
                      : timed ? std::optional(sides.from->text)
                              : std::optional(day_start_in_zone(*q.from, kMovementsZone));
    const auto to = !q.to ? std::nullopt
                    : timed ? std::optional(sides.to->text)
                            : std::optional(day_start_in_zone(add_days_to_date(*q.to, 1), kMovementsZone));
    const auto in_kind = [](const Json& m, const std::string& kind) {
      const auto it = m.find("adjustment_type");
      const std::string type = it == m.end() || it->is_null() ? "other" : it->get<std::string>();
      const auto& list = kKindTypes.at(kind);
      return std::find(list.begin(), list.end(), type) != list.end();
    };
    Expected out;
    std::int64_t sum = 0;
    out.counts["all"] = 0;
    for (const auto& [kind, _] : kKindTypes) out.counts[kind] = 0;
    for (const auto& m : movements()) {
      if (m["business_id"] != test::kListShop) continue;
      if (q.product_id && m.value("product_id", "") != *q.product_id) continue;
      if (from || to) {
        if (!m.contains("created_at")) continue;
        const auto at = m["created_at"].get<std::string>();
        if ((from && at < *from) || (to && (timed ? at > *to : at >= *to))) continue;
      }
      ++out.counts["all"];
      for (const auto& [kind, _] : kKindTypes) out.counts[kind] += in_kind(m, kind) ? 1 : 0;
      if (q.kind && !in_kind(m, *q.kind)) continue;
      ++out.total;
      sum += millionths(m);
    }
    out.sum = static_cast<double>(sum) / 1e6;
    return out;
  }

  void expect_list_figures(const char* when) {
    SCOPED_TRACE(when);
    const std::vector<std::optional<std::string>> kinds = {std::nullopt, "sales", "manual", "orders", "received"};
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> periods = {
        {std::nullopt, std::nullopt}, {"2026-03-10", "2026-03-10"}, {"2026-03-10", "2026-03-11"},
        {"2026-03-09", std::nullopt}, {std::nullopt, "2026-03-10"},  {"2026-03-12", "2026-03-09"},
        {"2026-03-10T08:10:00+05:00", "2026-03-11T23:59:59Z"}};
    // A product's movements are counted from the rows themselves, in the same millionths.
    for (const auto& product : {std::optional<std::string>(), std::optional<std::string>(movement_product_id(1)),
                                std::optional<std::string>(movement_product_id(2))}) {
    for (const auto& kind : kinds) {
      for (const auto& [from, to] : periods) {
        MovementsQuery q;
        q.product_id = product;
        q.kind = kind;
        q.from = from;
        q.to = to;
        q.window.limit = 100000;
        SCOPED_TRACE(product.value_or("every product") + " " + kind.value_or("every kind") + " " +
                     from.value_or("-") + ".." + to.value_or("-"));
        const auto page = UNWRAP(query_stock_movements_page(conn(), test::kListShop, q));
        const auto want = recount(q);
        EXPECT_EQ(page.counts, want.counts);
        EXPECT_EQ(page.total, want.total);
        EXPECT_EQ(page.sum, want.sum);
        EXPECT_EQ(static_cast<std::int64_t>(page.rows.size()), want.total);
      }
    }
    }
  }

  // The reconciliation's movement totals per product, worked out from the documents: each type's
  // exact sum, added to the product's totals in the order of the types' texts.
  void expect_reconciliation_totals(const char* when) {
    SCOPED_TRACE(when);
    std::map<std::string, std::map<std::string, std::int64_t>> sums;
    for (const auto& m : movements()) {
      if (m["business_id"] != test::kListShop || !m.contains("product_id")) continue;
      const auto it = m.find("adjustment_type");
      const std::string type = it == m.end() ? "other" : it->get<std::string>();
      sums[m["product_id"].get<std::string>()][type] += millionths(m);
    }
    std::map<std::string, MovementTotals> want;
    for (const auto& [product, types] : sums) {
      for (const auto& [type, sum] : types) add_movement_sum(want[product], type, static_cast<double>(sum) / 1e6);
    }
    const auto rows = UNWRAP(stock_rows(conn(), test::kListShop));
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& r : rows) {
      SCOPED_TRACE(r.id);
      const MovementTotals t = want[r.id];
      EXPECT_EQ(r.ledger, t.all);
      EXPECT_EQ(r.received, t.received);
      EXPECT_EQ(r.sold, t.sold);
      EXPECT_EQ(r.cancelled, t.cancelled);
      EXPECT_EQ(r.counted, t.counted);
      EXPECT_EQ(r.other, t.other);
    }
  }
};

TEST_F(MovementFigures, AgreeWithTheRowsThroughWritesChangesAndDeletes) {
  add(300, true);
  expect_list_figures("written");
  expect_reconciliation_totals("written");

  // Changed in what the figures hold (type, quantity, day, product, business), or in nothing they
  // hold, or deleted.
  auto rows = movements();
  for (std::size_t i = 0; i < rows.size(); i += 3) {
    Json m = rows[i];
    switch (pick(6)) {
      case 0: m["adjustment_type"] = "received"; break;
      case 1: m["quantity_change"] = (pick(81) - 40) / 4.0; break;
      case 2: m["created_at"] = "2026-03-11T19:00:00.000000+00:00"; break;
      case 3: m["product_id"] = movement_product_id(pick(2) + 1); break;
      case 4: m["business_id"] = m["business_id"] == test::kListShop ? test::kListOther : test::kListShop; break;
      default: m["notes"] = "looked at"; break;
    }
    put("cloud_stock_adjustments", m);
    if (pick(4) == 0) UNWRAP(delete_row_tx(conn(), "cloud_stock_adjustments", rows[i + 1 < rows.size() ? i + 1 : i]["id"].get<std::string>()));
  }
  expect_list_figures("changed and deleted");
  expect_reconciliation_totals("changed and deleted");

  // Movements whose time does not begin with a day: a dated list then reads the rows themselves.
  add(40, false);
  expect_list_figures("with undated movements");
  expect_reconciliation_totals("with undated movements");
}

TEST_F(MovementFigures, AgreeAfterTheLocalDataIsEmptiedAndPulledAgain) {
  add(200, true);
  const auto before = movements();
  unlock();
  UNWRAP(reset_local_data(*store_));
  {
    const auto empty = UNWRAP(query_stock_movements_page(conn(), test::kListShop, {}));
    EXPECT_EQ(empty.total, 0);
    EXPECT_EQ(empty.sum, 0);
    EXPECT_EQ(*conn().query_int("SELECT count(*) FROM stock_movement_days"), 0);
    EXPECT_EQ(*conn().query_int("SELECT count(*) FROM stock_movement_products"), 0);
  }
  put("businesses", {{"id", test::kListShop}, {"name", "Reef Mart"}, {"timezone", kMovementsZone}});
  put_products();
  // The pull writes its page in one statement; a second page changes some of them again.
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    UNWRAP(apply_cloud_rows(conn(), "cloud_stock_adjustments", before));
    std::vector<Json> again(before.begin(), before.begin() + 50);
    for (auto& m : again) m["quantity_change"] = 1.5;
    UNWRAP(apply_cloud_rows(conn(), "cloud_stock_adjustments", again));
    UNWRAP(tx.commit());
  }
  expect_list_figures("pulled");
  expect_reconciliation_totals("pulled");
}

// The figures' rows against their recomputation from the movements, as a whole build makes them.
void expect_kept_as_made_from_rows(Connection& c, const char* when) {
  SCOPED_TRACE(when);
  const auto day = fmt::format(fmt::runtime(kMovementDayExpr), "");
  const auto type = fmt::format(fmt::runtime(kMovementTypeExpr), "");
  const auto quantity = fmt::format(fmt::runtime(kMovementMillionthsExpr), "");
  EXPECT_EQ(UNWRAP(c.query_texts("SELECT business_id || '|' || day || '|' || type || '|' || movements || '|' || "
                                 "millionths FROM stock_movement_days ORDER BY business_id, day, type")),
            UNWRAP(c.query_texts(fmt::format(
                "SELECT business_id || '|' || {0} || '|' || {1} || '|' || count(*) || '|' || sum({2}) FROM "
                "cloud_stock_adjustments WHERE business_id IS NOT NULL GROUP BY business_id, {0}, {1} ORDER BY "
                "business_id, {0}, {1}",
                day, type, quantity))));
  // The products' rows hold each type as its key, which gives the type back and sorts as it does.
  EXPECT_EQ(UNWRAP(c.query_texts("SELECT business_id || '|' || pos_unpacked_ids(product_id) || '|' || "
                                 "pos_movement_type(type) || '|' || movements || '|' || millionths FROM "
                                 "stock_movement_products ORDER BY business_id, pos_unpacked_ids(product_id), type")),
            UNWRAP(c.query_texts(fmt::format(
                "SELECT business_id || '|' || json_extract(data, '$.product_id') || '|' || {0} || '|' || count(*) || "
                "'|' || sum({1}) FROM cloud_stock_adjustments WHERE business_id IS NOT NULL AND json_extract(data, "
                "'$.product_id') IS NOT NULL GROUP BY business_id, json_extract(data, '$.product_id'), {0} ORDER BY "
                "business_id, json_extract(data, '$.product_id'), {0}",
                type, quantity))));
}

// A store made before the figures gets them made in the background: the list and the
// reconciliation answer as the rows do before any is made, part way, with movements written,
// changed and deleted on both sides of the build's mark, and after a stop and a new start; the
// figures end as those made from the rows at once, and are kept from then on.
TEST_F(MovementFigures, AStoreMadeBeforeThemGetsThemFromItsRowsInTheBackground) {
  add(150, true);
  // As a store made before the figures: no tables, no triggers, movements written since.
  ASSERT_TRUE(conn()
                  .execute_batch("DROP TRIGGER stock_movement_figures_insert; DROP TRIGGER stock_movement_figures_update;"
                                 "DROP TRIGGER stock_movement_figures_delete; DROP TABLE stock_movement_days;"
                                 "DROP TABLE stock_movement_products;")
                  .has_value());
  add(60, true);
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kMovementFiguresBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM stock_movement_days")), 0);
  expect_list_figures("reopened, none made");
  expect_reconciliation_totals("reopened, none made");

  advance_kept_builds_by(40, 2);
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kMovementFiguresBuild)).mark, 80);
  expect_list_figures("part made");
  expect_reconciliation_totals("part made");
  // Changed (in what the figures hold or in their business), deleted and added on both sides of
  // the mark while they are made.
  auto rows = movements();
  for (std::size_t i = 0; i < rows.size(); i += 7) {
    Json m = rows[i];
    if (i % 2 == 0) {
      m["quantity_change"] = (pick(81) - 40) / 4.0;
      m["adjustment_type"] = "received";
    } else {
      m["business_id"] = m["business_id"] == test::kListShop ? test::kListOther : test::kListShop;
      m["product_id"] = movement_product_id(2);
    }
    put("cloud_stock_adjustments", m);
    if (i % 3 == 0) UNWRAP(delete_row_tx(conn(), "cloud_stock_adjustments", rows[i + 1]["id"].get<std::string>()));
  }
  add(20, true);
  expect_list_figures("written while made");
  expect_reconciliation_totals("written while made");

  // Stopped part way; the next start goes on from the mark.
  advance_kept_builds_by(30, 1);
  reopen();
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kMovementFiguresBuild)).mark, 110);
  advance_kept_builds_by(64, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kMovementFiguresBuild)).whole);
  expect_kept_as_made_from_rows(conn(), "whole");
  expect_list_figures("whole");
  expect_reconciliation_totals("whole");
  // And they are kept from then on.
  add(30, true);
  UNWRAP(delete_row_tx(conn(), "cloud_stock_adjustments", rows[4]["id"].get<std::string>()));
  expect_kept_as_made_from_rows(conn(), "written after");
  expect_list_figures("written after");
}

// A store whose product rows hold the ids as text, as the form before kept them: both figure
// tables are made again in the background, the list and the reconciliation answering as the rows
// do all the while, and the rows end packed, as a whole build makes them.
// Rows of the forms before (the products' ids as texts and the types as texts; the types as texts
// alone) are made again in the background, the figures answering as the rows meanwhile.
TEST_F(MovementFigures, RowsOfTheFormBeforeAreMadeAgainInTheBackground) {
  struct Form {
    const char* what;
    const char* sql;
  };
  const Form forms[] = {
      {"the ids and types as texts",
       "UPDATE stock_movement_products SET product_id = pos_unpacked_ids(product_id), type = pos_movement_type(type); "
       "DELETE FROM meta WHERE key = 'movement_figures_version';"},
      {"the types as texts",
       "UPDATE stock_movement_products SET type = pos_movement_type(type); UPDATE meta SET value = '2' WHERE key = "
       "'movement_figures_version';"},
  };
  add(150, true);
  const auto text_rows = [&] {
    return UNWRAP(conn().query_int("SELECT count(*) FROM stock_movement_products WHERE typeof(product_id) = 'text'"));
  };
  const auto text_types = [&] {
    return UNWRAP(conn().query_int("SELECT count(*) FROM stock_movement_products WHERE typeof(type) = 'text'"));
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    ASSERT_TRUE(conn().execute_batch(form.sql).has_value());
    ASSERT_GT(text_types(), 0);
    reopen();
    EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kMovementFiguresBuild)).whole);
    EXPECT_EQ(UNWRAP(meta_get(conn(), "movement_figures_version")), "3");
    expect_list_figures("reopened");
    expect_reconciliation_totals("reopened");

    advance_kept_builds_by(50, 1);
    auto rows = movements();
    for (std::size_t i = 0; i < rows.size(); i += 5) {
      Json m = rows[i];
      m["quantity_change"] = (pick(81) - 40) / 4.0;
      m["product_id"] = movement_product_id(i % 3 == 0 ? 2 : 1);
      put("cloud_stock_adjustments", m);
    }
    add(20, true);
    expect_list_figures("written while made");
    expect_reconciliation_totals("written while made");

    advance_kept_builds_by(200, 0);
    EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kMovementFiguresBuild)).whole);
    expect_kept_as_made_from_rows(conn(), "whole");
    expect_reconciliation_totals("whole");
    // Only the plain ids are texts: the canonical ones are held in their 16 bytes; every type is a key.
    EXPECT_EQ(text_rows(), UNWRAP(conn().query_int("SELECT count(*) FROM stock_movement_products WHERE product_id "
                                                   "GLOB 'P*'")));
    EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM stock_movement_products WHERE length(product_id) = 18")), 0);
    EXPECT_EQ(text_types(), 0);
  }
}

// The types' keys sort as the texts do (SQLite's order of a BLOB and of a text, each byte by byte)
// among the types the till writes, texts between, before and after them, their prefixes and
// extensions, texts of bytes past ASCII and the empty text, and give each text back; a type of
// the till's takes one byte. A value that is no text is kept as it is, below every key as it was
// below every text; bytes no text gives read as none.
TEST_F(MovementFigures, TheTypesKeysSortAsTheirTextsAndGiveThemBack) {
  const std::vector<std::string> texts = {
      "",       "a",     "adjustment", "adjustmentz", "b",      "count",     "counted", "damage", "damaged", "other",
      "otherwise", "s",  "sal",        "sale",        "sale ",  "salea",     "sales",   "sb",     "transfer",
      "transfer_in", "transfer_out", "transfer_out!", "zzz",  "\xc3\xa9tag\xc3\xa8re", "\x01", "\x7f",
      std::string("sa\0le", 5)};
  for (const auto& a : texts) {
    SCOPED_TRACE(a);
    const auto back = UNWRAP(conn().query_texts("SELECT pos_movement_type(pos_movement_type_key(?1))", {a}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], a);
    for (const auto& b : texts) {
      SCOPED_TRACE(b);
      EXPECT_EQ(UNWRAP(conn().query_int("SELECT (pos_movement_type_key(?1) > pos_movement_type_key(?2)) - "
                                        "(pos_movement_type_key(?1) < pos_movement_type_key(?2))",
                                        {a, b})),
                UNWRAP(conn().query_int("SELECT (?1 > ?2) - (?1 < ?2)", {a, b})));
    }
  }
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT length(pos_movement_type_key('sale'))")), 1);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT typeof(pos_movement_type_key(7)) = 'integer' AND pos_movement_type_key(7) "
                                    "< pos_movement_type_key('')")),
            1);
  for (const char* bytes : {"x''", "x'ff'", "x'2100'", "x'02736131'"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT pos_movement_type({}) IS NULL", bytes))), 1);
  }
}

}  // namespace
}  // namespace pos
