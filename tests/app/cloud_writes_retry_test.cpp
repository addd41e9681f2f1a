// Every command that writes to the cloud, from the one list of them, against a cloud that applies
// the write and then loses its answer, in every way of the walk (each class of answer the cloud
// client's decision tells apart among them): the page's retry leaves the write recorded once, and
// no answer is the HTTP client's own text or a gateway's. The jobs' (the e-mails and notices with
// them), the tunnel service's, the account commands' walks under the headless shell, sign-out's
// push-token switch-off and the session's renewal count in the same figure.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/cloud_commands.hpp"
#include "app/connections/connection_rules.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "core/util/sha256.hpp"
#include "tests/app/account_run.hpp"
#include "tests/app/cloud_write_walks.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/cut_off_http.hpp"
#include "tests/support/fake_cloud_business.hpp"
#include "tests/support/fake_crm.hpp"
#include "tests/support/fake_payment_links.hpp"
#include "tests/support/fake_plan_cloud.hpp"
#include "tests/support/fake_signing.hpp"
#include "tests/support/fresh_child.hpp"
#include "tests/support/import_tables.hpp"
#include "tests/support/store_file_bytes.hpp"
#include "tests/support/shifted_clock.hpp"

namespace pos::test {
namespace {

constexpr const char* kWalkRpc = "/rest/v1/rpc/";

// The parties and the page's paper of a solar project's agreement.
const Json kWalkSolarParties = Json::parse(R"([{"index":0,"name":"Aisha Ali"}])");
const Json kWalkSolarPaper = Json::parse(R"({"projectId":"sp1","reference":"SP-0007","customers":[{"name":"Aisha Ali"}]})");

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

// The files a walked call names (its "path" members, at any depth), which the person picked before
// the call.
Json walk_picked_paths(const Json& args) {
  Json paths = Json::array();
  const std::function<void(const Json&)> look = [&](const Json& v) {
    if (v.is_object()) {
      for (const auto& [key, member] : v.items()) {
        if (key == "path" && member.is_string()) paths.push_back(member);
        look(member);
      }
    } else if (v.is_array()) {
      for (const auto& member : v) look(member);
    }
  };
  look(args);
  return paths;
}

// The walks' programs killed while a write waits, each started afresh (tests/support/fresh_child.hpp)
// over the walk's data directory and cloud.
//
// A command called by the program of the fixture below: its store, the cloud's client with the
// session, the open business, the sync's online flag and the clock's time as the walk had them.
const FreshChildRole kWalkCommandRole("walk-command", [](const Json& input) {
  const WalkChildClock at(input);
  auto opened = open_store(input.value("data_dir", std::string()));
  if (!opened) return 2;
  OpeningShell shell;
  Runtime runtime{2};
  AppHandle handle{shell, runtime};
  auto app = std::make_shared<App>();
  app->store = std::shared_ptr<Store>(std::move(*opened));
  app->data_dir = input.value("data_dir", std::string());
  app->cloud = test_client(input.value("cloud_url", std::string()));
  if (const auto session = walk_session_of(input)) set_session(*app->cloud, *session);
  app->cloud->unconfirmed.keep_in(app->store);
  auto sync = std::make_shared<ScriptedSync>();
  sync->online = input.value("online", true);
  app->sync_link = sync;
  handle.manage(app);
  if (input.value("business", Json()).is_string()) app->set_business_id(input["business"].get<std::string>());
  // The files the call names were picked in this program, before the call.
  for (const auto& path : input.value("picked", Json::array())) remember_picked_file(path.get<std::string>());
  (void)call_command(handle, app, input.value("command", std::string()), input.value("args", Json::object()));
  runtime.drain();
  return 0;
});

// A command called through the headless shell of the program as it ships, on its kept sign-in.
const FreshChildRole kWalkShellRole("walk-shell", [](const Json& input) {
  const WalkChildClock at(input);
  auto kept = std::make_shared<MemoryCredentialStore>();
  const Json given = input.value("kept", Json::object());
  for (const auto& [user, value] : given.items()) kept->set(user, value.get<std::string>());
  BrowserDouble browser;
  HeadlessRunOptions extra;
  extra.opener = &browser;
  std::unique_ptr<HeadlessRun> run;
  try {
    run = std::make_unique<HeadlessRun>(input.value("data_dir", std::string()), input.value("cloud_url", std::string()),
                                        kept, std::move(extra));
  } catch (const std::exception& e) {
    std::cerr << "the program did not start: " << e.what() << "\n";
    return 2;
  }
  std::atomic_store(&run->app().local_shop,
                    std::static_pointer_cast<LocalShopHook>(std::make_shared<RecordingLocalShop>()));
  if (!run->wait_online()) return 3;
  (void)run->call(input.value("command", std::string()), input.value("args", Json::object()));
  return 0;
});

// The session's renewal by a client restored from the kept session.
const FreshChildRole kWalkRenewalRole("walk-renewal", [](const Json& input) {
  const WalkChildClock at(input);
  auto kept = std::make_shared<MemoryCredentialStore>();
  const Json given = input.value("kept", Json::object());
  for (const auto& [user, value] : given.items()) kept->set(user, value.get<std::string>());
  auto client = test_client(input.value("cloud_url", std::string()), kept);
  (void)valid_access_token(*client);
  return 0;
});

// The account commands walked under the headless shell, each way in a program of its own (below).
void walk_account_writes(WalkCount& count);
// The session's renewal, walked with a client of its own.
void walk_session_renewal(WalkCount& count);

class CloudWritesWalk : public AppTest {
 public:
  using AppTest::cloud_;
  using AppTest::user_;

  void SetUp() override {
    AppTest::SetUp();
    // The program's HTTP client, able to report a late answer for a request it did send.
    late_ = std::make_shared<CutOffHttp>(app_->cloud->http);
    app_->cloud->http = late_;
    as_role("owner");
    serve_trade_areas();
    serve_instalment_plans(cloud_);
    for (const char* table : {"cloud_agreement_links", "cloud_agreement_signatures"}) cloud_.put_rows(table, {});
    for (const char* table : {"cloud_solar_materials", "cloud_solar_engineers"}) cloud_.put_rows(table, {});
    for (const char* table : kWalkRestoTables) cloud_.put_rows(table, {});
    put_row("businesses", {{"id", "b1"}, {"name", "Island Hardware"}});
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Aisha Ali"}});
    serve_restaurant();
    serve_account_to_helpdesk();
    serve_agreements_to_keys();
    serve_sales_and_subscriptions();
    serve_papers_and_storage();
    serve_sends_and_account();
  }

  // The program ends and starts again over the same store: what it held in memory is gone, the
  // session is restored from its kept copy, and the client takes up what the store kept.
  void restart_program() {
    const auto held = app_->cloud->session.get();
    auto fresh = test_client(cloud_.url());
    fresh->http = late_;
    if (held) set_session(*fresh, *held);
    fresh->unconfirmed.keep_in(app_->store);
    app_->cloud = fresh;
  }

  // `command` called by a program of its own started afresh over the same data directory (the
  // "walk-command" role below), killed once the write the cloud withholds reached it; this program
  // then starts again as after a kill, its store opened anew. False when the call never sent that
  // write.
  bool killed_during(std::string_view command, const Json& args) {
    const auto business = app_->business_id();
    const bool reached = run_killed_while_withheld(cloud_, "walk-command",
                                                   {{"data_dir", app_->data_dir.string()},
                                                    {"cloud_url", cloud_.url()},
                                                    {"session", walk_session_input(app_->cloud->session.get())},
                                                    {"business", business ? Json(*business) : Json()},
                                                    {"online", sync_->online.load()},
                                                    {"now", walk_clock_input()},
                                                    {"command", command},
                                                    {"args", args},
                                                    {"picked", walk_picked_paths(args)}});
    auto reopened = open_store(app_->data_dir);
    EXPECT_TRUE(reopened.has_value()) << reopened.error().text;
    if (reopened) app_->store = std::shared_ptr<Store>(std::move(*reopened));
    restart_program();
    return reached;
  }

  std::shared_ptr<CutOffHttp> late_;
  std::string email_ = "u1@shop.test";  // the signed-in user's address
  int sign_ins_ = 0;

  // A walk starts with nothing unconfirmed: an earlier walk's cut write is no retry of this one.
  // (A time-out may have taken the till for offline: a new walk starts online.)
  void forget_unconfirmed() {
    sync_->online = true;
    {
      auto g = lock_db(*app_->store);
      ASSERT_TRUE(g->execute("DELETE FROM cloud_unconfirmed_writes").has_value());
    }
    restart_program();
  }

