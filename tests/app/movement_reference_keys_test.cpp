// A store of the previous release opened: the stock movements' keys of what they name (a sale, a
// purchase order, the till that counted) are made in the background a run at a time, no index on
// the movements is made in one statement over them all, and every reader of those keys answers as
// the documents do at each mark, with a sale, a count and a receipt committed between the runs; a
// start killed part way leaves what its runs made, and the next one ends whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/purchasing/po_receipt_sums.hpp"
#include "core/stock/adjustments.hpp"
#include "core/store/document_indexes.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/killed_child.hpp"
#include "tests/support/previous_release_store.hpp"

namespace pos::test {
namespace {

constexpr std::string_view kKeysBuild = "movement reference keys";
constexpr std::int64_t kMovements = 240;
const previous_release::PreviousShop kShop{.sales = kMovements, .products = 9, .movements = true};

// The movements' indexes a store of that release lacks, which the keys and the index by time serve,
// and its index by product, which serves in its own shape.
const std::vector<std::string> kNotMade = {"cloud_stock_adjustments_x2", "cloud_stock_adjustments_x3",
                                           "cloud_stock_adjustments_l1", "cloud_stock_adjustments_l0"};

// The keys' build stepped a run at a time: the builds before it are made whole first, each in one
// run; none after it is run.
StoreResult<KeptBuildStep> step_keys(Store& s, std::int64_t rows) {
  for (;;) {
    std::string first;
    {
      auto g = lock_db(s);
      for (const auto& b : kept_builds()) {
        auto state = kept_build_state(*g, b.name);
        if (!state) return std::unexpected(state.error());
        if (!state->whole) {
          first = b.name;
          break;
        }
      }
    }
    if (first.empty()) return KeptBuildStep{};
    auto step = advance_kept_builds(s, first == kKeysBuild ? rows : std::numeric_limits<std::int32_t>::max());
    if (!step || step->name == kKeysBuild) return step;
  }
}

class MovementKeysUpgrade : public AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(previous_release::make_previous_store(dir_.path(), kShop));
    AppTest::SetUp();
    as_role("owner");
    sync_->online = false;
    put_row("cloud_purchase_orders",
            {{"id", "po1"}, {"business_id", "b1"}, {"status", "sent"}, {"currency_code", "MVR"}, {"exchange_rate", 1},
             {"order_number", "PO-1"},
             {"items", Json::array({{{"id", "A"},
                                     {"productId", previous_release::product_id(2)},
                                     {"orderedQuantity", 10},
                                     {"costPerUnit", 5}}})}});
  }

  std::string sale_id(std::int64_t rowid) {
    auto g = lock_db(*app_->store);
    return UNWRAP(g->query_texts("SELECT id FROM cloud_transactions WHERE rowid = ?1", {rowid})).at(0);
  }

  // What each reader of the keys answers: a sale's movements, the movements list's search by a
  // sale's number, a purchase order's receipts summed from its movements, and this till's count
  // settle (which walks the movements since its last only once the till has counted).
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    for (const auto& id : sales_) out.push_back(call("sale_context", {{"kind", "sale"}, {"id", id}}).value_or("refused"));
    for (const char* search : {"P-T1-0120", "P-T1-02", "PO-1"}) {
      out.push_back(call("stock_movements_page", {{"q", {{"search", search}}}}).value_or("refused"));
    }
    auto g = lock_db(*app_->store);
    Json items = Json::array({{{"id", "A"},
                               {"productId", previous_release::product_id(2)},
                               {"orderedQuantity", 10},
                               {"receivedQuantity", 0}}});
    auto raised = raise_to_receipts(*g, "b1", "po1", items);
    EXPECT_TRUE(raised.has_value());
    out.push_back(raised ? fmt::format("{} {} {}", raised->changed, raised->complete, items.dump()) : "refused");
    // Settled and rolled back: a read of what the settle finds.
    auto tx = Tx::begin(*g);
    EXPECT_TRUE(tx.has_value());
    auto settled = settle_stock_counts(*tx, "b1");
    EXPECT_TRUE(settled.has_value());
    out.push_back(settled ? fmt::format("{} {} {}", settled->corrections, settled->examined, settled->done) : "refused");
    return out;
  }

  // The same read with the keys' mark at nought: every movement a candidate, the documents decide.
  std::vector<std::string> documents_answers() {
    std::pair<std::int64_t, std::int64_t> state;
    {
      auto g = lock_db(*app_->store);
      const auto kept = UNWRAP(kept_build_state(*g, kKeysBuild));
      state = {kept.mark, kept.whole ? 1 : 0};
      EXPECT_TRUE(g->execute("UPDATE kept_builds SET mark = 0, whole = 0 WHERE name = ?1", {std::string(kKeysBuild)}));
    }
    auto out = answers();
    auto g = lock_db(*app_->store);
    EXPECT_TRUE(g->execute("UPDATE kept_builds SET mark = ?2, whole = ?3 WHERE name = ?1",
                           {std::string(kKeysBuild), state.first, state.second}));
    return out;
  }

  void expect_documents_answers(const std::string& when) {
    const auto got = answers(), wanted = documents_answers();
    ASSERT_EQ(got.size(), wanted.size());
    for (std::size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n], wanted[n]) << when << ", answer " << n;
  }

  std::vector<std::string> sales_;
};

