#pragma once
// One till of the two-till tests: its own data folder, store, cloud client and sync engine,
// signed in as its own user of the one cloud.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/auth/session.hpp"
#include "cloud/sync/engine.hpp"
#include "core/store/outbox.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {

struct TillKit {
  TempDir dir;
  std::shared_ptr<Store> store;
  std::shared_ptr<CloudClient> client;
  std::shared_ptr<SyncEngine> engine;
  std::string user;

  void start(FakeCloud& cloud, const std::string& email, const std::string& business) {
    auto s = open_store(dir.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store = std::shared_ptr<Store>(std::move(*s));
    client = test_client(cloud.range_url());
    user = cloud.add_user(email, "secret");
    ASSERT_TRUE(adopt_token_response(*client, cloud.issue_session(user)).has_value());
    engine = make_sync_engine(store, client, dir.path());
    refresh_sync_status(*engine, business);
  }

  // The program started again on the same data folder, still signed in: whatever only the last
  // run held in memory is gone.
  void restart(const std::string& business) {
    engine.reset();
    store.reset();
    auto s = open_store(dir.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store = std::shared_ptr<Store>(std::move(*s));
    engine = make_sync_engine(store, client, dir.path());
    refresh_sync_status(*engine, business);
  }

  // Runs one command's store work in its one transaction; the refusal's sentence when refused.
  std::optional<std::string> act(const std::function<StoreResult<void>(Tx&)>& work) {
    auto g = lock_db(*store);
    auto tx = Tx::begin(*g);
    EXPECT_TRUE(tx.has_value());
    if (auto r = work(*tx); !r) return r.error().text;
    EXPECT_TRUE(tx->commit().has_value());
    return std::nullopt;
  }
  // The row as stored here; an empty object when there is none.
  Json row(const std::string& table, const std::string& id) {
    auto g = lock_db(*store);
    return get_row(*g, table, id).value().value_or(Json::object());
  }
  // Every row of the table, in id order.
  std::vector<Json> rows(const std::string& table) {
    auto g = lock_db(*store);
    return select_rows(*g, table, "1 = 1", {}, "id", 1000, 0).value_or(std::vector<Json>{});
  }
  // The sentences of the changes waiting in needs attention.
  std::vector<std::string> attention() {
    auto g = lock_db(*store);
    std::vector<std::string> out;
    const auto failed = failed_outbox_rows(*g).value();
    for (const auto& r : failed) out.push_back(r.error.value_or(""));
    return out;
  }
};

// The cloud's row of the table with `id`; an empty object when it holds none.
inline Json cloud_row_of(const FakeCloud& cloud, const std::string& table, const std::string& id) {
  for (const auto& r : cloud.rows(table)) {
    if (r.value("id", "") == id) return r;
  }
  return Json::object();
}
// The row on the cloud and on each till, named for a failure's trace.
inline std::vector<std::pair<std::string, Json>> row_everywhere(const FakeCloud& cloud, TillKit& a, TillKit& b,
                                                                const std::string& table, const std::string& id) {
  return {{"cloud", cloud_row_of(cloud, table, id)}, {"A", a.row(table, id)}, {"B", b.row(table, id)}};
}
// Every row of the table on the cloud and on each till, named the same way.
inline std::vector<std::pair<std::string, std::vector<Json>>> rows_everywhere(const FakeCloud& cloud, TillKit& a,
                                                                              TillKit& b, const std::string& table) {
  return {{"cloud", cloud.rows(table)}, {"A", a.rows(table)}, {"B", b.rows(table)}};
}

// A's step, then B's a minute later, both before either syncs; `first` ('a' or 'b') pushes first,
// then the other, then both take `rounds` turns pulling the whole business, five minutes apart.
inline void step_on_both_then_sync(ManualClock& clock, TillKit& a, TillKit& b,
                                   const std::function<StoreResult<void>(Tx&)>& on_a,
                                   const std::function<StoreResult<void>(Tx&)>& on_b, char first, int rounds) {
  using namespace std::chrono_literals;
  clock.advance(1min);
  ASSERT_EQ(a.act(on_a), std::nullopt);
  clock.advance(1min);
  ASSERT_EQ(b.act(on_b), std::nullopt);
  TillKit& one = first == 'a' ? a : b;
  TillKit& two = first == 'a' ? b : a;
  clock.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*one.engine, false).has_value());
  clock.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*two.engine, false).has_value());
  for (int round = 0; round < rounds; ++round) {
    clock.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b.engine, true).has_value());
  }
}

}  // namespace pos::test