  void clear_cloud() {
    clear_trade_areas();
    for (const char* table : kPlanCloudTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    cloud_.edit_rows("cloud_installment_info_requests", [](std::vector<Json>& rows) { rows.clear(); });
    for (const char* table : kWalkRestoTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    for (const char* table : {"cloud_solar_materials", "cloud_solar_engineers"}) {
      cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    }
    clear_account_to_helpdesk();
    clear_agreements_to_keys();
    clear_sales_and_subscriptions();
    clear_papers_and_storage();
    clear_sends_and_account();
  }

  // Purchasing papers and shipments, and the stored files no row uses: the upload function keeps
  // each file under its path, the clean-up deletes the files it is given (all of them with `all`).
  void serve_papers_and_storage() {
    // A page's save sets its draft by the page's address.
    cloud_.put_rows("walk_pages", {});
    cloud_.on_function("storefront-page", [this](const FakeRequest& r) {
      const Json b = r.json();
      if (b["action"] != "save") return FakeReply{200, Json{{"ok", true}}};
      return walk_set_row(cloud_, "walk_pages", b["slug"], {{"title", b["title"]}});
    });
    cloud_.on_function("retail-verify-custom-domain", [this](const FakeRequest& r) {
      shop_domain(r.json()["domain"]);
      return FakeReply{200, Json{{"verified", false}, {"message", "Add the record, then check again."}}};
    });
    cloud_.put_rows("po_documents", {});
    cloud_.put_rows("walk_stored_files", {});
    cloud_.on_function("zivavavede-upload-to-r2", [this](const FakeRequest& r) {
      const auto* path = r.part("path");
      if (!path) return FakeReply{400, Json{{"error", "path is required"}}};
      // A file stored again under its path replaces the one there.
      cloud_.edit_rows("walk_stored_files", [&](std::vector<Json>& rows) {
        std::erase_if(rows, [&](const Json& row) { return row["id"] == path->value; });
        rows.push_back({{"id", path->value}});
      });
      return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + path->value}}};
    });
    cloud_.on_function("retail-storage-cleanup", [this](const FakeRequest& r) {
      const Json b = r.json();
      const bool all = b.value("all", false);
      const Json ids = b.value("ids", Json::array());
      std::size_t deleted = 0;
      cloud_.edit_rows("walk_stored_files", [&](std::vector<Json>& rows) {
        deleted = std::erase_if(rows, [&](const Json& row) { return all || std::ranges::find(ids, row["id"]) != ids.end(); });
      });
      return FakeReply{200, Json{{"deleted", deleted}, {"bytes", 0}, {"kept", 0}, {"remaining", cloud_.rows("walk_stored_files").size()}}};
    });
  }
  // The shop's own domain is set on the business by the function that checks it.
  void shop_domain(const Json& domain) {
    cloud_.edit_rows("businesses", [&](std::vector<Json>& rows) {
      std::erase_if(rows, [](const Json& row) { return row["id"] == "b1"; });
      rows.push_back({{"id", "b1"}, {"name", "Island Hardware"}, {"custom_domain", domain}, {"custom_domain_verified", false}});
    });
  }
  void clear_papers_and_storage() {
    for (const char* table : {"po_documents", "walk_stored_files", "walk_pages"}) {
      cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    }
  }
  // Order 0d2 of the open business, here and in the cloud.
  void paper_order() {
    put_row("cloud_purchase_orders", {{"id", "0d2"}, {"business_id", "b1"}, {"order_number", "PO-2"}, {"status", "ordered"}});
    trade_row("cloud_purchase_orders", {{"id", "0d2"}, {"order_number", "PO-2"}, {"status", "ordered"}});
  }
  // A file picked on this computer.
  std::string picked_scan(const std::string& name = "scan.pdf", const std::string& bytes = "%PDF-1") {
    const auto path = app_->data_dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    remember_picked_file(path);
    return path.string();
  }
  // Imports, stock, marketing, pay links, the pipeline, purchasing papers, requests for quotes,
  // sales, solar projects, storage, the web shop and storefront, subscriptions, the team and
  // WhatsApp: their tables, and their procedures and functions as the hosted ones behave.
  void serve_trade_areas() {
    add_import_tables(cloud_);
    for (const char* table : kTradeTables) cloud_.put_rows(table, {});
    (void)serve_crm(cloud_);
    serve_trade_whatsapp();
    pay_links_ = std::make_unique<FakePaymentLinks>(cloud_);
    cloud_.put_rows("profiles", {});
    cloud_.on_function("zivavavede-storefront-purge-cache", [](const FakeRequest&) { return FakeReply{200, Json{{"ok", true}}}; });
    // A closed order reopens once: an order already pending is refused.
    cloud_.on_rpc("reopen_webshop_order", [this](const FakeRequest& r) {
      std::optional<FakeReply> reply;
      cloud_.edit_rows("cloud_webshop_orders", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["id"] != r.json()["p_order_id"]) continue;
          if (row["status"] != "cancelled") {
            reply = walk_refusal("Only a closed order reopens.");
          } else {
            row["status"] = "pending";
            reply = FakeReply{200, Json{{"id", row["id"]}, {"reopened", true}}};
          }
        }
      });
      return reply.value_or(walk_refusal("No such order."));
    });
    // Each call makes a subscription.
    cloud_.on_rpc("subscription_create", [this](const FakeRequest& r) {
      const std::string id = new_id();
      cloud_.put_rows("cloud_subscriptions", {{{"id", id}, {"business_id", r.json()["p_business_id"]},
                                               {"customer_id", r.json()["p_customer_id"]}, {"status", "active"}}});
      return FakeReply{200, Json(id)};
    });
    cloud_.relate("business_members", "profiles", "user_id", "id", true);
    // The commissions move on once: a payout pays approved ones and is recorded with them.
    const auto move_commissions = [this](const Json& ids, const char* from, const char* to) {
      std::optional<FakeReply> refusal;
      cloud_.edit_rows("cloud_affiliate_commissions", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (std::ranges::find(ids, row["id"]) == ids.end()) continue;
          if (row["status"] != from) refusal = walk_refusal("Commission " + row["id"].get<std::string>() + " is not " + from);
        }
        if (refusal) return;
        for (auto& row : rows) {
          if (std::ranges::find(ids, row["id"]) != ids.end()) row["status"] = to;
        }
      });
      return refusal;
    };
    cloud_.on_rpc("approve_affiliate_commissions", [move_commissions](const FakeRequest& r) {
      if (auto refused = move_commissions(r.json()["p_commission_ids"], "pending", "approved")) return *refused;
      return FakeReply{200, Json{{"approved", r.json()["p_commission_ids"].size()}}};
    });
    cloud_.on_rpc("record_affiliate_payout", [this, move_commissions](const FakeRequest& r) {
      if (auto refused = move_commissions(r.json()["p_commission_ids"], "approved", "paid")) return *refused;
      const std::string id = new_id();
      cloud_.put_rows("cloud_affiliate_payouts", {{{"id", id}, {"affiliate_id", r.json()["p_affiliate_id"]}}});
      return FakeReply{200, Json{{"payout_id", id}}};
    });
    cloud_.on_rpc("next_import_reference", [this](const FakeRequest&) {
      return FakeReply{200, Json("IMP-" + std::to_string(++references_))};
    });
  }
  void clear_trade_areas() {
    for (const char* table : kTradeTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
  }
  static constexpr const char* kTradeTables[] = {
      "import_shipments", "import_shipment_orders", "cloud_purchase_orders", "po_landed_costs", "po_shipments",
      "cloud_settings", "cloud_coupons", "cloud_coupon_redemptions", "cloud_affiliates", "cloud_affiliate_commissions",
      "cloud_affiliate_payouts", "cloud_pipelines", "cloud_pipeline_stages", "cloud_pipeline_cards", "cloud_crm_events",
      "whatsapp_messages", "whatsapp_templates", "whatsapp_accounts", "whatsapp_conversations", "cloud_payment_links",
      "cloud_payment_link_payments", "business_access_keys", "business_role_permissions", "business_members",
      "cloud_subscriptions", "cloud_subscription_settings", "cloud_rfqs",
      "cloud_solar_projects", "cloud_solar_project_documents", "cloud_webshop_orders",
      "cloud_inventory_reservations"};
  std::unique_ptr<FakePaymentLinks> pay_links_;
  int references_ = 0;

  void both_have_plan(const std::string& id, const Json& fields = Json::object()) {
    Json plan = {{"id", id}, {"business_id", "b1"}, {"customer_id", "c1"}, {"status", "pending"},
                 {"grand_total", 1000}, {"advance_payment_amount", 0}, {"duration_months", 10}};
    plan.update(fields);
    put_row("cloud_installment_plans", plan);
    cloud_.put_rows("cloud_installment_plans", {plan});
  }
  // The WhatsApp functions: a send adds its message; a template of a name and language is
  // submitted once; the number's account is registered or disconnected.
  void serve_trade_whatsapp() {
    cloud_.on_function("whatsapp-send", [this](const FakeRequest& r) {
      const Json b = r.json();
      const Json conversation = b.value("conversationId", Json()).is_string() ? b["conversationId"] : Json("c-new");
      Json row = {{"id", new_id()}, {"business_id", b["businessId"]}, {"conversation_id", conversation},
                  {"body", b.value("text", Json())}, {"template_name", nullptr}, {"media_filename", nullptr}};
      if (b.contains("template")) row["template_name"] = b["template"]["name"];
      if (b.contains("file")) row["media_filename"] = b["file"]["filename"];
      cloud_.put_rows("whatsapp_messages", {row});
      return FakeReply{200, Json{{"conversationId", conversation}, {"messageId", row["id"]}}};
    });
    cloud_.on_function("whatsapp-templates", [this](const FakeRequest& r) {
      const Json b = r.json();
      if (b["action"] == "create") {
        for (const auto& row : cloud_.rows("whatsapp_templates")) {
          if (row["name"] == b["name"] && row["language"] == b["language"]) {
            return FakeReply{200, Json{{"error", "A template of that name already exists"}}};
          }
        }
        const std::string id = new_id();
        cloud_.put_rows("whatsapp_templates", {{{"id", id}, {"business_id", b["businessId"]}, {"name", b["name"]},
                                                {"language", b["language"]}, {"status", "PENDING"}}});
        return FakeReply{200, Json{{"id", id}}};
      }
      if (b["action"] == "delete") {
        cloud_.edit_rows("whatsapp_templates", [&](std::vector<Json>& rows) {
          std::erase_if(rows, [&](const Json& row) { return row["id"] == b["id"]; });
        });
      }
      return FakeReply{200, Json{{"ok", true}}};
    });
    cloud_.on_function("whatsapp-connect", [this](const FakeRequest& r) {
      const Json b = r.json();
      cloud_.edit_rows("whatsapp_accounts", [&](std::vector<Json>& rows) {
        for (auto& row : rows) row["is_active"] = b["action"] == "register";
      });
      return FakeReply{200, Json{{"ok", true}}};
    });
  }
  void trade_whatsapp_number(bool active) {
    trade_row("whatsapp_accounts", {{"id", "w1"}, {"is_active", active}, {"service_message_cap", nullptr}});
  }

  // Invoice i1 of 100 kept here, of a business with a web shop.
  void trade_invoice_here() {
    put_row("businesses", {{"id", "b1"}, {"name", "Island Hardware"}, {"currency", "MVR"}, {"store_slug", "island"}});
    put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"invoice_number", "INV-1"}, {"total", 100}});
  }
  // A payment of 40 on invoice i1's link waiting for its slip to be looked at.
  void trade_waiting_payment() {
    trade_row("cloud_payment_links", {{"id", "l1"}, {"invoice_id", "i1"}, {"is_active", true}});
    trade_row("cloud_payment_link_payments", {{"id", "y1"}, {"link_id", "l1"}, {"amount", 40}, {"status", "pending_review"}});
  }

  using AppTest::put_row;
  void trade_solar_project() { trade_row("cloud_solar_projects", {{"id", "sp1"}, {"name", "Roof A"}, {"status", "draft"}}); }

  // A row of the open business in the cloud.
  void trade_row(const char* table, Json row) {
    row["business_id"] = "b1";
    cloud_.put_rows(table, {row});
  }
  // Pipeline p1 with two open stages.
  void trade_pipeline() {
    trade_row("cloud_pipelines", {{"id", "p1"}, {"name", "Sales"}, {"is_archived", false}});
    trade_row("cloud_pipeline_stages", {{"id", "s1"}, {"pipeline_id", "p1"}, {"name", "Lead"}, {"kind", "open"}, {"position", 0}});
    trade_row("cloud_pipeline_stages", {{"id", "s2"}, {"pipeline_id", "p1"}, {"name", "Offer"}, {"kind", "open"}, {"position", 1}});
  }
  void trade_import(const std::string& id) {
    cloud_.put_rows("import_shipments", {{{"id", id}, {"business_id", "b1"}, {"reference", "IMP-" + id}, {"status", "draft"}}});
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

  // Uploads: the upload function keeps each file as a stored object under its path (the same path
  // again replaces it), as well as the walk's row of it, and answers the object's own loopback
  // address (a picture set is fetched for printing); the walk starts with no object stored.
  void stored_uploads() {
    for (const auto& key : cloud_.object_keys()) cloud_.remove_object(key);
    cloud_.on_function("zivavavede-upload-to-r2", [this](const FakeRequest& r) {
      const auto* file = r.part("file");
      const auto* path = r.part("path");
      if (!file || !path) return FakeReply{400, Json{{"error", "file and path are required"}}};
      cloud_.put_object(path->value, StoredObject{file->value, file->content_type, {}});
      cloud_.edit_rows("walk_stored_files", [&](std::vector<Json>& rows) {
        std::erase_if(rows, [&](const Json& row) { return row["id"] == path->value; });
        rows.push_back({{"id", path->value}});
      });
      return FakeReply{200, Json{{"publicUrl", cloud_.download_url(path->value)}}};
    });
  }
  std::vector<std::string> stored_under(const std::string& prefix) const {
    std::vector<std::string> keys;
    for (const auto& key : cloud_.object_keys()) {
      if (key.starts_with(prefix)) keys.push_back(key);
    }
    return keys;
  }
  // 1 when one file is stored under `prefix` and `named` (of a file's address) counts one record
  // of it; else the larger count of the two, 0 when either is missing.
  std::size_t files_named(const std::string& prefix, const std::function<std::size_t(const std::string&)>& named) const {
    const auto files = stored_under(prefix);
    std::size_t records = 0;
    for (const auto& key : files) records += named(cloud_.download_url(key));
    return files.empty() || records == 0 ? 0 : std::max(files.size(), records);
  }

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
  // Agreements, the solar suite's agreements, files, sessions and verification codes, and API
  // keys: the signing double, and invoice inv-1 of two customers with its agreement terms.
  void serve_agreements_to_keys() {
    signing_ = serve_agreement_signing(cloud_);
    put_row("businesses", {{"id", "b1"}, {"name", "Island Hardware"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    clear_agreements_to_keys();
  }
  void clear_agreements_to_keys() {
    for (const char* table : {"cloud_agreement_links", "cloud_agreement_signatures"}) {
      cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    }
    cloud_.put_rows("cloud_invoices", {});
    cloud_.edit_rows("cloud_invoices", [](std::vector<Json>& rows) {
      rows.clear();
      rows.push_back(Json{{"id", "inv-1"}, {"business_id", "b1"}, {"type", "invoice"}, {"status", "sent"},
                          {"invoice_number", "INV-0012"}, {"customer_name", "Aisha Ali"}, {"currency", "MVR"},
                          {"total", 800},
                          {"items", Json::array({Json{{"productName", "Solar panel"}, {"sku", "SP-400"}, {"quantity", 1},
                                                      {"unitPrice", 800}, {"total", 800}}})},
                          {"supply_agreement", {{"customers", Json::array({Json{{"name", "Aisha Ali"}}})},
                                                {"productLabel", "Solar PV kit"}, {"unitPrice", 800}, {"quantity", 1}}}});
    });
  }
  // The customers' signing link of invoice inv-1 (or of another subject), made before the walk.
  void agreement_link_here(const char* type = "invoice", const char* id = "inv-1") {
    cloud_.put_rows("cloud_agreement_links",
                    {{{"id", "al1"}, {"business_id", "b1"}, {"subject_type", type}, {"subject_id", id},
                      {"parties", Json::array({Json{{"index", 0}, {"name", "Aisha Ali"}}})}, {"party_scope", nullptr},
                      {"revoked_at", nullptr}, {"token", "tok-al1"}, {"created_at", "2026-12-01T08:00:00Z"}}});
  }
  std::size_t active_agreement_links() const {
    return count("cloud_agreement_links", [](const Json& r) { return r.value("revoked_at", Json()).is_null(); });
  }
  void solar_agreement_here() {
    trade_solar_project();
    agreement_link_here("solar_project", "sp1");
  }
  // The files the solar suite keeps under the business's folder of its documents.
  std::size_t solar_files() const {
    std::size_t n = 0;
    for (const auto& key : cloud_.object_keys()) n += key.starts_with("solar-project-documents/b1/") ? 1 : 0;
    return n;
  }
  std::shared_ptr<SigningCalls> signing_;

  // The web shop's order steps, sales edits and subscription changes: the cloud numbers delivery
  // orders one after another; the sale's function sets the new lines and logs each
  // applied edit; each subscription procedure takes only the step that fits the state and notes
  // it in the history, and a prorated change of plan bills the difference.
  static constexpr const char* kSaleSubscriptionTables[] = {"cloud_transactions", "walk_sale_edits",
                                                            "cloud_subscription_events", "cloud_subscription_invoices"};
  void serve_sales_and_subscriptions() {
    for (const char* table : kSaleSubscriptionTables) cloud_.put_rows(table, {});
    cloud_.on_rpc("generate_delivery_order_number",
                  [this](const FakeRequest&) { return FakeReply{200, Json("DO-" + std::to_string(++delivery_numbers_))}; });
    cloud_.on_rpc("pos_edit_sale", [this](const FakeRequest& r) {
      const Json a = r.json();
      if (a["p_apply"] != true) return FakeReply{200, Json{{"preview", true}}};
      bool found = false;
      cloud_.edit_rows("cloud_transactions", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["id"] != a["p_sale_id"]) continue;
          row["items"] = a["p_items"];
          found = true;
        }
      });
      if (!found) return walk_refusal("No such sale.");
      cloud_.put_rows("walk_sale_edits", {{{"id", new_id()}, {"sale_id", a["p_sale_id"]}}});
      return FakeReply{200, Json{{"applied", true}}};
    });
    const auto step = [this](const char* from, const char* to, const char* kind) {
      return [this, from, to, kind](const FakeRequest& r) {
        const Json id = r.json()["p_subscription_id"];
        std::optional<FakeReply> reply;
        cloud_.edit_rows("cloud_subscriptions", [&](std::vector<Json>& rows) {
          for (auto& row : rows) {
            if (row["id"] != id) continue;
            if (row["status"] != from) {
              reply = walk_refusal(std::string("The subscription is not ") + from + ".");
            } else {
              row["status"] = to;
              reply = FakeReply{200, Json{{"ok", true}}};
            }
          }
        });
        if (reply && reply->status == 200) {
          cloud_.put_rows("cloud_subscription_events", {{{"id", new_id()}, {"subscription_id", id}, {"kind", kind}}});
        }
        return reply.value_or(walk_refusal("No such subscription."));
      };
    };
    cloud_.on_rpc("subscription_pause", step("active", "paused", "paused"));
    cloud_.on_rpc("subscription_resume", step("paused", "active", "resumed"));
    cloud_.on_rpc("subscription_cancel", step("active", "cancelled", "cancelled"));
    cloud_.on_rpc("subscription_change_plan", [this](const FakeRequest& r) {
      const Json a = r.json();
      if (a["p_apply"] != true) return FakeReply{200, Json{{"proration", 5}}};
      cloud_.edit_rows("cloud_subscriptions", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["id"] == a["p_subscription_id"]) row["plan_name"] = a["p_plan"]["planName"];
        }
      });
      if (a["p_prorate"] == true) {
        cloud_.put_rows("cloud_subscription_invoices",
                        {{{"id", new_id()}, {"subscription_id", a["p_subscription_id"]}, {"kind", "proration"}}});
      }
      return FakeReply{200, Json{{"proration", 5}, {"applied", true}}};
    });
  }
  void clear_sales_and_subscriptions() {
    for (const char* table : kSaleSubscriptionTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
  }
  int delivery_numbers_ = 0;
  // Web shop order `id` of the open business waiting to be confirmed, kept here.
  void order_here(const std::string& id) {
    put_row("cloud_webshop_orders", {{"id", id}, {"business_id", "b1"}, {"order_number", "W-" + id}, {"status", "pending"},
                                     {"total", 100}, {"items", Json::array({{{"product_name", "Tea"}, {"quantity", 1}}})}});
  }
  // The deliveries kept here of a confirmed order `id`.
  std::size_t deliveries_of(const std::string& id) const {
    auto guard = lock_db(*app_->store);
    auto order = get_row(*guard, "cloud_webshop_orders", id);
    if (!order || !*order || (**order).value("status", std::string()) != "confirmed") return 0;
    const auto n = guard->query_int("SELECT count(*) FROM cloud_delivery_orders WHERE json_extract(data, '$.webshop_order_id') = '" + id + "'");
    return n ? static_cast<std::size_t>(*n) : 0;
  }
  // Sale t1 of the open business, here and in the cloud.
  void sale_here() {
    const Json sale = {{"id", "t1"}, {"business_id", "b1"}, {"transaction_number", "POS-1"}, {"items", Json::array()}};
    put_row("cloud_transactions", sale);
    cloud_.put_rows("cloud_transactions", {sale});
  }
  void subscription_here(const char* status) {
    trade_row("cloud_subscriptions", {{"id", "sub1"}, {"customer_id", "c1"}, {"status", status}, {"plan_name", "Gold"}});
  }
  void open_check_row(const char* id, const char* table, int version = 1) {
    cloud_.put_rows("walk_checks",
                    {{{"id", id}, {"tableId", table}, {"orderType", "dine_in"}, {"version", version}, {"status", "open"}}});
  }

  // E-mails, codes and the account: the cloud's document codes (one per document, the same one
  // each time it is asked for), the phone codes (a new code replaces the phone's earlier one, and
  // only the phone's code verifies), assistant keys (the cloud draws each secret and keeps its
  // digest), and the account's deletion (refused to a token whose account is gone).
  void serve_sends_and_account() {
    for (const char* table : kWalkSendTables) cloud_.put_rows(table, {});
    cloud_.on_rpc("issue_document_code", [this](const FakeRequest& r) {
      const Json key = Json::array({r.json()["p_kind"], r.json()["p_ref_id"]});
      std::string code;
      cloud_.edit_rows("walk_document_codes", [&](std::vector<Json>& rows) {
        for (const auto& row : rows) {
          if (row["key"] == key) code = row["code"];
        }
        if (!code.empty()) return;
        code = "VC-" + std::to_string(rows.size() + 1);
        rows.push_back({{"key", key}, {"code", code}});
      });
      return FakeReply{200, Json(code)};
    });
    cloud_.on_function("retail-send-onboarding-otp", [this](const FakeRequest& r) {
      const std::string phone = r.json().value("phone", std::string());
      cloud_.edit_rows("walk_phone_codes", [&](std::vector<Json>& rows) {
        for (auto& row : rows) {
          if (row["phone"] == phone) row["valid"] = false;
        }
        rows.push_back({{"phone", phone}, {"code", std::to_string(100000 + ++phone_codes_)}, {"valid", true}});
      });
      return FakeReply{200, Json{{"sent", true}}};
    });
    // The provider's test e-mail reaches the address it is given.
    cloud_.on_function("retail-send-test-email", [this](const FakeRequest& r) {
      cloud_.note_sent(r.json().value("to", std::string()));
      return FakeReply{200, Json{{"success", true}}};
    });
    // An account that waits for its sign-up code.
    (void)cloud_.add_user("new@reef.test", "correct horse", false);
    cloud_.on_function("retail-verify-onboarding-otp", [this](const FakeRequest& r) {
      const Json b = r.json();
      if (phone_code(b.value("phone", std::string())) != b.value("code", std::string())) {
        return walk_refusal("Invalid code");
      }
      return FakeReply{200, Json{{"verified", true}}};
    });
    cloud_.on_rpc("create_mcp_api_key", [this](const FakeRequest& r) {
      const Json a = r.json();
      const std::string id = new_id();
      const std::string secret = "mcp_" + new_id();
      cloud_.put_rows("mcp_api_keys", {{{"id", id}, {"business_id", a["p_business_id"]}, {"name", a["p_name"]},
                                        {"key_hash", api_key_hash(secret)}, {"revoked_at", nullptr},
                                        {"created_at", cloud_.stamp()}}});
      return FakeReply{200, Json::array({{{"id", id}, {"api_key", secret}}})};
    });
    cloud_.on_rpc("delete_user_account", [this](const FakeRequest& r) {
      const auto caller = cloud_.caller_of(r);
      if (!caller || deleted_users_.contains(*caller)) return walk_refusal("No such user.");
      deleted_users_.insert(*caller);
      cloud_.remove_user(*caller);
      return FakeReply{200, Json(nullptr)};
    });
  }
  void clear_sends_and_account() {
    for (const char* table : kWalkSendTables) cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    cloud_.clear_sent();
    std::lock_guard lock(signing_->mutex);
    signing_->emails.clear();
  }
  static constexpr const char* kWalkSendTables[] = {"walk_document_codes", "walk_phone_codes"};
  int phone_codes_ = 0;
  std::set<std::string> deleted_users_;  // under the procedures' one-at-a-time calls
  // The code that verifies the phone now; empty when none was sent.
  std::string phone_code(const std::string& phone) const {
    for (const auto& row : cloud_.rows("walk_phone_codes")) {
      if (row["phone"] == phone && row["valid"] == true) return row["code"];
    }
    return {};
  }
  std::size_t emails_about(const char* subject_type) const {
    std::size_t n = 0;
    for (const auto& email : signing_->emails_copy()) n += email.value("subjectType", std::string()) == subject_type ? 1 : 0;
    return n;
  }
  // Signed in again as the owner of b1, once the walk has deleted the account it was signed in to.
  // A user of a name of their own each time: the account deleted before stays deleted.
  void signed_in_again() {
    const std::string name = "u1-again-" + std::to_string(++sign_ins_);
    email_ = name + "@shop.test";
    sign_in(name);
    open_business("b1");
    member("b1", user_, "owner");
    cloud_.put_rows("profiles", {{{"id", user_}, {"full_name", "U"}}});
  }
};

