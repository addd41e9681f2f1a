// Every list the program reads from the cloud, read with more rows than one answer of the cloud
// holds (1,000, as the hosted service and FakeCloud answer at most): the command must answer
// every row. The table below is the one place that knows which commands read a cloud list, the
// table each reads and what makes a row of it count; a list read added without an entry here is
// a list nobody checks.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

constexpr int kListRows = 1200;

// "m0007": ids that sort as their numbers do, as the pages go by id.
std::string list_row_id(const char* prefix, int i) {
  char id[32];
  std::snprintf(id, sizeof id, "%s%04d", prefix, i);
  return id;
}

std::vector<std::string> listed_ids(const char* prefix) {
  std::vector<std::string> ids;
  for (int i = 0; i < kListRows; ++i) ids.push_back(list_row_id(prefix, i));
  return ids;
}

// "2026-01-01T00:20:00+00:00" for row 1200: one second apart, row 0 the oldest.
std::string list_row_time(int i) {
  char at[40];
  std::snprintf(at, sizeof at, "2026-01-01T%02d:%02d:%02d+00:00", i / 3600, i / 60 % 60, i % 60);
  return at;
}

Json of_business(Json row) {
  row["business_id"] = "b1";
  return row;
}

struct CloudList {
  const char* name;  // what is listed, as the report names it
  const char* command;
  Json args;
  const char* table;              // the table filled past one page
  std::function<Json(int)> row;   // its row i, of the open business
  std::function<void(FakeCloud&)> beside;  // other rows the read needs; may be empty
  std::function<std::size_t(const Json&)> counted;  // the rows of the table the answer holds
};

std::size_t list_size(const Json& answer) { return answer.is_array() ? answer.size() : 0; }
std::size_t object_size(const Json& answer) { return answer.is_object() ? answer.size() : 0; }

