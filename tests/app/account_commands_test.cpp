// The shared steps of the account commands on an App whose sync engine is scripted: how every way
// in ends, and the open business as the front end reads it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/account/password_sign_in.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

TEST_F(AppTest, FinishSignInOpensThePreferredOrTheOnlyBusiness) {
  sign_in("u1");
  put_row("businesses", {{"id", "b1"}, {"name", "One"}});
  put_row("businesses", {{"id", "b2"}, {"name", "Two"}});

  sync_->business_list = std::vector<std::string>{"b1", "b2"};
  app_->locked = true;
  auto state = finish_sign_in(*app_, "b2");
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->business_id, "b2");
  EXPECT_FALSE(state->locked);
  EXPECT_EQ(sync_->status.business_id, "b2");

  // A preference that is not in the list is passed over for the only business.
  app_->set_business_id(std::nullopt);
  sync_->business_list = std::vector<std::string>{"b1"};
  EXPECT_EQ(finish_sign_in(*app_, "B1")->business_id, "b1");

  // Several and no preference: nothing is opened, and what was open stays open.
  sync_->business_list = std::vector<std::string>{"b1", "b2"};
  EXPECT_EQ(finish_sign_in(*app_, std::nullopt)->business_id, "b1");

  // Opening fails: its sentence, and the screen stays locked.
  app_->set_business_id(std::nullopt);
  app_->locked = true;
  sync_->business_list = std::vector<std::string>{"b9"};
  EXPECT_EQ(finish_sign_in(*app_, std::nullopt).error(), "That business is not on this computer.");
  EXPECT_TRUE(app_->locked.load());
  EXPECT_EQ(app_->business_id(), std::nullopt);

  sync_->business_list = std::unexpected(CloudError::unreachable());
  EXPECT_EQ(finish_sign_in(*app_, std::nullopt).error(), kListNotFetched);
  sync_->business_list = std::unexpected(CloudError::api("500: the list broke"));
  EXPECT_EQ(finish_sign_in(*app_, std::nullopt).error(), "the list broke");
}

TEST_F(AppTest, CurrentBusinessWithItsOwnLogo) {
  EXPECT_TRUE(ok_json("current_business").is_null());
  as_role("owner");
  EXPECT_TRUE(ok_json("current_business").is_null());  // open, but no row here
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"logo_url", "kept from before"}});
  put_row("cloud_settings", {{"id", "s1"}, {"business_id", "b1"}, {"key", "businessLogo"}, {"value", "https://cdn.test/b1.png"}});
  put_row("cloud_settings", {{"id", "s2"}, {"business_id", "b2"}, {"key", "site_logo_url"}, {"value", "https://cdn.test/b2.png"}});
  const Json current = ok_json("current_business");
  EXPECT_EQ(current["name"], "Reef Mart");
  EXPECT_EQ(current["logo_url"], "https://cdn.test/b1.png");
  EXPECT_FALSE(current.contains("role"));
  put_row("cloud_settings", {{"id", "s1"}, {"business_id", "b1"}, {"key", "businessLogo"}, {"value", "file:///b1.png"}});
  EXPECT_EQ(ok_json("current_business")["logo_url"], nullptr);
}

}  // namespace
}  // namespace pos::test
