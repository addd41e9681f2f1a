// Every command that writes to the cloud, from the one list of them, against a cloud that applies
// the write and then drops its answer: the page's retry leaves the write recorded once, and no
// answer is the HTTP client's own text.
#include <algorithm>
#include <functional>
#include <iostream>
#include <set>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "app/support/cloud_commands.hpp"
#include "core/util/ids.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_plan_cloud.hpp"

namespace pos::test {
namespace {

constexpr const char* kWalkRpc = "/rest/v1/rpc/";

// The tables the restaurant procedures below keep their rows in.
constexpr const char* kWalkRestoTables[] = {"walk_checks",  "walk_tickets", "walk_closings", "walk_codes",
                                            "walk_marks",   "walk_menu",    "walk_requests", "walk_floor"};

// The tables of the account, CRM, delivery, documents, fulfilment and help desk commands.
constexpr const char* kWalkOfficeTables[] = {
    "walk_office_marks",      "walk_driver_entries",     "walk_office_sales",          "walk_office_journal",
    "walk_office_reservations", "cloud_invoice_returns", "cloud_rfqs",                 "cloud_crm_events",
    "cloud_pipeline_cards",   "cloud_pipeline_stages",   "cloud_pipeline_card_links",  "cloud_fulfillment_flows",
    "cloud_fulfillment_steps", "cloud_fulfillment_runs", "cloud_fulfillment_step_runs", "cloud_fulfillment_events",
    "cloud_fulfillment_triggers", "support_chat_sessions", "support_chat_messages",   "support_tickets",
    "ticket_messages",        "cloud_digital_assets",    "cloud_digital_deliveries",   "api_keys",
    "admin_notification_contacts", "admin_notification_preferences", "business_integrations", "mcp_api_keys",
    "cloud_settings"};

const std::string* walk_text(const Json& row, const char* key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

FakeReply walk_refusal(const std::string& message) { return FakeReply{400, Json{{"message", message}}}; }

// A procedure that sets what it is given on the row of `key` (made when there is none).
FakeReply walk_set_row(FakeCloud& cloud, const char* table, const Json& key, const Json& fields) {
  cloud.edit_rows(table, [&](std::vector<Json>& rows) {
    for (auto& row : rows) {
      if (row["key"] == key) {
        row.update(fields);
        return;
      }
    }
    Json row = fields;
    row["key"] = key;
    rows.push_back(row);
  });
  return FakeReply{200, Json{{"ok", true}}};
}

class CloudWritesWalk : public AppTest {
 public:
  using AppTest::cloud_;

  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    serve_instalment_plans(cloud_);
    for (const char* table : {"cloud_agreement_links", "cloud_agreement_signatures"}) cloud_.put_rows(table, {});
    for (const char* table : {"cloud_solar_materials", "cloud_solar_engineers"}) cloud_.put_rows(table, {});
    for (const char* table : kWalkRestoTables) cloud_.put_rows(table, {});
    put_row("businesses", {{"id", "b1"}, {"name", "Island Hardware"}});
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aisha Ali"}});
    serve_restaurant();
    serve_account_to_helpdesk();
  }

  void clear_cloud() {
    for (const char* table : kPlanCloudTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    cloud_.edit_rows("cloud_installment_info_requests", [](std::vector<Json>& rows) { rows.clear(); });
    for (const char* table : kWalkRestoTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    for (const char* table : {"cloud_solar_materials", "cloud_solar_engineers"}) {
      cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    }
    clear_account_to_helpdesk();
  }
  void both_have_plan(const std::string& id, const Json& fields = Json::object()) {
    Json plan = {{"id", id}, {"business_id", "b1"}, {"customer_id", "c1"}, {"status", "pending"},
                 {"grand_total", 1000}, {"advance_payment_amount", 0}, {"duration_months", 10}};
    plan.update(fields);
    put_row("cloud_installment_plans", plan);
    cloud_.put_rows("cloud_installment_plans", {plan});
  }
  void both_have_guarantor(const Json& row) {
    put_row("cloud_installment_guarantors", row);
    cloud_.put_rows("cloud_installment_guarantors", {row});
  }
  std::size_t count(const std::string& table, const std::function<bool(const Json&)>& which) const {
    std::size_t n = 0;
    for (const auto& row : cloud_.rows(table)) n += which(row) ? 1 : 0;
    return n;
  }
  static std::function<bool(const Json&)> has(const char* key, const Json& value) {
    return [key, value](const Json& row) { return row.is_object() && row.value(key, Json()) == value; };
  }
  Json check_doc(const Json& row) const {
    return Json{{"id", row["id"]}, {"tableId", row["tableId"]}, {"orderType", row["orderType"]},
                {"version", row["version"]}, {"status", row["status"]}};
  }

  // The restaurant's stored procedures as the hosted ones behave: a check's save and merge carry
  // the version last read and are refused on any other; a closed check is not closed again; an
  // answered request is not answered again; the rest set what they are given.
  void serve_restaurant() {
    // A change of one check under the cloud's lock; the rows it adds elsewhere go in after it.
    const auto change_check = [this](const Json& id, const std::function<std::optional<FakeReply>(Json&)>& change) {
      std::optional<FakeReply> reply;
      cloud_.edit_rows("walk_checks", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["id"] == id) reply = change(row);
        }
      });
      for (auto& [table, row] : added_) cloud_.put_rows(table, {row});
      added_.clear();
      return reply.value_or(walk_refusal("No such check."));
    };
    cloud_.on_rpc("resto_floor", [this](const FakeRequest&) {
      Json tables = Json::array();
      Json orders = Json::array();
      std::map<std::string, Json> at;
      for (const auto& row : cloud_.rows("walk_checks")) {
        if (row["status"] != "open") continue;
        if (row["tableId"].is_string()) {
          at[row["tableId"].get<std::string>()].push_back(check_doc(row));
        } else {
          orders.push_back(check_doc(row));
        }
      }
      for (const char* t : {"t1", "t2"}) tables.push_back(Json{{"id", t}, {"checks", at.contains(t) ? at[t] : Json::array()}});
      return FakeReply{200, Json{{"sections", Json::array()}, {"tables", tables}, {"orders", orders}}};
    });
    cloud_.on_rpc("resto_open_check", [this](const FakeRequest& r) {
      const Json a = r.json();
      Json row = {{"id", new_id()}, {"tableId", a["p_table_id"]}, {"orderType", a["p_order_type"]}, {"version", 1},
                  {"status", "open"}};
      cloud_.put_rows("walk_checks", {row});
      return FakeReply{200, check_doc(row)};
    });
    cloud_.on_rpc("resto_check", [this](const FakeRequest& r) {
      for (const auto& row : cloud_.rows("walk_checks")) {
        if (row["id"] == r.json()["p_id"]) return FakeReply{200, check_doc(row)};
      }
      return walk_refusal("No such check.");
    });
    cloud_.on_rpc("resto_save_check", [this, change_check](const FakeRequest& r) {
      const Json a = r.json();
      return change_check(a["p_id"], [&](Json& row) -> std::optional<FakeReply> {
        if (row["version"] != a["p_version"]) return walk_refusal("Check: someone else just changed it");
        row["version"] = row["version"].get<int>() + 1;
        if (a["p_fire"].is_array() && !a["p_fire"].empty()) {
          added_.emplace_back("walk_tickets", Json{{"id", new_id()}, {"check_id", row["id"]}, {"items", a["p_fire"]}});
        }
        return FakeReply{200, check_doc(row)};
      });
    });
    cloud_.on_rpc("resto_close_check", [this, change_check](const FakeRequest& r) {
      const Json a = r.json();
      return change_check(a["p_id"], [&](Json& row) -> std::optional<FakeReply> {
        if (row["status"] != "open") return walk_refusal("That check is closed.");
        row["status"] = "closed";
        added_.emplace_back("walk_closings", Json{{"check_id", row["id"]}});
        return FakeReply{200, Json{{"closed", true}}};
      });
    });
    cloud_.on_rpc("resto_merge_checks", [this, change_check](const FakeRequest& r) {
      const Json a = r.json();
      auto reply = change_check(a["p_into"], [&](Json& row) -> std::optional<FakeReply> {
        if (row["version"] != a["p_into_version"]) return walk_refusal("Check: someone else just changed it");
        row["version"] = row["version"].get<int>() + 1;
        return FakeReply{200, Json{{"merged", true}}};
      });
      if (reply.status == 200) {
        change_check(a["p_from"], [](Json& row) -> std::optional<FakeReply> {
          row["status"] = "merged";
          return FakeReply{};
        });
      }
      return reply;
    });
    cloud_.on_rpc("resto_move_check", [change_check](const FakeRequest& r) {
      const Json a = r.json();
      return change_check(a["p_id"], [&](Json& row) -> std::optional<FakeReply> {
        row["tableId"] = a["p_table_id"];
        return FakeReply{200, Json{{"moved", true}}};
      });
    });
    const auto set_row = [this](const char* table, const Json& key, const Json& fields) {
      return walk_set_row(cloud_, table, key, fields);
    };
    cloud_.on_rpc("resto_set_ticket", [this](const FakeRequest& r) {
      const Json a = r.json();
      cloud_.edit_rows("walk_tickets", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["id"] == a["p_id"]) row["status"] = a["p_status"];
        }
      });
      return FakeReply{200, Json{{"ok", true}}};
    });
    cloud_.on_rpc("resto_tick_item", [this](const FakeRequest& r) {
      const Json a = r.json();
      cloud_.edit_rows("walk_tickets", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["id"] == a["p_id"]) row["items"][a["p_index"].get<std::size_t>()]["done"] = a["p_done"];
        }
      });
      return FakeReply{200, Json{{"ok", true}}};
    });
    cloud_.on_rpc("resto_save_floor", [set_row](const FakeRequest& r) {
      return set_row("walk_floor", "layout", {{"sections", r.json()["p_sections"]}, {"tables", r.json()["p_tables"]}});
    });
    cloud_.on_rpc("resto_save_menu_setup", [set_row](const FakeRequest& r) {
      return set_row("walk_menu", "setup", {{"stations", r.json()["p_stations"]}});
    });
    cloud_.on_rpc("resto_set_dietary", [set_row](const FakeRequest& r) {
      return set_row("walk_marks", r.json()["p_product_id"], {{"dietary", r.json()["p_dietary"]}});
    });
    cloud_.on_rpc("resto_set_sold_out", [set_row](const FakeRequest& r) {
      return set_row("walk_marks", r.json()["p_product_id"], {{"sold_out_until", r.json()["p_until"]}});
    });
    // A table's code is replaced by a new one: the table keeps one code.
    cloud_.on_rpc("resto_rotate_code", [set_row](const FakeRequest& r) {
      return set_row("walk_codes", r.json()["p_table_id"], {{"token", new_id()}});
    });
    cloud_.on_rpc("resto_set_request", [this](const FakeRequest& r) {
      const Json a = r.json();
      std::optional<FakeReply> reply;
      cloud_.edit_rows("walk_requests", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["id"] != a["p_id"]) continue;
          if (row["status"] != "pending") {
            reply = walk_refusal("That request was already answered.");
          } else {
            row["status"] = a["p_status"];
            reply = FakeReply{200, Json{{"ok", true}}};
          }
        }
      });
      return reply.value_or(walk_refusal("No such request."));
    });
  }
  std::vector<std::pair<std::string, Json>> added_;  // under the procedures' one-at-a-time calls

  // Account, CRM, delivery, documents, fulfilment, help desk and the shared accounting commands:
  // their tables, and their procedures as the hosted ones behave (each sets what it is given, an
  // entry, a return or a run is a new row).
  void serve_account_to_helpdesk() {
    for (const char* table : kWalkOfficeTables) cloud_.put_rows(table, {});
    cloud_.put_rows("profiles", {{{"id", user_}, {"full_name", "U"}}});
    const auto keyed = [this](const char* table, const Json& key, const Json& fields) {
      return walk_set_row(cloud_, table, key, fields);
    };
    cloud_.on_rpc("set_my_product_news", [keyed](const FakeRequest& r) {
      keyed("walk_office_marks", "news", {{"on", r.json()["p_on"]}});
      return FakeReply{200, r.json()["p_on"]};
    });
    cloud_.on_rpc("delivery_driver_add_entry", [this](const FakeRequest& r) {
      const Json a = r.json();
      Json entry = {{"id", new_id()}, {"user_id", a["p_user_id"]}, {"kind", a["p_kind"]}, {"amount", a["p_amount"]},
                    {"status", "posted"}};
      cloud_.put_rows("walk_driver_entries", {entry});
      return FakeReply{200, entry};
    });
    cloud_.on_rpc("delivery_driver_detail", [this](const FakeRequest& r) {
      Json entries = Json::array();
      for (const auto& row : cloud_.rows("walk_driver_entries")) {
        if (row["user_id"] == r.json()["p_user_id"]) entries.push_back(row);
      }
      return FakeReply{200, Json{{"user_id", r.json()["p_user_id"]}, {"entries", entries}}};
    });
    cloud_.on_rpc("delivery_driver_void_entry", [this](const FakeRequest& r) {
      cloud_.edit_rows("walk_driver_entries", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["id"] == r.json()["p_id"]) row["status"] = "void";
        }
      });
      return FakeReply{200, Json{{"ok", true}}};
    });
    cloud_.on_rpc("delivery_driver_set_terms", [keyed](const FakeRequest& r) {
      return keyed("walk_office_marks", r.json()["p_user_id"], {{"pay_per_delivery", r.json()["p_pay_per_delivery"]}});
    });
    cloud_.on_rpc("delivery_set_driver_fee", [keyed](const FakeRequest& r) {
      return keyed("walk_office_marks", r.json()["p_id"], {{"fee", r.json()["p_fee"]}});
    });
    cloud_.on_rpc("delivery_set_pay_plan", [keyed](const FakeRequest& r) {
      return keyed("walk_office_marks", Json::array({"plan", r.json()["p_user_id"]}), {{"plan", r.json()["p_plan"]}});
    });
    cloud_.on_rpc("delivery_remove_pay_plan", [this](const FakeRequest& r) {
      cloud_.edit_rows("walk_office_marks", [&](std::vector<Json>& rows) {
        std::erase_if(rows, [&](const Json& row) { return row["key"] == r.json()["p_id"]; });
      });
      return FakeReply{200, Json{{"ok", true}}};
    });
    // The chart is seeded once; booking takes the sales not yet booked.
    cloud_.on_rpc("seed_default_coa", [keyed](const FakeRequest&) { return keyed("walk_office_marks", "chart", {{"seeded", true}}); });
    cloud_.on_rpc("zivavavede_accounting_backfill", [this](const FakeRequest&) {
      int booked = 0;
      cloud_.edit_rows("walk_office_sales", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["booked"] == true) continue;
          row["booked"] = true;
          ++booked;
        }
      });
      for (int i = 0; i < booked; ++i) cloud_.put_rows("walk_office_journal", {{{"id", new_id()}}});
      return FakeReply{200, Json{{"booked", booked}}};
    });
    cloud_.on_rpc("return_invoice_items", [this](const FakeRequest& r) {
      Json row = {{"id", new_id()}, {"invoice_id", r.json()["p_invoice_id"]}, {"lines", r.json()["p_lines"]}};
      cloud_.put_rows("cloud_invoice_returns", {row});
      return FakeReply{200, Json{{"return_id", row["id"]}}};
    });
    cloud_.on_rpc("expire_overdue_invoice_reservations", [this](const FakeRequest&) {
      int released = 0;
      cloud_.edit_rows("walk_office_reservations", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["status"] != "held") continue;
          row["status"] = "released";
          ++released;
        }
      });
      return FakeReply{200, Json(released)};
    });
    for (const char* name : {"save_payment_gateway", "save_ai_assistant"}) {
      cloud_.on_rpc(name, [keyed, name](const FakeRequest& r) {
        Json fields = r.json();
        fields.erase("p_business_id");
        return keyed("walk_office_marks", name, fields);
      });
    }
    for (const char* name : {"remove_ai_assistant", "forget_ai_assistant"}) {
      cloud_.on_rpc(name, [keyed, name](const FakeRequest&) { return keyed("walk_office_marks", name, {{"done", true}}); });
    }
    cloud_.on_rpc("revoke_mcp_api_key", [this](const FakeRequest& r) {
      const std::string now = cloud_.stamp();
      cloud_.edit_rows("mcp_api_keys", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["id"] == r.json()["p_key_id"] && row["revoked_at"].is_null()) row["revoked_at"] = now;
        }
      });
      return FakeReply{200, Json{{"ok", true}}};
    });
    cloud_.on_rpc("start_fulfillment_run", [this](const FakeRequest& r) {
      const Json a = r.json();
      Json run = {{"id", new_id()}, {"business_id", a["p_business_id"]}, {"flow_id", a["p_flow_id"]},
                  {"source_type", a["p_source_type"]}, {"source_id", a["p_source_id"]}, {"status", "active"}};
      cloud_.put_rows("cloud_fulfillment_runs", {run});
      return FakeReply{200, run["id"]};
    });
  }
  // A second way in for the signed-in user.
  void link_sign_in(const std::string& provider) { cloud_.add_identity(user_, provider); }
  std::size_t sign_ins_of(const std::string& provider) const {
    std::size_t n = 0;
    for (const auto& identity : cloud_.identities(user_)) n += identity.value("provider", std::string()) == provider ? 1 : 0;
    return n;
  }
  void clear_account_to_helpdesk() {
    for (const char* table : kWalkOfficeTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
  }
  void open_check_row(const char* id, const char* table, int version = 1) {
    cloud_.put_rows("walk_checks",
                    {{{"id", id}, {"tableId", table}, {"orderType", "dine_in"}, {"version", version}, {"status", "open"}}});
  }
};