// One write: its arguments, where its answer is lost, what the cloud holds of it afterwards (the
// count that is 1 when it was recorded once, 0 for a removal), and the refusal a retry of it may
// meet once the first attempt has landed (a version moved on, a check already closed).
// A channel's server function that records every action it is sent, as a send of a message
// would: a second send of one action is a second row.
void walk_relay_records(CloudWritesWalk& w, const std::string& function) {
  w.cloud_.edit_rows("walk_relayed", [](std::vector<Json>& rows) { rows.clear(); });
  w.cloud_.on_function(function, [&w, function](const FakeRequest& r) {
    const Json body = r.json();
    w.cloud_.edit_rows("walk_relayed", [&](std::vector<Json>& rows) {
      rows.push_back({{"id", new_id()}, {"function", function}, {"action", body.value("action", "")}});
    });
    return FakeReply{200, Json{{"ok", true}}};
  });
}

std::size_t walk_relayed(const CloudWritesWalk& w, const std::string& function) {
  return w.count("walk_relayed", [&](const Json& row) { return row["function"] == function; });
}

struct WalkedWrite {
  const char* command;
  std::function<void(CloudWritesWalk&)> setup;
  Json args;
  std::string lost;
  std::function<std::size_t(const CloudWritesWalk&)> recorded;
  std::size_t once = 1;
  std::string retry_refusal = {};
  std::string lost_method = {};  // only requests of this method lose their answer: a read before passes
  std::function<void(CloudWritesWalk&)> after = {};  // what the walk puts back once the write is counted
  // A write the command makes on the side of a read it answers (the page opened): a cut one is
  // made the next time the page opens, so the walk opens it once more when it answered done.
  bool opened_again = false;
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

// The retry of a mail whose send the cloud did not confirm, made at once.
std::string walk_held_mail() { return held_send_sentence(kHeldEmail, kSendHeldFor.count(), false); }

// The account commands, walked under the headless shell below: they need the sync's business
// list, which only the running program has.
constexpr std::string_view kWalkedUnderTheShell[] = {"create_business", "move_online", "redeem_access_key"};
bool walked_under_the_shell(std::string_view command) {
  return std::ranges::find(kWalkedUnderTheShell, command) != std::end(kWalkedUnderTheShell);
}

// What a walk cuts with: the cloud double, the client's late answers, the program's restart, and
// its kill while a write waits for its answer (the walked attempt made by a program of its own,
// started afresh and killed; false when that never sent the withheld write), each started again
// afterwards.
// The clock of a retry made long after its cut (put back before it goes).
struct WalkLaterClock {
  std::optional<ShiftedClock> clock;
  std::optional<ScopedClock> use;
};

struct WalkCutters {
  FakeCloud& cloud;
  CutOffHttp* late = nullptr;
  std::function<void()> restart = {};
  std::function<bool()> killed = {};
  // The writes counted and cut: every one the command sends, unless the walk names its path.
  std::string prefix = "/";
  std::string method = "write";
  // Where the waited way's clock is kept, when the program runs on past the walk's cut.
  WalkLaterClock* later = nullptr;
};

bool walk_way_possible(const WalkCutters& c, const WalkWay& way) {
  if (way == WalkCut::TimedOut) return c.late != nullptr;
  if (way == WalkCut::Restarted) return static_cast<bool>(c.restart);
  if (way == WalkCut::Killed) return static_cast<bool>(c.killed);
  return true;
}

// Cuts the `step`-th write (from 0) the command sends, whatever its path, in `way`.
void cut_walked_step(const WalkCutters& c, const WalkWay& way, int step) {
  if (way == WalkCut::TimedOut) {
    c.late->time_out_after_send(c.prefix, c.method, 1, step);
  } else {
    cut_answer_in_way(c.cloud, way, c.prefix, c.method, step);
  }
}

// Whether a cut still waits: the command sent fewer writes than the step cut.
bool walked_cut_waiting(const WalkCutters& c) {
  return c.cloud.faults_waiting() > 0 || (c.late && c.late->late_waiting() > 0);
}

// A text that is not the system's own: the HTTP client's, a gateway's page, a bare body.
bool foreign_text(const std::string& answer) {
  if (transport_text(answer)) return true;
  // A gateway's page or its JSON for a failed upstream, a function's inner error.
  for (const char* text : {"<html", "Gateway", "Internal error while sending", "upstream server", "ring-balancer"}) {
    if (answer.find(text) != std::string::npos) return true;
  }
  // A bare body as it came (the program's own sentences may name a status by its standard phrase).
  for (const char* body : {"{}", "Internal Server Error", "Bad Request"}) {
    if (answer == body || answer.ends_with(std::string(": ") + body)) return true;
  }
  return false;
}

enum class WalkEnd { Safe, Unsafe, NoSuchStep };

// One walked write with its `step`-th write cut in `way`: the page's retry of an attempt it was
// told failed, or may have, passes or meets `retry_refusal`, no answer is a text foreign to the
// system, and `held` counts `once` afterwards. Under the control (nothing applied), and after a
// kill (the program cannot tell how far it got), a retry held back with `retry_refusal` may leave
// the write undone, never doubled. `attempt` runs the command
// and answers its sentence when it failed.
WalkEnd cut_walk(const WalkCutters& c, const WalkWay& way, int step, const std::function<std::optional<std::string>()>& attempt,
                 const std::string& retry_refusal, const std::function<std::size_t()>& held, std::size_t once,
                 bool opened_again = false) {
  c.cloud.clear_requests();
  cut_walked_step(c, way, step);
  // Killed, the page had no answer at all: the user, seeing nothing done, tries again once the
  // program runs again.
  const auto first = way == WalkCut::Killed ? (c.killed() ? std::optional<std::string>(std::string())
                                                          : std::optional<std::string>())
                                            : attempt();
  if (walked_cut_waiting(c)) {
    c.cloud.clear_faults();
    if (c.late) c.late->restore();
    return WalkEnd::NoSuchStep;
  }
  std::vector<std::string> answers;
  bool ok = true;
  bool held_back = false;
  if (!first && opened_again && held() != once) {
    // The page opened again: what its side write left undone is done now.
    if (const auto again = attempt()) answers.push_back(*again);
  }
  // The retry long after the cut, in the waited way: on the walk's clock when it has one (a program
  // whose threads wait on the clock outlives this walk), else on one of its own.
  WalkLaterClock own_later;
  WalkLaterClock& later = c.later ? *c.later : own_later;
  if (way == WalkCut::Waited) {
    later.clock.emplace(clock().now() + kWalkWait);
    later.use.emplace(*later.clock);
  }
  if (first) {
    if (way != WalkCut::Killed) answers.push_back(*first);
    if (way == WalkCut::Restarted) c.restart();
    // The page's retry of what it was told did not go through, or may not have.
    if (const auto again = attempt()) {
      answers.push_back(*again);
      held_back = !retry_refusal.empty() && *again == retry_refusal;
      if (*again != retry_refusal) {
        ADD_FAILURE() << "the retry failed: " << *again;
        ok = false;
      }
    }
  }
  for (const auto& a : answers) {
    if (foreign_text(a)) {
      ADD_FAILURE() << "a text that is not the system's reached the user: " << a;
      ok = false;
    }
  }
  const std::size_t n = held();
  // Nothing applied (the control), or killed before it was known whether the held-back send went:
  // a retry held back may leave the write undone, never doubled.
  // Refused by the service (nothing of the refused write applied), a write a command makes on the
  // side of its answer (a paper's code, a notice, a push token switched off) may be left undone too.
  const bool refused = way == WalkCut::Answered &&
                       (way.answer.status == AnswerStatus::Refused || way.answer.body == AnswerBody::ServiceError);
  const bool undone_by_control =
      ((way == WalkCut::UnavailableBefore || way == WalkCut::Killed) && held_back && n <= once) ||
      (refused && n < once);
  // A mail held back for a while after a send the cloud did not confirm is the person's to send
  // again once the hold is over: pressed long after, it goes again, as the held sentence said.
  const bool sent_again_after_hold =
      way == WalkCut::Waited && kWalkWait > kSendHeldFor && retry_refusal == walk_held_mail() && n == once + 1;
  if (n != once && !undone_by_control && !sent_again_after_hold) {
    ADD_FAILURE() << "the cloud holds " << n << " where " << once << " was asked for";
    ok = false;
  }
  return ok ? WalkEnd::Safe : WalkEnd::Unsafe;
}

// Every way at every step of one walked write. `fresh` sets the walk up anew before each cut
// (the cloud's rows, the program's own). Adds the walks made to `walks` and those safe to `safe`.
void walk_every_way(const WalkCutters& c, const std::function<void()>& fresh,
                    const std::function<std::optional<std::string>()>& attempt, const std::string& retry_refusal,
                    const std::function<std::size_t()>& held, std::size_t once, const std::function<void()>& after,
                    std::size_t& walks, std::size_t& safe, bool opened_again = false) {
  int steps = -1;
  for (const auto& w : walk_ways()) {
    if (!walk_way_possible(c, w)) continue;
    for (int step = 0; steps < 0 || step < steps; ++step) {
      SCOPED_TRACE(w.name + ", write " + std::to_string(step + 1));
      fresh();
      const WalkEnd end = cut_walk(c, w, step, attempt, retry_refusal, held, once, opened_again);
      if (after) after();
      if (end == WalkEnd::NoSuchStep) {
        // The first way counts the command's writes; every other way cuts each of them.
        if (steps < 0) {
          if (step == 0) ADD_FAILURE() << "the command sent no write";
          steps = step;
          break;
        }
        ADD_FAILURE() << "the cut write was never sent";
      }
      ++walks;
      safe += end == WalkEnd::Safe ? 1 : 0;
    }
  }
}

TEST_F(CloudWritesWalk, EveryCloudWriteIsSafeToRetryAfterALostAnswer) {
  using W = CloudWritesWalk;
  const std::string plans = "/rest/v1/cloud_installment_plans";
  const std::string guarantors = "/rest/v1/cloud_installment_guarantors";
  const std::vector<WalkedWrite> walked = {
      // Imports, stock, marketing, pay links, the pipeline, purchasing papers, requests for
      // quotes, sales, solar projects, storage, the web shop and storefront, subscriptions, the
      // team and WhatsApp.
      {"save_coupon", nullptr,
       {{"input", {{"fields", {{"code", "SUMMER10"}, {"discount_type", "percentage"}, {"discount_value", 10}}}}}},
       "/rest/v1/cloud_coupons", [](const W& w) { return w.cloud_.rows("cloud_coupons").size(); }, 1, {}, "POST"},
      {"set_coupon_active", [](W& w) { w.trade_row("cloud_coupons", {{"id", "k1"}, {"is_active", true}}); },
       {{"id", "k1"}, {"active", false}}, "/rest/v1/cloud_coupons",
       [](const W& w) { return w.count("cloud_coupons", W::has("is_active", false)); }},
      {"delete_coupon", [](W& w) { w.trade_row("cloud_coupons", {{"id", "k1"}}); }, {{"id", "k1"}},
       "/rest/v1/cloud_coupons", [](const W& w) { return w.cloud_.rows("cloud_coupons").size(); }, 0},
      {"save_marketing_setting", nullptr, {{"key", "coupons_enabled"}, {"value", "true"}}, "/rest/v1/cloud_settings",
       [](const W& w) { return w.count("cloud_settings", W::has("key", "coupons_enabled")); }},
      {"save_affiliate", nullptr, {{"input", {{"fields", {{"name", "Reef Partner"}, {"email", "p@reef.test"}}}}}},
       "/rest/v1/cloud_affiliates", [](const W& w) { return w.cloud_.rows("cloud_affiliates").size(); }, 1, {}, "POST"},
      {"set_affiliate_status", [](W& w) { w.trade_row("cloud_affiliates", {{"id", "a1"}, {"status", "pending"}}); },
       {{"id", "a1"}, {"status", "paused"}}, "/rest/v1/cloud_affiliates",
       [](const W& w) { return w.count("cloud_affiliates", W::has("status", "paused")); }},
      {"approve_affiliate_commissions",
       [](W& w) { w.trade_row("cloud_affiliate_commissions", {{"id", "m1"}, {"status", "pending"}}); }, {{"ids", {"m1"}}},
       "/rest/v1/rpc/approve_affiliate_commissions",
       [](const W& w) { return w.count("cloud_affiliate_commissions", W::has("status", "approved")); }},
      {"record_affiliate_payout",
       [](W& w) { w.trade_row("cloud_affiliate_commissions", {{"id", "m1"}, {"status", "approved"}}); },
       {{"input", {{"affiliateId", "a1"}, {"commissionIds", {"m1"}}, {"bankAccountId", "acc1"}}}},
       "/rest/v1/rpc/record_affiliate_payout", [](const W& w) { return w.cloud_.rows("cloud_affiliate_payouts").size(); }},
      {"reopen_order",
       [](W& w) {
         const Json order = {{"id", "o1"}, {"business_id", "b1"}, {"order_number", "W-1"}, {"status", "cancelled"}, {"total", 120}};
         w.put_row("cloud_webshop_orders", order);
         w.cloud_.put_rows("cloud_webshop_orders", {order});
       },
       {{"id", "o1"}}, "/rest/v1/rpc/reopen_webshop_order",
       [](const W& w) { return w.count("cloud_webshop_orders", W::has("status", "pending")); }},
      // The suite's two settings rows are upserts on their key: a retry sets the same value.
      {"save_solar_bom_defaults", nullptr, {{"value", {{"panelMargin", 10}}}}, "/rest/v1/cloud_settings",
       [](const W& w) { return w.count("cloud_settings", W::has("key", "solar_bom_defaults")); }},
      {"save_solar_suite_settings", nullptr, {{"value", {{"classic", true}}}}, "/rest/v1/cloud_settings",
       [](const W& w) { return w.count("cloud_settings", W::has("key", "solar_suite")); }},
      {"create_solar_project", nullptr, {{"input", {{"name", "Roof A"}}}}, "/rest/v1/cloud_solar_projects",
       [](const W& w) { return w.cloud_.rows("cloud_solar_projects").size(); }},
      {"update_solar_project", [](W& w) { w.trade_solar_project(); }, {{"id", "sp1"}, {"patch", {{"name", "Roof B"}}}},
       "/rest/v1/cloud_solar_projects", [](const W& w) { return w.count("cloud_solar_projects", W::has("name", "Roof B")); },
       1, {}, "PATCH"},
      {"duplicate_solar_project", [](W& w) { w.trade_solar_project(); }, {{"id", "sp1"}}, "/rest/v1/cloud_solar_projects",
       [](const W& w) { return w.cloud_.rows("cloud_solar_projects").size() - 1; }, 1, {}, "POST"},
      {"delete_solar_project", [](W& w) { w.trade_solar_project(); }, {{"id", "sp1"}}, "/rest/v1/cloud_solar_projects",
       [](const W& w) { return w.cloud_.rows("cloud_solar_projects").size(); }, 0, {}, "DELETE"},
      {"attach_solar_document", [](W& w) { w.trade_solar_project(); },
       {{"projectId", "sp1"}, {"sourceType", "quote"}, {"sourceId", "q1"}}, "/rest/v1/cloud_solar_project_documents",
       [](const W& w) { return w.cloud_.rows("cloud_solar_project_documents").size(); }},
      {"link_solar_document", [](W& w) { w.trade_solar_project(); }, {{"projectId", "sp1"}, {"kind", "invoice"}, {"id", "i1"}},
       "/rest/v1/cloud_solar_project_documents",
       [](const W& w) { return w.cloud_.rows("cloud_solar_project_documents").size(); }},
      {"detach_solar_document",
       [](W& w) { w.trade_row("cloud_solar_project_documents", {{"id", "sd1"}, {"project_id", "sp1"}}); },
       {{"linkId", "sd1"}}, "/rest/v1/cloud_solar_project_documents",
       [](const W& w) { return w.cloud_.rows("cloud_solar_project_documents").size(); }, 0},
      {"save_storefront", nullptr, {{"settings", {{"hero_headline", "Hi"}}}}, "/rest/v1/cloud_settings",
       [](const W& w) { return w.count("cloud_settings", W::has("key", "hero_headline")); }},
      // Emptying the shop's cache again is what the retry asks for.
      {"purge_storefront", nullptr, Json::object(), "/functions/v1/zivavavede-storefront-purge-cache",
       [](const W& w) { return w.cloud_.requests_to("/functions/v1/zivavavede-storefront-purge-cache").empty() ? 0u : 1u; }},
      {"create_subscription", nullptr,
       {{"input", {{"customerId", "c1"}, {"planName", "Gold"}, {"billingInterval", "month"}, {"price", 10}}}},
       "/rest/v1/rpc/subscription_create", [](const W& w) { return w.cloud_.rows("cloud_subscriptions").size(); }},
      {"save_subscription_settings", nullptr, {{"settings", {{"grace_days", 5}}}}, "/rest/v1/cloud_subscription_settings",
       [](const W& w) { return w.cloud_.rows("cloud_subscription_settings").size(); }},
      {"update_rfq", [](W& w) { w.trade_row("cloud_rfqs", {{"id", "q1"}, {"status", "new"}}); },
       {{"id", "q1"}, {"patch", {{"status", "quoted"}}}}, "/rest/v1/cloud_rfqs",
       [](const W& w) { return w.count("cloud_rfqs", W::has("status", "quoted")); }, 1, {}, "PATCH"},
      {"make_access_key", nullptr, {{"role", "cashier"}}, "/rest/v1/business_access_keys",
       [](const W& w) { return w.cloud_.rows("business_access_keys").size(); }},
      {"delete_access_key", [](W& w) { w.trade_row("business_access_keys", {{"id", "k1"}, {"role", "cashier"}}); },
       {{"id", "k1"}}, "/rest/v1/business_access_keys", [](const W& w) { return w.cloud_.rows("business_access_keys").size(); },
       0},
      {"set_role_permission", nullptr, {{"role", "cashier"}, {"key", "orders"}, {"enabled", true}},
       "/rest/v1/business_role_permissions",
       [](const W& w) { return w.count("business_role_permissions", W::has("permission_key", "orders")); }},
      {"set_member_role", [](W& w) { w.trade_row("business_members", {{"id", "m1"}, {"user_id", "u9"}, {"role", "cashier"}}); },
       {{"id", "m1"}, {"role", "accountant"}}, "/rest/v1/business_members",
       [](const W& w) { return w.count("business_members", W::has("role", "accountant")); }, 1, {}, "PATCH"},
      {"remove_member", [](W& w) { w.trade_row("business_members", {{"id", "m1"}, {"user_id", "u9"}, {"role", "cashier"}}); },
       {{"id", "m1"}}, "/rest/v1/business_members", [](const W& w) { return w.cloud_.rows("business_members").size(); }, 0,
       "That person is no longer in the team.", "DELETE"},
      {"create_payment_link", nullptr, {{"input", {{"title", "Deposit"}, {"amount", 50}, {"currency", "MVR"}}}},
       kPaymentLinksPath, [](const W& w) { return w.cloud_.rows("cloud_payment_links").size(); }},
      {"create_pay_link",
       [](W& w) { w.trade_invoice_here(); },
       {{"kind", "invoice"}, {"id", "i1"}}, kPaymentLinksPath,
       [](const W& w) { return w.cloud_.rows("cloud_payment_links").size(); }},
      {"set_payment_link_active", [](W& w) { w.trade_row("cloud_payment_links", {{"id", "l1"}, {"is_active", true}}); },
       {{"id", "l1"}, {"active", false}}, kPaymentLinksPath,
       [](const W& w) { return w.count("cloud_payment_links", W::has("is_active", false)); }},
      {"delete_payment_link", [](W& w) { w.trade_row("cloud_payment_links", {{"id", "l1"}, {"deleted_at", nullptr}}); },
       {{"id", "l1"}}, kPaymentLinksPath,
       [](const W& w) { return w.cloud_.rows("cloud_payment_links").size() - w.count("cloud_payment_links", W::has("deleted_at", nullptr)); }},
      {"review_link_payment", [](W& w) { w.trade_waiting_payment(); }, {{"paymentId", "y1"}, {"approve", true}},
       kPaymentLinksPath, [](const W& w) { return w.count("cloud_payment_link_payments", W::has("status", "paid")); }},
      {"review_slip", [](W& w) { w.trade_waiting_payment(); },
       {{"kind", "invoice"}, {"id", "i1"}, {"paymentId", "y1"}, {"approve", true}}, kPaymentLinksPath,
       [](const W& w) { return w.count("cloud_payment_link_payments", W::has("status", "paid")); }},
      {"whatsapp_send", nullptr, {{"conversationId", "c1"}, {"text", "Your order is ready"}}, "/functions/v1/whatsapp-send",
       [](const W& w) { return w.cloud_.rows("whatsapp_messages").size(); }},
      {"whatsapp_send_template", nullptr, {{"input", {{"to", "9607771234"}, {"name", "order_ready"}, {"language", "en_US"}}}},
       "/functions/v1/whatsapp-send", [](const W& w) { return w.cloud_.rows("whatsapp_messages").size(); }},
      {"whatsapp_send_file", nullptr,
       {{"input", {{"conversationId", "c1"}, {"file", {{"base64", "JVBERi0x"}, {"filename", "INV-1.pdf"}}}}}},
       "/functions/v1/whatsapp-send", [](const W& w) { return w.cloud_.rows("whatsapp_messages").size(); }},
      {"whatsapp_create_template", nullptr,
       {{"input", {{"name", "order_ready"}, {"language", "en_US"}, {"category", "UTILITY"}, {"bodyText", "Ready"}}}},
       "/functions/v1/whatsapp-templates", [](const W& w) { return w.cloud_.rows("whatsapp_templates").size(); }},
      {"whatsapp_delete_template",
       [](W& w) { w.trade_row("whatsapp_templates", {{"id", "t1"}, {"name", "order_ready"}, {"language", "en_US"}}); },
       {{"id", "t1"}}, "/functions/v1/whatsapp-templates",
       [](const W& w) { return w.cloud_.rows("whatsapp_templates").size(); }, 0},
      {"whatsapp_sync_templates", nullptr, Json::object(), "/functions/v1/whatsapp-templates",
       [](const W& w) { return w.cloud_.requests_to("/functions/v1/whatsapp-templates").empty() ? 0u : 1u; }},
      {"whatsapp_read", [](W& w) { w.trade_row("whatsapp_conversations", {{"id", "c1"}, {"unread_count", 3}}); },
       {{"conversationId", "c1"}}, "/rest/v1/whatsapp_conversations",
       [](const W& w) { return w.count("whatsapp_conversations", W::has("unread_count", 0)); }},
      {"whatsapp_set_cap", [](W& w) { w.trade_whatsapp_number(true); }, {{"cap", 200}}, "/rest/v1/whatsapp_accounts",
       [](const W& w) { return w.count("whatsapp_accounts", W::has("service_message_cap", 200)); }},
      {"whatsapp_register", [](W& w) { w.trade_whatsapp_number(false); }, {{"pin", "123456"}},
       "/functions/v1/whatsapp-connect", [](const W& w) { return w.count("whatsapp_accounts", W::has("is_active", true)); }},
      {"whatsapp_disconnect", [](W& w) { w.trade_whatsapp_number(true); }, Json::object(), "/functions/v1/whatsapp-connect",
       [](const W& w) { return w.count("whatsapp_accounts", W::has("is_active", false)); }},
      {"save_pipeline", nullptr, {{"input", {{"name", "Solar"}, {"stages", {{{"name", "Lead"}}, {{"name", "Won"}, {"kind", "won"}}}}}}},
       "/rest/v1/rpc/pipeline_create_with_stages", [](const W& w) { return w.cloud_.rows("cloud_pipelines").size(); }},
      {"archive_pipeline", [](W& w) { w.trade_pipeline(); }, {{"id", "p1"}, {"archived", true}}, "/rest/v1/cloud_pipelines",
       [](const W& w) { return w.count("cloud_pipelines", W::has("is_archived", true)); }},
      {"delete_pipeline", [](W& w) { w.trade_pipeline(); }, {{"id", "p1"}}, "/rest/v1/cloud_pipelines",
       [](const W& w) { return w.cloud_.rows("cloud_pipelines").size(); }, 0},
      {"save_pipeline_stage", [](W& w) { w.trade_pipeline(); }, {{"pipelineId", "p1"}, {"input", {{"name", "Quote"}}}},
       "/rest/v1/cloud_pipeline_stages", [](const W& w) { return w.count("cloud_pipeline_stages", W::has("name", "Quote")); },
       1, {}, "POST"},
      {"order_pipeline_stages", [](W& w) { w.trade_pipeline(); }, {{"ids", {"s2", "s1"}}}, "/rest/v1/cloud_pipeline_stages",
       [](const W& w) { return w.count("cloud_pipeline_stages", W::has("position", 0)); }},
      {"delete_pipeline_stage",
       [](W& w) {
         w.trade_pipeline();
         w.trade_row("cloud_pipeline_cards", {{"id", "d1"}, {"pipeline_id", "p1"}, {"stage_id", "s1"}, {"title", "Roof"}});
       },
       {{"id", "s1"}, {"moveTo", "s2"}}, "/rest/v1/cloud_pipeline_stages",
       [](const W& w) { return w.cloud_.rows("cloud_pipeline_stages").size(); }, 1, {}, "DELETE"},
      {"save_deal", [](W& w) { w.trade_pipeline(); },
       {{"input", {{"pipelineId", "p1"}, {"stageId", "s1"}, {"fields", {{"title", "Roof"}}}}}}, "/rest/v1/cloud_pipeline_cards",
       [](const W& w) { return w.cloud_.rows("cloud_pipeline_cards").size(); }, 1, {}, "POST"},
      {"move_deal",
       [](W& w) {
         w.trade_pipeline();
         w.trade_row("cloud_pipeline_cards", {{"id", "d1"}, {"pipeline_id", "p1"}, {"stage_id", "s1"}, {"title", "Roof"}});
       },
       {{"cardId", "d1"}, {"stageId", "s2"}}, "/rest/v1/rpc/pipeline_move_card",
       [](const W& w) { return w.count("cloud_pipeline_cards", W::has("stage_id", "s2")); }},
      {"delete_deal",
       [](W& w) { w.trade_row("cloud_pipeline_cards", {{"id", "d1"}, {"pipeline_id", "p1"}, {"stage_id", "s1"}}); },
       {{"id", "d1"}}, "/rest/v1/cloud_pipeline_cards", [](const W& w) { return w.cloud_.rows("cloud_pipeline_cards").size(); },
       0, {}, "DELETE"},
      {"put_po_on_import",
       [](W& w) {
         w.put_row("cloud_purchase_orders", {{"id", "0d1"}, {"business_id", "b1"}, {"status", "draft"}});
         w.trade_row("cloud_purchase_orders", {{"id", "0d1"}, {"status", "draft"}});
       },
       {{"poId", "0d1"}}, "/rest/v1/import_shipments",
       [](const W& w) { return w.cloud_.rows("import_shipments").size() * w.cloud_.rows("import_shipment_orders").size(); },
       1, {}, "POST"},
      {"new_import", nullptr, Json::object(), "/rest/v1/import_shipments",
       [](const W& w) { return w.cloud_.rows("import_shipments").size(); }},
      {"save_import", [](W& w) { w.trade_import("1a"); }, {{"id", "1a"}, {"patch", {{"vessel", "Kota Wijaya"}}}},
       "/rest/v1/import_shipments", [](const W& w) { return w.count("import_shipments", W::has("vessel", "Kota Wijaya")); }},
      {"set_import_stage", [](W& w) { w.trade_import("1a"); }, {{"id", "1a"}, {"to", "shipped"}},
       "/rest/v1/import_shipments", [](const W& w) { return w.count("import_shipments", W::has("status", "shipped")); }, 1, {},
       "PATCH"},
      {"delete_import", [](W& w) { w.trade_import("1a"); }, {{"id", "1a"}}, "/rest/v1/import_shipments",
       [](const W& w) { return w.cloud_.rows("import_shipments").size(); }, 0, {}, "DELETE"},
      {"save_import_cost", [](W& w) { w.trade_import("1a"); },
       {{"id", "1a"}, {"input", {{"cost_category_id", "cc"}, {"amount", 40}, {"currency_code", "MVR"}, {"exchange_rate", 1}}}},
       "/rest/v1/po_landed_costs", [](const W& w) { return w.cloud_.rows("po_landed_costs").size(); }},
      {"delete_import_cost",
       [](W& w) {
         w.trade_import("1a");
         w.cloud_.put_rows("po_landed_costs", {{{"id", "c0"}, {"import_shipment_id", "1a"}, {"amount", 40}}});
       },
       {{"id", "1a"}, {"costId", "c0"}}, "/rest/v1/po_landed_costs",
       [](const W& w) { return w.cloud_.rows("po_landed_costs").size(); }, 0, "That cost is not on this import.", "DELETE"},
      {"put_orders_on_import",
       [](W& w) {
         w.trade_import("1a");
         w.cloud_.put_rows("cloud_purchase_orders", {{{"id", "0d1"}, {"business_id", "b1"}, {"status", "draft"}}});
       },
       {{"id", "1a"}, {"poIds", {"0d1"}}}, "/rest/v1/import_shipment_orders",
       [](const W& w) { return w.cloud_.rows("import_shipment_orders").size(); }},
      {"source_import", nullptr,
       {{"input", {{"docType", "quote"}, {"docId", "d0c1"}, {"supplierId", "5a"}, {"items", {{{"name", "Rice"}}}}}}},
       "/rest/v1/cloud_purchase_orders", [](const W& w) {
         return w.cloud_.rows("import_shipments").size() * w.cloud_.rows("cloud_purchase_orders").size() *
                w.cloud_.rows("import_shipment_orders").size();
       }},
      // The web shop's order steps, sales edits and subscription changes. A confirmed order whose
      // number was lost is numbered here: it is confirmed once, with one delivery.
      {"order_action", [](W& w) { w.order_here("o7"); }, {{"input", {{"orderId", "o7"}, {"action", "confirm"}}}},
       std::string(kWalkRpc) + "generate_delivery_order_number", [](const W& w) { return w.deliveries_of("o7"); }},
      {"edit_sale", [](W& w) { w.sale_here(); }, {{"id", "t1"}, {"items", {{{"qty", 2}}}}, {"apply", true}},
       std::string(kWalkRpc) + "pos_edit_sale", [](const W& w) { return w.cloud_.rows("walk_sale_edits").size(); }},
      {"change_subscription_plan", [](W& w) { w.subscription_here("active"); },
       {{"id", "sub1"}, {"plan", {{"planName", "Platinum"}}}, {"prorate", true}, {"apply", true}},
       std::string(kWalkRpc) + "subscription_change_plan",
       [](const W& w) { return w.cloud_.rows("cloud_subscription_invoices").size(); }},
      {"subscription_step", [](W& w) { w.subscription_here("active"); }, {{"id", "sub1"}, {"step", "pause"}},
       std::string(kWalkRpc) + "subscription_pause",
       [](const W& w) { return w.count("cloud_subscription_events", W::has("kind", "paused")); }},
      // Purchasing papers and shipments, clearing unused stored files, the shop's own domain, its
      // pages and pictures, and the files of products.
      {"remove_po_paper", [](W& w) { w.cloud_.put_rows("po_documents", {{{"id", "pd1"}, {"purchase_order_id", "0d2"}}}); },
       {{"id", "pd1"}}, "/rest/v1/po_documents", [](const W& w) { return w.cloud_.rows("po_documents").size(); }, 0},
      {"save_po_shipment", [](W& w) { w.paper_order(); },
       {{"poId", "0d2"}, {"row", {{"carrier", "Maersk"}, {"status", "in_transit"}}}}, "/rest/v1/po_shipments",
       [](const W& w) { return w.count("po_shipments", W::has("carrier", "Maersk")); }, 1, {}, "POST"},
      {"delete_po_shipment",
       [](W& w) {
         w.paper_order();
         w.cloud_.put_rows("po_shipments", {{{"id", "sh1"}, {"purchase_order_id", "0d2"}, {"carrier", "Maersk"}}});
       },
       {{"id", "sh1"}}, "/rest/v1/po_shipments", [](const W& w) { return w.cloud_.rows("po_shipments").size(); }, 0, {},
       "DELETE"},
      {"take_po_off_import",
       [](W& w) {
         w.trade_import("1b");
         w.trade_row("import_shipment_orders", {{"id", "io1"}, {"import_shipment_id", "1b"}, {"purchase_order_id", "0d2"}});
       },
       {{"poId", "0d2"}}, "/rest/v1/import_shipment_orders",
       [](const W& w) { return w.cloud_.rows("import_shipment_orders").size(); }, 0, {}, "DELETE"},
      {"clear_unused_files",
       [](W& w) { w.cloud_.put_rows("walk_stored_files", {{{"id", "f1"}}, {{"id", "f2"}}, {{"id", "f3"}}}); },
       {{"ids", {"f1", "f2"}}}, "/functions/v1/retail-storage-cleanup",
       [](const W& w) { return w.cloud_.rows("walk_stored_files").size(); }},
      {"check_store_domain", nullptr, {{"domain", "Shop.Example.com"}}, "/functions/v1/retail-verify-custom-domain",
       [](const W& w) { return w.count("businesses", W::has("custom_domain", "shop.example.com")); }},
      {"remove_store_domain", [](W& w) { w.shop_domain("shop.example.com"); }, Json::object(), "/rest/v1/businesses",
       [](const W& w) { return w.count("businesses", W::has("custom_domain", nullptr)); }, 1, {}, "PATCH"},
      {"storefront_page", nullptr, {{"action", "save"}, {"input", {{"slug", "home"}, {"title", "Home"}}}},
       "/functions/v1/storefront-page", [](const W& w) { return w.count("walk_pages", W::has("title", "Home")); }},
      // Each attempt picks a new place for the file: the retry stores it at the first one's.
      {"upload_store_image", nullptr, {{"slot", "hero"}, {"path", picked_scan("hero.png", "\x89PNG")}},
       "/functions/v1/zivavavede-upload-to-r2", [](const W& w) { return w.cloud_.rows("walk_stored_files").size(); }},
      {"upload_product_file", nullptr, {{"kind", "manual"}, {"path", picked_scan("manual.pdf", "%PDF-1.4")}},
       "/functions/v1/zivavavede-upload-to-r2", [](const W& w) { return w.cloud_.rows("walk_stored_files").size(); }},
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
      // Instalment plans: changes, removal, the agreement's text, fulfilment, papers and signing.
      {"update_installment_plan", [](W& w) { w.both_have_plan("p1"); },
       {{"planId", "p1"},
        {"input",
         {{"customerId", "c1"}, {"items", {{{"name", "Cooker"}, {"quantity", 1}, {"unitPrice", 600}}}},
          {"durationMonths", 6}, {"paymentDueDay", 15}, {"interestMethod", "flat"}, {"interestRate", 10},
          {"advanceMode", "amount"}, {"advanceValue", 0}, {"latePaymentFinePercentage", 5}}}},
       std::string(kWalkRpc) + "update_installment_plan",
       [](const W& w) {
         return w.count("cloud_installment_plans", W::has("duration_months", 6)) *
                w.count("cloud_installment_plan_items", W::has("plan_id", "p1"));
       }},
      {"delete_installment_plan", [](W& w) { w.both_have_plan("p1"); }, {{"planId", "p1"}}, plans,
       [](const W& w) { return w.cloud_.rows("cloud_installment_plans").size(); }, 0, {}, "DELETE"},
      {"save_plan_agreement", [](W& w) { w.both_have_plan("p1"); },
       {{"planId", "p1"}, {"agreement", {{"terms", "Paid monthly."}}}}, plans,
       [](const W& w) {
         return w.count("cloud_installment_plans",
                        [](const Json& r) { return r.value("agreement", Json()).value("terms", "") == "Paid monthly."; });
       },
       1, {}, "PATCH"},
      {"set_installment_fulfilment", [](W& w) { w.both_have_plan("p1"); },
       {{"planId", "p1"}, {"input", {{"method", "delivery"}, {"expectedDate", "2027-01-10"}}}}, plans,
       [](const W& w) { return w.count("cloud_installment_plans", W::has("fulfilment_method", "delivery")); }, 1, {},
       "PATCH"},
      {"withdraw_plan_signing",
       [](W& w) {
         w.both_have_plan("p1");
         w.cloud_.put_rows("cloud_agreement_links", {{{"id", "al1"}, {"business_id", "b1"}, {"subject_type", "installment_plan"},
                                                      {"subject_id", "p1"}, {"revoked_at", nullptr}}});
       },
       {{"planId", "p1"}}, "/rest/v1/cloud_agreement_links",
       [](const W& w) {
         return w.count("cloud_agreement_links", [](const Json& r) { return r.value("revoked_at", Json()).is_null(); });
       },
       0, {}, "PATCH"},
      // The slot names the one file stored.
      {"set_plan_document", [](W& w) { w.both_have_plan("p1"); },
       {{"planId", "p1"}, {"slot", "contract"}, {"path", picked_scan("contract.pdf", "%PDF-1.4")}},
       "/functions/v1/zivavavede-upload-to-r2",
       [](const W& w) {
         const bool named = w.count("cloud_installment_plans", [](const Json& r) {
           return r.value("contract_document_url", Json()).is_string();
         }) == 1;
         return named ? w.cloud_.rows("walk_stored_files").size() : 0u;
       }},
      {"start_plan_signing", [](W& w) { w.both_have_plan("p1"); }, {{"planId", "p1"}}, "/rest/v1/cloud_agreement_links",
       [](const W& w) {
         return w.count("cloud_agreement_links", [](const Json& r) {
           return r.value("subject_id", Json()) == "p1" && r.value("revoked_at", Json()).is_null();
         });
       }},
      {"send_plan_agreement", [](W& w) { w.both_have_plan("p1"); }, {{"planId", "p1"}, {"to", "aisha@example.mv"}},
       "/functions/v1/retail-send-agreement", [](const W& w) { return w.emails_about("installment_plan"); }, 1,
       std::string(kEmailMayHaveGone)},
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
      // Uploads: the brand pictures, signatures, bank logos, purchase papers and product files. The
      // retry stores the file where the first attempt did, so one file is kept and what names it
      // names that one.
      {"set_brand_image", [](W& w) { w.stored_uploads(); },
       {{"kind", "stamp"}, {"path", picked_scan("stamp.png", "\x89PNG stamp")}}, "/rest/v1/cloud_settings",
       [](const W& w) {
         return w.files_named("business-assets/b1/stamp-", [&](const std::string& address) {
           return w.count("cloud_settings", [&](const Json& r) {
             return r["key"] == "business_stamp_url" && r["value"] == address;
           });
         });
       },
       1, {}, "POST"},
      {"upload_signature", [](W& w) { w.stored_uploads(); }, {{"path", picked_scan("sign.png", "\x89PNG sign")}},
       "/functions/v1/zivavavede-upload-to-r2", [](const W& w) { return w.stored_under("business-assets/b1/signatory-").size(); }},
      {"upload_bank_logo", [](W& w) { w.stored_uploads(); }, {{"path", picked_scan("bank.png", "\x89PNG bank")}},
       "/functions/v1/zivavavede-upload-to-r2", [](const W& w) { return w.stored_under("business-assets/b1/bank-logo-").size(); }},
      {"attach_po_paper",
       [](W& w) {
         w.paper_order();
         w.stored_uploads();
       },
       {{"poId", "0d2"}, {"kind", "customs"}, {"path", picked_scan()}}, "/functions/v1/zivavavede-upload-to-r2",
       [](const W& w) {
         return w.files_named("purchase-orders/b1/", [&](const std::string& address) {
           return w.count("po_documents", W::has("file_url", address));
         });
       }},
      // The file goes to the place the cloud gave the first attempt.
      {"upload_digital_file", [](W& w) { w.stored_uploads(); }, {{"path", picked_scan("manual.pdf", "%PDF-1.7")}},
       "/storage/v1/upload/sign/", [](const W& w) { return w.stored_under("digital-files/b1/").size(); }, 1, {}, "PUT"},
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
       // The step done, and its history row at most once (a history row is sent best-effort).
       [](const W& w) {
         const std::size_t events = w.count("cloud_fulfillment_events", W::has("kind", "step_done"));
         return events > 1 ? events : w.count("cloud_fulfillment_step_runs", W::has("status", "done"));
       }},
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
       [](const W& w) {
         const std::size_t events = w.count("cloud_fulfillment_events", W::has("kind", "cancelled"));
         return events > 1 ? events : w.count("cloud_fulfillment_runs", W::has("status", "cancelled"));
       }},
      // The staff are told of the chat once: a notice sent twice is a write done twice.
      {"start_support_chat", [](W& w) { walk_relay_records(w, "retail-send-platform-notification"); }, Json::object(),
       "/rest/v1/support_chat_sessions",
       [](const W& w) {
         const std::size_t chats = w.cloud_.rows("support_chat_sessions").size();
         const std::size_t notices = walk_relayed(w, "retail-send-platform-notification");
         return notices > 1 ? chats + notices : chats;
       }},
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
      // The live keys: a key whose secret a restart forgot is withdrawn and another made.
      {"create_api_key", nullptr, {{"name", "Web orders"}, {"permissions", {"orders:read"}}}, "/rest/v1/api_keys",
       [](const W& w) { return w.count("api_keys", W::has("is_active", true)); }},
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
      // Agreements, the solar suite's agreements, files, sessions and verification codes, and API keys.
      {"save_document_agreement", nullptr, {{"documentId", "inv-1"}, {"patch", {{"productLabel", "Battery"}}}},
       "/rest/v1/cloud_invoices",
       [](const W& w) {
         return w.count("cloud_invoices", [](const Json& r) { return r["supply_agreement"]["productLabel"] == "Battery"; });
       },
       1, {}, "PATCH"},
      // A share reads the links first: the retry finds the one the first attempt made.
      {"share_document_agreement", nullptr, {{"documentId", "inv-1"}}, "/rest/v1/cloud_agreement_links",
       [](const W& w) { return w.active_agreement_links(); }, 1, {}, "POST"},
      // An amendment takes the live links back before making one: the retry takes back the first
      // attempt's link or finds it.
      {"amend_document_agreement", [](W& w) { w.agreement_link_here(); }, {{"documentId", "inv-1"}},
       "/rest/v1/cloud_agreement_links", [](const W& w) { return w.active_agreement_links(); }, 1, {}, "POST"},
      {"reset_document_agreement", [](W& w) { w.agreement_link_here(); }, {{"documentId", "inv-1"}},
       "/rest/v1/cloud_agreement_links", [](const W& w) { return w.active_agreement_links(); }, 1, {}, "POST"},
      {"solar_share_agreement", [](W& w) { w.trade_solar_project(); },
       {{"projectId", "sp1"}, {"parties", kWalkSolarParties}, {"pdfPayload", kWalkSolarPaper}},
       "/rest/v1/cloud_agreement_links", [](const W& w) { return w.active_agreement_links(); }, 1, {}, "POST"},
      {"solar_amend_agreement", [](W& w) { w.solar_agreement_here(); },
       {{"projectId", "sp1"}, {"parties", kWalkSolarParties}, {"pdfPayload", kWalkSolarPaper}},
       "/rest/v1/cloud_agreement_links", [](const W& w) { return w.active_agreement_links(); }, 1, {}, "POST"},
      {"solar_reset_agreement", [](W& w) { w.solar_agreement_here(); },
       {{"projectId", "sp1"}, {"parties", kWalkSolarParties}, {"pdfPayload", kWalkSolarPaper}},
       "/rest/v1/cloud_agreement_links", [](const W& w) { return w.active_agreement_links(); }, 1, {}, "POST"},
      // A file goes to its own path: the retry writes the same bytes there again.
      {"upload_solar_file", nullptr,
       {{"folder", "solar-project-documents"}, {"path", "sp1/roof.png"}, {"base64", "cm9vZg=="}, {"contentType", "image/png"}},
       "/storage/v1/upload/sign/", [](const W& w) { return w.solar_files(); }, 1, {}, "PUT"},
      {"delete_solar_file",
       [](W& w) { w.cloud_.put_object("solar-project-documents/b1/sp1/roof.png", StoredObject{"roof", "image/png", {}}); },
       {{"folder", "solar-project-documents"}, {"path", "b1/sp1/roof.png"}}, "/functions/v1/retail-private-files",
       [](const W& w) { return w.solar_files(); }, 0},
      // E-mails, texted and issued codes, and the account's password and deletion. An e-mail the
      // cloud keeps no record of is not sent again by the retry of a send whose answer was lost.
      {"send_document_agreement", nullptr, {{"documentId", "inv-1"}, {"to", "aisha@example.mv"}},
       "/functions/v1/retail-send-agreement", [](const W& w) { return w.emails_about("invoice"); }, 1,
       std::string(kEmailMayHaveGone)},
      {"solar_send_agreement", [](W& w) { w.trade_solar_project(); },
       {{"projectId", "sp1"}, {"body", {{"to", "aisha@example.mv"}}}, {"pdfPayload", kWalkSolarPaper}},
       "/functions/v1/retail-send-agreement", [](const W& w) { return w.emails_about("solar_project"); }, 1,
       std::string(kEmailMayHaveGone)},
      // A document has one code: asked again, the cloud answers the same one.
      {"solar_issue_verification_code", [](W& w) { w.trade_solar_project(); }, {{"projectId", "sp1"}},
       std::string(kWalkRpc) + "issue_document_code",
       [](const W& w) { return w.cloud_.rows("walk_document_codes").size(); }},
      // A code sent again replaces the phone's earlier one: one code verifies, for the number as
      // the first attempt sent it.
      {"send_phone_code", nullptr, {{"phone", "7771234"}}, "/functions/v1/retail-send-onboarding-otp",
       [](const W& w) {
         return w.phone_code("+9607771234").empty() ? 0u : w.count("walk_phone_codes", W::has("valid", true));
       }},
      {"change_password", nullptr, {{"current", "pw"}, {"next", "battery staple"}}, "/auth/v1/user",
       [](const W& w) { return w.cloud_.password_is(w.user_, "battery staple") ? 1u : 0u; }, 1, {}, "PUT",
       [](W& w) { w.cloud_.set_password(w.user_, "pw"); }},
      // One live key: the one whose secret was lost with the answer is revoked.
      {"create_ai_key", nullptr, {{"name", "Claude desktop"}, {"scopes", {"write_orders"}}},
       std::string(kWalkRpc) + "create_mcp_api_key",
       [](const W& w) { return w.count("mcp_api_keys", [](const Json& r) { return r["revoked_at"].is_null(); }); }},
      {"delete_my_account", nullptr, {{"confirm", "DELETE ACCOUNT"}}, std::string(kWalkRpc) + "delete_user_account",
       [](const W& w) { return w.cloud_.user_by_email(w.email_) ? 1u : 0u; }, 0, {}, {},
       [](W& w) { w.signed_in_again(); }},
      // Mails sent through services that take no key and keep nothing to look for: after an
      // unknown outcome the retry is held back, saying when another can be sent, never mailed.
      {"resend_sign_up", nullptr, {{"email", "new@reef.test"}}, "/auth/v1/resend",
       [](const W& w) { return w.cloud_.sent_to("new@reef.test"); }, 1, walk_held_mail()},
      {"send_password_reset", nullptr, {{"email", "u1@shop.test"}}, "/functions/v1/retail-send-password-reset",
       [](const W& w) { return w.cloud_.sent_to("u1@shop.test"); }, 1, walk_held_mail()},
      {"test_connection", nullptr, {{"provider", "resend"}, {"to", "ann@shop.mv"}}, "/functions/v1/retail-send-test-email",
       [](const W& w) { return w.cloud_.sent_to("ann@shop.mv"); }, 1, walk_held_mail()},
      // The channel relays: the command cannot tell what the function does with an action, so the
      // retry after a lost answer is answered "may already be recorded", never sent blind.
      {"mailbox", [](W& w) { walk_relay_records(w, "mailbox"); },
       {{"action", "send"}, {"input", {{"to", "aisha@example.mv"}, {"body", "Your order is ready"}}}},
       "/functions/v1/mailbox", [](const W& w) { return walk_relayed(w, "mailbox"); }, 1, std::string(kCloudNotConfirmed)},
      {"agent", [](W& w) { walk_relay_records(w, "agent-reply"); },
       {{"action", "override"}, {"input", {{"conversationId", "cv1"}, {"text", "We open at nine"}}}},
       "/functions/v1/agent-reply", [](const W& w) { return walk_relayed(w, "agent-reply"); }, 1,
       std::string(kCloudNotConfirmed)},
      {"social", [](W& w) { walk_relay_records(w, "meta-messages"); },
       {{"action", "send"}, {"input", {{"threadId", "th1"}, {"text", "Thanks for asking"}}}},
       "/functions/v1/meta-messages", [](const W& w) { return walk_relayed(w, "meta-messages"); }, 1,
       std::string(kCloudNotConfirmed)},
      {"meta_connect", [](W& w) { walk_relay_records(w, "meta-connect"); },
       {{"action", "sync"}, {"input", Json::object()}}, "/functions/v1/meta-connect",
       [](const W& w) { return walk_relayed(w, "meta-connect"); }, 1, std::string(kCloudNotConfirmed)},
      {"meta_conversions", [](W& w) { walk_relay_records(w, "meta-conversions"); },
       {{"action", "check"}, {"input", {{"eventName", "Purchase"}}}}, "/functions/v1/meta-conversions",
       [](const W& w) { return walk_relayed(w, "meta-conversions"); }, 1, std::string(kCloudNotConfirmed)},
      // Opened after a new signature, the agreement stores its signed copy again at the link's own
      // path: the retry stores the same copy there.
      {"document_agreement",
       [](W& w) {
         w.agreement_link_here();
         w.cloud_.edit_rows("cloud_agreement_links", [](std::vector<Json>& rows) {
           rows[0]["document_path"] = "b1/al1.pdf";
           rows[0]["document_updated_at"] = "2026-12-01T08:00:00Z";
         });
         w.cloud_.put_rows("cloud_agreement_signatures",
                           {{{"id", "sg1"}, {"link_id", "al1"}, {"party_index", 0}, {"party_name", "Aisha Ali"},
                             {"signed_at", "2026-12-02T08:00:00Z"}}});
       },
       {{"documentId", "inv-1"}}, "/rest/v1/cloud_agreement_links",
       [](const W& w) { return w.count("cloud_agreement_links", W::has("document_updated_at", "2026-12-02T08:00:00Z")); },
       1, {}, "PATCH", {}, true},
      // A paper asks for its project's code: asked again, the cloud answers the same one.
      {"solar_pdf", [](W& w) { w.trade_solar_project(); },
       {{"kind", "solar_bom_pdf"}, {"payload", {{"meta", {{"projectId", "sp1"}}}}}},
       std::string(kWalkRpc) + "issue_document_code",
       [](const W& w) { return w.cloud_.rows("walk_document_codes").size(); }},
  };

  std::size_t walks = 0;
  std::size_t safe = 0;
  for (const CloudCommand& command : kCloudCommands) {
    if (!command.writes || walked_under_the_shell(command.name)) continue;
    SCOPED_TRACE(std::string(command.name));
    const auto it = std::ranges::find_if(walked, [&](const WalkedWrite& w) { return w.command == command.name; });
    if (it == walked.end()) {
      ADD_FAILURE() << "no walk for " << command.name;
      ++walks;
      continue;
    }
    // The path whose write the command is about: a walk that never reaches it proves nothing.
    clear_cloud();
    forget_unconfirmed();
    if (it->setup) it->setup(*this);
    cloud_.clear_requests();
    (void)call(command.name, it->args);
    if (cloud_.requests_to(it->lost, it->lost_method.empty() ? "POST" : it->lost_method).empty() &&
        (!it->lost_method.empty() || cloud_.requests_to(it->lost).empty())) {
      ADD_FAILURE() << "no request to " << it->lost;
    }
    if (it->after) it->after(*this);
    const WalkCutters cutters{cloud_, late_.get(), [this] { restart_program(); },
                              [&] { return killed_during(command.name, it->args); }};
    walk_every_way(
        cutters,
        [&] {
          clear_cloud();
          forget_unconfirmed();
          if (it->setup) it->setup(*this);
        },
        [&]() -> std::optional<std::string> {
          auto r = call(command.name, it->args);
          return r ? std::nullopt : std::optional<std::string>(r.error());
        },
        it->retry_refusal, [&] { return it->recorded(*this); }, it->once,
        [&] {
          if (it->after) it->after(*this);
        },
        walks, safe, it->opened_again);
  }
  // The writes made outside the commands: every job kind's, and the local shop's to the tunnel
  // service, each in every way, counted in the same figure.
  WalkCount others;
  walk_job_writes(others);
  walk_tunnel_writes(others);
  walk_account_writes(others);
  walk_session_renewal(others);
  walks += others.walks;
  safe += others.safe;
  // Every class of answer the decision tells apart cut some write: one no walk met is counted,
  // and fails.
  for (const AnswerClass missed : classes_not_walked()) {
    ADD_FAILURE() << "no write was cut with " << answer_class_name(missed);
    ++walks;
  }
  std::cout << "cloud writes safe to retry: " << safe << " of " << walks << "\n";
  EXPECT_EQ(safe, walks);
}

