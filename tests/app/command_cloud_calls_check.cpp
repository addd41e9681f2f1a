// The check no command slips past: every request a command sends to the cloud while the app tests
// run is seen here (through the send routine's watcher). A write, or a page of a list read, sent
// by a command that `kCloudCommands` does not list with that flag fails the test that ran it,
// naming the command and the path, unless the command is in the table of exceptions below with
// its reason. The sync's own sends run under no command and are not seen.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/support/cloud_commands.hpp"
#include "cloud/client/running_command.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Commands that send writes (`writes`) or page reads (`lists`) to the cloud without being listed
// with that flag, each with its reason. A command here is excused for its flagged kind only. A
// writer's reason holds whichever way its answer is lost (dropped, timed out, a gateway's page, a
// 5xx after the write): none rests on what the answer said.
struct UnwalkedCloudCommand {
  std::string_view name;
  bool writes;
  bool lists;
  std::string_view reason;
};
constexpr std::string_view kNumberOnly =
    "asks a number procedure for the document's number only: the document goes through the outbox, and a lost "
    "answer takes the local series (a number skipped, never a second row)";
constexpr std::string_view kSession = "asks the sign-in service for a session: no row is made, a retry signs in again";
constexpr std::string_view kPlanRead =
    "reads the plan back through the one plan reader, page by page: the lists walk reads it whole through "
    "update_installment_plan and delete_installment_plan";
constexpr std::string_view kAgreementRead =
    "reads the agreement's links and signatures through the agreement reader the lists walk reads whole through "
    "plan_signing and solar_agreement_signing";
constexpr std::string_view kSigningRead =
    "reads the plan's signing link and its signatures, page by page, before the write: the lists walk reads them "
    "whole through plan_signing";
constexpr std::string_view kImportRead =
    "reads an import's orders, costs and bills through the import reader the lists walk reads whole through "
    "import_file";
constexpr UnwalkedCloudCommand kUnwalkedCloudCommands[] = {
    {"commit_sale", true, false, kNumberOnly},
    {"duplicate_purchase_order", true, false, kNumberOnly},
    {"move_cash", true, false, kNumberOnly},
    {"save_expense", true, false, kNumberOnly},
    {"save_purchase_order", true, false, kNumberOnly},
    {"save_supplier_bill", true, false, kNumberOnly},
    {"sign_in", true, false, kSession},
    {"solar_session", true, false, kSession},
    {"sign_in_with", true, false, "asks the sign-in service for a session and sets the profile's name: the same on a retry"},
    {"sign_out", true, false, "ends the session: ending it again is the same"},
    {"save_plan_agreement", false, true, kSigningRead},
    {"set_plan_document", false, true, kPlanRead},
    {"send_plan_agreement", false, true, kSigningRead},
    {"start_plan_signing", false, true, kSigningRead},
    {"create_installment_plan", false, true, kPlanRead},
    {"installment_plan_step", false, true, kPlanRead},
    {"log_installment_reminder", false, true, kPlanRead},
    {"record_installment_payment", false, true, kPlanRead},
    {"refresh_installment_plan", false, true, kPlanRead},
    {"refund_installment_plan", false, true, kPlanRead},
    {"remove_plan_guarantor", false, true, kPlanRead},
    {"review_slip", false, true, kPlanRead},
    {"save_plan_borrower", false, true, kPlanRead},
    {"save_plan_guarantor", false, true, kPlanRead},
    {"settle_installment_plan", false, true, kPlanRead},
    {"solar_amend_agreement", false, true, kAgreementRead},
    {"solar_reset_agreement", false, true, kAgreementRead},
    {"solar_share_agreement", false, true, kAgreementRead},
    {"save_coupon", false, true, "its clash check reads every coupon of the code, page by page, before the write"},
    {"set_member_role", false, true, "reads the members through the team reader the lists walk reads whole through team"},
    {"remove_member", false, true, "reads the members through the team reader the lists walk reads whole through team"},
    {"set_import_stage", false, true, kImportRead},
    {"source_import", false, true, "looks for the import it made among the business's, page by page, after a lost answer"},
    {"convert_quote", true, false, kNumberOnly},
    {"create_delivery", true, false, kNumberOnly},
    {"mark_delivered", true, false, kNumberOnly},
    {"repeat_expense", true, false, kNumberOnly},
    {"save_document", true, false, kNumberOnly},
    {"document_number_preview", true, false, "previews the next number through a procedure that gives none out"},
    {"link_sign_in", true, false, kSession},
    {"verify_sign_up", true, false,
     "confirms the account with its code: no row is made; the retry after a lost answer signs in with the "
     "password the sign-up gave, or says the account may be confirmed and to sign in"},
    {"cancel_move_online", true, false, "ends the session: ending it again is the same"},
    {"sign_up", true, false, "signs the address up: the sign-in service refuses a second sign-up, never a second account"},
    {"verify_phone_code", true, false, "checks a one-time code: nothing is stored here"},
    {"test_ai_key", true, false, "asks the assistant one test question: nothing is stored"},
    {"suggest_products", true, false, "asks the web app to read a product list: nothing is stored"},
    {"amend_document_agreement", false, true, kAgreementRead},
    {"reset_document_agreement", false, true, kAgreementRead},
    {"save_document_agreement", false, true, kAgreementRead},
    {"share_document_agreement", false, true, kAgreementRead},
    {"return_invoice_items", false, true,
     "reads the invoice's returns through the reader the lists walk reads whole through invoice_returns"},
};

