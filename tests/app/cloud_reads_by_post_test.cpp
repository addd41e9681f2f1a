// The calls that only read though they go by POST (report and lookup procedures, read addresses of
// private files, the checks and summaries of server functions): when the answer is lost on its way
// back, the command answers as a read that failed, never as a write that may already have landed.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/client/cloud_error.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

struct PostedRead {
  const char* command;
  Json args;
  const char* path;  // where the call goes; its answer is cut off
};

class CloudReadsByPost : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"store_slug", "reef"}, {"currency", "MVR"}});
    // The tables the connections overview reads before its procedure.
    for (const char* t : {"business_integrations", "whatsapp_accounts", "businesses", "mcp_api_keys"}) cloud_.put_rows(t, {});
  }
};

TEST_F(CloudReadsByPost, ALostAnswerIsAReadThatFailed) {
  const std::vector<PostedRead> reads = {
      {"gst_return", {{"from", "2026-01-01"}, {"to", "2026-03-31"}}, "/rest/v1/rpc/tax_quarter_summary"},
      {"accounting_overview", Json::object(), "/rest/v1/rpc/zivavavede_accounting_overview_summary"},
      {"check_store_slug", {{"slug", "reef-mart"}}, "/rest/v1/rpc/store_slug_available"},
      {"resto_floor", Json::object(), "/rest/v1/rpc/resto_floor"},
      {"resto_check", {{"id", "c1"}}, "/rest/v1/rpc/resto_check"},
      {"resto_kitchen", Json::object(), "/rest/v1/rpc/resto_kitchen"},
      {"find_unused_files", Json::object(), "/rest/v1/rpc/storage_find_unlinked"},
      {"connections", Json::object(), "/rest/v1/rpc/payment_gateway_settings"},
      {"ai_assistant", Json::object(), "/rest/v1/rpc/ai_assistant_status"},
      {"driver_detail", {{"userId", "u2"}}, "/rest/v1/rpc/delivery_driver_detail"},
      {"driver_pay_month", {{"month", "2026-01"}}, "/rest/v1/rpc/delivery_pay_month"},
      {"pay_plans", Json::object(), "/rest/v1/rpc/delivery_pay_plans"},
      {"drivers_overview", {{"from", "2026-01-01"}, {"to", "2026-01-31"}, {"month", true}},
       "/rest/v1/rpc/delivery_drivers_overview"},
      {"maps_key", Json::object(), "/functions/v1/retail-get-google-maps-key"},
      {"check_coupon", {{"code", "SAVE10"}, {"items", Json::array()}}, "/functions/v1/retail-storefront-api"},
      {"storefront_traffic", {{"days", 30}}, "/functions/v1/retail-track-storefront-analytics"},
      {"storefront_page", {{"action", "get"}}, "/functions/v1/storefront-page"},
      {"solar_describe_project", {{"prompt", "a roof of 40 panels"}}, "/functions/v1/solar-describe-project"},
      {"digital_file_link", {{"key", "digital-files/b1/book.pdf"}}, "/functions/v1/retail-private-files"},
      {"solar_signed_copy_url", {{"path", "b1/link1/signed.pdf"}}, "/functions/v1/retail-private-files"},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.command);
    cloud_.on_rpc(std::string(read.path).substr(std::string("/rest/v1/rpc/").size()),
                  [](const FakeRequest&) { return FakeReply{200, Json::object()}; });
    cloud_.on_function(std::string(read.path).substr(std::string("/functions/v1/").size()),
                       [](const FakeRequest&) { return FakeReply{200, Json::object()}; });
    cloud_.drop_after_apply(read.path);
    const std::string error = error_of(read.command, read.args);
    EXPECT_NE(error.find(kCloudUnreachable), std::string::npos) << error;
    EXPECT_EQ(error.find("may already be recorded"), std::string::npos) << error;
    EXPECT_FALSE(cloud_.requests_to(read.path).empty()) << "the call was not made";
    cloud_.clear_requests();
  }
}

}  // namespace
}  // namespace pos::test