// Account: a new business, one moved online and a key redeemed, each in a program of its own
// under the headless shell, with the walk's check.
class AccountWritesWalk : public AccountRun {
 public:
  using AccountRun::cloud_;
  using AccountRun::http_;
  using AccountRun::run_;
  using AccountRun::start;
  using AccountRun::value;
  using AccountRun::cloud_member;
  using AccountRun::set_meta;
  std::string user_;
  // The memberships of `user_`, of `business` when given.
  std::size_t memberships(const std::string& business = {}) const {
    std::size_t n = 0;
    for (const auto& m : cloud_.rows("business_members")) {
      n += m.value("user_id", std::string()) == user_ && (business.empty() || m.value("business_id", std::string()) == business);
    }
    return n;
  }
};

Json walk_business_input() {
  return {{"name", "Coral Mart"},  {"mode", "retail"},         {"currency", "MVR"},
          {"gstRegistered", false}, {"phone", "7771234"},      {"email", "shop@coral.mv"},
          {"storeSlug", "coral-mart"}, {"acceptedPolicies", {"terms", "privacy", "acceptable-use", "refunds"}}};
}
Json walk_sign_in() { return Json{{"email", "ana@reef.test"}, {"password", "correct horse"}}; }

struct ShellWalkedWrite {
  const char* command;
  std::function<Json(AccountWritesWalk&)> setup;  // the command's arguments once the cloud and program are ready
  std::string lost;
  std::function<std::size_t(const AccountWritesWalk&)> recorded;
};

