/*
 * Checks how the program's events reach the page, with a RecordingShell keeping each name and
 * payload in the order they were emitted. The payload tests compare exact JSON text, so key order
 * and nulls count. The forwarder tests feed a Watch or a Broadcast, close it so that the
 * forwarding call returns, and only then read the recording. A receiver must exist before the
 * first change is made, or that change could be missed.
 */
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "tests/support/recording_shell.hpp"

namespace pos::test {
namespace {

TEST(EventPayloads, StatusRecordsWriteEveryKeyInOrder) {
  SyncStatus s;
  s.pending = 3;
  s.last_error = "The cloud could not be reached";
  EXPECT_EQ(dump_json(write_sync_status(s)),
            R"({"online":false,"offlineSince":null,"syncing":false,"pending":3,"failed":0,"lastSyncedAt":null,)"
            R"("lastError":"The cloud could not be reached","signedIn":false,"businessId":null,"jobsPending":0,)"
            R"("jobsFailed":0})");
  UpdateStatus u;
  // JSON has no infinity, so the progress must come out as null rather than as text a parser would
  // reject.
  u.progress = std::numeric_limits<double>::infinity();
  EXPECT_EQ(dump_json(write_update_status(u)),
            R"({"current":"3.0.2","state":"idle","version":null,"notes":null,"progress":null,"error":null,)"
            R"("checkedAt":null,"required":false,"minimumVersion":null})");
}

TEST(EventPayloads, EmitsAndRefusesBadNames) {
  RecordingShell shell;
  EXPECT_TRUE(emit_data_changed(shell, {"cloud_products", "outbox"}));
  EXPECT_TRUE(emit_update_ready(shell, "3.1.0"));
  EXPECT_TRUE(emit_local_shop_order(shell, Json{{"orderNumber", "W-1"}, {"total", 12.5}}));
  // The malformed name returns false and also leaves no trace: the recording below holds three
  // events, not four.
  EXPECT_FALSE(emit_json(shell, "bad name", Json(1)));
  EXPECT_EQ(shell.events(), (std::vector<std::pair<std::string, std::string>>{
                                {"data:changed", R"(["cloud_products","outbox"])"},
                                {"update:ready", R"("3.1.0")"},
                                {"local_shop:order", R"({"orderNumber":"W-1","total":12.5})"}}));
}

TEST(EventForwarders, SyncStatusNeverGoesBackwards) {
  RecordingShell shell;
  auto watch = std::make_shared<Watch<SyncStatus>>(SyncStatus{});
  // Subscribed before the changes, as the sync loop does before its first round.
  Watch<SyncStatus>::Receiver rx(watch);
  std::jthread fwd([&](std::stop_token stop) { forward_sync_status(shell, std::move(rx), stop); });
  // A Watch keeps only its latest value, so the forwarder may skip some of the 50 changes. The
  // test therefore asks for strictly rising values ending at 50, not for 50 events.
  for (int i = 1; i <= 50; ++i) watch->modify([i](SyncStatus& s) { s.pending = i; });
  watch->close();
  fwd.join();
  const auto events = shell.events();
  ASSERT_FALSE(events.empty());
  std::int64_t last = 0;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "sync:status");
    const auto pending = Json::parse(payload)["pending"].get<std::int64_t>();
    EXPECT_GT(pending, last);
    last = pending;
  }
  EXPECT_EQ(last, 50);
}

TEST(EventForwarders, DataChangesInOrderWithOnePhotoPassPerProductNotice) {
  RecordingShell shell;
  // The four notices are sent before anything reads them, so the channel needs room for four.
  auto channel = std::make_shared<Broadcast<DataChange>>(4);
  Broadcast<DataChange>::Receiver rx(channel);
  const std::vector<DataChange> notices = {
      {"cloud_products", "cloud_products"}, {"Cloud_products"}, {"cloud_products_x"}, {"outbox", "jobs"}};
  for (const auto& n : notices) channel->send(n);
  channel->close();
  int passes = 0;
  forward_data_changed(shell, std::move(rx), [&] { ++passes; }, std::stop_token{});
  // The first notice names the table twice yet gives one pass. The other letter case and the
  // longer name give none.
  EXPECT_EQ(passes, 1);
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].second, R"(["cloud_products","cloud_products"])");
  EXPECT_EQ(events[3].second, R"(["outbox","jobs"])");
}

TEST(EventForwarders, ALaggingForwarderGoesOnWithTheOldestKept) {
  RecordingShell shell;
  auto channel = std::make_shared<Broadcast<DataChange>>(2);
  Broadcast<DataChange>::Receiver rx(channel);
  // With room for two, sending t0 to t4 pushes out t0, t1 and t2.
  for (int i = 0; i < 5; ++i) channel->send({"t" + std::to_string(i)});
  channel->close();
  forward_data_changed(shell, std::move(rx), nullptr, std::stop_token{});
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second, R"(["t3"])");
  EXPECT_EQ(events[1].second, R"(["t4"])");
}

}  // namespace
}  // namespace pos::test
