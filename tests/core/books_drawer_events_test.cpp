// The drawer openings a register session lists: its own, oldest first, whoever recorded them.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/books/drawer_events.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// Runs on a hand-moved clock starting at 09:00 on 1 May 2024, so the recorded times and their
// order are known in advance.
class BooksDrawerEvents : public StoreTest {
 protected:
  // Recording finds the session through the business's meta key and accepts it when its row says
  // open, so both writes are needed.
  void open_session(const std::string& business, const std::string& id) {
    UNWRAP(upsert_row(conn(), "cloud_register_sessions", {{"id", id}, {"business_id", business}, {"status", "open"}}));
    UNWRAP(meta_set(conn(), register_session_key(business), id));
  }
  std::vector<std::string> ids_of(const std::string& session) {
    std::vector<std::string> out;
    for (const DrawerEvent& e : UNWRAP(drawer_events_of(conn(), session))) out.push_back(e.id);
    return out;
  }

  // Declared before scoped_, which refers to it: members are built in this order and torn down in
  // reverse, so the clock outlives its user.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 9h};
  ScopedClock scoped_{clock_};
};

TEST_F(BooksDrawerEvents, ASessionListsItsOwnOpeningsOldestFirst) {
  // Recorded before b1 has a session, so the opening belongs to none, and opening s-1 later does
  // not claim it.
  const DrawerEvent loose = UNWRAP(record_drawer_event(conn(), "b1", "No sale: no reason given", std::nullopt, std::nullopt));
  EXPECT_EQ(loose.session_id, std::nullopt);

  open_session("b1", "s-1");
  open_session("b2", "s-2");
  clock_.advance(1min);
  const DrawerEvent sale = UNWRAP(record_drawer_event(conn(), "b1", "Sale ", std::string("t1"), std::string("a@b.c")));
  clock_.advance(1min);
  const DrawerEvent other = UNWRAP(record_drawer_event(conn(), "b2", "No sale: float", std::nullopt, std::nullopt));
  clock_.advance(1min);
  const DrawerEvent no_sale = UNWRAP(record_drawer_event(conn(), "b1", "No sale: change", std::nullopt, std::string("Ali")));

  // The opening in b2 falls between these two, at 09:02, and must not appear here.
  const auto events = UNWRAP(drawer_events_of(conn(), "s-1"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, sale.id);
  EXPECT_EQ(events[0].session_id, std::optional<std::string>("s-1"));
  EXPECT_EQ(events[0].reason, "Sale ");
  EXPECT_EQ(events[0].transaction_id, std::optional<std::string>("t1"));
  EXPECT_EQ(events[0].by_name, std::optional<std::string>("a@b.c"));
  // 09:00 plus the one minute advanced before the sale.
  EXPECT_EQ(events[0].created_at, "2024-05-01T09:01:00.000000+00:00");
  EXPECT_EQ(events[1].id, no_sale.id);
  EXPECT_EQ(events[1].transaction_id, std::nullopt);
  EXPECT_EQ(ids_of("s-2"), std::vector<std::string>{other.id});
  EXPECT_TRUE(ids_of("").empty());  // an opening outside any session is never listed
  EXPECT_TRUE(ids_of("s-none").empty());
}

// The key still points to s-old, but its row says closed, so the opening is stored without a
// session and not under the old one.
TEST_F(BooksDrawerEvents, AClosedSessionIsNoneAndNothingLeavesThisComputer) {
  UNWRAP(upsert_row(conn(), "cloud_register_sessions", {{"id", "s-old"}, {"business_id", "b1"}, {"status", "closed"}}));
  UNWRAP(meta_set(conn(), register_session_key("b1"), "s-old"));
  const DrawerEvent e = UNWRAP(record_drawer_event(conn(), "b1", "Sale S-9", std::string("t9"), std::nullopt));
  EXPECT_EQ(e.session_id, std::nullopt);
  EXPECT_EQ(UNWRAP(meta_get(conn(), register_session_key("b1"))), std::nullopt);  // the stale key is dropped
  EXPECT_TRUE(ids_of("s-old").empty());
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM drawer_events WHERE session_id IS NULL AND by_name IS NULL")), 1);
  // Both counts are added in one query; the sum is zero exactly when each is, as counts cannot be
  // negative.
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT (SELECT count(*) FROM outbox) + (SELECT count(*) FROM jobs)")), 0);
}

}  // namespace
}  // namespace pos::test