const UnwalkedCloudCommand* unwalked(std::string_view name) {
  const auto it = std::ranges::find(kUnwalkedCloudCommands, name, &UnwalkedCloudCommand::name);
  return it == std::end(kUnwalkedCloudCommands) ? nullptr : &*it;
}

// What is wrong with `send` when only `listed` are known: empty when nothing is.
std::string unlisted_call(const CommandSend& send, std::span<const CloudCommand> listed) {
  if (!send.writes && !send.pages) return {};
  const auto it = std::ranges::find(listed, send.command, &CloudCommand::name);
  const UnwalkedCloudCommand* excused = unwalked(send.command);
  const bool writes = (it != listed.end() && it->writes) || (excused && excused->writes);
  const bool lists = (it != listed.end() && it->lists) || (excused && excused->lists);
  // The path without the cloud's address, as the walks name it.
  std::string path = send.url;
  if (const auto scheme = path.find("://"); scheme != std::string::npos) {
    const auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  if (send.writes && !writes) return send.command + " writes unlisted: " + send.method + " " + path;
  if (send.pages && !send.writes && !lists) return send.command + " reads a list unlisted: GET " + path;
  return {};
}

// What the watcher saw during the running test, and the commands caught over the whole run.
struct SeenSends {
  std::mutex mutex;
  std::vector<CommandSend> sends;
  std::set<std::string> caught;
};
SeenSends& seen_sends() {
  static SeenSends seen;
  return seen;
}

class UnlistedCloudCalls : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::lock_guard lock(seen_sends().mutex);
    seen_sends().sends.clear();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::vector<CommandSend> sends;
    {
      std::lock_guard lock(seen_sends().mutex);
      sends.swap(seen_sends().sends);
    }
    std::set<std::string> told;
    for (const auto& send : sends) {
      const std::string wrong = unlisted_call(send, kCloudCommands);
      if (wrong.empty() || !told.insert(wrong).second) continue;
      {
        std::lock_guard lock(seen_sends().mutex);
        seen_sends().caught.insert(send.command);
      }
      ADD_FAILURE() << "a command's cloud call is in neither kCloudCommands nor the exceptions: " << wrong;
    }
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    std::lock_guard lock(seen_sends().mutex);
    std::printf("commands with unlisted cloud calls: %zu\n", seen_sends().caught.size());
    for (const auto& name : seen_sends().caught) std::printf("  %s\n", name.c_str());
  }
};