const ShellWalkedWrite kShellWalkedWrites[] = {
    // The procedure makes a business of a new id on every call: the one the lost answer made is
    // found among the user's own.
    {"create_business",
     [](AccountWritesWalk& w) {
       (void)serve_business_creation(w.cloud_, "biz-1");
       w.cloud_.on_rpc("create_business_with_owner", [&w](const FakeRequest& r) {
         Json row = r.json()["p_business"];
         const std::string id = "biz-" + std::to_string(w.cloud_.rows("businesses").size() + 1);
         row["id"] = id;
         w.cloud_.put_rows("businesses", {row});
         w.cloud_member(id, row["owner_id"].get<std::string>(), "owner");
         return FakeReply{200, Json(id)};
       });
       w.value("sign_in", walk_sign_in());
       return Json{{"input", walk_business_input()}};
     },
     "/rest/v1/rpc/create_business_with_owner", [](const AccountWritesWalk& w) { return w.memberships(); }},
    {"move_online",
     [](AccountWritesWalk& w) {
       serve_onboarding(w.cloud_);
       Json input = walk_business_input();
       input["ownerName"] = "Ana Local";
       w.value("create_local_business", {{"input", input}});
       w.value("begin_move_online");
       w.value("sign_in", walk_sign_in());
       w.value("send_phone_code", {{"phone", "777 1234"}});
       w.value("verify_phone_code", {{"phone", "777 1234"}, {"code", "123456"}});
       return Json::object();
     },
     "/rest/v1/rpc/adopt_local_business", [](const AccountWritesWalk& w) { return w.memberships(); }},
    // A key lets its user in once: a second redeem of it is refused as spent.
    {"redeem_access_key",
     [](AccountWritesWalk& w) {
       // The business is seen once the key has let the user in.
       w.cloud_.on_rpc("redeem_business_key", [&w](const FakeRequest&) {
         if (w.memberships("b1") > 0) return FakeReply{200, Json{{"success", false}, {"message", "That key has been used."}}};
         w.cloud_.put_rows("businesses", {{{"id", "b1"}, {"name", "Shop b1"}, {"owner_id", "someone"},
                                           {"updated_at", w.cloud_.stamp()}}});
         w.cloud_.put_rows("business_members", {{{"id", "m-b1"}, {"business_id", "b1"}, {"user_id", w.user_},
                                                 {"role", "cashier"}, {"updated_at", w.cloud_.stamp()}}});
         return FakeReply{200, Json{{"success", true}}};
       });
       w.value("sign_in", walk_sign_in());
       return Json{{"key", "VZK-0000000000004000"}};
     },
     "/rest/v1/rpc/redeem_business_key", [](const AccountWritesWalk& w) { return w.memberships("b1"); }},
};