// One write: its arguments, where its answer is lost, what the cloud holds of it afterwards (the
// count that is 1 when it was recorded once, 0 for a removal), and the refusal a retry of it may
// meet once the first attempt has landed (a version moved on, a check already closed).
struct WalkedWrite {
  const char* command;
  std::function<void(CloudWritesWalk&)> setup;
  Json args;
  std::string lost;
  std::function<std::size_t(const CloudWritesWalk&)> recorded;
  std::size_t once = 1;
  std::string retry_refusal = {};
  std::string lost_method = {};  // only requests of this method lose their answer: a read before passes
};

// The HTTP client's own one-line texts for a broken exchange.
bool transport_text(const std::string& answer) {
  for (const char* text : {"Transferred a partial file", "Empty reply from server", "Failure when receiving data",
                           "Recv failure", "Connection reset", "Server returned nothing", "Timeout was reached",
                           "Couldn't connect"}) {
    if (answer.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(CloudWritesWalk, EveryCloudWriteIsSafeToRetryAfterALostAnswer) {
  using W = CloudWritesWalk;
  const std::string plans = "/rest/v1/cloud_installment_plans";
  const std::string guarantors = "/rest/v1/cloud_installment_guarantors";
  const std::vector<WalkedWrite> walked = {
      {"record_installment_payment",
       [](W& w) { w.both_have_plan("p1", {{"status", "active"}, {"advance_payment_amount", 200}}); },
       {{"input", {{"planId", "p1"}, {"amount", 90}, {"method", "cash"}}}}, "/rest/v1/rpc/apply_installment_payment",
       [](const W& w) {
         std::set<std::string> payments;
         for (const auto& row : w.cloud_.rows("cloud_installment_allocations")) {
           if (const auto* id = walk_text(row, "payment_id")) payments.insert(*id);
         }
         return payments.size();
       }},
      // A new request cancels the open one first: the retry leaves one open.
      {"create_plan_info_request", [](W& w) { w.both_have_plan("p1"); },
       {{"planId", "p1"}, {"validDays", 14}, {"minGuarantors", 1}}, "/rest/v1/rpc/create_installment_info_request",
       [](const W& w) { return w.count("cloud_installment_info_requests", W::has("status", "open")); }},
      {"cancel_plan_info_request",
       [](W& w) {
         w.both_have_plan("p1");
         w.cloud_.put_rows("cloud_installment_info_requests", {{{"id", "q1"}, {"plan_id", "p1"}, {"status", "open"}}});
       },
       {{"requestId", "q1"}}, "/rest/v1/rpc/cancel_installment_info_request",
       [](const W& w) { return w.count("cloud_installment_info_requests", W::has("status", "cancelled")); }},
      {"create_installment_plan", nullptr,
       {{"input",
         {{"customerId", "c1"}, {"items", {{{"name", "Fridge"}, {"quantity", 2}, {"unitPrice", 400}}}},
          {"durationMonths", 10}, {"paymentDueDay", 15}, {"interestMethod", "flat"}, {"interestRate", 10},
          {"advanceMode", "amount"}, {"advanceValue", 200}, {"latePaymentFinePercentage", 5}}}},
       plans, [](const W& w) { return w.cloud_.rows("cloud_installment_plans").size(); }},
      {"installment_plan_step", [](W& w) { w.both_have_plan("p1"); }, {{"planId", "p1"}, {"step", "accept"}},
       "/rest/v1/rpc/accept_installment_plan",
       [](const W& w) { return w.count("cloud_installment_plans", W::has("status", "accepted")); }},
      {"log_installment_reminder", [](W& w) { w.both_have_plan("p1", {{"status", "active"}}); },
       {{"input", {{"planId", "p1"}, {"method", "sms"}, {"status", "sent"}}}}, "/rest/v1/cloud_installment_reminders",
       [](const W& w) { return w.cloud_.rows("cloud_installment_reminders").size(); }},
      {"refund_installment_plan",
       [](W& w) { w.both_have_plan("p1", {{"status", "active"}, {"advance_payment_amount", 200}, {"advance_paid_amount", 200}}); },
       {{"input", {{"planId", "p1"}, {"amount", 50}, {"method", "cash"}}}}, "/rest/v1/rpc/refund_installment_plan",
       [](const W& w) { return w.count("cloud_installment_plans", W::has("refunded_amount", 50)); }},
      {"save_installment_settings", nullptr, {{"settings", {{"agreement_terms", "A"}}}},
       "/rest/v1/cloud_installment_settings",
       [](const W& w) { return w.cloud_.rows("cloud_installment_settings").size(); }},
      {"settle_installment_plan", [](W& w) { w.both_have_plan("p1", {{"status", "active"}}); },
       {{"input", {{"planId", "p1"}, {"amount", 1000}, {"method", "cash"}}}}, "/rest/v1/rpc/settle_installment_plan",
       [](const W& w) { return w.count("cloud_installment_plans", W::has("status", "completed")); }},
      {"save_plan_borrower", [](W& w) { w.both_have_plan("p1"); },
       {{"planId", "p1"}, {"input", {{"fullName", "Aisha Ali"}}}}, plans,
       [](const W& w) { return w.count("cloud_installment_plans", W::has("borrower_full_name", "Aisha Ali")); }},
      {"save_plan_guarantor", [](W& w) { w.both_have_plan("p1"); },
       {{"planId", "p1"}, {"input", {{"fullName", "Reef Holdings"}}}}, guarantors,
       [](const W& w) { return w.count("cloud_installment_guarantors", W::has("plan_id", "p1")); }},
      {"remove_plan_guarantor",
       [](W& w) {
         w.both_have_plan("p1");
         w.both_have_guarantor({{"id", "g1"}, {"plan_id", "p1"}, {"full_name", "Reef Holdings"}, {"sort_order", 0}});
       },
       {{"planId", "p1"}, {"id", "g1"}}, guarantors,
       [](const W& w) { return w.count("cloud_installment_guarantors", W::has("plan_id", "p1")); }, 0},
      {"resto_open_check", nullptr, {{"args", {{"tableId", "t1"}, {"orderType", "dine_in"}}}},
       std::string(kWalkRpc) + "resto_open_check", [](const W& w) { return w.cloud_.rows("walk_checks").size(); }},
      {"resto_save_check", [](W& w) { w.open_check_row("c1", "t1"); },
       {{"args", {{"id", "c1"}, {"version", 1}, {"fire", {{{"name", "Tuna curry"}}}}}}},
       std::string(kWalkRpc) + "resto_save_check", [](const W& w) { return w.cloud_.rows("walk_tickets").size(); }, 1,
       "Check: someone else just changed it"},
      {"resto_close_check", [](W& w) { w.open_check_row("c1", "t1"); }, {{"id", "c1"}, {"voidReason", "Left"}},
       std::string(kWalkRpc) + "resto_close_check", [](const W& w) { return w.cloud_.rows("walk_closings").size(); }, 1,
       "That check is closed."},
      {"resto_merge_checks",
       [](W& w) {
         w.open_check_row("c1", "t1");
         w.open_check_row("c2", "t1");
       },
       {{"args", {{"from", "c2"}, {"fromVersion", 1}, {"into", "c1"}, {"intoVersion", 1}}}}, std::string(kWalkRpc) + "resto_merge_checks",
       [](const W& w) { return w.count("walk_checks", W::has("version", 2)); }, 1,
       "Check: someone else just changed it"},
      {"resto_move_check", [](W& w) { w.open_check_row("c1", "t1"); }, {{"id", "c1"}, {"tableId", "t2"}},
       std::string(kWalkRpc) + "resto_move_check", [](const W& w) { return w.count("walk_checks", W::has("tableId", "t2")); }},
      {"resto_set_ticket", [](W& w) { w.cloud_.put_rows("walk_tickets", {{{"id", "k1"}, {"items", Json::array()}}}); },
       {{"id", "k1"}, {"status", "ready"}}, std::string(kWalkRpc) + "resto_set_ticket",
       [](const W& w) { return w.count("walk_tickets", W::has("status", "ready")); }},
      {"resto_tick_item",
       [](W& w) { w.cloud_.put_rows("walk_tickets", {{{"id", "k1"}, {"items", {{{"done", false}}, {{"done", false}}}}}}); },
       {{"id", "k1"}, {"index", 1}, {"done", true}}, std::string(kWalkRpc) + "resto_tick_item",
       [](const W& w) {
         std::size_t done = 0;
         for (const auto& row : w.cloud_.rows("walk_tickets")) {
           for (const auto& item : row["items"]) done += item["done"] == true ? 1 : 0;
         }
         return done;
       }},
      {"resto_save_floor", nullptr, {{"sections", {{{"id", "s1"}}}}, {"tables", Json::array()}},
       std::string(kWalkRpc) + "resto_save_floor", [](const W& w) { return w.cloud_.rows("walk_floor").size(); }},
      {"resto_save_menu_setup", nullptr, {{"stations", {{{"name", "Grill"}}}}, {"modifierGroups", Json::array()}},
       std::string(kWalkRpc) + "resto_save_menu_setup", [](const W& w) { return w.cloud_.rows("walk_menu").size(); }},
      {"resto_set_dietary", nullptr, {{"productId", "p1"}, {"dietary", {"vegan"}}},
       std::string(kWalkRpc) + "resto_set_dietary", [](const W& w) { return w.cloud_.rows("walk_marks").size(); }},
      {"resto_set_sold_out", nullptr, {{"productId", "p1"}}, std::string(kWalkRpc) + "resto_set_sold_out",
       [](const W& w) { return w.cloud_.rows("walk_marks").size(); }},
      {"resto_rotate_code", nullptr, {{"tableId", "t1"}}, std::string(kWalkRpc) + "resto_rotate_code",
       [](const W& w) { return w.cloud_.rows("walk_codes").size(); }},
      {"resto_set_request", [](W& w) { w.cloud_.put_rows("walk_requests", {{{"id", "r1"}, {"status", "pending"}}}); },
       {{"id", "r1"}, {"status", "accepted"}}, std::string(kWalkRpc) + "resto_set_request",
       [](const W& w) { return w.count("walk_requests", W::has("status", "accepted")); }, 1,
       "That request was already answered."},
      {"save_solar_material", nullptr, {{"material", {{"name", "Mono 550"}, {"kind", "panel"}}}},
       "/rest/v1/cloud_solar_materials", [](const W& w) { return w.cloud_.rows("cloud_solar_materials").size(); }},
      {"remove_solar_material",
       [](W& w) { w.cloud_.put_rows("cloud_solar_materials", {{{"id", "m1"}, {"business_id", "b1"}, {"is_active", true}}}); },
       {{"id", "m1"}}, "/rest/v1/cloud_solar_materials",
       [](const W& w) { return w.count("cloud_solar_materials", W::has("is_active", false)); }},
      {"save_solar_engineer", nullptr, {{"engineer", {{"name", "Ali Naseem"}}}}, "/rest/v1/cloud_solar_engineers",
       [](const W& w) { return w.cloud_.rows("cloud_solar_engineers").size(); }},
      {"delete_solar_engineer",
       [](W& w) { w.cloud_.put_rows("cloud_solar_engineers", {{{"id", "e1"}, {"business_id", "b1"}, {"name", "Ali"}}}); },
       {{"id", "e1"}}, "/rest/v1/cloud_solar_engineers",
       [](const W& w) { return w.cloud_.rows("cloud_solar_engineers").size(); }, 0},
      // Account, CRM, delivery, digital goods, documents, fulfilment, help desk, connections and
      // the shared accounting commands.
      {"set_my_name", nullptr, {{"fullName", "Aisha Ali"}}, "/rest/v1/profiles",
       [](const W& w) { return w.count("profiles", W::has("full_name", "Aisha Ali")); }},
      {"set_product_news", nullptr, {{"on", false}}, std::string(kWalkRpc) + "set_my_product_news",
       [](const W& w) { return w.count("walk_office_marks", W::has("on", false)); }},
      {"log_crm_event", nullptr, {{"input", {{"customerId", "c1"}, {"kind", "call"}, {"body", "Asked for a quote"}}}},
       "/rest/v1/cloud_crm_events", [](const W& w) { return w.cloud_.rows("cloud_crm_events").size(); }},
      {"set_crm_event_done",
       [](W& w) { w.cloud_.put_rows("cloud_crm_events", {{{"id", "e1"}, {"business_id", "b1"}, {"done_at", nullptr}}}); },
       {{"id", "e1"}, {"done", true}}, "/rest/v1/cloud_crm_events",
       [](const W& w) { return w.count("cloud_crm_events", [](const Json& r) { return r["done_at"].is_string(); }); }},
      {"delete_crm_event", [](W& w) { w.cloud_.put_rows("cloud_crm_events", {{{"id", "e1"}, {"business_id", "b1"}}}); },
       {{"id", "e1"}}, "/rest/v1/cloud_crm_events", [](const W& w) { return w.cloud_.rows("cloud_crm_events").size(); },
       0},
      {"attach_deal_document", nullptr, {{"cardId", "d1"}, {"docType", "invoice"}, {"docId", "i1"}, {"label", "INV-1"}},
       "/rest/v1/cloud_pipeline_card_links",
       [](const W& w) { return w.cloud_.rows("cloud_pipeline_card_links").size(); }, 1, {}, "POST"},
      {"detach_deal_document",
       [](W& w) { w.cloud_.put_rows("cloud_pipeline_card_links", {{{"id", "l1"}, {"business_id", "b1"}, {"card_id", "d1"}}}); },
       {{"linkId", "l1"}}, "/rest/v1/cloud_pipeline_card_links",
       [](const W& w) { return w.cloud_.rows("cloud_pipeline_card_links").size(); }, 0},
      {"start_deal",
       [](W& w) {
         w.cloud_.put_rows("cloud_pipeline_stages", {{{"id", "s1"}, {"business_id", "b1"}, {"pipeline_id", "pl1"}}});
       },
       {{"input",
         {{"pipelineId", "pl1"}, {"stageId", "s1"}, {"title", "Shop fit-out"}, {"docType", "quote"}, {"docId", "q1"},
          {"label", "QUO-1"}}}},
       "/rest/v1/cloud_pipeline_cards", [](const W& w) { return w.cloud_.rows("cloud_pipeline_cards").size(); }},
      {"add_driver_entry", nullptr, {{"userId", "drv1"}, {"entry", {{"kind", "fuel"}, {"amount", 12.5}}}},
       std::string(kWalkRpc) + "delivery_driver_add_entry",
       [](const W& w) { return w.cloud_.rows("walk_driver_entries").size(); }},
      {"void_driver_entry",
       [](W& w) { w.cloud_.put_rows("walk_driver_entries", {{{"id", "de1"}, {"user_id", "drv1"}, {"status", "posted"}}}); },
       {{"id", "de1"}}, std::string(kWalkRpc) + "delivery_driver_void_entry",
       [](const W& w) { return w.count("walk_driver_entries", W::has("status", "void")); }},
      {"set_driver_terms", nullptr, {{"userId", "drv1"}, {"terms", {{"pay_per_delivery", 15}}}},
       std::string(kWalkRpc) + "delivery_driver_set_terms",
       [](const W& w) { return w.count("walk_office_marks", W::has("pay_per_delivery", 15)); }},
      {"set_driver_fee", nullptr, {{"deliveryId", "dl1"}, {"fee", 25}}, std::string(kWalkRpc) + "delivery_set_driver_fee",
       [](const W& w) { return w.count("walk_office_marks", W::has("fee", 25)); }},
      {"set_pay_plan", nullptr, {{"userId", "drv1"}, {"plan", "flat"}}, std::string(kWalkRpc) + "delivery_set_pay_plan",
       [](const W& w) { return w.count("walk_office_marks", W::has("plan", "flat")); }},
      {"remove_pay_plan", [](W& w) { w.cloud_.put_rows("walk_office_marks", {{{"key", "pp1"}, {"plan", "flat"}}}); },
       {{"id", "pp1"}}, std::string(kWalkRpc) + "delivery_remove_pay_plan",
       [](const W& w) { return w.count("walk_office_marks", W::has("plan", "flat")); }, 0},
      {"add_digital_codes", nullptr, {{"productId", "p1"}, {"codes", {"KEY-1", "KEY-2"}}}, "/rest/v1/cloud_digital_assets",
       [](const W& w) { return w.cloud_.rows("cloud_digital_assets").size() / 2; }, 1, {}, "POST"},
      {"remove_digital_code",
       [](W& w) { w.cloud_.put_rows("cloud_digital_assets", {{{"id", "a1"}, {"business_id", "b1"}, {"status", "available"}}}); },
       {{"id", "a1"}}, "/rest/v1/cloud_digital_assets",
       [](const W& w) { return w.cloud_.rows("cloud_digital_assets").size(); }, 0},
      {"mark_digital_delivered",
       [](W& w) { w.cloud_.put_rows("cloud_digital_deliveries", {{{"id", "dd1"}, {"business_id", "b1"}, {"status", "owed"}}}); },
       {{"id", "dd1"}}, "/rest/v1/cloud_digital_deliveries",
       [](const W& w) { return w.count("cloud_digital_deliveries", W::has("status", "done")); }},
      {"return_invoice_items", nullptr,
       {{"input", {{"invoiceId", "i1"}, {"lines", {{{"lineId", "l1"}, {"quantity", 1}}}}, {"restock", true}}}},
       std::string(kWalkRpc) + "return_invoice_items",
       [](const W& w) { return w.cloud_.rows("cloud_invoice_returns").size(); }},
      {"release_overdue_reservations",
       [](W& w) { w.cloud_.put_rows("walk_office_reservations", {{{"id", "r1"}, {"status", "held"}}}); }, Json::object(),
       std::string(kWalkRpc) + "expire_overdue_invoice_reservations",
       [](const W& w) { return w.count("walk_office_reservations", W::has("status", "released")); }},
      {"rfq_started", [](W& w) { w.cloud_.put_rows("cloud_rfqs", {{{"id", "rq1"}, {"status", "new"}}}); }, {{"id", "rq1"}},
       "/rest/v1/cloud_rfqs", [](const W& w) { return w.count("cloud_rfqs", W::has("status", "in_progress")); }},
      {"rfq_quoted", [](W& w) { w.cloud_.put_rows("cloud_rfqs", {{{"id", "rq1"}, {"status", "in_progress"}}}); },
       {{"id", "rq1"}, {"quoteId", "q1"}}, "/rest/v1/cloud_rfqs",
       [](const W& w) { return w.count("cloud_rfqs", W::has("quote_id", "q1")); }},
      {"seed_default_accounts", nullptr, Json::object(), std::string(kWalkRpc) + "seed_default_coa",
       [](const W& w) { return w.count("walk_office_marks", W::has("seeded", true)); }},
      {"post_unbooked_sales",
       [](W& w) { w.cloud_.put_rows("walk_office_sales", {{{"id", "s1"}, {"booked", false}}}); }, Json::object(),
       std::string(kWalkRpc) + "zivavavede_accounting_backfill",
       [](const W& w) { return w.cloud_.rows("walk_office_journal").size(); }},
      {"save_fulfilment_flow", nullptr, {{"input", {{"name", "Made to order"}}}}, "/rest/v1/cloud_fulfillment_flows",
       [](const W& w) { return w.cloud_.rows("cloud_fulfillment_flows").size(); }, 1, {}, "POST"},
      {"save_fulfilment_step",
       [](W& w) { w.cloud_.put_rows("cloud_fulfillment_flows", {{{"id", "f1"}, {"business_id", "b1"}, {"position", 0}}}); },
       {{"input", {{"flowId", "f1"}, {"name", "Cut the cloth"}, {"actionType", "manual"}}}}, "/rest/v1/cloud_fulfillment_steps",
       [](const W& w) { return w.cloud_.rows("cloud_fulfillment_steps").size(); }, 1, {}, "POST"},
      {"start_fulfilment",
       [](W& w) { w.cloud_.put_rows("cloud_fulfillment_flows", {{{"id", "f1"}, {"business_id", "b1"}, {"position", 0}}}); },
       {{"input", {{"flowId", "f1"}, {"sourceType", "invoice"}, {"sourceId", "i1"}}}},
       std::string(kWalkRpc) + "start_fulfillment_run",
       [](const W& w) { return w.cloud_.rows("cloud_fulfillment_runs").size(); }},
      {"archive_fulfilment_flow",
       [](W& w) { w.cloud_.put_rows("cloud_fulfillment_flows", {{{"id", "f1"}, {"business_id", "b1"}, {"is_archived", false}}}); },
       {{"id", "f1"}}, "/rest/v1/cloud_fulfillment_flows",
       [](const W& w) { return w.count("cloud_fulfillment_flows", W::has("is_archived", true)); }},
      {"delete_fulfilment_step",
       [](W& w) { w.cloud_.put_rows("cloud_fulfillment_steps", {{{"id", "st1"}, {"business_id", "b1"}}}); }, {{"id", "st1"}},
       "/rest/v1/cloud_fulfillment_steps", [](const W& w) { return w.cloud_.rows("cloud_fulfillment_steps").size(); }, 0},
      {"order_fulfilment_steps",
       [](W& w) {
         w.cloud_.put_rows("cloud_fulfillment_steps", {{{"id", "st1"}, {"business_id", "b1"}, {"flow_id", "f1"}, {"position", 0}},
                                                       {{"id", "st2"}, {"business_id", "b1"}, {"flow_id", "f1"}, {"position", 1}}});
       },
       {{"flowId", "f1"}, {"ids", {"st2", "st1"}}}, "/rest/v1/cloud_fulfillment_steps",
       [](const W& w) { return w.count("cloud_fulfillment_steps", [](const Json& r) { return r["id"] == "st2" && r["position"] == 0; }); },
       1, {}, "PATCH"},
      {"save_fulfilment_trigger", nullptr, {{"input", {{"channel", "webshop"}, {"startOn", "manual"}}}},
       "/rest/v1/cloud_fulfillment_triggers",
       [](const W& w) { return w.cloud_.rows("cloud_fulfillment_triggers").size(); }},
      {"set_fulfilment_step",
       [](W& w) {
         w.cloud_.put_rows("cloud_fulfillment_runs", {{{"id", "run1"}, {"business_id", "b1"}, {"status", "active"}}});
         w.cloud_.put_rows("cloud_fulfillment_step_runs", {{{"id", "sr1"}, {"run_id", "run1"}, {"status", "pending"}},
                                                           {{"id", "sr2"}, {"run_id", "run1"}, {"status", "pending"}}});
       },
       {{"runId", "run1"}, {"stepId", "sr1"}, {"status", "done"}, {"name", "Cut the cloth"}},
       "/rest/v1/cloud_fulfillment_step_runs",
       [](const W& w) { return w.count("cloud_fulfillment_events", W::has("kind", "step_done")); }},
      {"save_fulfilment_note",
       [](W& w) {
         w.cloud_.put_rows("cloud_fulfillment_runs", {{{"id", "run1"}, {"business_id", "b1"}, {"status", "active"}}});
         w.cloud_.put_rows("cloud_fulfillment_step_runs", {{{"id", "sr1"}, {"run_id", "run1"}, {"status", "pending"}}});
       },
       {{"stepId", "sr1"}, {"note", "Blue thread"}}, "/rest/v1/cloud_fulfillment_step_runs",
       [](const W& w) { return w.count("cloud_fulfillment_step_runs", W::has("note", "Blue thread")); }, 1, {}, "PATCH"},
      {"set_fulfilment_run_cancelled",
       [](W& w) { w.cloud_.put_rows("cloud_fulfillment_runs", {{{"id", "run1"}, {"business_id", "b1"}, {"status", "active"}}}); },
       {{"runId", "run1"}, {"cancelled", true}}, "/rest/v1/cloud_fulfillment_runs",
       [](const W& w) { return w.count("cloud_fulfillment_events", W::has("kind", "cancelled")); }},
      {"start_support_chat", nullptr, Json::object(), "/rest/v1/support_chat_sessions",
       [](const W& w) { return w.cloud_.rows("support_chat_sessions").size(); }},
      {"support_chat_say",
       [](W& w) { w.cloud_.put_rows("support_chat_sessions", {{{"id", "ch1"}, {"business_id", "b1"}, {"status", "active"}}}); },
       {{"sessionId", "ch1"}, {"message", "The printer is offline"}}, "/rest/v1/support_chat_messages",
       [](const W& w) { return w.cloud_.rows("support_chat_messages").size(); }},
      {"end_support_chat",
       [](W& w) { w.cloud_.put_rows("support_chat_sessions", {{{"id", "ch1"}, {"business_id", "b1"}, {"status", "active"}}}); },
       {{"sessionId", "ch1"}}, "/rest/v1/support_chat_sessions",
       [](const W& w) { return w.count("support_chat_sessions", W::has("status", "closed")); }},
      {"open_support_ticket", nullptr, {{"input", {{"title", "Receipts print blank"}, {"priority", "high"}}}},
       "/rest/v1/support_tickets", [](const W& w) { return w.cloud_.rows("support_tickets").size(); }},
      {"reply_support_ticket",
       [](W& w) { w.cloud_.put_rows("support_tickets", {{{"id", "t1"}, {"business_id", "b1"}}}); },
       {{"ticketId", "t1"}, {"message", "Still blank"}}, "/rest/v1/ticket_messages",
       [](const W& w) { return w.cloud_.rows("ticket_messages").size(); }},
      {"create_api_key", nullptr, {{"name", "Web orders"}, {"permissions", {"orders:read"}}}, "/rest/v1/api_keys",
       [](const W& w) { return w.cloud_.rows("api_keys").size(); }},
      {"revoke_api_key",
       [](W& w) { w.cloud_.put_rows("api_keys", {{{"id", "k1"}, {"business_id", "b1"}, {"is_active", true}}}); },
       {{"id", "k1"}}, "/rest/v1/api_keys", [](const W& w) { return w.count("api_keys", W::has("is_active", false)); }},
      {"delete_api_key", [](W& w) { w.cloud_.put_rows("api_keys", {{{"id", "k1"}, {"business_id", "b1"}}}); },
       {{"id", "k1"}}, "/rest/v1/api_keys", [](const W& w) { return w.cloud_.rows("api_keys").size(); }, 0},
      {"add_alert_contact", nullptr, {{"channel", "email"}, {"value", "owner@shop.test"}},
       "/rest/v1/admin_notification_contacts",
       [](const W& w) { return w.cloud_.rows("admin_notification_contacts").size(); }, 1, {}, "POST"},
      {"remove_alert_contact",
       [](W& w) { w.cloud_.put_rows("admin_notification_contacts", {{{"id", "n1"}, {"business_id", "b1"}}}); },
       {{"id", "n1"}}, "/rest/v1/admin_notification_contacts",
       [](const W& w) { return w.cloud_.rows("admin_notification_contacts").size(); }, 0},
      {"save_alert_preference", nullptr, {{"purpose", "low_stock"}, {"email", true}, {"sms", false}, {"push", true}},
       "/rest/v1/admin_notification_preferences",
       [](const W& w) { return w.cloud_.rows("admin_notification_preferences").size(); }},
      {"save_notification_flag", nullptr, {{"key", "notify_own_actions"}, {"on", true}}, "/rest/v1/cloud_settings",
       [](const W& w) { return w.count("cloud_settings", W::has("key", "notify_own_actions")); }},
      {"save_order_expiry", nullptr, {{"minutes", 30}}, "/rest/v1/cloud_settings",
       [](const W& w) { return w.count("cloud_settings", W::has("key", "reservation_timeout")); }},
      {"save_integration", nullptr, {{"input", {{"provider", "resend"}, {"apiKey", "re_123"}, {"active", true}}}},
       "/rest/v1/business_integrations", [](const W& w) { return w.cloud_.rows("business_integrations").size(); }, 1, {},
       "POST"},
      {"save_card_gateway", nullptr, {{"gateway", "stripe"}, {"enabled", true}, {"config", {{"mode", "test"}}}},
       std::string(kWalkRpc) + "save_payment_gateway",
       [](const W& w) { return w.count("walk_office_marks", W::has("p_gateway", "stripe")); }},
      {"save_ai_assistant", nullptr, {{"input", {{"provider", "openai"}, {"enabled", true}}}},
       std::string(kWalkRpc) + "save_ai_assistant",
       [](const W& w) { return w.count("walk_office_marks", W::has("p_provider", "openai")); }},
      {"remove_ai_assistant", nullptr, Json::object(), std::string(kWalkRpc) + "remove_ai_assistant",
       [](const W& w) { return w.count("walk_office_marks", W::has("key", "remove_ai_assistant")); }},
      {"forget_ai_assistant", nullptr, Json::object(), std::string(kWalkRpc) + "forget_ai_assistant",
       [](const W& w) { return w.count("walk_office_marks", W::has("key", "forget_ai_assistant")); }},
      {"revoke_ai_key",
       [](W& w) { w.cloud_.put_rows("mcp_api_keys", {{{"id", "mk1"}, {"business_id", "b1"}, {"revoked_at", nullptr}}}); },
       {{"id", "mk1"}}, std::string(kWalkRpc) + "revoke_mcp_api_key",
       [](const W& w) { return w.count("mcp_api_keys", [](const Json& r) { return r["revoked_at"].is_string(); }); }},
      {"clear_brand_image", nullptr, {{"kind", "stamp"}}, "/rest/v1/cloud_settings",
       [](const W& w) { return w.count("cloud_settings", W::has("key", "business_stamp_url")); }},
      // The retry reads the sign-ins first and finds this one gone.
      {"unlink_sign_in", [](W& w) { w.link_sign_in("google"); }, {{"provider", "google"}}, "/auth/v1/user/identities/",
       [](const W& w) { return w.sign_ins_of("google"); }, 0, "That sign-in is not on this account."},
  };

  std::size_t writes = 0;
  std::size_t safe = 0;
  for (const CloudCommand& command : kCloudCommands) {
    if (!command.writes) continue;
    ++writes;
    SCOPED_TRACE(std::string(command.name));
    const auto it = std::ranges::find_if(walked, [&](const WalkedWrite& w) { return w.command == command.name; });
    if (it == walked.end()) {
      ADD_FAILURE() << "no walk for " << command.name;
      continue;
    }
    clear_cloud();
    if (it->setup) it->setup(*this);
    cloud_.clear_requests();
    cloud_.drop_after_apply(it->lost, 1, it->lost_method);
    std::vector<std::string> answers;
    auto first = call(command.name, it->args);
    bool ok = true;
    if (!first) {
      answers.push_back(first.error());
      // The page's retry of what it was told did not go through, or may not have.
      auto again = call(command.name, it->args);
      if (!again) {
        answers.push_back(again.error());
        if (again.error() != it->retry_refusal) {
          ADD_FAILURE() << "the retry failed: " << again.error();
          ok = false;
        }
      }
    }
    for (const auto& a : answers) {
      if (transport_text(a)) {
        ADD_FAILURE() << "the HTTP client's text reached the user: " << a;
        ok = false;
      }
    }
    const std::size_t held = it->recorded(*this);
    if (held != it->once) {
      ADD_FAILURE() << "the cloud holds " << held << " where " << it->once << " was asked for";
      ok = false;
    }
    safe += ok ? 1 : 0;
  }
  std::cout << "cloud writes safe to retry: " << safe << " of " << writes << "\n";
  EXPECT_EQ(safe, writes);
}

}  // namespace
}  // namespace pos::test
