#pragma once
// A signed-in owner of an open business ("b1", Maldives zone, MVR) for the business setup
// commands, with readers of the outbox and a fingerprint of everything a refusal must leave.
#include <string>
#include <vector>

#include "core/store/outbox.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {

class BusinessSetupTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", Json{{"id", "b1"},
                               {"name", "Coral"},
                               {"currency", "MVR"},
                               {"timezone", "Indian/Maldives"},
                               {"tin_number", "1000123GST501"},
                               {"mode", "both"}});
  }

  std::vector<OutboxRow> outbox() {
    auto g = lock_db(*app_->store);
    auto st = g->prepare(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox ORDER BY id");
    std::vector<OutboxRow> out;
    while (st && st->step().value_or(false)) out.push_back(read_outbox_row(*st).value());
    return out;
  }
  Json row(std::string_view table, const std::string& id) {
    auto g = lock_db(*app_->store);
    auto r = get_row(*g, table, id);
    return r && *r ? **r : Json();
  }
  Json business() { return row("businesses", "b1"); }
  // Every stored row of the tables these commands write, and the outbox: equal before and after
  // a refused call.
  std::string fingerprint() {
    std::string out;
    {
      auto g = lock_db(*app_->store);
      for (const char* table : {"businesses", "cloud_taxes", "cloud_settings", "cloud_bank_accounts",
                                "cloud_mobile_wallets", "cloud_products"}) {
        const auto docs = select_rows(*g, table, "", {}, "id", 1000000, 0).value();
        for (const Json& doc : docs) out += doc.dump() + "\n";
      }
    }
    for (const auto& e : outbox()) {
      out += e.table_name + " " + e.row_id + " " + (e.data ? e.data->dump() : "-") + "\n";
    }
    return out;
  }
  // The call is refused with `sentence`, and the store, the outbox and the sync loop are as they were.
  void expect_refused(std::string_view name, const Json& args, const std::string& sentence) {
    const std::string before = fingerprint();
    const int rounds = sync_->full_rounds.load();
    EXPECT_EQ(error_of(name, args), sentence) << name << " " << args.dump();
    EXPECT_EQ(fingerprint(), before) << name << " " << args.dump();
    EXPECT_EQ(sync_->full_rounds.load(), rounds) << name;
  }
  // The labels of the outbox entries, oldest first.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& e : outbox()) out.push_back(e.label.value_or("-"));
    return out;
  }
  void expect_one_group() {
    const auto entries = outbox();
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) {
      EXPECT_EQ(e.group_id, entries.front().group_id) << e.table_name << " " << e.row_id;
      EXPECT_EQ(e.business_id, std::optional<std::string>("b1"));
      EXPECT_EQ(e.user_id, std::optional<std::string>(user_));
    }
  }
  void clear_outbox() {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(g->execute("DELETE FROM outbox").has_value());
  }
  // A cashier whose role may not change the setup.
  void as_cashier() {
    member("b1", user_, "cashier");
    permission_row("p1", "b1", "cashier", "settings", false);
  }
};

}  // namespace pos::test