// The failures the running test has met so far.
int account_walk_failures() {
  const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
  return failed;
}

// Each account write cut each way, in a program of its own. The program's sync runs beside the
// command: only the command's own write is cut. Restarted, the program ends and starts again
// over its data directory and kept sign-in before the retry; killed, it is stopped first and the
// command runs in a program started in a child process, killed while the write waits for its
// answer, before the program starts again here.
void walk_account_writes(WalkCount& count) {
  struct Driven final : AccountWritesWalk {
    void TestBody() override {}
    void begin() { SetUp(); }
    void end() { TearDown(); }
    // The program started again, or killed in a child while `attempt` waits and started again;
    // the cutters keep the first program's client, which outlives it here.
    void start_again() {
      earlier_clients.push_back(http_);
      run_.reset();
      start();
    }
    // The program ended here, `command` called by one started afresh over the same data and
    // kept sign-in (the "walk-shell" role below) and killed there, then this one started again.
    bool killed(const std::string& command, const Json& args) {
      earlier_clients.push_back(http_);
      run_.reset();
      Json kept = Json::object();
      for (const auto& [user, value] : kept_->entries()) kept[user] = value;
      const bool reached = run_killed_while_withheld(cloud_, "walk-shell",
                                                     {{"data_dir", data_.path().string()},
                                                      {"cloud_url", cloud_base_},
                                                      {"kept", kept},
                                                      {"now", walk_clock_input()},
                                                      {"command", command},
                                                      {"args", args}});
      start();
      return reached;
    }
    WalkCutters cutters(std::string prefix, std::string method, std::string command, Json args,
                        WalkLaterClock& later) {
      return WalkCutters{cloud_,
                         http_.get(),
                         [this] { start_again(); },
                         [this, command = std::move(command), args = std::move(args)] { return killed(command, args); },
                         std::move(prefix),
                         std::move(method),
                         &later};
    }
    std::vector<std::shared_ptr<CutOffHttp>> earlier_clients;
  };
  for (const auto& walked : kShellWalkedWrites) {
    for (const auto& w : walk_ways()) {
      SCOPED_TRACE(std::string(walked.command) + " under the shell, " + w.name);
      const int before = account_walk_failures();
      bool safe = false;
      {
        // The waited way's clock outlives the program, whose threads wait on it.
        WalkLaterClock later;
        Driven walk;
        walk.begin();
        const CloudCommand* listed = find_cloud_command(walked.command);
        EXPECT_TRUE(listed && listed->writes) << walked.command << " is walked but not listed as a writer";
        EXPECT_TRUE(walked_under_the_shell(walked.command));
        walk.start();
        if (account_walk_failures() != before) {
          walk.end();
          ++count.walks;
          continue;
        }
        walk.user_ = walk.cloud_.add_user("ana@reef.test", "correct horse");
        const Json args = walked.setup(walk);
        const WalkCutters cutters = walk.cutters(std::string(walked.lost), "POST", walked.command, args, later);
        const WalkEnd end = cut_walk(
            cutters, w, 0,
            [&]() -> std::optional<std::string> {
              const Json a = walk.run_->call(walked.command, args);
              if (a.value("ok", false)) return std::nullopt;
              return a.value("error", std::string("(no sentence)"));
            },
            {}, [&] { return walked.recorded(walk); }, 1);
        EXPECT_EQ(end, WalkEnd::Safe);
        safe = end == WalkEnd::Safe;
        walk.end();
      }
      ++count.walks;
      count.safe += safe && account_walk_failures() == before ? 1 : 0;
    }
  }
  // Sign-out's switch-off of this computer's push token, cut each way: the token is switched off
  // once, and the sign-out goes on whatever became of it (a retry of it is the same switch-off).
  for (const auto& w : walk_ways()) {
    SCOPED_TRACE("sign_out's push token under the shell, " + w.name);
    const int before = account_walk_failures();
    bool safe = false;
    {
      WalkLaterClock later;
      Driven walk;
      walk.begin();
      walk.start();
      walk.user_ = walk.cloud_.add_user("ana@reef.test", "correct horse");
      walk.cloud_.put_rows("user_push_tokens", {Json{{"id", "pt-1"}, {"token", "tok-1"}, {"is_active", true}}});
      const auto switched_off = [&walk] {
        std::size_t n = 0;
        for (const auto& row : walk.cloud_.rows("user_push_tokens")) n += row["is_active"] == false ? 1 : 0;
        return n;
      };
      const auto sign_in_with_token = [&walk] {
        walk.value("sign_in", walk_sign_in());
        walk.set_meta("push_token", "tok-1");
      };
      sign_in_with_token();
      const WalkCutters cutters = walk.cutters("/rest/v1/user_push_tokens", "PATCH", "sign_out", Json::object(), later);
      const WalkEnd end = cut_walk(
          cutters, w, 0,
          [&]() -> std::optional<std::string> {
            // Signed out already (a retry after the program started again), the person signs in
            // and out again.
            if (!walk.value("auth_state").value("signedIn", false)) sign_in_with_token();
            const Json a = walk.run_->call("sign_out", Json::object());
            if (a.value("ok", false)) return std::nullopt;
            return a.value("error", std::string("(no sentence)"));
          },
          {}, switched_off, 1);
      EXPECT_EQ(end, WalkEnd::Safe);
      safe = end == WalkEnd::Safe;
      walk.end();
    }
    ++count.walks;
    count.safe += safe && account_walk_failures() == before ? 1 : 0;
  }
}

