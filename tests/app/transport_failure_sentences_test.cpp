// Commands of several areas whose call breaks on the way: the answer is one of the system's own
// sentences, never the HTTP client's description of what broke. A write that went out may have
// been applied, so it is never called not recorded; a read, or a request never sent, finds the
// cloud out of reach.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

class TransportFailureSentences : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    for (auto t : {"cloud_settings", "cloud_coupons", "support_chat_sessions", "support_chat_messages"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", "b1"}, {"name", "Coral"}, {"currency", "MVR"}}});
    put_row("businesses", {{"id", "b1"}, {"name", "Coral"}, {"currency", "MVR"}});
  }
};

constexpr const char* kBrokenCallUnreachable = "The cloud could not be reached";
constexpr const char* kBrokenCallNotConfirmed =
    "The cloud did not confirm this. It may already be recorded: look before trying again.";

enum class CallBreak { Refused, CutAfterApply, TimedOut };

// The HTTP client's own one-line texts for a broken exchange.
bool shows_client_text(const std::string& answer) {
  for (const char* text : {"Transferred a partial file", "Empty reply from server", "Failure when receiving data",
                           "Recv failure", "Connection reset", "Server returned nothing", "Timeout was reached",
                           "Couldn't connect", "Connection refused", "Could not connect"}) {
    if (answer.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(TransportFailureSentences, ABrokenCallAnswersTheSystemsSentenceInEveryArea) {
  struct Case {
    const char* cmd;
    Json args;
    const char* path;  // where the call breaks
    bool writes;
    // A new row carrying its own id: cut after it landed, it is read back and stands.
    bool reads_back = false;
  };
  const std::vector<Case> commands = {
      {"save_marketing_setting", {{"key", "coupons_enabled"}, {"value", "true"}}, "/rest/v1/cloud_settings", true},
      {"start_support_chat", Json::object(), "/rest/v1/support_chat_sessions", true, true},
      {"end_support_chat", {{"sessionId", "s1"}}, "/rest/v1/support_chat_sessions", true},
      {"coupons", Json::object(), "/rest/v1/cloud_coupons", false},
  };
  const std::string base = app_->cloud->base_url;
  for (const auto how : {CallBreak::Refused, CallBreak::CutAfterApply, CallBreak::TimedOut}) {
    for (const auto& c : commands) {
      SCOPED_TRACE(std::string(c.cmd) + " break " + std::to_string(static_cast<int>(how)));
      app_->cloud->base_url = base;
      app_->cloud->request_timeout = std::chrono::seconds(30);
      std::string expected = kBrokenCallUnreachable;
      switch (how) {
        case CallBreak::Refused:
          app_->cloud->base_url = FakeCloud::closed_port_url();
          break;
        case CallBreak::CutAfterApply:
          cloud_.drop_after_apply(c.path);
          if (c.writes) expected = kBrokenCallNotConfirmed;
          break;
        case CallBreak::TimedOut:
          cloud_.delay_next(c.path, std::chrono::milliseconds(1500));
          app_->cloud->request_timeout = std::chrono::milliseconds(300);
          if (c.writes) expected = kBrokenCallNotConfirmed;
          break;
      }
      if (how == CallBreak::CutAfterApply && c.reads_back) {
        const auto stood = call(c.cmd, c.args);
        EXPECT_TRUE(stood.has_value()) << stood.error();
        continue;
      }
      const std::string answer = error_of(c.cmd, c.args);
      EXPECT_FALSE(shows_client_text(answer)) << answer;
      EXPECT_EQ(answer, expected);
    }
  }
}

}  // namespace
}  // namespace pos::test