// Installed before any test runs: every app test is watched.
const bool kUnlistedCloudCallsWatched = [] {
  watch_command_sends([](const CommandSend& send) {
    std::lock_guard lock(seen_sends().mutex);
    seen_sends().sends.push_back(send);
  });
  ::testing::UnitTest::GetInstance()->listeners().Append(new UnlistedCloudCalls);
  return true;
}();

class CommandCloudCallsCheck : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    for (const char* table : {"cloud_pipelines", "cloud_pipeline_cards", "cloud_pipeline_card_links", "cloud_crm_events"}) {
      cloud_.put_rows(table, {});
    }
    cloud_.put_rows("cloud_pipeline_stages", {{{"id", "s1"}, {"business_id", "b1"}, {"pipeline_id", "pl1"}}});
  }
  // What this test has seen so far, taken from the check's record.
  static std::vector<CommandSend> seen_here() {
    std::lock_guard lock(seen_sends().mutex);
    return seen_sends().sends;
  }
};

// A writer left out of the list is caught by its writes, a list reader by its page reads, while
// the same calls pass with the list as it is; a read of one answer is never caught.
TEST_F(CommandCloudCallsCheck, ACommandLeftOutOfTheListIsCaughtByItsCalls) {
  struct Case {
    const char* command;
    Json args;
    const char* caught;  // the start of what the check says without the command
  };
  const Case cases[] = {
      {"start_deal",
       {{"input",
         {{"pipelineId", "pl1"}, {"stageId", "s1"}, {"title", "Shop fit-out"}, {"docType", "quote"}, {"docId", "q1"},
          {"label", "QUO-1"}}}},
       "start_deal writes unlisted: POST /rest/v1/cloud_pipeline_cards"},
      {"pipelines", Json::object(), "pipelines reads a list unlisted: GET /rest/v1/cloud_pipeline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t before = seen_here().size();
    auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto all = seen_here();
    const std::vector<CommandSend> sends(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_FALSE(sends.empty());
    std::vector<CloudCommand> without;
    for (const auto& listed : kCloudCommands) {
      if (listed.name != c.command) without.push_back(listed);
    }
    std::vector<std::string> told;
    for (const auto& send : sends) {
      EXPECT_EQ(send.command, c.command);
      EXPECT_EQ(unlisted_call(send, kCloudCommands), "");
      if (auto wrong = unlisted_call(send, without); !wrong.empty()) told.push_back(wrong);
    }
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.front().starts_with(c.caught)) << told.front();
  }
  // The deal's own reads of one answer (its stage) are not page reads.
  const auto sends = seen_here();
  EXPECT_TRUE(std::ranges::any_of(sends, [](const CommandSend& s) { return !s.writes && !s.pages; }));
}

// The sync's round, run on a command's thread, is not the command's: none of its sends is seen.
// An exception only for what the list does not already say: once a command is listed (and so
// walked) for a kind, an excuse for that kind left behind would hide it if it were taken out again.
TEST(CommandCloudCallsExceptions, NoneExcusesAKindTheListAlreadyHolds) {
  for (const auto& excused : kUnwalkedCloudCommands) {
    const CloudCommand* listed = find_cloud_command(excused.name);
    if (!listed) continue;
    EXPECT_FALSE(excused.writes && listed->writes) << excused.name << " is listed as a writer";
    EXPECT_FALSE(excused.lists && listed->lists) << excused.name << " is listed as a list reader";
  }
}

TEST_F(CommandCloudCallsCheck, WorkOutsideTheCommandIsNotSeen) {
  const std::size_t before = seen_here().size();
  {
    RunningCommand running("start_deal");
    const OutsideCommand sync_work;
    auto req = cloud_request(*app_->cloud, "POST", "/rest/v1/cloud_crm_events", std::nullopt);
    req.json(Json{{"id", "e1"}});
    (void)req.send();
  }
  EXPECT_EQ(seen_here().size(), before);
}

}  // namespace
}  // namespace pos::test