// The session's renewal cut each way, once the access token is due: the renewal is asked again by
// the next call that needs the session (at once, after the program started again from its kept
// session, or long after), and an hour later the next renewal goes through: the till stays
// signed in, and no answer is a text foreign to the system.
void walk_session_renewal(WalkCount& count) {
  for (const auto& way : walk_ways()) {
    SCOPED_TRACE("the session's renewal, " + way.name);
    const int before = account_walk_failures();
    {
      FakeCloud cloud;
      (void)cloud.add_user("ana@shop.test", "pa ss");
      auto kept = std::make_shared<MemoryCredentialStore>();
      std::shared_ptr<CutOffHttp> late;
      std::shared_ptr<CloudClient> client;
      const auto start = [&] {
        client = test_client(cloud.url(), kept);
        late = std::make_shared<CutOffHttp>(client->http);
        client->http = late;
      };
      start();
      // The program's clock and the cloud's, moved on together.
      std::optional<ShiftedClock> time;
      std::optional<ScopedClock> use;
      const auto move_on = [&](std::chrono::system_clock::duration by) {
        const auto at = clock().now() + by;
        use.reset();
        cloud.use_clock(nullptr);
        time.emplace(at);
        use.emplace(*time);
        cloud.use_clock(&*time);
      };
      const auto session_ok = [&](const char* when) {
        const auto token = valid_access_token(*client);
        ASSERT_TRUE(token.has_value()) << when << ": " << cloud_error_message(token.error());
        EXPECT_FALSE(foreign_text(*token)) << when;
        EXPECT_TRUE(cloud.access_token_valid(*token)) << when;
        EXPECT_TRUE(has_session(*client)) << when;
      };
      ASSERT_TRUE(sign_in_with_password(*client, "ana@shop.test", "pa ss").has_value());
      move_on(std::chrono::hours(1));
      if (way == WalkCut::TimedOut) {
        late->time_out_after_send("/auth/v1/token", "POST");
      } else {
        cut_answer_in_way(cloud, way, "/auth/v1/token", "POST", 0);
      }
      const auto renew = [&] {
        if (const auto token = valid_access_token(*client); !token) {
          EXPECT_FALSE(foreign_text(cloud_error_message(token.error())));
        }
      };
      if (way == WalkCut::Killed) {
        // Renewed by a program started afresh from the kept session, at this one's time.
        Json kept_session = Json::object();
        for (const auto& [user, value] : kept->entries()) kept_session[user] = value;
        EXPECT_TRUE(run_killed_while_withheld(
            cloud, "walk-renewal", {{"cloud_url", cloud.url()}, {"kept", kept_session}, {"now", walk_clock_input()}}));
      } else {
        renew();
      }
      EXPECT_EQ(cloud.faults_waiting() + late->late_waiting(), 0u) << "the renewal was never sent";
      cloud.clear_faults();
      late->restore();
      if (way == WalkCut::Restarted || way == WalkCut::Killed) start();
      if (way == WalkCut::Waited) move_on(kWalkWait);
      session_ok("asked again");
      move_on(std::chrono::hours(1));
      session_ok("an hour later");
      use.reset();
      cloud.use_clock(nullptr);
    }
    ++count.walks;
    count.safe += account_walk_failures() == before ? 1 : 0;
  }
}

// A new API key whose answer is lost while the read after it fails too: the page is asked to
// look, and its retry finds the key the first attempt made and answers the secret of that key,
// not a second key with a secret of its own.
TEST_F(CloudWritesWalk, AnApiKeyRetriedAfterALostAnswerAndAFailedReadIsOneKey) {
  clear_cloud();
  const Json asked = {{"name", "Web orders"}, {"permissions", {"orders:read"}}};
  cloud_.drop_after_apply("/rest/v1/api_keys", 1, "POST");
  cloud_.fail_next_of("GET", "/rest/v1/api_keys", 503, R"({"message":"busy"})");
  EXPECT_EQ(error_of("create_api_key", asked), kCloudNotConfirmed);
  ASSERT_EQ(cloud_.rows("api_keys").size(), 1u);
  const Json again = ok_json("create_api_key", asked);
  const auto rows = cloud_.rows("api_keys");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(again["key"]["id"], rows[0]["id"]);
  EXPECT_EQ(rows[0]["key_hash"], api_key_hash(again["secret"].get<std::string>()));
  // Another key asked for afterwards is a key of its own.
  (void)ok_json("create_api_key", asked);
  EXPECT_EQ(cloud_.rows("api_keys").size(), 2u);
}

// A new API key's secret never reaches the store, not while its answer is awaited nor after it was
// lost. Killed before the answer, the program has forgotten the secret at its start: the retry
// finds the key the first attempt made, withdraws it and makes another, so one key is live and its
// secret is the one answered.
TEST_F(CloudWritesWalk, AnApiKeysSecretIsNeverStoredAndARestartLeavesOneLiveKey) {
  clear_cloud();
  forget_unconfirmed();
  const Json asked = {{"name", "Web orders"}, {"permissions", {"orders:read"}}};
  const auto secret_in_store = [&] {
    const auto rows = cloud_.rows("api_keys");
    int found = 0;
    for (const auto& row : rows) {
      const std::string prefix = row.value("key_prefix", std::string());
      if (!prefix.empty()) {
        found += store_count("SELECT count(*) FROM cloud_unconfirmed_writes WHERE instr(id, '" + prefix + "') > 0");
      }
    }
    return found;
  };
  cloud_.drop_after_apply("/rest/v1/api_keys", 1, "POST");
  cloud_.fail_next_of("GET", "/rest/v1/api_keys", 503, R"({"message":"busy"})");
  EXPECT_EQ(error_of("create_api_key", asked), kCloudNotConfirmed);
  ASSERT_EQ(cloud_.rows("api_keys").size(), 1u);
  EXPECT_EQ(secret_in_store(), 0);
  forget_unconfirmed();
  clear_cloud();

  cloud_.cut_answer("/rest/v1/api_keys", FakeCloud::AnswerCut::Withheld, 1, "write");
  ASSERT_TRUE(killed_during("create_api_key", asked));
  ASSERT_EQ(cloud_.rows("api_keys").size(), 1u);
  EXPECT_EQ(secret_in_store(), 0);
  const Json again = ok_json("create_api_key", asked);
  std::vector<Json> live;
  for (const auto& row : cloud_.rows("api_keys")) {
    if (row.value("is_active", false)) live.push_back(row);
  }
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(again["key"]["id"], live[0]["id"]);
  EXPECT_EQ(live[0]["key_hash"], api_key_hash(again["secret"].get<std::string>()));
}

// An agreement e-mail whose answer was lost: the retry is held back once with the reason, the
// send asked for after that goes out; a send the function refused is no reason to hold one back.
TEST_F(CloudWritesWalk, AnAgreementEmailAfterALostAnswerIsHeldBackOnceThenSent) {
  clear_cloud();
  const Json asked = {{"documentId", "inv-1"}, {"to", "aisha@example.mv"}};
  cloud_.drop_after_apply("/functions/v1/retail-send-agreement");
  EXPECT_EQ(error_of("send_document_agreement", asked), kCloudNotConfirmed);
  EXPECT_EQ(error_of("send_document_agreement", asked), kEmailMayHaveGone);
  EXPECT_EQ(emails_about("invoice"), 1u);
  EXPECT_EQ(ok_json("send_document_agreement", asked), (Json{{"success", true}}));
  EXPECT_EQ(emails_about("invoice"), 2u);

  // Another address is another e-mail: the lost answer of one send holds back only that send.
  cloud_.drop_after_apply("/functions/v1/retail-send-agreement");
  EXPECT_EQ(error_of("send_document_agreement", asked), kCloudNotConfirmed);
  EXPECT_EQ(ok_json("send_document_agreement", {{"documentId", "inv-1"}, {"to", "boss@example.mv"}}),
            (Json{{"success", true}}));
  EXPECT_EQ(emails_about("invoice"), 4u);

  clear_cloud();
  {
    std::lock_guard lock(signing_->mutex);
    signing_->email_answer = std::make_pair(400, R"({"error":"The address was refused."})");
  }
  const Json other = {{"documentId", "inv-1"}, {"to", "other@example.mv"}};
  EXPECT_EQ(error_of("send_document_agreement", other), "The address was refused.");
  {
    std::lock_guard lock(signing_->mutex);
    signing_->email_answer.reset();
  }
  EXPECT_EQ(ok_json("send_document_agreement", other), (Json{{"success", true}}));
  EXPECT_EQ(emails_about("invoice"), 2u);
}

// A code texted again after a send whose answer was lost: two texts may reach the phone, so the
// answer says which one counts, and only the newest verifies.
TEST_F(CloudWritesWalk, APhoneCodeSentAgainAfterALostAnswerSaysTheEarlierOneNoLongerCounts) {
  clear_cloud();
  const Json asked = {{"phone", "7771234"}};
  cloud_.drop_after_apply("/functions/v1/retail-send-onboarding-otp");
  EXPECT_EQ(error_of("send_phone_code", asked), kCloudNotConfirmed);
  const std::string first = phone_code("+9607771234");
  ASSERT_FALSE(first.empty());
  const Json again = ok_json("send_phone_code", asked);
  EXPECT_EQ(again["sent"], true);
  EXPECT_EQ(again.value("notice", Json()),
            "A new code was sent. If two texts arrive, use the newest: the code sent before it no longer counts.");
  EXPECT_EQ(error_of("verify_phone_code", {{"phone", "7771234"}, {"code", first}}), "Invalid code");
  EXPECT_EQ(ok_json("verify_phone_code", {{"phone", "7771234"}, {"code", phone_code("+9607771234")}})["verified"], true);
  // A send whose answer came is answered as the cloud answered it.
  EXPECT_EQ(ok_json("send_phone_code", asked), (Json{{"sent", true}}));
}

// A password change whose answer is lost while the read after it fails too: its retry signs in
// with the new password first and answers done, instead of refusing the old one as wrong.
TEST_F(CloudWritesWalk, APasswordChangeRetriedAfterALostAnswerAndAFailedReadIsDone) {
  clear_cloud();
  const Json asked = {{"current", "pw"}, {"next", "battery staple"}};
  cloud_.drop_after_apply("/auth/v1/user", 1, "PUT");
  // The sign-in with the current password passes; the one that reads the change back fails.
  cloud_.fail_next_of("POST", "/auth/v1/token", 503, R"({"message":"busy"})", 1);
  EXPECT_EQ(error_of("change_password", asked), kCloudNotConfirmed);
  ASSERT_TRUE(cloud_.password_is(user_, "battery staple"));
  EXPECT_TRUE(ok_json("change_password", asked).is_null());
  EXPECT_EQ(cloud_.requests_to("/auth/v1/user", "PUT").size(), 1u);
  // Once settled, the same change asked again meets the check of the current password.
  EXPECT_EQ(error_of("change_password", asked), "That current password is not right.");
}

// An assistant key whose answer is lost while the read after it fails too: the retry's answer
// is the secret of the one live key.
TEST_F(CloudWritesWalk, AnAssistantKeyRetriedAfterALostAnswerShowsTheSecretOfTheLiveKey) {
  clear_cloud();
  const Json asked = {{"name", "Claude desktop"}, {"scopes", {"write_orders"}}};
  cloud_.drop_after_apply("/rest/v1/rpc/create_mcp_api_key");
  // The keys are read before the call, and after its lost answer: that read fails.
  cloud_.fail_next_of("GET", "/rest/v1/mcp_api_keys", 503, R"({"message":"busy"})", 1);
  EXPECT_EQ(error_of("create_ai_key", asked), kCloudNotConfirmed);
  const Json made = ok_json("create_ai_key", asked);
  std::vector<Json> live;
  for (const auto& row : cloud_.rows("mcp_api_keys")) {
    if (row["revoked_at"].is_null()) live.push_back(row);
  }
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(cloud_.rows("mcp_api_keys").size(), 2u);
  EXPECT_EQ(made["id"], live[0]["id"]);
  EXPECT_EQ(live[0]["key_hash"], api_key_hash(made["api_key"].get<std::string>()));
  // Another key of the same name asked for afterwards is a key of its own.
  (void)ok_json("create_ai_key", asked);
  EXPECT_EQ(count("mcp_api_keys", [](const Json& r) { return r["revoked_at"].is_null(); }), 2u);
}

// The money the plan's allocations hold for plan p1.
double walk_plan_paid(const CloudWritesWalk& w) {
  double paid = 0;
  for (const auto& row : w.cloud_.rows("cloud_installment_allocations")) {
    if (row.value("plan_id", std::string()) == "p1") paid += row.value("amount", 0.0);
  }
  return paid;
}

