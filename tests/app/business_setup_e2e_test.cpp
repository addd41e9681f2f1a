// Business setup from end to end: the program's own setup hook and headless shell on a prepared
// business. A first run without the cloud keeps the details, taxes, settings, cash on delivery
// and a change of owner in the store and the outbox; a second run with the cloud sets the logo
// (the one change that goes to the cloud first) and pushes the rest.
#include <Magick++.h>

#include <fstream>
#include <set>

#include "app/img/picked_files.hpp"
#include "core/store/outbox.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

class SetupShop : public CloudShop {
 public:
  explicit SetupShop(FakeCloud& cloud) : CloudShop(cloud, "owner@coral.test") {
    add("businesses", {{"id", "b1"}, {"name", "Coral"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"},
                       {"owner_id", owner()}});
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    cloud_.put_rows("cloud_settings", {});
    cloud_.put_rows("cloud_taxes", {});
    copy_to_store("b1");
  }
};

struct OutboxSeen {
  std::string table, label, group;
};

std::vector<OutboxSeen> pending_entries(HeadlessRun& run) {
  auto g = lock_db(*run.app().store);
  auto st = g->prepare(std::string("SELECT ") + std::string(kOutboxColumns) +
                       " FROM outbox WHERE status = 'pending' ORDER BY id");
  std::vector<OutboxSeen> out;
  while (st && st->step().value_or(false)) {
    const OutboxRow row = read_outbox_row(*st).value();
    out.push_back({row.table_name, row.label.value_or("-"), row.group_id});
  }
  return out;
}

TEST(BusinessSetupEndToEnd, LocalChangesQueueThenPushAndTheLogoGoesUpFirst) {
  RunEnvironment env;
  FakeCloud cloud;
  SetupShop shop(cloud);
  {
    HeadlessRun run(shop.data(), FakeCloud::closed_port_url(), shop.credentials());
    EXPECT_EQ(run.value("save_business_details", {{"input", {{"name", " Coral Cafe "}, {"currency", "usd"}}}})["currency_symbol"],
              "$");
    EXPECT_EQ(run.error("save_business_details", {{"input", {{"name", "  "}}}}), "The business needs a name.");
    EXPECT_EQ(run.value("save_business_tax", {{"enabled", true}, {"rate", 8}})["tax_rate"], 8);
    run.value("set_cash_on_delivery", {{"currency", "usd"}, {"on", true}});
    run.value("save_business_setting", {{"key", "register_settings"}, {"value", {{"require_open_register", false}}}});
    const Json changed = run.value("change_owner", {{"input",
                                                     {{"businessType", "Company"},
                                                      {"registrationNumber", "C-123"},
                                                      {"gstEnabled", true},
                                                      {"tinNumber", "1000123"},
                                                      {"taxRate", 8},
                                                      {"effectiveFrom", "2024-06-01"}}}});
    EXPECT_EQ(changed["business"]["registration_number"], "C-123");
    EXPECT_EQ(run.error("set_brand_image", {{"kind", "logo"}, {"path", "/nowhere/logo.png"}}),
              "Choose the file again: only a file picked or dropped here can be used.");

    // Five changes, each its own group; a change of several rows shares one.
    const auto entries = pending_entries(run);
    std::set<std::string> groups;
    std::vector<std::string> labels;
    for (const auto& e : entries) {
      groups.insert(e.group);
      labels.push_back(e.label);
    }
    EXPECT_EQ(groups.size(), 5u);
    EXPECT_EQ(labels, (std::vector<std::string>{"Business details", "Tax settings", "Tax rate added",
                                                "Cash on delivery in USD", "Settings changed", "Past owner filed",
                                                "Owner changed", "Tax settings", "Tax rate changed"}));
  }

  const auto logo = shop.data() / "logo.png";
  {
    Magick::InitializeMagick(nullptr);
    Magick::Image image(Magick::Geometry(1200, 400), Magick::Color("#cc3366"));
    image.magick("PNG");
    image.write(logo.string());
  }
  remember_picked_file(logo);
  cloud.on_function("zivavavede-upload-to-r2", [](const FakeRequest& r) {
    const auto* path = r.part("path");
    if (!path) return FakeReply{400, Json{{"error", "path is required"}}};
    return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + path->value}}};
  });
  HeadlessRun run(shop.data(), cloud.range_url(), shop.credentials());
  ASSERT_TRUE(run.wait_online());
  const Json set = run.value("set_brand_image", {{"kind", "logo"}, {"path", logo.string()}});
  const std::string address = set.value("url", "");
  EXPECT_TRUE(address.starts_with("https://cdn.test/business-assets/b1/logo-")) << address;
  EXPECT_EQ(run.value("brand_images")["logo"], address);

  // The queued changes reach the cloud.
  run.value("sync_now");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (run.pending_outbox() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(run.pending_outbox(), 0);
  const auto businesses = cloud.rows("businesses");
  ASSERT_EQ(businesses.size(), 1u);
  EXPECT_EQ(businesses[0]["name"], "Coral Cafe");
  EXPECT_EQ(businesses[0]["registration_number"], "C-123");
  EXPECT_EQ(businesses[0]["store_banner_url"], address);
  EXPECT_EQ(businesses[0]["delivery_options"]["cod_enabled_currencies"], (Json{{"USD", true}}));
  EXPECT_EQ(cloud.rows("cloud_taxes").size(), 1u);
}

}  // namespace
}  // namespace pos::test
