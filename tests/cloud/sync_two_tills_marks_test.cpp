// Fields a person sets, changed on two tills of one business between syncs: an invoice's marks, a
// delivery's driver and label, a customer's details, the settings, taxes, accounts, categories,
// locations and delivery areas. Two tills changing different fields both stand, and nothing comes
// back that one till took away or lands twice. The same field set twice ends on the value that
// reached the cloud last where the registry declares it last write wins (a customer's details, the
// settings ...); an invoice's mark and a delivery's driver and label go on the value the field held
// here, so set otherwise on the other till first, the later one is undone and says so. Each case is
// checked on both tills and the cloud after both synced, with either till pushing first.
#include <functional>

#include <fmt/core.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/sync/engine.hpp"
#include "core/books/business_settings.hpp"
#include "core/books/chart_of_accounts.hpp"
#include "core/books/tax_settings.hpp"
#include "core/catalog/categories.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/delivery/service_areas.hpp"
#include "core/documents/document_changes.hpp"
#include "core/documents/document_marks.hpp"
#include "core/store/page_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/stock/locations.hpp"
#include "core/util/clock.hpp"
#include "core/util/named_ids.hpp"
#include "core/util/text_case.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using MarkStep = std::function<StoreResult<void>(Tx&)>;

constexpr const char* kMarksBiz = "biz-1";
constexpr const char* kMarksNine = "2024-05-01T09:00:00.000000+00:00";

template <class T>
StoreResult<void> marks_done(const StoreResult<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}
ChangeContext marks_ctx(const std::string& user) { return make_change_context(user, std::string(kMarksBiz)); }

MarkStep mark_sent(const std::string& id) {
  return [=](Tx& tx) { return marks_done(set_document_sent(tx, kMarksBiz, id, "email", std::nullopt)); };
}
MarkStep reminders(const std::string& id, const std::optional<std::string>& frequency) {
  return [=](Tx& tx) {
    std::optional<ReminderOptions> options;
    if (frequency) options = ReminderOptions{{3}, *frequency};
    return marks_done(set_reminders_row(tx, kMarksBiz, id, options, std::nullopt));
  };
}
MarkStep stop_repeat(const std::string& id) {
  return [=](Tx& tx) { return marks_done(stop_recurring_row(tx, marks_ctx("u"), id)); };
}
MarkStep archive(const std::string& id) {
  return [=](Tx& tx) { return marks_done(archive_document_row(tx, kMarksBiz, id, true, std::nullopt)); };
}
MarkStep remove_document(const std::string& id) {
  return [=](Tx& tx) { return marks_done(delete_document_row(tx, kMarksBiz, id, std::nullopt)); };
}
MarkStep assign_driver(const std::string& driver) {
  return [=](Tx& tx) {
    DeliveryAssignment a;
    a.business_id = kMarksBiz;
    a.delivery_id = "del-1";
    a.driver_user_id = driver;
    return marks_done(assign_delivery_row(tx, a));
  };
}
MarkStep label(const std::string& carrier) {
  return [=](Tx& tx) {
    return marks_done(shipping_label_data_row(tx, kMarksBiz, "del-1", Json{{"carrier", carrier}}, std::nullopt));
  };
}
// The customer page sends the customer back whole, as this till showed it, with one field changed.
MarkStep customer_field(const std::string& key, const std::string& value) {
  return [=](Tx& tx) -> StoreResult<void> {
    auto stored = get_row(tx, "cloud_customers", "c1");
    if (!stored) return std::unexpected(stored.error());
    Json page = stored->value_or(Json::object());
    page[key] = value;
    return marks_done(update_page_row(tx, marks_ctx("u"), "cloud_customers", stored->value_or(Json::object()), page));
  };
}
MarkStep setting(const std::string& key, const Json& value) {
  return [=](Tx& tx) { return marks_done(save_setting_row(tx, marks_ctx("u"), kMarksBiz, key, value)); };
}
// The tax page sends the rate's whole form.
MarkStep tax(const std::string& name, double rate) {
  return [=](Tx& tx) {
    TaxInput t;
    t.business_id = kMarksBiz;
    t.id = "tax-1";
    t.name = name;
    t.rate = rate;
    t.is_default = true;
    t.is_active = true;
    return marks_done(save_tax_rate(tx, marks_ctx("u"), t));
  };
}
MarkStep account(const std::string& name, const std::optional<std::string>& subtype) {
  return [=](Tx& tx) {
    AccountEdit e;
    e.id = "acc-1";
    e.name = name;
    e.account_type = "revenue";
    e.subtype = subtype;
    return marks_done(update_account_row(tx, marks_ctx("u"), kMarksBiz, e));
  };
}
MarkStep category(const std::string& name, const std::string& description) {
  return [=](Tx& tx) {
    return marks_done(save_category_row(tx, marks_ctx("u"), kMarksBiz,
                                        Json{{"id", "cat-1"}, {"name", name}, {"description", description}}));
  };
}
MarkStep location(const std::string& address, const std::string& phone) {
  return [=](Tx& tx) {
    LocationInput l;
    l.business_id = kMarksBiz;
    l.id = "shop";
    l.name = "Shop";
    l.address = address;
    l.phone = phone;
    l.is_default = true;
    return marks_done(save_location_row(tx, l));
  };
}
MarkStep delivery_method(const std::string& name, double fee) {
  return [=](Tx& tx) {
    DeliveryOptionInput o;
    o.id = "opt-1";
    o.business_id = kMarksBiz;
    o.service_area_id = "area-1";
    o.name = name;
    o.fee = fee;
    return marks_done(save_delivery_option_row(tx, marks_ctx("u"), o, "flat_rate"));
  };
}
MarkStep add_area(const std::string& name) {
  return [=](Tx& tx) {
    ServiceAreaInput a;
    a.business_id = kMarksBiz;
    a.name = name;
    a.type = "city_island";
    return marks_done(add_service_area_row(tx, marks_ctx("u"), a));
  };
}