// A write the cloud applied whose answer was then a gateway's page, a server's 500 or a gateway's
// JSON: the page is told the write may already be recorded (never shown the gateway's words), and
// the retry it invites leaves the write in the cloud once.
TEST_F(CloudWritesWalk, AWriteAnsweredByAGatewayOrAServerErrorAfterItLandedIsTakenOnce) {
  using Cut = FakeCloud::AnswerCut;
  const struct {
    const char* command;
    std::function<void(CloudWritesWalk&)> setup;
    Json args;
    std::string path;
    std::function<double(const CloudWritesWalk&)> held;
    double once;
  } cases[] = {
      // 90 paid once, not 180.
      {"record_installment_payment",
       [](CloudWritesWalk& w) { w.both_have_plan("p1", {{"status", "active"}, {"advance_payment_amount", 200}}); },
       {{"input", {{"planId", "p1"}, {"amount", 90}, {"method", "cash"}}}}, "/rest/v1/rpc/apply_installment_payment",
       walk_plan_paid, 90},
      // One live team access key.
      {"make_access_key", nullptr, {{"role", "cashier"}}, "/rest/v1/business_access_keys",
       [](const CloudWritesWalk& w) { return double(w.cloud_.rows("business_access_keys").size()); }, 1},
      // One message reaches the customer.
      {"whatsapp_send", nullptr, {{"conversationId", "c1"}, {"text", "Your order is ready"}},
       "/functions/v1/whatsapp-send",
       [](const CloudWritesWalk& w) { return double(w.cloud_.rows("whatsapp_messages").size()); }, 1},
  };
  // A gateway's page, a server's 500, and the JSON a widely used gateway answers when its upstream
  // fails, in each of its three sentences.
  const struct {
    std::string name;
    std::function<void(FakeCloud&, const std::string&)> cut;
  } ways[] = {
      {"a 504 page", [](FakeCloud& f, const std::string& p) { f.cut_answer(p, Cut::GatewayPage, 1, "POST"); }},
      {"a 500", [](FakeCloud& f, const std::string& p) { f.cut_answer(p, Cut::ServerError, 1, "POST"); }},
      {"a 504 timing out", [](FakeCloud& f, const std::string& p) { f.cut_answer_as(p, {AnswerStatus::Failed, AnswerBody::GatewayJson}, 1, "POST", 0, 0); }},
      {"a 502 invalid response", [](FakeCloud& f, const std::string& p) { f.cut_answer_as(p, {AnswerStatus::Failed, AnswerBody::GatewayJson}, 1, "POST", 0, 1); }},
      {"a 503 no peer", [](FakeCloud& f, const std::string& p) { f.cut_answer_as(p, {AnswerStatus::Failed, AnswerBody::GatewayJson}, 1, "POST", 0, 2); }},
  };
  for (const auto& c : cases) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(c.command) + ", " + way.name);
      clear_cloud();
      if (c.setup) c.setup(*this);
      way.cut(cloud_, c.path);
      // Found in the cloud by the look after the cut, or told to look, and retried.
      const auto first = call(c.command, c.args);
      if (!first) {
        EXPECT_EQ(first.error(), kCloudNotConfirmed);
        const auto again = call(c.command, c.args);
        EXPECT_TRUE(again.has_value()) << (again ? "" : again.error());
      }
      EXPECT_EQ(c.held(*this), c.once);
    }
  }
}

// A payment whose answer was lost and whose read-back then met a 503 with the body `{}`: the
// answer says it may already be recorded, never `{}`; once the cloud answers again the retry
// finds the payment and pays nothing more.
TEST_F(CloudWritesWalk, AReadBackAnsweredByABareBodyLeavesThePaymentUnconfirmed) {
  clear_cloud();
  both_have_plan("p1", {{"status", "active"}, {"advance_payment_amount", 200}});
  const Json asked = {{"input", {{"planId", "p1"}, {"amount", 90}, {"method", "cash"}}}};
  cloud_.cut_answer("/rest/v1/rpc/apply_installment_payment", FakeCloud::AnswerCut::Dropped);
  // The reads before the call pass; the reads after it meet the bare 503.
  cloud_.on_rpc("apply_installment_payment", [this](const FakeRequest& r) {
    const FakeReply paid = pay_instalment_plan(cloud_, r.json());
    cloud_.fail_next("/rest/v1/", 503, "{}", 20);
    return paid;
  });
  EXPECT_EQ(error_of("record_installment_payment", asked), kCloudNotConfirmed);
  EXPECT_EQ(walk_plan_paid(*this), 90);
  // Tried again while the cloud still answers so: its reads fail before anything is sent, and
  // the answer says so, never the body.
  EXPECT_EQ(error_of("record_installment_payment", asked), kCloudUnreachable);
  EXPECT_EQ(walk_plan_paid(*this), 90);
  cloud_.clear_faults();
  (void)ok_json("record_installment_payment", asked);
  EXPECT_EQ(walk_plan_paid(*this), 90);
}

// A write left "may already be recorded" (its answer lost, and the look after it failed too),
// then the program closed and started again before the cashier's retry: the retry finds the
// first attempt's row, and the cloud holds one.
TEST_F(CloudWritesWalk, TheRetryAfterARestartFindsTheUnconfirmedWrite) {
  const struct {
    const char* command;
    Json args;
    std::string path;
    const char* table;
  } cases[] = {
      {"make_access_key", {{"role", "cashier"}}, "/rest/v1/business_access_keys", "business_access_keys"},
      {"new_import", Json::object(), "/rest/v1/import_shipments", "import_shipments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    clear_cloud();
    cloud_.cut_answer(c.path, FakeCloud::AnswerCut::Dropped, 1, "POST");
    cloud_.fail_next_of("GET", c.path, 503, R"({"message":"busy"})");
    EXPECT_EQ(error_of(c.command, c.args), kCloudNotConfirmed);
    ASSERT_EQ(cloud_.rows(c.table).size(), 1u);
    restart_program();
    (void)ok_json(c.command, c.args);
    EXPECT_EQ(cloud_.rows(c.table).size(), 1u);
  }
  // Settled by the retry, the write is gone from the store: a later start holds nothing of it.
  EXPECT_EQ(store_count("SELECT count(*) FROM cloud_unconfirmed_writes"), 0);
}

// A write sent by a program killed before its answer came (the cloud applied it): started again,
// the cashier's retry of what the page never confirmed finds the first attempt's write, and the
// cloud holds it once.
TEST_F(CloudWritesWalk, TheRetryAfterAKillWhileTheWriteWaitedFindsIt) {
  const struct {
    const char* command;
    std::function<void(CloudWritesWalk&)> setup;
    Json args;
    std::string path;
    std::function<std::size_t(const CloudWritesWalk&)> held;
  } cases[] = {
      {"make_access_key", nullptr, {{"role", "cashier"}}, "/rest/v1/business_access_keys",
       [](const CloudWritesWalk& w) { return w.cloud_.rows("business_access_keys").size(); }},
      {"new_import", nullptr, Json::object(), "/rest/v1/import_shipments",
       [](const CloudWritesWalk& w) { return w.cloud_.rows("import_shipments").size(); }},
      // 90 paid once.
      {"record_installment_payment",
       [](CloudWritesWalk& w) { w.both_have_plan("p1", {{"status", "active"}, {"advance_payment_amount", 200}}); },
       {{"input", {{"planId", "p1"}, {"amount", 90}, {"method", "cash"}}}}, "/rest/v1/rpc/apply_installment_payment",
       [](const CloudWritesWalk& w) { return static_cast<std::size_t>(walk_plan_paid(w) / 90); }},
      // A key withdrawn: the retry, finding no key, is the withdrawal done, not a refusal.
      {"delete_access_key", [](CloudWritesWalk& w) { w.trade_row("business_access_keys", {{"id", "k1"}, {"role", "cashier"}}); },
       {{"id", "k1"}}, "/rest/v1/business_access_keys",
       [](const CloudWritesWalk& w) { return 1 - w.cloud_.rows("business_access_keys").size(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    clear_cloud();
    forget_unconfirmed();
    if (c.setup) c.setup(*this);
    cloud_.cut_answer(c.path, FakeCloud::AnswerCut::Withheld, 1, "write");
    ASSERT_TRUE(killed_during(c.command, c.args));
    ASSERT_EQ(c.held(*this), 1u);
    (void)ok_json(c.command, c.args);
    EXPECT_EQ(c.held(*this), 1u);
  }
  // Settled by the retries, nothing of them is left in the store.
  EXPECT_EQ(store_count("SELECT count(*) FROM cloud_unconfirmed_writes"), 0);
}

// A mail or text sent through a service that takes no key, its answer dropped after the send:
// pressed again at once, or after the program started again, it is held back with the minutes
// left, and the cloud has sent one; once the hold is over the press sends again. A refusal holds
// nothing back.
TEST_F(CloudWritesWalk, AMessageWhoseSendWasNotConfirmedIsHeldBackForAWhile) {
  cloud_.on_function("retail-send-msgowl-message", [this](const FakeRequest& r) {
    for (const auto& to : r.json().value("recipients", Json::array())) cloud_.note_sent(to.get<std::string>());
    return FakeReply{200, Json{{"success", true}}};
  });
  const struct {
    const char* command;
    Json args;
    Json again;  // the same send as the page may ask it a second time
    std::string path;
    std::string to;
    HeldSend words;
  } cases[] = {
      {"resend_sign_up", {{"email", "new@reef.test"}}, {{"email", " New@Reef.test "}}, "/auth/v1/resend",
       "new@reef.test", kHeldEmail},
      {"send_password_reset", {{"email", "u1@shop.test"}}, {{"email", "U1@shop.test"}},
       "/functions/v1/retail-send-password-reset", "u1@shop.test", kHeldEmail},
      {"test_connection", {{"provider", "resend"}, {"to", "ann@shop.mv"}}, {{"provider", "resend"}, {"to", " ann@shop.mv"}},
       "/functions/v1/retail-send-test-email", "ann@shop.mv", kHeldEmail},
      {"test_connection", {{"provider", "msgowl"}, {"to", "9607771234"}}, {{"provider", "msgowl"}, {"to", "9607771234 "}},
       "/functions/v1/retail-send-msgowl-message", "9607771234", kHeldText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" to " + c.to));
    clear_cloud();
    forget_unconfirmed();
    cloud_.drop_after_apply(c.path);
    EXPECT_EQ(error_of(c.command, c.args), held_send_sentence(c.words, 10, true));
    EXPECT_EQ(cloud_.sent_to(c.to), 1u);
    EXPECT_EQ(error_of(c.command, c.again), held_send_sentence(c.words, 10, false));
    restart_program();
    EXPECT_EQ(error_of(c.command, c.args), held_send_sentence(c.words, 10, false));
    EXPECT_EQ(cloud_.sent_to(c.to), 1u);
    // Ten minutes and a moment later (the program started again): the hold is over.
    {
      auto g = lock_db(*app_->store);
      ASSERT_TRUE(g->execute("UPDATE cloud_unconfirmed_writes SET at = at - 600001").has_value());
    }
    restart_program();
    EXPECT_TRUE(ok_json(c.command, c.args).is_null());
    EXPECT_EQ(cloud_.sent_to(c.to), 2u);
    EXPECT_TRUE(ok_json(c.command, c.args).is_null());
    EXPECT_EQ(cloud_.sent_to(c.to), 3u);

    // Refused, nothing went: the next press sends.
    clear_cloud();
    cloud_.fail_next(c.path, 429, R"({"message":"Too many requests, slow down."})");
    EXPECT_EQ(error_of(c.command, c.args), "Too many requests, slow down.");
    EXPECT_TRUE(ok_json(c.command, c.args).is_null());
    EXPECT_EQ(cloud_.sent_to(c.to), 1u);
  }
}

// A plan payment of 90 left unconfirmed, the program killed while it waited for its answer (and
// started again later), or its answer lost and the look after it failed with the program running
// on: 16 minutes later the retry still finds the first attempt and 90 is paid once. Meanwhile
// needs attention lists the waiting write with the sentence the page was given; the retry that
// settles it takes it off the list.
TEST_F(CloudWritesWalk, AWriteLeftUnconfirmedIsFoundByItsRetryHoweverLateAndListedMeanwhile) {
  ManualClock at(std::chrono::system_clock::now());
  ScopedClock use(at);
  const Json asked = {{"input", {{"planId", "p1"}, {"amount", 90}, {"method", "cash"}}}};
  const std::string rpc = "/rest/v1/rpc/apply_installment_payment";
  const auto waiting = [this] {
    std::vector<Json> listed;
    for (const auto& entry : ok_json("needs_attention")) {
      if (entry["status"] == "unconfirmed") listed.push_back(entry);
    }
    return listed;
  };
  const struct {
    const char* way;
    std::function<void()> cut;
  } ways[] = {
      {"killed while it waited, started again 16 minutes later",
       [&] {
         cloud_.cut_answer(rpc, FakeCloud::AnswerCut::Withheld, 1, "write");
         ASSERT_TRUE(killed_during("record_installment_payment", asked));
         at.advance(std::chrono::minutes(16));
         restart_program();
       }},
      {"its answer lost and the look after it failed, retried 16 minutes later",
       [&] {
         cloud_.cut_answer(rpc, FakeCloud::AnswerCut::Dropped, 1, "POST");
         cloud_.on_rpc("apply_installment_payment", [this](const FakeRequest& r) {
           const FakeReply paid = pay_instalment_plan(cloud_, r.json());
           cloud_.fail_next("/rest/v1/", 503, R"({"message":"busy"})", 20);
           return paid;
         });
         EXPECT_EQ(error_of("record_installment_payment", asked), kCloudNotConfirmed);
         cloud_.clear_faults();
         cloud_.on_rpc("apply_installment_payment",
                         [this](const FakeRequest& r) { return pay_instalment_plan(cloud_, r.json()); });
         at.advance(std::chrono::minutes(16));
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    clear_cloud();
    forget_unconfirmed();
    both_have_plan("p1", {{"status", "active"}, {"advance_payment_amount", 200}});
    way.cut();
    ASSERT_EQ(walk_plan_paid(*this), 90);
    const auto listed = waiting();
    EXPECT_EQ(listed.size(), 1u);
    if (!listed.empty()) {
      EXPECT_EQ(listed[0]["label"], "Record installment payment: " + std::string(kCloudNotConfirmed));
      EXPECT_EQ(listed[0]["id"], 0);
    }
    (void)ok_json("record_installment_payment", asked);
    EXPECT_EQ(walk_plan_paid(*this), 90);
    EXPECT_TRUE(waiting().empty());
  }
}

// What finds a write again holds no secret: after a phone's code is checked and a password is
// changed, each answer lost after the cloud applied it and the retry settled, neither the code,
// nor the new password, nor a digest of it is anywhere in the store's files.
TEST_F(CloudWritesWalk, NoSecretOfAWriteIsLeftInTheStoresFiles) {
  clear_cloud();
  const std::string code = "QX7Z-5K2P";
  cloud_.put_rows("cloud_verified_phones", {});
  cloud_.on_function("retail-verify-onboarding-otp", [this, code](const FakeRequest& r) {
    if (r.json().value("code", std::string()) != code) return walk_refusal("Invalid code");
    cloud_.put_rows("cloud_verified_phones", {{{"id", new_id()}, {"user_id", user_}, {"phone", r.json()["phone"]}}});
    return FakeReply{200, Json{{"verified", true}}};
  });
  cloud_.drop_after_apply("/functions/v1/retail-verify-onboarding-otp");
  EXPECT_EQ(ok_json("verify_phone_code", {{"phone", "7771234"}, {"code", code}})["verified"], true);

  const std::string password = "battery staple";
  cloud_.drop_after_apply("/auth/v1/user", 1, "PUT");
  EXPECT_TRUE(ok_json("change_password", {{"current", "pw"}, {"next", password}}).is_null());
  ASSERT_TRUE(cloud_.password_is(user_, password));

  EXPECT_EQ(store_count("SELECT count(*) FROM cloud_unconfirmed_writes"), 0);
  for (const std::string& secret : {code, password, sha256_hex(email_ + "\n" + password)}) {
    EXPECT_EQ(store_files_holding(app_->data_dir, secret), std::vector<std::string>{}) << secret;
  }
}

}  // namespace
}  // namespace pos::test