TEST_F(MovementKeysUpgrade, TheKeysAreMadeInRunsAndEveryReaderAnswersAsTheDocumentsMeanwhile) {
  sales_ = {sale_id(1), sale_id(120), sale_id(kMovements)};
  {
    auto g = lock_db(*app_->store);
    const auto left = UNWRAP(document_indexes_left(*g));
    for (const auto& name : kNotMade) EXPECT_EQ(std::ranges::count(left, name), 0) << name << " is left to be made";
  }
  expect_documents_answers("at the open");
  // Runs of a third of the movements; after the first, the till sells, counts and receives.
  for (int run = 1;; ++run) {
    auto step = step_keys(*app_->store, kMovements / 3);
    ASSERT_TRUE(step.has_value()) << step.error().text;
    ASSERT_EQ(step->name, kKeysBuild) << "run " << run;
    const std::string when = fmt::format("run {} to {}", run, step->mark);
    expect_documents_answers(when);
    if (step->whole) {
      EXPECT_GE(run, 4);
      break;
    }
    if (run != 1) continue;
    const Json sold = ok_json(
        "commit_sale",
        {{"input",
          {{"businessId", "b1"},
           {"lines", Json::array({{{"lineId", "l0"},
                                   {"productId", previous_release::product_id(2)},
                                   {"name", previous_release::product_name(2)},
                                   {"quantity", 2},
                                   {"unitPrice", 10}, {"trackStock", true}}})},
           {"tenders", Json::array({{{"id", "cash"}, {"kind", "cash"}, {"label", "Cash"}, {"amount", 20}}})}}}});
    sales_.push_back(sold["transaction"]["id"]);
    ok_json("apply_stock_count",
            {{"input", {{"businessId", "b1"}, {"lines", Json::array({Json::array({previous_release::product_id(3), 5})})}}}});
    ok_json("receive_purchase_order",
            {{"input", {{"poId", "po1"}, {"lines", Json::array({{{"lineId", "A"}, {"quantity", 4}}})}}}});
    expect_documents_answers(when + ", a sale, a count and a receipt committed");
  }
  // The answers say what was committed: the sale's movement, the receipt, the count.
  const auto whole = answers();
  EXPECT_NE(whole[3].find("\"productId\":\"" + previous_release::product_id(2) + "\""), std::string::npos) << whole[3];
  EXPECT_NE(whole[7].find("\"receivedQuantity\":4"), std::string::npos) << whole[7];
  EXPECT_NE(whole[8], "0 0 1") << "the settle did not find the till's count";
  // None is made later either, and the index by product keeps the shape it was made in.
  run_kept_builds(*app_->store, pos::clock(), std::stop_token{}, std::chrono::milliseconds(5),
                  std::chrono::milliseconds(0));
  auto g = lock_db(*app_->store);
  for (const auto& name : kNotMade) {
    const bool by_product = name == kNotMade.back();
    EXPECT_EQ(*g->query_int(fmt::format("SELECT count(*) FROM sqlite_master WHERE name = ?1{}",
                                        by_product ? " AND instr(sql, 'created_at') > 0" : ""),
                            {name}),
              0)
        << name;
  }
  EXPECT_EQ(UNWRAP(document_indexes_left(*g)), std::vector<std::string>());
}

// The program killed once a run of the keys is committed: the next start goes on from its mark
// and ends with the keys of every movement, and nothing else.
TEST_F(MovementKeysUpgrade, AStartKilledPartWayLeavesItsRunsAndTheNextEndsWhole) {
  TempDir killed;
  ASSERT_TRUE(previous_release::make_previous_store(killed.path(), kShop));
  std::unique_ptr<Store> s;
  const auto said = run_killed_after_report(
      [&] {
        auto opened = open_store(killed.path());
        if (!opened) _exit(2);
        s = std::move(*opened);
        auto step = step_keys(*s, kMovements / 2);
        return step && step->name == kKeysBuild && !step->whole ? 'y' : 'n';
      },
      // Left running, in the middle of the rest.
      [&] {
        for (;;) {
          if (!step_keys(*s, 1)) _exit(4);
        }
      });
  ASSERT_TRUE(said.has_value()) << "the first start did not run the keys";
  EXPECT_EQ(*said, 'y') << "the first run did not leave the keys part way";

  auto next = open_store(killed.path());
  ASSERT_TRUE(next.has_value()) << next.error().text;
  {
    auto g = lock_db(**next);
    const auto state = UNWRAP(kept_build_state(*g, kKeysBuild));
    EXPECT_FALSE(state.whole);
    EXPECT_GE(state.mark, kMovements / 2) << "the next start began again from nothing";
  }
  run_kept_builds(**next, pos::clock(), std::stop_token{}, std::chrono::milliseconds(5), std::chrono::milliseconds(0));
  auto g = lock_db(**next);
  EXPECT_TRUE(UNWRAP(kept_build_state(*g, kKeysBuild)).whole);
  const std::string documents =
      "SELECT pos_reference_key(json_extract(data, '$.reference_id')) AS key, rowid AS doc FROM cloud_stock_adjustments "
      "WHERE business_id IS NOT NULL AND key IS NOT NULL UNION SELECT pos_reference_key(json_extract(data, '$.reference')), "
      "rowid FROM cloud_stock_adjustments WHERE business_id IS NOT NULL AND json_extract(data, '$.reference') IS NOT NULL";
  EXPECT_EQ(*g->query_int(fmt::format("SELECT count(*) FROM ({})", documents)), 2 * kMovements);
  EXPECT_EQ(*g->query_int(fmt::format("SELECT (SELECT count(*) FROM (SELECT key, doc FROM movement_reference_keys EXCEPT "
                                      "SELECT * FROM ({0}))) + (SELECT count(*) FROM (SELECT * FROM ({0}) EXCEPT SELECT "
                                      "key, doc FROM movement_reference_keys))",
                                      documents)),
            0);
}

}  // namespace
}  // namespace pos::test