// What a row ends with: the member at `path` in the row `id` of `table` (or, with `id` empty, in
// the one row of the table whose `where` member is `where_value`); `any_text` asks only for a text
// there (a time), else the value is the one for the order of pushing.
struct MarkEnd {
  const char* table;
  const char* id;
  const char* path;
  Json a_first;
  Json b_first;
  bool any_text = false;
  const char* where = nullptr;
  const char* where_value = nullptr;
};
struct MarkCase {
  const char* name;
  MarkStep on_a;
  MarkStep on_b;
  std::vector<MarkEnd> ends;
  // What the till that pushes second is told when its change is undone; empty: nothing is.
  std::string_view refused_later{};
};

class TwoTillsMarks : public ::testing::TestWithParam<std::tuple<int, char>> {
 public:
  static const std::vector<MarkCase>& cases();

 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_invoices", "cloud_invoice_payments", "cloud_delivery_orders",
                   "cloud_delivery_updates", "cloud_customers", "cloud_settings", "cloud_taxes",
                   "cloud_chart_of_accounts", "cloud_categories", "cloud_inventory_locations", "cloud_products",
                   "cloud_service_areas", "cloud_delivery_options", "cloud_installment_plans"}) {
      cloud_.put_rows(t, {});
    }
    auto row = [](Json r) {
      r["business_id"] = kMarksBiz;
      r["updated_at"] = kMarksNine;
      return r;
    };
    cloud_.put_rows("businesses", {Json{{"id", kMarksBiz}, {"name", "Tea house"}, {"currency", "MVR"},
                                        {"shipping_mode", "flat_rate"}, {"updated_at", kMarksNine}}});
    auto invoice = [&](const char* id, const char* status, Json extra) {
      Json r = row(Json{{"id", id}, {"invoice_number", std::string("INV-") + id}, {"type", "invoice"},
                        {"status", status}, {"currency", "MVR"}, {"total", 100}, {"amount_paid", 0},
                        {"balance_due", 100}, {"payments", Json::array()}, {"issue_date", kMarksNine}});
      r.update(extra);
      return r;
    };
    cloud_.put_rows("cloud_invoices",
                    {invoice("draft-1", "draft", Json::object()), invoice("draft-2", "draft", Json::object()),
                     invoice("sent-1", "sent", Json{{"recurring_enabled", true}, {"recurring_day", 5},
                                                    {"recurring_next_run_at", kMarksNine}}),
                     invoice("cancelled-1", "cancelled", Json::object())});
    cloud_.put_rows("cloud_delivery_orders", {row(Json{{"id", "del-1"}, {"order_number", "DO-0001"}, {"status", "pending"},
                                                       {"delivery_method", "delivery"}})});
    cloud_.put_rows("cloud_customers", {row(Json{{"id", "c1"}, {"name", "Aminath"}, {"phone", "7770001"},
                                                 {"email", "aminath@example.com"}, {"outstanding_balance", 0}})});
    cloud_.put_rows("cloud_settings",
                    {row(Json{{"id", "set-1"}, {"key", "document_settings"}, {"value", Json{{"footer", "Thank you"}}}})});
    cloud_.put_rows("cloud_taxes", {row(Json{{"id", "tax-1"}, {"name", "GST"}, {"rate", 8}, {"is_default", true},
                                             {"is_active", true}})});
    cloud_.put_rows("cloud_chart_of_accounts",
                    {row(Json{{"id", "acc-1"}, {"account_code", "4000"}, {"name", "Sales"}, {"account_type", "revenue"},
                              {"account_subtype", nullptr}, {"normal_balance", "credit"}, {"current_balance", 0},
                              {"is_active", true}})});
    cloud_.put_rows("cloud_categories", {row(Json{{"id", "cat-1"}, {"name", "Drinks"}, {"description", "Hot and cold"},
                                                  {"is_active", true}})});
    cloud_.put_rows("cloud_inventory_locations",
                    {row(Json{{"id", "shop"}, {"name", "Shop"}, {"address", "Main street 1"}, {"phone", "3300001"},
                              {"is_default", true}, {"is_active", true}})});
    cloud_.put_rows("cloud_service_areas", {row(Json{{"id", "area-1"}, {"name", "Male"}, {"type", "city_island"},
                                                     {"is_active", true}, {"sort_order", 1}})});
    cloud_.put_rows("cloud_delivery_options",
                    {row(Json{{"id", "opt-1"}, {"service_area_id", "area-1"}, {"name", "Same day"}, {"fee", 30},
                              {"is_free", false}, {"is_active", true}, {"sort_order", 1}})});
    a_.start(cloud_, "a@example.com", kMarksBiz);
    b_.start(cloud_, "b@example.com", kMarksBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  // The rows an end is about, as one of the three holds them.
  static std::vector<Json> rows_for(const MarkEnd& end, const std::vector<Json>& table) {
    std::vector<Json> out;
    for (const auto& r : table) {
      const bool wanted = end.where ? r.value(end.where, Json()) == end.where_value : r.value("id", "") == end.id;
      if (wanted) out.push_back(r);
    }
    return out;
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  test::FakeCloud cloud_;
  test::TillKit a_, b_;
};

const std::vector<MarkCase>& TwoTillsMarks::cases() {
  static const std::vector<MarkCase> all = {
      {"InvoiceSentWhileItsRemindersGoOff", mark_sent("draft-1"), reminders("draft-1", std::nullopt),
       {{"cloud_invoices", "draft-1", "/status", "sent", "sent"},
        {"cloud_invoices", "draft-1", "/sent_method", "email", "email"},
        {"cloud_invoices", "draft-1", "/reminders_enabled", false, false}}},
      {"InvoiceStopsRepeatingWhileRemindersAreSet", stop_repeat("sent-1"), reminders("sent-1", "weekly"),
       {{"cloud_invoices", "sent-1", "/recurring_enabled", false, false},
        {"cloud_invoices", "sent-1", "/recurring_next_run_at", nullptr, nullptr},
        {"cloud_invoices", "sent-1", "/reminders_enabled", true, true},
        {"cloud_invoices", "sent-1", "/reminder_options/after_due_frequency", "weekly", "weekly"}}},
      {"InvoiceArchivedWhileItsRemindersGoOff", archive("cancelled-1"), reminders("cancelled-1", std::nullopt),
       {{"cloud_invoices", "cancelled-1", "/archived_at", nullptr, nullptr, true},
        {"cloud_invoices", "cancelled-1", "/reminders_enabled", false, false}}},
      // A draft deleted on one till while the other sets its reminders goes on its version: the
      // later of the two is refused (tests/cloud/sync_two_tills_deletes_test.cpp). Set on both, the
      // reminders that reached the cloud first stand.
      {"InvoiceRemindersSetOnBoth", reminders("sent-1", "weekly"), reminders("sent-1", "daily"),
       {{"cloud_invoices", "sent-1", "/reminder_options/after_due_frequency", "weekly", "daily"}},
       kRemindersSetElsewhere},
      {"DeliveryGivenADriverWhileLabelled", assign_driver("driver-1"), label("Sea ferry"),
       {{"cloud_delivery_orders", "del-1", "/assigned_to", "driver-1", "driver-1"},
        {"cloud_delivery_orders", "del-1", "/status", "ready_to_dispatch", "ready_to_dispatch"},
        {"cloud_delivery_orders", "del-1", "/shipping_label_data/carrier", "Sea ferry", "Sea ferry"}}},
      {"DeliveryGivenToADriverOnBoth", assign_driver("driver-1"), assign_driver("driver-2"),
       {{"cloud_delivery_orders", "del-1", "/assigned_to", "driver-1", "driver-2"}}, kDriverChangedElsewhere},
      {"DeliveryLabelledOnBoth", label("Sea ferry"), label("Speed boat"),
       {{"cloud_delivery_orders", "del-1", "/shipping_label_data/carrier", "Sea ferry", "Speed boat"}},
       kLabelChangedElsewhere},
      {"CustomerPhoneAndEmailChanged", customer_field("phone", "7779999"), customer_field("email", "ami@example.com"),
       {{"cloud_customers", "c1", "/phone", "7779999", "7779999"},
        {"cloud_customers", "c1", "/email", "ami@example.com", "ami@example.com"}}},
      {"CustomerPhoneChangedOnBoth", customer_field("phone", "7779999"), customer_field("phone", "7778888"),
       {{"cloud_customers", "c1", "/phone", "7778888", "7779999"}}},
      // A setting is saved whole: two settings both stand, one setting saved twice ends on the last.
      {"TwoSettingsSaved", setting("document_settings", Json{{"footer", "Come again"}}),
       setting("credit_settings", Json{{"days", 30}}),
       {{"cloud_settings", "", "/value/footer", "Come again", "Come again", false, "key", "document_settings"},
        {"cloud_settings", "", "/value/days", 30, 30, false, "key", "credit_settings"}}},
      {"OneSettingSavedOnBoth", setting("document_settings", Json{{"footer", "Come again"}}),
       setting("document_settings", Json{{"footer", "See you"}}),
       {{"cloud_settings", "", "/value/footer", "See you", "Come again", false, "key", "document_settings"}}},
      // Never saved before, saved on both: still one row for the key.
      {"ANewSettingSavedOnBoth", setting("register_settings", Json{{"float", 500}}),
       setting("register_settings", Json{{"float", 800}}),
       {{"cloud_settings", "", "/value/float", 800, 500, false, "key", "register_settings"}}},
      {"TaxRenamedWhileItsRateChanges", tax("VAT", 8), tax("GST", 6),
       {{"cloud_taxes", "tax-1", "/name", "VAT", "VAT"}, {"cloud_taxes", "tax-1", "/rate", 6, 6}}},
      {"TaxRateChangedOnBoth", tax("GST", 6), tax("GST", 12),
       {{"cloud_taxes", "tax-1", "/rate", 12, 6}}},
      {"AccountRenamedWhileGivenASubtype", account("Shop sales", std::nullopt), account("Sales", "retail"),
       {{"cloud_chart_of_accounts", "acc-1", "/name", "Shop sales", "Shop sales"},
        {"cloud_chart_of_accounts", "acc-1", "/account_subtype", "retail", "retail"}}},
      {"CategoryRenamedWhileDescribed", category("Beverages", "Hot and cold"), category("Drinks", "Teas and juices"),
       {{"cloud_categories", "cat-1", "/name", "Beverages", "Beverages"},
        {"cloud_categories", "cat-1", "/description", "Teas and juices", "Teas and juices"}}},
      {"LocationMovedWhileItsPhoneChanges", location("Harbour road 4", "3300001"), location("Main street 1", "3300002"),
       {{"cloud_inventory_locations", "shop", "/address", "Harbour road 4", "Harbour road 4"},
        {"cloud_inventory_locations", "shop", "/phone", "3300002", "3300002"}}},
      {"DeliveryMethodRenamedWhileRepriced", delivery_method("Express", 30), delivery_method("Same day", 45),
       {{"cloud_delivery_options", "opt-1", "/name", "Express", "Express"},
        {"cloud_delivery_options", "opt-1", "/fee", 45, 45}}},
      {"TwoDeliveryAreasAdded", add_area("Hulhumale"), add_area("Villimale"),
       {{"cloud_service_areas", "", "/type", "city_island", "city_island", false, "name", "Hulhumale"},
        {"cloud_service_areas", "", "/type", "city_island", "city_island", false, "name", "Villimale"}}},
      // The same area added on both tills is one area.
      {"OneDeliveryAreaAddedOnBoth", add_area("Hulhumale"), add_area("Hulhumale"),
       {{"cloud_service_areas", "", "/is_active", true, true, false, "name", "Hulhumale"}}},
  };
  return all;
}

TEST_P(TwoTillsMarks, BothTillsAndTheCloudEndOnTheChangedFields) {
  const auto& [index, first] = GetParam();
  const MarkCase& c = cases().at(static_cast<std::size_t>(index));
  test::step_on_both_then_sync(clock_, a_, b_, c.on_a, c.on_b, first, 2);
  if (HasFatalFailure()) return;
  for (const auto& end : c.ends) {
    SCOPED_TRACE(std::string(end.table) + " " + (end.where ? end.where_value : end.id) + " " + end.path);
    const Json wanted = first == 'a' ? end.a_first : end.b_first;
    const std::vector<std::pair<const char*, std::vector<Json>>> holders = {
        {"cloud", rows_for(end, cloud_.rows(end.table))}, {"A", rows_for(end, a_.rows(end.table))},
        {"B", rows_for(end, b_.rows(end.table))}};
    for (const auto& [who, rows] : holders) {
      // One row, never two, and never one that came back or went missing.
      ASSERT_EQ(rows.size(), 1u) << who;
      const Json::json_pointer at(end.path);
      const Json got = rows[0].contains(at) ? rows[0].at(at) : Json();
      if (end.any_text) {
        EXPECT_TRUE(got.is_string()) << who << " holds " << got;
      } else {
        EXPECT_EQ(got, wanted) << who;
      }
    }
  }
  test::TillKit& earlier = first == 'a' ? a_ : b_;
  test::TillKit& later = first == 'a' ? b_ : a_;
  EXPECT_TRUE(earlier.attention().empty());
  if (c.refused_later.empty()) {
    EXPECT_TRUE(later.attention().empty());
  } else {
    EXPECT_EQ(later.attention(), std::vector<std::string>{std::string(c.refused_later)});
  }
}

INSTANTIATE_TEST_SUITE_P(
    PushOrder, TwoTillsMarks,
    ::testing::Combine(::testing::Range(0, static_cast<int>(TwoTillsMarks::cases().size())), ::testing::Values('a', 'b')),
    [](const ::testing::TestParamInfo<std::tuple<int, char>>& info) {
      return std::string(TwoTillsMarks::cases().at(static_cast<std::size_t>(std::get<0>(info.param))).name) +
             (std::get<1>(info.param) == 'a' ? "AFirst" : "BFirst");
    });

// A name freed by an area switched off is a new area when added again: the old one, made with the
// id of its kind and name, stays off with its methods and fees under it, here and in the cloud,
// also when both tills add the name offline (one new area, not two).
class TwoTillsFreedAreaName : public TwoTillsMarks {
 protected:
  void put_old_north() {
    old_id_ = named_id(fmt::format("cloud_service_areas:{}:city_island:north", kMarksBiz));
    const std::string stamp = cloud_.stamp();
    cloud_.edit_rows("cloud_service_areas", [&](std::vector<Json>& rows) {
      rows.push_back(Json{{"id", old_id_}, {"business_id", kMarksBiz}, {"name", "north"}, {"type", "city_island"},
                          {"is_active", false}, {"delivery_fee", 0}, {"sort_order", 2}, {"updated_at", stamp}});
    });
    cloud_.edit_rows("cloud_delivery_options", [&](std::vector<Json>& rows) {
      rows.push_back(Json{{"id", "opt-boat"}, {"business_id", kMarksBiz}, {"service_area_id", old_id_}, {"name", "Boat"},
                          {"fee", 7.46}, {"is_free", false}, {"is_active", true}, {"sort_order", 0},
                          {"updated_at", stamp}});
    });
    clock_.advance(1min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  // The old area off and its method under it; one new area of the name, on, with no method.
  void check_one_new_north(const char* who, const std::vector<Json>& areas, const std::vector<Json>& options) {
    SCOPED_TRACE(who);
    std::vector<Json> north;
    for (const auto& a : areas) {
      if (ascii_lower(a.value("name", "")) == "north") north.push_back(a);
    }
    ASSERT_EQ(north.size(), 2u);
    const Json& old = north[0].value("id", "") == old_id_ ? north[0] : north[1];
    const Json& fresh = north[0].value("id", "") == old_id_ ? north[1] : north[0];
    EXPECT_EQ(old.value("id", ""), old_id_);
    EXPECT_EQ(old.value("is_active", Json()), false);
    EXPECT_NE(fresh.value("id", ""), old_id_);
    EXPECT_EQ(fresh.value("is_active", Json()), true);
    EXPECT_EQ(fresh.value("name", ""), "North");
    for (const auto& o : options) {
      EXPECT_NE(o.value("service_area_id", ""), fresh.value("id", "")) << o.dump();
      if (o.value("id", "") == "opt-boat") EXPECT_EQ(o.value("service_area_id", ""), old_id_);
    }
  }
  void added_on_both(char first) {
    put_old_north();
    if (HasFatalFailure()) return;
    ServiceAreaInput north{.business_id = kMarksBiz, .name = "North", .type = "city_island"};
    const MarkStep add = [=](Tx& tx) { return marks_done(add_service_area_row(tx, marks_ctx("u"), north)); };
    test::step_on_both_then_sync(clock_, a_, b_, add, add, first, 2);
    if (HasFatalFailure()) return;
    check_one_new_north("cloud", cloud_.rows("cloud_service_areas"), cloud_.rows("cloud_delivery_options"));
    check_one_new_north("A", a_.rows("cloud_service_areas"), a_.rows("cloud_delivery_options"));
    check_one_new_north("B", b_.rows("cloud_service_areas"), b_.rows("cloud_delivery_options"));
    EXPECT_TRUE(a_.attention().empty());
    EXPECT_TRUE(b_.attention().empty());
  }
  std::string old_id_;
};

TEST_F(TwoTillsFreedAreaName, AddedOnBothAFirstIsOneNewArea) { added_on_both('a'); }
TEST_F(TwoTillsFreedAreaName, AddedOnBothBFirstIsOneNewArea) { added_on_both('b'); }

// An area deleted here and its name added again is a new area too: the id of the deleted one is
// not made again, so a method the other till still holds under it never lands under the new one.
TEST_F(TwoTillsFreedAreaName, ANameFreedByADeleteIsANewArea) {
  ServiceAreaInput male{.business_id = kMarksBiz, .name = "Male", .type = "city_island"};
  ASSERT_EQ(a_.act([&](Tx& tx) { return delete_service_area_row(tx, marks_ctx("u"), kMarksBiz, "area-1"); }),
            std::nullopt);
  ASSERT_EQ(a_.act([&](Tx& tx) { return marks_done(add_service_area_row(tx, marks_ctx("u"), male)); }), std::nullopt);
  const auto first = a_.rows("cloud_service_areas");
  ASSERT_EQ(first.size(), 1u);
  // Deleted and added once more: each time a new id.
  const std::string second_id = first[0].value("id", "");
  ASSERT_EQ(a_.act([&](Tx& tx) { return delete_service_area_row(tx, marks_ctx("u"), kMarksBiz, second_id); }),
            std::nullopt);
  ASSERT_EQ(a_.act([&](Tx& tx) { return marks_done(add_service_area_row(tx, marks_ctx("u"), male)); }), std::nullopt);
  const auto again = a_.rows("cloud_service_areas");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].value("id", ""), second_id);
  EXPECT_NE(again[0].value("id", ""), "area-1");
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  const auto cloud_areas = cloud_.rows("cloud_service_areas");
  ASSERT_EQ(cloud_areas.size(), 1u);
  EXPECT_EQ(cloud_areas[0].value("id", ""), again[0].value("id", ""));
  EXPECT_EQ(cloud_.rows("cloud_delivery_options").size(), 0u);
}

// An instalment plan's fields are changed only online, by the cloud's procedure, and the plan read
// back: the other till holds no copy of its own to send, and takes the plan as the cloud has it.
TEST_F(TwoTillsMarks, APlanChangedOnlineReachesTheOtherTillAsTheCloudHoldsIt) {
  cloud_.put_rows("cloud_installment_plans",
                  {Json{{"id", "plan-1"}, {"business_id", kMarksBiz}, {"customer_id", "c1"}, {"status", "pending"},
                        {"monthly_payment", 500}, {"notes", "Fridge"}, {"updated_at", cloud_.stamp()}}});
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  clock_.advance(1min);
  // A changes the plan: the procedure rewrites its fields in the cloud.
  const std::string changed_at = cloud_.stamp();
  cloud_.edit_rows("cloud_installment_plans", [&](std::vector<Json>& rows) {
    for (auto& r : rows) {
      r["monthly_payment"] = 450;
      r["notes"] = "Fridge and stand";
      r["updated_at"] = changed_at;
    }
  });
  // Not in the cloud's change feed: the other till takes it with its next pull of the whole
  // business (each round that pushed anything, and each full round).
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*b_.engine, false).has_value());
  EXPECT_EQ(b_.row("cloud_installment_plans", "plan-1").value("monthly_payment", Json()), 500);
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  const Json plan = b_.row("cloud_installment_plans", "plan-1");
  EXPECT_EQ(plan.value("monthly_payment", Json()), 450);
  EXPECT_EQ(plan.value("notes", Json()), "Fridge and stand");
  auto g = lock_db(*b_.store);
  EXPECT_EQ(g->query_int("SELECT count(*) FROM outbox WHERE table_name = 'cloud_installment_plans'").value(), 0);
}

}  // namespace
}  // namespace pos
