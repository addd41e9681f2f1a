// `bridge_reply`: answers reach the requester waiting for their id, once; everything else is
// dropped with a null answer.
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/bridge/bridge_replies.hpp"
#include "tests/support/recording_shell.hpp"

namespace pos::test {
namespace {

// Gives each test its own registry of waiters, tied to the shell, and sends replies through the
// command handler rather than to the registry directly.
class BridgeReplyTest : public ::testing::Test {
 protected:
  RecordingShell shell_;
  Runtime runtime_{1};
  // Built from the shell and the runtime, so both are declared before it.
  AppHandle handle_{shell_, runtime_};
  std::shared_ptr<PendingReplies> replies_ = std::make_shared<PendingReplies>();

  void SetUp() override { manage_pending_replies(shell_, replies_); }
  // Unties the registry before the members go. One test has already done so by then, so doing it
  // twice must be harmless.
  void TearDown() override { manage_pending_replies(shell_, nullptr); }

  std::pair<bool, Json> reply(const Json& args) {
    std::pair<bool, Json> out;
    // The callback writes to a local by reference, which works only because the answer comes
    // before invoke_handler returns.
    CommandCall c{"bridge_reply", args, [&](bool ok, std::string json) { out = {ok, Json::parse(json)}; }};
    EXPECT_TRUE(invoke_handler(handle_, std::move(c)));  // answered at once, on this thread
    return out;
  }
};

TEST_F(BridgeReplyTest, AnswerReachesTheWaiterOnce) {
  auto first = replies_->expect(7);
  auto other = replies_->expect(8);
  EXPECT_EQ(reply({{"id", 7}, {"ok", true}, {"value", {{"printed", 2}}}}), std::pair(true, Json(nullptr)));
  // A wait of zero only looks: the value must be there already, so get() cannot block.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto got = first.get();
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.value, (Json{{"printed", 2}}));
  // A second answer for the same id is dropped; the other waiter is untouched.
  EXPECT_EQ(reply({{"id", 7}, {"ok", false}, {"value", "late"}}), std::pair(true, Json(nullptr)));
  EXPECT_EQ(other.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The command succeeds even when the answer it carries reports a failure; that failure is for
  // the waiter.
  EXPECT_EQ(reply({{"id", 8}, {"ok", false}, {"value", nullptr}}).first, true);
  const auto failed = other.get();
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.value.is_null());
  EXPECT_EQ(replies_->waiting(), 0u);
}

TEST_F(BridgeReplyTest, UnknownIdsGivenUpWaitersAndNoRegistryAreDropped) {
  EXPECT_EQ(reply({{"id", 99}, {"ok", true}, {"value", 1}}), std::pair(true, Json(nullptr)));
  { auto dropped = replies_->expect(5); }  // the requester stopped waiting
  EXPECT_EQ(reply({{"id", 5}, {"ok", true}, {"value", 1}}), std::pair(true, Json(nullptr)));
  EXPECT_EQ(replies_->waiting(), 0u);
  manage_pending_replies(shell_, nullptr);
  // The id is 2^64 - 1, the largest unsigned 64-bit number, so it must be read as unsigned and not
  // refused as negative or too large.
  EXPECT_EQ(reply({{"id", 18446744073709551615ull}, {"ok", true}, {"value", 1}}), std::pair(true, Json(nullptr)));
}

TEST_F(BridgeReplyTest, ArgumentsAreCheckedFirst) {
  struct Case {
    Json args;
    std::string key;
  };
  // The last row leaves value out, which is refused, while a value of null is accepted in the
  // first test.
  const std::vector<Case> cases = {
      {{{"id", 1.5}, {"ok", true}, {"value", 1}}, "id"},
      {{{"id", -1}, {"ok", true}, {"value", 1}}, "id"},
      {{{"id", "1"}, {"ok", true}, {"value", 1}}, "id"},
      {{{"ok", true}, {"value", 1}}, "id"},
      {{{"id", 1}, {"ok", 1}, {"value", 1}}, "ok"},
      {{{"id", 1}, {"ok", true}}, "value"},
  };
  // Waits for the id used in the last two rows, so an answer delivered before all arguments were
  // checked would use it up and the final count would be 0.
  auto waiter = replies_->expect(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto [ok, said] = reply(c.args);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(said.get<std::string>().starts_with("invalid args `" + c.key + "` for command `bridge_reply`: "))
        << said;
  }
  EXPECT_EQ(replies_->waiting(), 1u);
}

}  // namespace
}  // namespace pos::test
