// The cloud writes whose outcome is unknown, kept in the store: a write is kept while it is sent,
// so a program stopped before its answer takes it up at its next start; one that had its verdict
// leaves nothing behind; a queued job's send is kept however long the program was stopped.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/client/running_command.hpp"
#include "cloud/client/unconfirmed_writes.hpp"
#include "core/store/store.hpp"
#include "core/util/clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

class UnconfirmedKept : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // The program started again over the same data directory: the store opened anew, nothing of
  // the earlier run in memory.
  void reopen() {
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store_ = std::shared_ptr<Store>(std::move(*s));
  }
  std::unique_ptr<UnconfirmedWrites> start() {
    auto writes = std::make_unique<UnconfirmedWrites>();
    writes->keep_in(store_);
    return writes;
  }
  std::int64_t kept_rows() {
    auto g = lock_db(*store_);
    return g->query_int("SELECT count(*) FROM cloud_unconfirmed_writes").value_or(-1);
  }

  TempDir dir_;
  std::shared_ptr<Store> store_;
};

TEST_F(UnconfirmedKept, AWriteStoppedWhileItWasSentIsUnconfirmedAtTheNextStart) {
  auto first = start();
  // Sent and never answered: the send never ends, as in a program killed meanwhile.
  auto in_flight = std::make_unique<UnconfirmedWrites::Sending>(first->sending("insert t [a]", "id-1"));
  // While it goes it is no earlier attempt of itself.
  EXPECT_EQ(first->id_for("insert t [a]"), std::nullopt);
  reopen();
  auto second = start();
  EXPECT_EQ(second->id_for("insert t [a]"), "id-1");
  in_flight.reset();
}

TEST_F(UnconfirmedKept, AWriteThatHadItsVerdictLeavesNothingUnlessItsAnswerWasLost) {
  auto writes = start();
  { const auto answered = writes->sending("k1", "id-1"); }
  {
    const auto refused = writes->sending("k2", "id-2");
    writes->forget("k2");
  }
  {
    const auto landed = writes->sending("k3", "id-3");
    writes->landed("k3", "id-3");
  }
  EXPECT_EQ(kept_rows(), 0);
  {
    const auto lost = writes->sending("k4", "id-4");
    writes->remember("k4", "id-4");
  }
  // A retry of a write left unconfirmed, sent and answered without being settled: it stays as it was.
  writes->remember("k5", "id-5");
  { const auto again = writes->sending("k5", "id-5"); }
  EXPECT_EQ(kept_rows(), 2);
  reopen();
  auto later = start();
  EXPECT_EQ(later->id_for("k1"), std::nullopt);
  EXPECT_EQ(later->id_for("k4"), "id-4");
  EXPECT_EQ(later->id_for("k5"), "id-5");
}

// A write whose outcome is unknown is known again however long the program was stopped, a queued
// job's send as a command's write: only its retry, reading it back, settles it. Meanwhile the
// command's write is among those waiting for a person (with what sent it), the job's is not.
TEST_F(UnconfirmedKept, AnUnsettledWriteOutlivesAnyStopAndWaitsForAPerson) {
  ManualClock at(std::chrono::sys_days(std::chrono::year(2026) / 1 / 5));
  ScopedClock use(at);
  auto writes = start();
  const std::string job = std::string(UnconfirmedWrites::kUntilSettled) + "job POST /functions/v1/mail abc";
  auto job_sent = std::make_unique<UnconfirmedWrites::Sending>(writes->sending(job, "sent"));
  std::unique_ptr<UnconfirmedWrites::Sending> write_sent;
  {
    RunningCommand running("record_installment_payment", std::string("b1"));
    write_sent = std::make_unique<UnconfirmedWrites::Sending>(writes->sending("insert t [b]", "id-b"));
  }
  const auto sent_at = at.now();
  writes->remember("insert t [c]", "id-c");
  at.advance(std::chrono::minutes(16));
  EXPECT_EQ(writes->id_for("insert t [c]"), "id-c");
  at.advance(std::chrono::hours(24 * 3));
  reopen();
  auto later = start();
  EXPECT_EQ(later->id_for(job), "sent");
  EXPECT_EQ(later->id_for("insert t [b]"), "id-b");
  EXPECT_EQ(later->id_for("insert t [c]"), "id-c");

  const auto of = [&](const std::optional<std::string>& business) {
    auto waiting = UnconfirmedWrites::waiting_in(*store_, business);
    EXPECT_TRUE(waiting.has_value());
    std::vector<std::string> seen;
    for (const auto& w : waiting.value_or(std::vector<WaitingWrite>{})) {
      seen.push_back(w.command + "@" + w.business.value_or("-"));
      EXPECT_EQ(w.at, sent_at);
    }
    return seen;
  };
  EXPECT_EQ(of("b1"), (std::vector<std::string>{"record_installment_payment@b1", "@-"}));
  EXPECT_EQ(of("b2"), (std::vector<std::string>{"@-"}));
  later->forget("insert t [b]");
  EXPECT_EQ(of("b1"), (std::vector<std::string>{"@-"}));
  job_sent.reset();
  write_sent.reset();
}

}  // namespace
}  // namespace pos::test
