// A business made from the new-business form on this computer alone: its rows never reach the
// cloud and the sync rounds leave it out, until the owner swap after its move online.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/business/new_business.hpp"
#include "cloud/sync/engine.hpp"
#include "core/books/local_business.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "tests/cloud/jobs_fixture.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos {
namespace {

// The jobs fixture's store and signed-in client, with a sync engine over them.
class LocalBusinessSync : public test::JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    engine_ = make_sync_engine(store_, client_, dir_.path());
    for (auto t : {"cloud_products", "profiles", "businesses", "business_members"}) cloud_.put_rows(t, {});
  }
  std::vector<std::string> outbox_statuses() {
    auto g = lock_db(*store_);
    return g->query_texts("SELECT status FROM outbox ORDER BY id").value();
  }
  std::size_t requests_for(const std::string& business) {
    std::size_t n = 0;
    for (const auto& r : cloud_.requests()) n += r.target.find(business) != std::string::npos;
    return n;
  }

  std::shared_ptr<SyncEngine> engine_;
};

TEST_F(LocalBusinessSync, TheFormsRowsStayHereUntilTheOwnerIsSwapped) {
  NewBusiness form;
  form.name = "Coral Mart";
  form.mode = "retail";
  form.currency = "MVR";
  form.phone = "+9607771234";
  form.email = "owner@coral.mv";
  form.store_slug = "coral-mart";
  form.accepted_policies = {"terms", "privacy", "acceptable-use"};
  form.bank = NewBankAccount{"BML", "Coral", "7730000"};
  auto rows = local_business_rows(form);
  ASSERT_TRUE(rows.has_value()) << rows.error().text;

  std::string business, owner;
  {
    auto g = lock_db(*store_);
    business = create_local_business_rows(*g, "Aisha", form.email, form.phone, rows->business, rows->rows).value();
    owner = read_local_owner(*g).value()->id;
    const auto settings = select_rows(*g, "cloud_settings", "business_id = ?1", {business}, "id", 10, 0).value();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0]["key"], "policy_acceptance");
    EXPECT_EQ(count_rows(*g, "cloud_bank_accounts", "business_id = ?1", {business}).value(), 1);
    EXPECT_EQ(g->query_int("SELECT count(*) FROM outbox").value(), 0);
    // A change made while the business is local waits in the outbox.
    ASSERT_TRUE(pos::test::in_tx_on(*g, [&](Tx& wtx) {
                  return insert_row(wtx, make_change_context(owner, business), "cloud_products",
                                    {{"id", "p1"}, {"business_id", business}, {"created_by", owner}});
                }).has_value());
  }

  refresh_sync_status(*engine_, business);
  ASSERT_TRUE(run_sync_cycle(*engine_, true).has_value());
  EXPECT_EQ(outbox_statuses(), std::vector<std::string>{"pending"});
  EXPECT_TRUE(cloud_.rows("cloud_products").empty());
  EXPECT_EQ(requests_for(business), 0u);  // neither pushed nor pulled

  const std::string user = session_user_id(*current_tokens(*client_));
  {
    auto g = lock_db(*store_);
    ASSERT_TRUE(swap_owner_in_outbox(*g, business, user).has_value());
    EXPECT_FALSE(is_local_business(*g, business).value());
  }
  ASSERT_TRUE(run_sync_cycle(*engine_, true).has_value());
  EXPECT_EQ(outbox_statuses(), std::vector<std::string>{"done"});
  const auto pushed = cloud_.rows("cloud_products");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0]["created_by"], user);
}

}  // namespace
}  // namespace pos