// The table: every command that answers a list it reads from the cloud.
const std::vector<CloudList>& cloud_lists() {
  static const std::vector<CloudList> lists = {
      {"solar materials", "solar_materials", Json::object(), "cloud_solar_materials",
       [](int i) {
         return of_business({{"id", list_row_id("m", i)}, {"kind", "panel"}, {"name", list_row_id("Mono ", i)},
                             {"is_active", true}});
       },
       nullptr, list_size},
      {"solar materials with the retired", "solar_materials", Json{{"retired", true}}, "cloud_solar_materials",
       [](int i) {
         return of_business({{"id", list_row_id("m", i)}, {"kind", "panel"}, {"name", list_row_id("Old ", i)},
                             {"is_active", false}});
       },
       nullptr, list_size},
      {"solar engineers", "solar_engineers", Json::object(), "cloud_solar_engineers",
       [](int i) {
         return of_business({{"id", list_row_id("e", i)}, {"name", list_row_id("Engineer ", i)},
                             {"is_active", i % 2 == 0}, {"created_at", list_row_time(i)}});
       },
       nullptr, list_size},
      {"solar packages", "solar_packages", Json::object(), "cloud_products",
       [](int i) {
         return of_business({{"id", list_row_id("v", i)},
                             {"name", "Rooftop kit - 5 kW"},
                             {"is_deleted", false},
                             {"is_active", true},
                             {"parent_product_id", "P1"},
                             {"dynamic_pricing", {{"source_products", Json::array({{{"product_id", "pan"}, {"quantity", 8}}})}}}});
       },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_products", {of_business({{"id", "P1"}, {"name", "Kit"}, {"is_deleted", false}, {"is_active", true}}),
                                           of_business({{"id", "pan"}, {"name", "Panel"}, {"is_deleted", false}, {"is_active", true}})});
         cloud.put_rows("cloud_solar_materials",
                        {of_business({{"id", "mp"}, {"kind", "panel"}, {"is_active", true}, {"product_id", "pan"}})});
       },
       list_size},
      {"importable products", "solar_importable_products", Json::object(), "cloud_products",
       [](int i) {
         return of_business({{"id", list_row_id("p", i)}, {"is_deleted", false}, {"is_active", true},
                             {"created_at", list_row_time(i)}});
       },
       nullptr, list_size},
      {"linked products", "solar_linked_products", Json{{"ids", listed_ids("p")}}, "cloud_products",
       [](int i) { return of_business({{"id", list_row_id("p", i)}, {"name", "Part"}, {"price", i}}); }, nullptr,
       object_size},
      {"product costs", "solar_product_costs", Json{{"ids", listed_ids("p")}}, "cloud_products",
       [](int i) { return of_business({{"id", list_row_id("p", i)}, {"cost", i + 1}}); }, nullptr,
       [](const Json& answer) {
         std::size_t n = 0;
         if (answer.is_object()) {
           for (const auto& [id, cost] : answer.items()) n += cost.is_number();
         }
         return n;
       }},
      {"a plan's products", "solar_document_components", Json{{"kind", "plan"}, {"id", "pl1"}},
       "cloud_installment_plan_items",
       [](int i) {
         return Json{{"id", list_row_id("i", i)}, {"plan_id", "pl1"}, {"product_id", list_row_id("p", i)}, {"quantity", 1}};
       },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_installment_plans", {of_business({{"id", "pl1"}})}); }, list_size},
      {"a package's quote lines", "solar_package_quote_lines", Json{{"variantId", "pv"}}, "cloud_products",
       [](int i) { return of_business({{"id", list_row_id("p", i)}, {"name", "Part"}, {"price", 5}}); },
       [](FakeCloud& cloud) {
         Json sources = Json::array();
         for (int i = 0; i < kListRows; ++i) sources.push_back({{"product_id", list_row_id("p", i)}, {"quantity", 1}});
         cloud.put_rows("cloud_products", {of_business({{"id", "pv"}, {"dynamic_pricing", {{"source_products", sources}}}})});
       },
       // A line of a product the read missed is named "Component".
       [](const Json& answer) {
         std::size_t n = 0;
         for (const auto& line : answer) n += line.value("name", "") == "Part";
         return n;
       }},
      {"coupons", "coupons", Json::object(), "cloud_coupons",
       [](int i) { return of_business({{"id", list_row_id("c", i)}, {"code", list_row_id("SAVE", i)}, {"created_at", list_row_time(i)}}); },
       nullptr, list_size},
      {"affiliates", "affiliate_programme", Json::object(), "cloud_affiliates",
       [](int i) { return of_business({{"id", list_row_id("a", i)}, {"created_at", list_row_time(i)}}); },
       [](FakeCloud& cloud) {
         for (const char* t : {"cloud_affiliate_commissions", "cloud_affiliate_payouts", "cloud_affiliate_clicks"}) {
           cloud.put_rows(t, {});
         }
       },
       [](const Json& answer) { return list_size(answer.value("affiliates", Json())); }},
      {"affiliate clicks of 90 days", "affiliate_programme", Json::object(), "cloud_affiliate_clicks",
       [](int i) { return of_business({{"id", list_row_id("k", i)}, {"affiliate_id", "a1"}, {"created_at", "2099-01-01T00:00:00+00:00"}}); },
       [](FakeCloud& cloud) {
         for (const char* t : {"cloud_affiliates", "cloud_affiliate_commissions", "cloud_affiliate_payouts"}) {
           cloud.put_rows(t, {});
         }
       },
       [](const Json& answer) { return list_size(answer.value("clicks", Json())); }},
      {"fulfilment flows", "fulfilment_flows", Json::object(), "cloud_fulfillment_flows",
       [](int i) { return of_business({{"id", list_row_id("f", i)}, {"name", "Flow"}, {"is_archived", false}, {"position", i}}); },
       nullptr, list_size},
      {"fulfilment flows with their steps", "fulfilment_flow_list", Json::object(), "cloud_fulfillment_flows",
       [](int i) { return of_business({{"id", list_row_id("f", i)}, {"name", "Flow"}, {"is_archived", false}, {"position", i}}); },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_fulfillment_steps", {});
         cloud.relate("cloud_fulfillment_flows", "cloud_fulfillment_steps", "id", "flow_id", false);
       },
       list_size},
      {"fulfilment triggers", "fulfilment_triggers", Json::object(), "cloud_fulfillment_triggers",
       [](int i) { return of_business({{"id", list_row_id("t", i)}, {"channel", "pos"}, {"is_active", true}}); }, nullptr,
       list_size},
      {"requests for quotation", "rfqs", Json::object(), "cloud_rfqs",
       [](int i) { return of_business({{"id", list_row_id("q", i)}, {"created_at", list_row_time(i)}}); },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_invoices", {});
         cloud.relate("cloud_rfqs", "cloud_invoices", "quote_id", "id", true);
       },
       list_size},
      {"team members", "team", Json::object(), "business_members",
       [](int i) {
         return of_business({{"id", list_row_id("tm", i)}, {"user_id", list_row_id("u", i)}, {"role", "cashier"},
                             {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) {
         cloud.put_rows("profiles", {});
         cloud.put_rows("business_access_keys", {});
         cloud.relate("business_members", "profiles", "user_id", "id", true);
       },
       [](const Json& answer) { return list_size(answer.value("members", Json())); }},
      {"team access keys", "team", Json::object(), "business_access_keys",
       [](int i) { return of_business({{"id", list_row_id("ak", i)}, {"role", "cashier"}, {"created_at", list_row_time(i)}}); },
       [](FakeCloud& cloud) {
         cloud.put_rows("profiles", {});
         cloud.put_rows("business_members", {});
         cloud.relate("business_members", "profiles", "user_id", "id", true);
       },
       [](const Json& answer) { return list_size(answer.value("keys", Json())); }},
      {"open deals of the customer overview", "crm_overview", Json::object(), "cloud_pipeline_cards",
       [](int i) { return of_business({{"id", list_row_id("d", i)}, {"status", "open"}, {"value", 10}}); },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_crm_events", {}); },
       [](const Json& answer) { return static_cast<std::size_t>(answer.value("open_count", 0)); }},
      {"deals won in the overview's period", "crm_overview", Json::object(), "cloud_pipeline_cards",
       [](int i) {
         return of_business({{"id", list_row_id("d", i)}, {"status", "won"}, {"value", 10},
                             {"closed_at", "2099-01-01T00:00:00+00:00"}});
       },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_crm_events", {}); },
       [](const Json& answer) { return static_cast<std::size_t>(answer.value("won_count_30", 0)); }},
      {"connection keys", "api_keys", Json::object(), "api_keys",
       [](int i) { return of_business({{"id", list_row_id("ak", i)}, {"name", "Key"}, {"created_at", list_row_time(i)}}); },
       nullptr, list_size},
      {"assistant keys", "ai_keys", Json::object(), "mcp_api_keys",
       [](int i) { return of_business({{"id", list_row_id("mk", i)}, {"name", "Key"}, {"created_at", list_row_time(i)}}); },
       [](FakeCloud& cloud) { cloud.put_rows("mcp_audit_log", {}); },
       [](const Json& answer) { return list_size(answer.value("keys", Json())); }},
      {"a pipeline's board", "pipeline_board", Json{{"pipelineId", "pl1"}}, "cloud_pipeline_cards",
       [](int i) {
         return of_business({{"id", list_row_id("d", i)}, {"pipeline_id", "pl1"}, {"status", "open"}, {"position", i},
                             {"created_at", list_row_time(i)}});
       },
       nullptr, list_size},
      {"open deals of the pipeline list", "pipeline_list", Json::object(), "cloud_pipeline_cards",
       [](int i) { return of_business({{"id", list_row_id("d", i)}, {"pipeline_id", "pl1"}, {"status", "open"}, {"value", 1}}); },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_pipelines", {of_business({{"id", "pl1"}, {"name", "Sales"}, {"is_archived", false}, {"position", 0}})});
         cloud.put_rows("cloud_pipeline_stages", {});
       },
       [](const Json& answer) {
         return answer.is_array() && answer.size() == 1 ? static_cast<std::size_t>(answer[0].value("open_count", 0)) : 0;
       }},
      {"assistant keys of the connections overview", "connections", Json::object(), "mcp_api_keys",
       [](int i) { return of_business({{"id", list_row_id("mk", i)}, {"revoked_at", nullptr}}); },
       [](FakeCloud& cloud) {
         cloud.on_rpc("payment_gateway_settings", [](const FakeRequest&) { return FakeReply{200, Json::object()}; });
         for (const char* t : {"business_integrations", "whatsapp_accounts", "businesses"}) cloud.put_rows(t, {});
       },
       [](const Json& answer) { return list_size(answer.value("mcpKeys", Json())); }},
      {"WhatsApp templates", "whatsapp_templates", Json::object(), "whatsapp_templates",
       [](int i) { return of_business({{"id", list_row_id("wt", i)}, {"name", list_row_id("t", i)}, {"status", "APPROVED"}}); },
       [](FakeCloud& cloud) { cloud.put_rows("whatsapp_accounts", {}); }, list_size},
      {"an order's digital deliveries", "digital_deliveries", Json{{"orderId", "o1"}}, "cloud_digital_deliveries",
       [](int i) { return of_business({{"id", list_row_id("dd", i)}, {"order_id", "o1"}, {"created_at", list_row_time(i)}}); },
       nullptr, list_size},
      {"an invoice's returns", "invoice_returns", Json{{"invoiceId", "inv1"}}, "cloud_invoice_returns",
       [](int i) { return Json{{"id", list_row_id("r", i)}, {"invoice_id", "inv1"}, {"created_at", list_row_time(i)}}; },
       nullptr, list_size},
      {"plan payments waiting for review", "plans_to_review", Json::object(), "cloud_payment_link_payments",
       [](int i) {
         return of_business({{"id", list_row_id("q", i)}, {"link_id", "lp1"}, {"status", "pending"}, {"amount", 1},
                             {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) {
         cloud.relate("cloud_payment_link_payments", "cloud_payment_links", "link_id", "id", true);
         cloud.put_rows("cloud_payment_links", {of_business({{"id", "lp1"}, {"installment_plan_id", "p1"}})});
       },
       [](const Json& answer) {
         return answer.contains("p1") ? static_cast<std::size_t>(answer["p1"].value("count", 0)) : 0;
       }},
      {"a document's deals", "document_deals", Json{{"docType", "quote"}, {"docId", "q1"}}, "cloud_pipeline_card_links",
       [](int i) {
         return of_business({{"id", list_row_id("ln", i)}, {"doc_type", "quote"}, {"doc_id", "q1"}, {"card_id", list_row_id("d", i)}});
       },
       [](FakeCloud& cloud) {
         std::vector<Json> deals;
         for (int i = 0; i < kListRows; ++i) {
           deals.push_back(of_business({{"id", list_row_id("d", i)}, {"status", "open"}, {"created_at", list_row_time(i)}}));
         }
         cloud.put_rows("cloud_pipeline_cards", std::move(deals));
       },
       list_size},
      {"the stages named on a document's deals", "document_deals", Json{{"docType", "quote"}, {"docId", "q1"}},
       "cloud_pipeline_stages",
       [](int i) { return of_business({{"id", list_row_id("s", i)}, {"name", "Stage"}, {"kind", "open"}}); },
       [](FakeCloud& cloud) {
         std::vector<Json> links, deals;
         for (int i = 0; i < kListRows; ++i) {
           links.push_back(of_business({{"id", list_row_id("ln", i)}, {"doc_type", "quote"}, {"doc_id", "q1"},
                                        {"card_id", list_row_id("d", i)}}));
           deals.push_back(of_business({{"id", list_row_id("d", i)}, {"stage_id", list_row_id("s", i)},
                                        {"created_at", list_row_time(i)}}));
         }
         cloud.put_rows("cloud_pipeline_card_links", std::move(links));
         cloud.put_rows("cloud_pipeline_cards", std::move(deals));
         cloud.put_rows("cloud_pipelines", {});
       },
       [](const Json& answer) {
         std::size_t n = 0;
         for (const auto& deal : answer) n += deal.value("stage_name", Json()).is_string();
         return n;
       }},
      {"a deal's documents", "deal", Json{{"id", "d1"}}, "cloud_pipeline_card_links",
       [](int i) {
         return of_business({{"id", list_row_id("ln", i)}, {"card_id", "d1"}, {"doc_type", "invoice"},
                             {"doc_id", list_row_id("inv", i)}, {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_pipeline_cards", {of_business({{"id", "d1"}, {"status", "open"}})}); },
       [](const Json& answer) { return answer.is_object() ? list_size(answer.value("links", Json())) : 0; }},
      {"pipelines", "pipelines", Json::object(), "cloud_pipelines",
       [](int i) { return of_business({{"id", list_row_id("pl", i)}, {"name", "Sales"}, {"is_archived", false}, {"position", i}}); },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_pipeline_stages", {}); }, list_size},
      {"the stages of many pipelines", "pipelines", Json::object(), "cloud_pipeline_stages",
       [](int i) {
         return of_business({{"id", list_row_id("s", i)}, {"pipeline_id", list_row_id("pl", i)}, {"name", "Lead"},
                             {"kind", "open"}, {"position", 0}});
       },
       [](FakeCloud& cloud) {
         std::vector<Json> pipelines;
         for (int i = 0; i < kListRows; ++i) {
           pipelines.push_back(of_business({{"id", list_row_id("pl", i)}, {"name", "Sales"}, {"is_archived", false}, {"position", i}}));
         }
         cloud.put_rows("cloud_pipelines", std::move(pipelines));
       },
       [](const Json& answer) {
         std::size_t n = 0;
         for (const auto& p : answer) n += list_size(p.value("stages", Json()));
         return n;
       }},
      {"the pipeline list", "pipeline_list", Json::object(), "cloud_pipelines",
       [](int i) { return of_business({{"id", list_row_id("pl", i)}, {"name", "Sales"}, {"is_archived", false}, {"position", i}}); },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_pipeline_stages", {}); }, list_size},
      {"payment slips of a plan's many links", "slips_to_review", Json{{"kind", "plan"}, {"id", "p1"}}, "cloud_payment_links",
       [](int i) { return of_business({{"id", list_row_id("lp", i)}, {"installment_plan_id", "p1"}}); },
       [](FakeCloud& cloud) {
         std::vector<Json> payments;
         for (int i = 0; i < kListRows; ++i) {
           payments.push_back(of_business({{"id", list_row_id("q", i)}, {"link_id", list_row_id("lp", i)},
                                           {"status", "pending_review"}, {"amount", 1}, {"created_at", list_row_time(i)}}));
         }
         cloud.put_rows("cloud_payment_link_payments", std::move(payments));
       },
       list_size},
      {"payment slips waiting on one link", "slips_to_review", Json{{"kind", "plan"}, {"id", "p1"}},
       "cloud_payment_link_payments",
       [](int i) {
         return of_business({{"id", list_row_id("q", i)}, {"link_id", "lp1"}, {"status", "pending_review"}, {"amount", 1},
                             {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_payment_links", {of_business({{"id", "lp1"}, {"installment_plan_id", "p1"}})});
       },
       list_size},
      {"a purchase order's papers", "po_papers", Json{{"poId", "po1"}}, "po_documents",
       [](int i) { return Json{{"id", list_row_id("pd", i)}, {"purchase_order_id", "po1"}, {"created_at", list_row_time(i)}}; },
       nullptr, list_size},
  };
  return lists;
}

// The cloud reads that take one answer on purpose, and why: a read of one row, a table that holds
// a few rows a business by its keys, or a list that shows only its newest or soonest rows. Beside
// the table above, every cloud read of a command is known here.
struct OneAnswerRead {
  const char* command;
  const char* table;
  const char* why;
};

const std::vector<OneAnswerRead>& one_answer_reads() {
  static const std::vector<OneAnswerRead> reads = {
      {"customer_deals", "cloud_pipeline_cards", "the customer's 100 newest deals"},
      {"crm_overview", "cloud_crm_events", "the 50 soonest follow-ups and the 40 newest events"},
      {"crm_overview", "cloud_pipeline_cards", "the 20 soonest due deals (the figures are read whole above)"},
      {"crm_events", "cloud_crm_events", "a customer's 200 newest events"},
      {"deal_events", "cloud_crm_events", "a deal's 200 newest events"},
      {"deal", "cloud_pipeline_cards", "the deal by its id"},
      {"move_deal", "cloud_pipeline_stages", "the deal and the stage by their ids"},
      {"save_deal", "cloud_pipeline_stages", "the stage by its id"},
      {"save_pipeline_stage", "cloud_pipelines", "the pipeline by its id, and its last stage"},
      {"delete_pipeline_stage", "cloud_pipeline_stages", "the two stages named"},
      {"attach_deal_document", "cloud_pipeline_card_links", "whether this one link is there"},
      {"dashboard_trading", "cloud_activity_logs", "the 8 newest entries"},
      {"import_orders_available", "cloud_purchase_orders", "the 200 newest orders"},
      {"delete_import", "cloud_supplier_bills", "one bill is enough to refuse"},
      {"fulfilment_runs", "cloud_fulfillment_runs", "the 500 newest runs"},
      {"support_tickets", "support_tickets", "the 200 newest tickets"},
      {"support_ticket", "ticket_messages", "a ticket's 500 newest messages"},
      {"support_chat", "support_chat_messages", "the chat's 500 newest lines"},
      {"whatsapp_conversations", "whatsapp_conversations", "the 200 latest conversations"},
      {"whatsapp_messages", "whatsapp_messages", "a conversation's 500 newest messages"},
      {"whatsapp_templates", "whatsapp_accounts", "the one active number"},
      {"connections", "whatsapp_accounts", "the one number shown"},
      {"connections", "businesses", "the open business by its id"},
      {"connections", "business_integrations", "one row a provider, three providers"},
      {"notification_settings", "business_integrations", "one row a provider, of the two SMS providers"},
      {"save_integration", "business_integrations", "whether the provider's one row is there"},
      {"notification_settings", "admin_notification_contacts", "at most 3 contacts a channel, two channels"},
      {"add_alert_contact", "admin_notification_contacts", "at most 3 contacts a channel"},
      {"notification_settings", "admin_notification_preferences", "one row an alert purpose, 28 purposes"},
      {"notification_settings", "cloud_settings", "one row a key, the named switches"},
      {"order_expiry", "cloud_settings", "one setting by its key"},
      {"payment_link", "cloud_customers", "the link's customer, invoice and order by their ids"},
      {"ai_keys", "mcp_audit_log", "the 20 newest uses of the keys"},
      {"registry_search", "retail-business-directory", "the directory's 10 best matches"},
  };
  return reads;
}

class CloudListsReadWhole : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
  }
  // The cloud's tables emptied, then those of `list`.
  void fill(const CloudList& list) {
    for (const auto& other : cloud_lists()) {
      cloud_.edit_rows(other.table, [](std::vector<Json>& rows) { rows.clear(); });
    }
    for (const char* t : {"cloud_solar_materials", "cloud_products", "cloud_installment_plans"}) {
      cloud_.edit_rows(t, [](std::vector<Json>& rows) { rows.clear(); });
    }
    if (list.beside) list.beside(cloud_);
    std::vector<Json> rows;
    for (int i = 0; i < kListRows; ++i) rows.push_back(list.row(i));
    cloud_.put_rows(list.table, std::move(rows));
  }
};

TEST_F(CloudListsReadWhole, EveryCloudListIsReadPastOneAnswerOfTheCloud) {
  // Every table the lists read exists in the cloud, empty until its case fills it.
  for (const auto& list : cloud_lists()) cloud_.put_rows(list.table, {});
  for (const char* t : {"cloud_solar_materials", "cloud_products", "cloud_installment_plans"}) cloud_.put_rows(t, {});
  std::size_t whole = 0;
  for (const auto& list : cloud_lists()) {
    SCOPED_TRACE(list.name);
    fill(list);
    auto answer = call(list.command, list.args);
    if (!answer) {
      ADD_FAILURE() << list.command << ": " << answer.error();
      continue;
    }
    const std::size_t read = list.counted(Json::parse(*answer));
    EXPECT_EQ(read, static_cast<std::size_t>(kListRows)) << list.command;
    whole += read == static_cast<std::size_t>(kListRows);
  }
  std::printf("cloud lists read whole: %zu of %zu\n", whole, cloud_lists().size());
  EXPECT_EQ(whole, cloud_lists().size());
}

TEST(CloudListsReadOnPurpose, EachNamesACommandThatIsThere) {
  // An entry outliving its command would leave a read that nobody knows of.
  for (const auto& read : one_answer_reads()) {
    EXPECT_NE(find_command(read.command), nullptr) << read.command << " (" << read.table << "): " << read.why;
  }
}

}  // namespace
}  // namespace pos::test
