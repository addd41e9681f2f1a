// Every list the program reads from the cloud, read with more rows than one answer of the cloud
// holds (1,000, as the hosted service and FakeCloud answer at most): the command must answer
// every row, and every figure it works out from them as this test works it out from the rows. The table below is the one place that knows which commands read a cloud list, the
// table each reads and what makes a row of it count; a list read added without an entry here is
// a list nobody checks.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/support/cloud_commands.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_plan_cloud.hpp"
#include "tests/support/fake_signing.hpp"
#include "tests/support/import_tables.hpp"
#include "tests/support/list_row_ids.hpp"

namespace pos::test {
namespace {

// More rows than five answers of the cloud hold.
constexpr int kListRows = 5500;

// The id of row `i` of a long list: the prefix and eight hex digits scattered over the rows (each
// row its own), so that id order is not the rows' own order and a read that pages by id must put
// the caller's order back.
std::string walk_id(const char* prefix, int i) {
  char id[40];
  std::snprintf(id, sizeof id, "%s%08x", prefix, static_cast<unsigned>(i) * 2654435761u + 0x9e3779b9u);
  return id;
}

std::vector<std::string> listed_ids(const char* prefix) {
  std::vector<std::string> ids;
  for (int i = 0; i < kListRows; ++i) ids.push_back(walk_id(prefix, i));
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
  // Rows kept on this computer that the command needs (table, row).
  std::vector<std::pair<const char*, Json>> here = {};
  // For a command whose answer does not show the list (a change made by its rows): the rows it
  // acted on, seen in the cloud after it. Counts in place of `counted` when set.
  // `store` is this computer's.
  std::function<std::size_t(const FakeCloud&, Store&)> acted = nullptr;
  // A list shown as its newest rows on purpose holds this many of them; the others every row.
  std::size_t most = kListRows;
  // False for a list whose order is not one of its rows' numbers nor of their ids.
  bool ordered = true;
};

std::size_t list_size(const Json& answer) { return answer.is_array() ? answer.size() : 0; }
std::size_t object_size(const Json& answer) { return answer.is_object() ? answer.size() : 0; }

// The size of the list `member` of an object answer.
std::function<std::size_t(const Json&)> member_size(const char* member) {
  return [member](const Json& answer) { return answer.is_object() ? list_size(answer.value(member, Json())) : 0; };
}

// A signing link of `subject` (a "solar_project" or an "installment_plan") of the open business.
Json signing_link(const std::string& id, const char* type, const char* subject, Json scope, int i,
                  Json revoked = nullptr) {
  return of_business({{"id", id}, {"token", "t" + id}, {"subject_type", type}, {"subject_id", subject},
                      {"party_scope", std::move(scope)}, {"parties", Json::array()}, {"created_at", list_row_time(i)},
                      {"revoked_at", std::move(revoked)}});
}

// A signature of party `i` given through `link`.
Json link_signature(const char* link, int i) {
  return {{"id", walk_id("sg", i)}, {"link_id", link}, {"party_index", i}, {"party_name", "Signer"},
          {"signed_at", list_row_time(i)}};
}

// A solar project of the open business with its signing tables, as the agreement reads find them.
void solar_project_signing(FakeCloud& cloud, std::vector<Json> links) {
  cloud.put_rows("cloud_solar_projects", {of_business({{"id", "sp1"}, {"name", "Roof"}})});
  cloud.put_rows("cloud_solar_project_documents", {});
  cloud.put_rows("cloud_agreement_links", std::move(links));
  cloud.put_rows("cloud_agreement_signatures", {});
}

// The partner "a1" of the open business with its tables, as its page reads them.
void partner_a1(FakeCloud& cloud) {
  cloud.put_rows("cloud_affiliates", {of_business({{"id", "a1"}, {"name", "Partner"}})});
  for (const char* t : {"cloud_affiliate_codes", "cloud_affiliate_commissions", "cloud_affiliate_payouts",
                        "cloud_affiliate_clicks", "cloud_affiliate_attributions"}) {
    cloud.put_rows(t, {});
  }
}

// The import "1a" of the open business with the import tables, as its detail reads them.
void import_with_orders(FakeCloud& cloud, int orders) {
  add_import_tables(cloud);
  cloud.put_rows("import_shipments", {of_business({{"id", "1a"}, {"reference", "IMP-1"}, {"status", "draft"}})});
  std::vector<Json> on_it, rows;
  for (int i = 0; i < orders; ++i) {
    on_it.push_back(of_business({{"id", walk_id("e", i)}, {"import_shipment_id", "1a"},
                                 {"purchase_order_id", walk_id("d", i)}}));
    rows.push_back(of_business({{"id", walk_id("d", i)}, {"status", "draft"}, {"order_date", "2026-01-01"},
                                 {"total", i % 7 + 1}, {"subtotal", i % 7 + 1}, {"exchange_rate", 1}}));
  }
  cloud.put_rows("import_shipment_orders", std::move(on_it));
  cloud.put_rows("cloud_purchase_orders", std::move(rows));
}

// A pending plan of the open business kept here, for the plan commands' own check.
std::pair<const char*, Json> plan_here(const char* id) {
  return {"cloud_installment_plans", of_business({{"id", id}, {"customer_id", "c1"}, {"status", "pending"},
                                                  {"grand_total", 1000}, {"advance_payment_amount", 200},
                                                  {"duration_months", 10}})};
}

// The same plan in the cloud, with the plan tables and procedures.
void plan_in_cloud(FakeCloud& cloud, const char* id) {
  serve_instalment_plans(cloud);
  cloud.put_rows("cloud_agreement_links", {});
  cloud.put_rows("cloud_agreement_signatures", {});
  cloud.put_rows("cloud_installment_plans", {plan_here(id).second});
}

// The customer and business a plan's change names.
const std::vector<std::pair<const char*, Json>>& plan_parties_here() {
  static const std::vector<std::pair<const char*, Json>> rows = {
      {"businesses", {{"id", "b1"}, {"name", "Island Hardware"}, {"currency", "MVR"}}},
      {"cloud_customers", of_business({{"id", "c1"}, {"name", "Aisha Ali"}, {"mobile", "7771234"}})}};
  return rows;
}

// The solar project tables, the documents linked to a project embedding it.
void solar_project_tables(FakeCloud& cloud) {
  for (const char* t : {"cloud_solar_projects", "cloud_solar_project_documents", "cloud_invoices"}) cloud.put_rows(t, {});
  cloud.relate("cloud_solar_project_documents", "cloud_solar_projects", "project_id", "id", true);
}

// The same with the project "sp1" that documents are linked to.
void solar_project_sp1(FakeCloud& cloud) {
  solar_project_tables(cloud);
  cloud.put_rows("cloud_solar_projects", {of_business({{"id", "sp1"}, {"name", "Roof"}, {"status", "draft"},
                                                       {"reference", "SP-1"}, {"created_at", list_row_time(0)}})});
}

// Document `i` linked to the solar project "sp1".
Json solar_project_document(int i) {
  return of_business({{"id", walk_id("sd", i)}, {"project_id", "sp1"}, {"source_type", "quote"},
                      {"source_id", walk_id("q", i)}, {"created_at", list_row_time(i)}});
}

// How many rows of `table` whose id starts with `prefix` have `column` equal to `value`.
std::size_t rows_with(const FakeCloud& cloud, const char* table, const std::string& prefix, const char* column,
                      const Json& value) {
  std::size_t n = 0;
  for (const auto& row : cloud.rows(table)) {
    n += row.value("id", "").starts_with(prefix) && row.contains(column) && row[column] == value;
  }
  return n;
}

// The invoice "inv-1" of the open business with the signing tables and `links`, as a document's
// agreement reads them.
void invoice_signing(FakeCloud& cloud, std::vector<Json> links) {
  cloud.put_rows("cloud_invoices", {of_business({{"id", "inv-1"}, {"type", "invoice"}, {"status", "sent"},
                                                 {"invoice_number", "INV-0012"}, {"currency", "MVR"}, {"total", 800},
                                                 {"items", Json::array()}})});
  cloud.put_rows("cloud_agreement_links", std::move(links));
  cloud.put_rows("cloud_agreement_signatures", {});
}

// The table: every command that answers a list it reads from the cloud.
const std::vector<CloudList>& cloud_lists() {
  static const std::vector<CloudList> lists = {
      {"solar materials", "solar_materials", Json::object(), "cloud_solar_materials",
       [](int i) {
         return of_business({{"id", walk_id("m", i)}, {"kind", "panel"}, {"name", list_row_id("Mono ", i)},
                             {"is_active", true}});
       },
       nullptr, list_size},
      {"solar materials with the retired", "solar_materials", Json{{"retired", true}}, "cloud_solar_materials",
       [](int i) {
         return of_business({{"id", walk_id("m", i)}, {"kind", "panel"}, {"name", list_row_id("Old ", i)},
                             {"is_active", false}});
       },
       nullptr, list_size},
      // Active engineers first: two runs by name.
      {"solar engineers", "solar_engineers", Json::object(), "cloud_solar_engineers",
       [](int i) {
         return of_business({{"id", walk_id("e", i)}, {"name", list_row_id("Engineer ", i)},
                             {"is_active", i % 2 == 0}, {"created_at", list_row_time(i)}});
       },
       nullptr, list_size, {}, nullptr, kListRows, false},
      {"solar packages", "solar_packages", Json::object(), "cloud_products",
       [](int i) {
         return of_business({{"id", walk_id("v", i)},
                             {"name", "Rooftop kit - 5 kW"},
                             {"is_deleted", false},
                             {"is_active", true},
                             {"parent_product_id", "P1"},
                             {"price", i % 11 * 100},
                             {"dynamic_pricing", {{"source_products", Json::array({{{"product_id", "pan"}, {"quantity", i % 9 + 1}}})}}}});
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
         return of_business({{"id", walk_id("p", i)}, {"is_deleted", false}, {"is_active", true},
                             {"created_at", list_row_time(i)}});
       },
       nullptr, list_size},
      {"linked products", "solar_linked_products", Json{{"ids", listed_ids("p")}}, "cloud_products",
       [](int i) { return of_business({{"id", walk_id("p", i)}, {"name", "Part"}, {"price", i}}); }, nullptr,
       object_size},
      {"product costs", "solar_product_costs", Json{{"ids", listed_ids("p")}}, "cloud_products",
       [](int i) { return of_business({{"id", walk_id("p", i)}, {"cost", i + 1}}); }, nullptr,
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
         return Json{{"id", walk_id("i", i)}, {"plan_id", "pl1"}, {"product_id", walk_id("p", i)}, {"quantity", i % 4 + 1}};
       },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_installment_plans", {of_business({{"id", "pl1"}})}); }, list_size},
      {"a package's quote lines", "solar_package_quote_lines", Json{{"variantId", "pv"}}, "cloud_products",
       [](int i) { return of_business({{"id", walk_id("p", i)}, {"name", "Part"}, {"price", 5 + i % 7}}); },
       [](FakeCloud& cloud) {
         Json sources = Json::array();
         for (int i = 0; i < kListRows; ++i) sources.push_back({{"product_id", walk_id("p", i)}, {"quantity", i % 4 + 1}});
         cloud.put_rows("cloud_products", {of_business({{"id", "pv"}, {"dynamic_pricing", {{"source_products", sources}}}})});
       },
       // A line of a product the read missed is named "Component".
       [](const Json& answer) {
         std::size_t n = 0;
         for (const auto& line : answer) n += line.value("name", "") == "Part";
         return n;
       }},
      {"coupons", "coupons", Json::object(), "cloud_coupons",
       [](int i) { return of_business({{"id", walk_id("c", i)}, {"code", list_row_id("SAVE", i)}, {"created_at", list_row_time(i)}}); },
       nullptr, list_size},
      {"affiliates", "affiliate_programme", Json::object(), "cloud_affiliates",
       [](int i) { return of_business({{"id", walk_id("a", i)}, {"created_at", list_row_time(i)}}); },
       [](FakeCloud& cloud) {
         for (const char* t : {"cloud_affiliate_commissions", "cloud_affiliate_payouts", "cloud_affiliate_clicks"}) {
           cloud.put_rows(t, {});
         }
       },
       [](const Json& answer) { return list_size(answer.value("affiliates", Json())); }},
      {"affiliate clicks of 90 days", "affiliate_programme", Json::object(), "cloud_affiliate_clicks",
       [](int i) {
         return of_business({{"id", walk_id("k", i)}, {"affiliate_id", "a1"}, {"created_at", "2099" + list_row_time(i).substr(4)}});
       },
       [](FakeCloud& cloud) {
         for (const char* t : {"cloud_affiliates", "cloud_affiliate_commissions", "cloud_affiliate_payouts"}) {
           cloud.put_rows(t, {});
         }
       },
       // The programme shows the newest 2,000 clicks of the period, on purpose.
       [](const Json& answer) { return list_size(answer.value("clicks", Json())); }, {}, nullptr, 2000},
      {"fulfilment flows", "fulfilment_flows", Json::object(), "cloud_fulfillment_flows",
       [](int i) { return of_business({{"id", walk_id("f", i)}, {"name", "Flow"}, {"is_archived", false}, {"position", i}}); },
       nullptr, list_size},
      {"fulfilment flows with their steps", "fulfilment_flow_list", Json::object(), "cloud_fulfillment_flows",
       [](int i) { return of_business({{"id", walk_id("f", i)}, {"name", "Flow"}, {"is_archived", false}, {"position", i}}); },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_fulfillment_steps", {});
         cloud.relate("cloud_fulfillment_flows", "cloud_fulfillment_steps", "id", "flow_id", false);
       },
       list_size},
      {"fulfilment triggers", "fulfilment_triggers", Json::object(), "cloud_fulfillment_triggers",
       [](int i) { return of_business({{"id", walk_id("t", i)}, {"channel", "pos"}, {"is_active", true}}); }, nullptr,
       list_size},
      {"requests for quotation", "rfqs", Json::object(), "cloud_rfqs",
       [](int i) { return of_business({{"id", walk_id("q", i)}, {"created_at", list_row_time(i)}}); },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_invoices", {});
         cloud.relate("cloud_rfqs", "cloud_invoices", "quote_id", "id", true);
       },
       list_size},
      {"team members", "team", Json::object(), "business_members",
       [](int i) {
         return of_business({{"id", walk_id("tm", i)}, {"user_id", walk_id("u", i)}, {"role", "cashier"},
                             {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) {
         cloud.put_rows("profiles", {});
         cloud.put_rows("business_access_keys", {});
         cloud.relate("business_members", "profiles", "user_id", "id", true);
       },
       [](const Json& answer) { return list_size(answer.value("members", Json())); }},
      {"team access keys", "team", Json::object(), "business_access_keys",
       [](int i) { return of_business({{"id", walk_id("ak", i)}, {"role", "cashier"}, {"created_at", list_row_time(i)}}); },
       [](FakeCloud& cloud) {
         cloud.put_rows("profiles", {});
         cloud.put_rows("business_members", {});
         cloud.relate("business_members", "profiles", "user_id", "id", true);
       },
       [](const Json& answer) { return list_size(answer.value("keys", Json())); }},
      {"open deals of the customer overview", "crm_overview", Json::object(), "cloud_pipeline_cards",
       [](int i) { return of_business({{"id", walk_id("d", i)}, {"status", "open"}, {"value", 10}}); },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_crm_events", {}); },
       [](const Json& answer) { return static_cast<std::size_t>(answer.value("open_count", 0)); }},
      {"deals won in the overview's period", "crm_overview", Json::object(), "cloud_pipeline_cards",
       [](int i) {
         return of_business({{"id", walk_id("d", i)}, {"status", "won"}, {"value", 10},
                             {"closed_at", "2099-01-01T00:00:00+00:00"}});
       },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_crm_events", {}); },
       [](const Json& answer) { return static_cast<std::size_t>(answer.value("won_count_30", 0)); }},
      {"connection keys", "api_keys", Json::object(), "api_keys",
       [](int i) { return of_business({{"id", walk_id("ak", i)}, {"name", "Key"}, {"created_at", list_row_time(i)}}); },
       nullptr, list_size},
      {"assistant keys", "ai_keys", Json::object(), "mcp_api_keys",
       [](int i) { return of_business({{"id", walk_id("mk", i)}, {"name", "Key"}, {"created_at", list_row_time(i)}}); },
       [](FakeCloud& cloud) { cloud.put_rows("mcp_audit_log", {}); },
       [](const Json& answer) { return list_size(answer.value("keys", Json())); }},
      {"a pipeline's board", "pipeline_board", Json{{"pipelineId", "pl1"}}, "cloud_pipeline_cards",
       [](int i) {
         return of_business({{"id", walk_id("d", i)}, {"pipeline_id", "pl1"}, {"status", "open"}, {"position", i},
                             {"created_at", list_row_time(i)}});
       },
       nullptr, list_size},
      {"open deals of the pipeline list", "pipeline_list", Json::object(), "cloud_pipeline_cards",
       [](int i) { return of_business({{"id", walk_id("d", i)}, {"pipeline_id", "pl1"}, {"status", "open"}, {"value", 1}}); },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_pipelines", {of_business({{"id", "pl1"}, {"name", "Sales"}, {"is_archived", false}, {"position", 0}})});
         cloud.put_rows("cloud_pipeline_stages", {});
       },
       [](const Json& answer) {
         return answer.is_array() && answer.size() == 1 ? static_cast<std::size_t>(answer[0].value("open_count", 0)) : 0;
       }},
      {"assistant keys of the connections overview", "connections", Json::object(), "mcp_api_keys",
       [](int i) { return of_business({{"id", walk_id("mk", i)}, {"revoked_at", nullptr}}); },
       [](FakeCloud& cloud) {
         cloud.on_rpc("payment_gateway_settings", [](const FakeRequest&) { return FakeReply{200, Json::object()}; });
         for (const char* t : {"business_integrations", "whatsapp_accounts", "businesses"}) cloud.put_rows(t, {});
       },
       [](const Json& answer) { return list_size(answer.value("mcpKeys", Json())); }},
      {"WhatsApp templates", "whatsapp_templates", Json::object(), "whatsapp_templates",
       [](int i) { return of_business({{"id", walk_id("wt", i)}, {"name", list_row_id("t", i)}, {"status", "APPROVED"}}); },
       [](FakeCloud& cloud) { cloud.put_rows("whatsapp_accounts", {}); }, list_size},
      {"an order's digital deliveries", "digital_deliveries", Json{{"orderId", "o1"}}, "cloud_digital_deliveries",
       [](int i) { return of_business({{"id", walk_id("dd", i)}, {"order_id", "o1"}, {"created_at", list_row_time(i)}}); },
       nullptr, list_size},
      {"an invoice's returns", "invoice_returns", Json{{"invoiceId", "inv1"}}, "cloud_invoice_returns",
       [](int i) { return Json{{"id", walk_id("r", i)}, {"invoice_id", "inv1"}, {"created_at", list_row_time(i)}}; },
       nullptr, list_size},
      {"plan payments waiting for review", "plans_to_review", Json::object(), "cloud_payment_link_payments",
       [](int i) {
         return of_business({{"id", walk_id("q", i)}, {"link_id", "lp1"}, {"status", "pending"}, {"amount", i % 5 + 1},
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
         return of_business({{"id", walk_id("ln", i)}, {"doc_type", "quote"}, {"doc_id", "q1"}, {"card_id", walk_id("d", i)}});
       },
       [](FakeCloud& cloud) {
         std::vector<Json> deals;
         for (int i = 0; i < kListRows; ++i) {
           deals.push_back(of_business({{"id", walk_id("d", i)}, {"status", "open"}, {"created_at", list_row_time(i)}}));
         }
         cloud.put_rows("cloud_pipeline_cards", std::move(deals));
       },
       list_size},
      {"the stages named on a document's deals", "document_deals", Json{{"docType", "quote"}, {"docId", "q1"}},
       "cloud_pipeline_stages",
       [](int i) { return of_business({{"id", walk_id("s", i)}, {"name", "Stage"}, {"kind", "open"}}); },
       [](FakeCloud& cloud) {
         std::vector<Json> links, deals;
         for (int i = 0; i < kListRows; ++i) {
           links.push_back(of_business({{"id", walk_id("ln", i)}, {"doc_type", "quote"}, {"doc_id", "q1"},
                                        {"card_id", walk_id("d", i)}}));
           deals.push_back(of_business({{"id", walk_id("d", i)}, {"stage_id", walk_id("s", i)},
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
         return of_business({{"id", walk_id("ln", i)}, {"card_id", "d1"}, {"doc_type", "invoice"},
                             {"doc_id", walk_id("inv", i)}, {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_pipeline_cards", {of_business({{"id", "d1"}, {"status", "open"}})}); },
       [](const Json& answer) { return answer.is_object() ? list_size(answer.value("links", Json())) : 0; }},
      {"pipelines", "pipelines", Json::object(), "cloud_pipelines",
       [](int i) { return of_business({{"id", walk_id("pl", i)}, {"name", "Sales"}, {"is_archived", false}, {"position", i}}); },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_pipeline_stages", {}); }, list_size},
      {"the stages of many pipelines", "pipelines", Json::object(), "cloud_pipeline_stages",
       [](int i) {
         return of_business({{"id", walk_id("s", i)}, {"pipeline_id", walk_id("pl", i)}, {"name", "Lead"},
                             {"kind", "open"}, {"position", 0}});
       },
       [](FakeCloud& cloud) {
         std::vector<Json> pipelines;
         for (int i = 0; i < kListRows; ++i) {
           pipelines.push_back(of_business({{"id", walk_id("pl", i)}, {"name", "Sales"}, {"is_archived", false}, {"position", i}}));
         }
         cloud.put_rows("cloud_pipelines", std::move(pipelines));
       },
       [](const Json& answer) {
         std::size_t n = 0;
         for (const auto& p : answer) n += list_size(p.value("stages", Json()));
         return n;
       }},
      {"the pipeline list", "pipeline_list", Json::object(), "cloud_pipelines",
       [](int i) { return of_business({{"id", walk_id("pl", i)}, {"name", "Sales"}, {"is_archived", false}, {"position", i}}); },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_pipeline_stages", {}); }, list_size},
      {"payment slips of a plan's many links", "slips_to_review", Json{{"kind", "plan"}, {"id", "p1"}}, "cloud_payment_links",
       [](int i) { return of_business({{"id", walk_id("lp", i)}, {"installment_plan_id", "p1"}}); },
       [](FakeCloud& cloud) {
         std::vector<Json> payments;
         for (int i = 0; i < kListRows; ++i) {
           payments.push_back(of_business({{"id", walk_id("q", i)}, {"link_id", walk_id("lp", i)},
                                           {"status", "pending_review"}, {"amount", 1}, {"created_at", list_row_time(i)}}));
         }
         cloud.put_rows("cloud_payment_link_payments", std::move(payments));
       },
       list_size},
      {"payment slips waiting on one link", "slips_to_review", Json{{"kind", "plan"}, {"id", "p1"}},
       "cloud_payment_link_payments",
       [](int i) {
         return of_business({{"id", walk_id("q", i)}, {"link_id", "lp1"}, {"status", "pending_review"}, {"amount", 1},
                             {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_payment_links", {of_business({{"id", "lp1"}, {"installment_plan_id", "p1"}})});
       },
       list_size},
      {"a purchase order's papers", "po_papers", Json{{"poId", "po1"}}, "po_documents",
       [](int i) { return Json{{"id", walk_id("pd", i)}, {"purchase_order_id", "po1"}, {"created_at", list_row_time(i)}}; },
       nullptr, list_size},
      {"the signatures of a solar project's agreement", "solar_agreement_signing", Json{{"projectId", "sp1"}},
       "cloud_agreement_signatures", [](int i) { return link_signature("al1", i); },
       [](FakeCloud& cloud) {
         solar_project_signing(cloud, {signing_link("al1", "solar_project", "sp1", nullptr, 0)});
       },
       member_size("signatures")},
      {"a solar project's witness links", "solar_agreement_signing", Json{{"projectId", "sp1"}},
       "cloud_agreement_links", [](int i) { return signing_link(walk_id("al", i), "solar_project", "sp1", 100 + i, i); },
       [](FakeCloud& cloud) { solar_project_signing(cloud, {}); },
       [](const Json& answer) { return answer.is_object() ? object_size(answer.value("witnessLinks", Json())) : 0; }},
      {"a solar project's past signing links", "solar_agreement_signing", Json{{"projectId", "sp1"}},
       "cloud_agreement_links",
       [](int i) {
         return signing_link(walk_id("al", i), "solar_project", "sp1", nullptr, i, "2026-02-01T00:00:00+00:00");
       },
       [](FakeCloud& cloud) { solar_project_signing(cloud, {}); }, member_size("archive")},
      {"the signatures of a plan's agreement", "plan_signing", Json{{"planId", "p11"}}, "cloud_agreement_signatures",
       [](int i) { return link_signature("pal1", i); },
       [](FakeCloud& cloud) {
         plan_in_cloud(cloud, "p11");
         cloud.put_rows("cloud_agreement_links", {signing_link("pal1", "installment_plan", "p11", nullptr, 0)});
       },
       member_size("signatures"), {plan_here("p11")}},
      {"a partner's codes", "affiliate", Json{{"id", "a1"}}, "cloud_affiliate_codes",
       [](int i) {
         return Json{{"id", walk_id("ac", i)}, {"affiliate_id", "a1"}, {"code", list_row_id("REF", i)},
                     {"is_primary", i == 0}, {"created_at", list_row_time(i)}};
       },
       partner_a1, member_size("codes")},
      // Its clicks of 30 days and the orders put down to it are counts of every row.
      {"a partner's clicks of 30 days", "affiliate", Json{{"id", "a1"}}, "cloud_affiliate_clicks",
       [](int i) {
         return Json{{"id", walk_id("k", i)}, {"affiliate_id", "a1"}, {"created_at", "2099" + list_row_time(i).substr(4)}};
       },
       partner_a1,
       [](const Json& answer) { return answer.is_object() ? answer.value("clicks_30", std::size_t{0}) : 0; }},
      {"the orders put down to a partner", "affiliate", Json{{"id", "a1"}}, "cloud_affiliate_attributions",
       [](int i) { return Json{{"id", walk_id("at", i)}, {"affiliate_id", "a1"}, {"created_at", list_row_time(i)}}; },
       partner_a1, [](const Json& answer) { return answer.is_object() ? answer.value("orders", std::size_t{0}) : 0; }},
      {"an import's orders", "import_file", Json{{"id", "1a"}}, "import_shipment_orders",
       [](int i) {
         return of_business({{"id", walk_id("e", i)}, {"import_shipment_id", "1a"}, {"purchase_order_id", walk_id("d", i)}});
       },
       [](FakeCloud& cloud) { import_with_orders(cloud, kListRows); }, member_size("orders")},
      {"the document links of an import's order", "import_file", Json{{"id", "1a"}}, "cloud_purchase_order_links",
       [](int i) {
         return of_business({{"id", walk_id("c", i)}, {"purchase_order_id", walk_id("d", 0)}, {"doc_type", "note"},
                             {"doc_id", walk_id("f", i)}});
       },
       [](FakeCloud& cloud) { import_with_orders(cloud, 1); }, member_size("links")},
      {"the invoices an import's order links name", "import_file", Json{{"id", "1a"}}, "cloud_invoices",
       [](int i) { return of_business({{"id", walk_id("b", i)}, {"invoice_number", "INV"}, {"total", 1}}); },
       [](FakeCloud& cloud) {
         import_with_orders(cloud, 1);
         std::vector<Json> links;
         for (int i = 0; i < kListRows; ++i) {
           links.push_back(of_business({{"id", walk_id("c", i)}, {"purchase_order_id", walk_id("d", 0)},
                                        {"doc_type", "invoice"}, {"doc_id", walk_id("b", i)}}));
         }
         cloud.put_rows("cloud_purchase_order_links", std::move(links));
       },
       member_size("invoices")},
      {"an import's costs", "import_file", Json{{"id", "1a"}}, "po_landed_costs",
       [](int i) { return Json{{"id", walk_id("f", i)}, {"import_shipment_id", "1a"}, {"amount", 1}, {"created_at", list_row_time(i)}}; },
       [](FakeCloud& cloud) { import_with_orders(cloud, 0); }, member_size("costs")},
      {"an import's bills", "import_file", Json{{"id", "1a"}}, "cloud_supplier_bills",
       [](int i) {
         return of_business({{"id", walk_id("b", i)}, {"linked_import_shipment_id", "1a"}, {"bill_date", list_row_time(i)}});
       },
       [](FakeCloud& cloud) { import_with_orders(cloud, 0); }, member_size("bills")},
      {"the payments of an import's bill", "import_file", Json{{"id", "1a"}}, "cloud_supplier_bill_payments",
       [](int i) {
         return Json{{"id", walk_id("c", i)}, {"bill_id", "b0000"}, {"amount", 1}, {"payment_date", list_row_time(i)}};
       },
       [](FakeCloud& cloud) {
         import_with_orders(cloud, 0);
         cloud.put_rows("cloud_supplier_bills", {of_business({{"id", "b0000"}, {"linked_import_shipment_id", "1a"}})});
       },
       member_size("payments")},
      // A changed advance switches off every live link asking the old amount.
      {"a plan's live advance links", "update_installment_plan",
       Json{{"planId", "p12"},
            {"input", Json::parse(R"({"customerId":"c1","items":[{"name":"Fridge","quantity":2,"unitPrice":400}],
                                     "durationMonths":10,"paymentDueDay":15,"interestMethod":"flat","interestRate":10,
                                     "advanceMode":"amount","advanceValue":300})")}},
       "cloud_payment_links",
       [](int i) {
         return of_business({{"id", walk_id("lk", i)}, {"installment_plan_id", "p12"}, {"link_type", "installment_advance"},
                             {"is_active", true}, {"amount", 200}, {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) {
         plan_in_cloud(cloud, "p12");
         cloud.on_function("retail-payment-links", [&cloud](const FakeRequest& r) {
           const Json body = r.json();
           if (body.value("action", "") == "set-active") {
             const Json data = body.value("data", body);
             cloud.edit_rows("cloud_payment_links", [&](std::vector<Json>& rows) {
               for (auto& row : rows) {
                 if (row["id"] == data.value("link_id", Json())) row["is_active"] = data.value("is_active", true);
               }
             });
           }
           return FakeReply{200, Json{{"success", true}}};
         });
       },
       nullptr, {plan_here("p12"), plan_parties_here()[0], plan_parties_here()[1]},
       [](const FakeCloud& cloud, Store&) { return rows_with(cloud, "cloud_payment_links", "lk", "is_active", false); }},
      // A new request for the borrower's details cancels every one still open.
      {"a plan's open requests for details", "create_plan_info_request",
       Json{{"planId", "p13"}, {"validDays", 7}, {"minGuarantors", 1}}, "cloud_installment_info_requests",
       [](int i) {
         return Json{{"id", walk_id("ir", i)}, {"plan_id", "p13"}, {"status", "open"}, {"slug", list_row_id("s", i)},
                     {"created_at", list_row_time(i)}};
       },
       [](FakeCloud& cloud) { plan_in_cloud(cloud, "p13"); }, nullptr, {plan_here("p13")},
       [](const FakeCloud& cloud, Store&) { return rows_with(cloud, "cloud_installment_info_requests", "ir", "status", "cancelled"); }},
      {"solar projects", "solar_projects", Json::object(), "cloud_solar_projects",
       [](int i) {
         return of_business({{"id", walk_id("sp", i)}, {"name", "Roof"}, {"status", "draft"}, {"created_at", list_row_time(i)}});
       },
       solar_project_tables, list_size},
      {"the documents linked to solar projects", "solar_projects", Json::object(), "cloud_solar_project_documents",
       solar_project_document, solar_project_sp1,
       [](const Json& answer) { return answer.is_array() && answer.size() == 1 ? list_size(answer[0].value("documents", Json())) : 0; }},
      {"a solar project's documents", "solar_project", Json{{"id", "sp1"}}, "cloud_solar_project_documents",
       solar_project_document, solar_project_sp1, member_size("documents")},
      {"the solar projects of a kind of document", "document_solar_refs", Json{{"kind", "quote"}},
       "cloud_solar_project_documents", solar_project_document, solar_project_sp1, list_size},
      {"the solar projects made from a document", "document_solar_projects", Json{{"kind", "quote"}, {"id", "q1"}},
       "cloud_solar_projects",
       [](int i) {
         return of_business({{"id", walk_id("sp", i)}, {"name", "Roof"}, {"status", "draft"}, {"source_type", "quote"},
                             {"source_id", "q1"}, {"updated_at", list_row_time(i)}});
       },
       solar_project_tables, list_size},
      {"a purchase order's shipments", "po_shipments", Json{{"poId", "po1"}}, "po_shipments",
       [](int i) { return Json{{"id", walk_id("ps", i)}, {"purchase_order_id", "po1"}, {"created_at", list_row_time(i)}}; },
       nullptr, list_size, {{"cloud_purchase_orders", of_business({{"id", "po1"}, {"status", "sent"}})}}},
      // The copy here of a reopened order's holds is set by the cloud's: a hold left unread is
      // taken away here.
      {"a reopened order's holds", "reopen_order", Json{{"id", "o9"}}, "cloud_inventory_reservations",
       [](int i) { return of_business({{"id", walk_id("rs", i)}, {"order_id", "o9"}, {"quantity", 1}}); },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_webshop_orders", {of_business({{"id", "o9"}, {"order_number", "W-9"}, {"status", "pending"}})});
         cloud.on_rpc("reopen_webshop_order", [](const FakeRequest&) { return FakeReply{200, Json{{"reopened", true}}}; });
       },
       nullptr,
       {{"cloud_webshop_orders", of_business({{"id", "o9"}, {"order_number", "W-9"}, {"status", "cancelled"}})}},
       [](const FakeCloud&, Store& store) {
         auto guard = lock_db(store);
         const auto n = guard->query_int(
             "SELECT count(*) FROM cloud_inventory_reservations WHERE json_extract(data, '$.order_id') = 'o9'");
         return static_cast<std::size_t>(n.value_or(0));
       }},
      // The order asked for names every step of the flow, the last first; each one goes to its
      // place. One step in 250, spread over every answer of the read, is stored away from its new
      // place; the others stand there already, so the command's writes (one a step moved) are few
      // while the order is still judged against every stored step.
      {"a fulfilment flow's steps put in order", "order_fulfilment_steps",
       [] {
         Json ids = Json::array();
         for (int i = kListRows - 1; i >= 0; --i) ids.push_back(walk_id("st", i));
         return Json{{"flowId", "f1"}, {"ids", ids}};
       }(),
       "cloud_fulfillment_steps",
       [](int i) {
         return of_business({{"id", walk_id("st", i)}, {"flow_id", "f1"},
                             {"position", i % 250 == 0 ? i : kListRows - 1 - i}, {"name", "Step"}});
       },
       nullptr, nullptr, {},
       [](const FakeCloud& cloud, Store&) {
         std::map<std::string, int> step;
         for (int i = 0; i < kListRows; ++i) step[walk_id("st", i)] = i;
         std::size_t placed = 0;
         for (const auto& row : cloud.rows("cloud_fulfillment_steps")) {
           const auto at = step.find(row.value("id", ""));
           placed += at != step.end() && row.value("position", -1) == kListRows - 1 - at->second;
         }
         return placed;
       }},
      // A plan read back after its fulfilment is set keeps every instalment here.
      {"the instalments of a plan read back after its fulfilment is set", "set_installment_fulfilment",
       Json{{"planId", "p15"}, {"input", {{"method", "collection"}}}}, "cloud_installment_schedules",
       [](int i) {
         return Json{{"id", walk_id("s", i)}, {"plan_id", "p15"}, {"installment_number", i + 1},
                     {"due_date", list_row_time(i)}};
       },
       [](FakeCloud& cloud) { plan_in_cloud(cloud, "p15"); }, nullptr, {plan_here("p15")},
       [](const FakeCloud&, Store& store) {
         auto guard = lock_db(store);
         const auto n = guard->query_int(
             "SELECT count(*) FROM cloud_installment_schedules WHERE json_extract(data, '$.plan_id') = 'p15'");
         return static_cast<std::size_t>(n.value_or(0));
       }},
      // A deleted plan lets every guarantor's files go.
      {"the files of a deleted plan's guarantors", "delete_installment_plan", Json{{"planId", "p14"}},
       "cloud_installment_guarantors",
       [](int i) {
         return Json{{"id", walk_id("g", i)}, {"plan_id", "p14"},
                     {"employment_letter_url", "https://files.test/installments/b1/p14/" + walk_id("g", i) + "/letter.pdf"}};
       },
       [](FakeCloud& cloud) { plan_in_cloud(cloud, "p14"); }, nullptr, {plan_here("p14")},
       [](const FakeCloud& cloud, Store&) {
         const auto released = cloud.requests_to("/functions/v1/retail-storage-cleanup");
         return released.empty() ? std::size_t{0} : list_size(released.back().json().value("urls", Json()));
       }},
      // Imports, payment links, a project's quotation and a product's codes.
      // The dashboard sums a payment of 1 on each of many links, and many payments on one link.
      {"the payment links the dashboard sums", "dashboard_trading", Json{{"fromDay", "2026-01-01"}, {"toDay", "2026-01-01"}},
       "cloud_payment_links", [](int i) { return of_business({{"id", walk_id("lk", i)}}); },
       [](FakeCloud& cloud) {
         std::vector<Json> payments;
         for (int i = 0; i < kListRows; ++i) {
           payments.push_back(of_business({{"id", walk_id("q", i)}, {"link_id", walk_id("lk", i)}, {"status", "paid"},
                                           {"amount", 1}, {"paid_at", list_row_time(i)}, {"created_at", list_row_time(i)}}));
         }
         cloud.put_rows("cloud_payment_link_payments", std::move(payments));
       },
       [](const Json& answer) { return static_cast<std::size_t>(answer["byChannel"].value("link", 0.0)); },
       {{"businesses", {{"id", "b1"}, {"name", "Island Hardware"}, {"timezone", "Indian/Maldives"}}}}},
      {"the link payments the dashboard sums", "dashboard_trading", Json{{"fromDay", "2026-01-01"}, {"toDay", "2026-01-01"}},
       "cloud_payment_link_payments",
       [](int i) {
         return of_business({{"id", walk_id("q", i)}, {"link_id", "lk1"}, {"status", "paid"}, {"amount", 1},
                             {"paid_at", list_row_time(i)}, {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_payment_links", {of_business({{"id", "lk1"}})}); },
       [](const Json& answer) { return static_cast<std::size_t>(answer["byChannel"].value("link", 0.0)); },
       {{"businesses", {{"id", "b1"}, {"name", "Island Hardware"}, {"timezone", "Indian/Maldives"}}}}},
      // The e-mail carries the customers' link, named last among more witness links than one
      // answer holds.
      {"the links an agreement e-mail is sent with", "send_document_agreement",
       Json{{"documentId", "inv-1"}, {"to", "aisha@example.mv"}}, "cloud_agreement_links",
       [](int i) { return signing_link(walk_id("al", i), "invoice", "inv-1", 100 + i, i); },
       [](FakeCloud& cloud) {
         (void)serve_agreement_signing(cloud);
         invoice_signing(cloud, {signing_link("alz", "invoice", "inv-1", nullptr, kListRows)});
       },
       nullptr, {plan_parties_here()[0]},
       [](const FakeCloud& cloud, Store&) {
         const auto sent = cloud.requests_to("/functions/v1/retail-send-agreement");
         if (sent.empty()) return std::size_t{0};
         const Json url = sent.back().json().value("signingUrl", Json());
         return url.is_string() && url.get<std::string>().find("talz") != std::string::npos ? std::size_t{kListRows} : 0;
       }},
      // A document's agreement: its signatures, witness links and past links.
      {"the signatures of a document's agreement", "document_agreement", Json{{"documentId", "inv-1"}},
       "cloud_agreement_signatures", [](int i) { return link_signature("al1", i); },
       [](FakeCloud& cloud) { invoice_signing(cloud, {signing_link("al1", "invoice", "inv-1", nullptr, 0)}); },
       [](const Json& answer) { return answer.is_object() ? list_size(answer["signing"].value("signatures", Json())) : 0; },
       {plan_parties_here()[0]}},
      {"a document's witness links", "document_agreement", Json{{"documentId", "inv-1"}}, "cloud_agreement_links",
       [](int i) { return signing_link(walk_id("al", i), "invoice", "inv-1", 100 + i, i); },
       [](FakeCloud& cloud) { invoice_signing(cloud, {}); },
       [](const Json& answer) { return answer.is_object() ? object_size(answer["signing"].value("witnessLinks", Json())) : 0; },
       {plan_parties_here()[0]}},
      {"a document's past signing links", "document_agreement", Json{{"documentId", "inv-1"}}, "cloud_agreement_links",
       [](int i) { return signing_link(walk_id("al", i), "invoice", "inv-1", nullptr, i, "2026-02-01T00:00:00+00:00"); },
       [](FakeCloud& cloud) { invoice_signing(cloud, {}); },
       [](const Json& answer) { return answer.is_object() ? list_size(answer["signing"].value("archive", Json())) : 0; },
       {plan_parties_here()[0]}},
      {"imports", "imports", Json::object(), "import_shipments",
       [](int i) {
         return of_business({{"id", walk_id("im", i)}, {"reference", "IMP"}, {"status", "draft"},
                             {"created_at", list_row_time(i)}});
       },
       add_import_tables, member_size("shipments")},
      // Every open order is offered less those on an import: the half of them whose import rows
      // lie past the first answer must not be offered.
      {"orders an import may take", "import_orders_available", Json::object(), "cloud_purchase_orders",
       [](int i) {
         return of_business({{"id", walk_id("d", i)}, {"status", "draft"}, {"order_date", list_row_time(i)}});
       },
       add_import_tables, list_size},
      {"the orders already on imports", "import_orders_available", Json::object(), "import_shipment_orders",
       [](int i) {
         return of_business({{"id", walk_id("e", i)}, {"import_shipment_id", "1a"},
                             {"purchase_order_id", i >= 1000 && i < 1100 ? walk_id("d", i - 1000) : walk_id("x", i)}});
       },
       [](FakeCloud& cloud) {
         add_import_tables(cloud);
         std::vector<Json> orders;
         for (int i = 0; i < 200; ++i) {
           orders.push_back(of_business({{"id", walk_id("d", i)}, {"status", "draft"}, {"order_date", "2026-01-01"}}));
         }
         cloud.put_rows("cloud_purchase_orders", std::move(orders));
       },
       [](const Json& answer) {
         std::size_t free_orders = 0;
         std::set<std::string> free_ids;
         for (int i = 100; i < 200; ++i) free_ids.insert(walk_id("d", i));
         for (const auto& order : answer) free_orders += free_ids.contains(order.value("id", ""));
         return answer.is_array() && answer.size() == 100 && free_orders == 100 ? std::size_t{kListRows} : 0;
       }},
      {"payment links", "payment_links", Json::object(), "cloud_payment_links",
       [](int i) {
         return of_business({{"id", walk_id("lk", i)}, {"title", "Deposit"}, {"amount", 10}, {"is_active", true},
                             {"metadata", Json::object()}, {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_payment_link_payments", {}); }, list_size},
      {"the payments taken on one link", "payment_links", Json::object(), "cloud_payment_link_payments",
       [](int i) {
         return of_business({{"id", walk_id("q", i)}, {"link_id", "lk1"}, {"status", "paid"}, {"amount", 1},
                             {"base_amount", 1}, {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) {
         cloud.put_rows("cloud_payment_links", {of_business({{"id", "lk1"}, {"title", "Deposit"}, {"amount", 10},
                                                             {"metadata", Json::object()}, {"created_at", list_row_time(0)}})});
       },
       // Every payment counts in the link's figures.
       [](const Json& answer) {
         return answer.is_array() && answer.size() == 1 ? static_cast<std::size_t>(answer[0].value("taken", 0)) : 0;
       }},
      {"the links of the link report", "link_report_rows", Json{{"since", "2026-01-01T00:00:00+00:00"}},
       "cloud_payment_links",
       [](int i) { return of_business({{"id", walk_id("lk", i)}, {"title", "Deposit"}, {"created_at", list_row_time(i)}}); },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_payment_link_payments", {}); }, member_size("links")},
      {"the payments of the link report", "link_report_rows", Json{{"since", "2026-01-01T00:00:00+00:00"}},
       "cloud_payment_link_payments",
       [](int i) {
         return of_business({{"id", walk_id("q", i)}, {"link_id", "lk1"}, {"status", "paid"}, {"amount", 1},
                             {"created_at", list_row_time(i)}});
       },
       [](FakeCloud& cloud) { cloud.put_rows("cloud_payment_links", {}); }, member_size("payments")},
      // Only the quotation read last is live, and its link is the first the project names: an
      // unread run of ids answers none.
      {"the quotations a project names", "solar_attached_quotation",
       [] {
         Json documents = Json::array();
         for (int i = kListRows - 1; i >= 0; --i) {
           documents.push_back({{"id", walk_id("sl", i)}, {"source_type", "quote"}, {"source_id", walk_id("q", i)}});
         }
         return Json{{"documents", documents}};
       }(),
       "cloud_invoices",
       [](int i) {
         return of_business({{"id", walk_id("q", i)}, {"invoice_number", "QUO"}, {"type", "quote"},
                             {"status", i == kListRows - 1 ? "draft" : "void"}, {"total", 1}});
       },
       nullptr,
       [](const Json& answer) {
         return answer.is_object() && answer.value("id", "") == walk_id("q", kListRows - 1) ? std::size_t{kListRows} : 0;
       }},
      // Of each five codes three are for sale, one sold and one held for an order.
      {"a product's codes", "digital_codes", Json{{"productId", "dp1"}}, "cloud_digital_assets",
       [](int i) {
         return of_business({{"id", walk_id("da", i)}, {"product_id", "dp1"}, {"asset_type", "license_key"},
                             {"asset_value", list_row_id("KEY-", i)},
                             {"status", i % 5 == 3 ? "sold" : i % 5 == 4 ? "reserved" : "available"},
                             {"created_at", list_row_time(i)}});
       },
       // Only the codes for sale are listed; those sold or held are counted.
       nullptr, [](const Json& answer) {
         return answer.is_object() ? list_size(answer.value("codes", Json())) + answer.value("sold", std::size_t{0}) +
                                         answer.value("reserved", std::size_t{0})
                                   : 0;
       }},
      // A paste of every stored code and one new: only the new one is added, none twice.
      {"the codes a paste is judged against", "add_digital_codes",
       [] {
         Json codes = Json::array({"NEW-1"});
         for (int i = 0; i < kListRows; ++i) codes.push_back(list_row_id("KEY-", i));
         return Json{{"productId", "dp1"}, {"codes", codes}};
       }(),
       "cloud_digital_assets",
       [](int i) {
         return of_business({{"id", walk_id("da", i)}, {"product_id", "dp1"}, {"asset_type", "license_key"},
                             {"asset_value", list_row_id("KEY-", i)}, {"status", "available"}, {"created_at", list_row_time(i)}});
       },
       nullptr, nullptr, {},
       [](const FakeCloud& cloud, Store&) {
         std::map<std::string, std::size_t> seen;
         for (const auto& row : cloud.rows("cloud_digital_assets")) ++seen[row.value("asset_value", "")];
         std::size_t once = 0;
         for (int i = 0; i < kListRows; ++i) once += seen[list_row_id("KEY-", i)] == 1;
         return seen["NEW-1"] == 1 ? once : 0;
       }},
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
      {"solar_project", "cloud_solar_projects", "the project by its id"},
      {"link_solar_document", "cloud_solar_projects", "the project by its id"},
      {"attach_solar_document", "cloud_solar_projects", "the project by its id"},
      {"solar_project_customer", "cloud_customers", "the document and its customer by their ids"},
      {"solar_source_documents", "cloud_invoices", "the newest documents asked for, at most 500"},
      {"product_news", "account_email_preferences", "the user's one row"},
      {"phone_status", "cloud_verified_phones", "whether this one phone is verified"},
      {"move_online", "business_members", "the owner's one membership"},
      {"reopen_order", "cloud_webshop_orders", "the order by its id"},
      {"set_fulfilment_step", "cloud_fulfillment_step_runs", "whether a step is still pending: one row is enough"},
      {"save_fulfilment_note", "cloud_fulfillment_step_runs", "the step by its id"},
      {"delete_import_cost", "po_landed_costs", "the cost by its id"},
      {"import_file", "import_shipments", "the import by its id"},
      {"open_imports", "import_shipments", "the 100 newest open imports"},
      {"delete_po_shipment", "po_shipments", "the shipment by its id"},
      {"po_import", "import_shipment_orders", "the one import an order is on"},
      {"plan_info_request", "cloud_installment_info_requests", "the newest request"},
      {"delete_installment_plan", "cloud_installment_plans", "the plan by its id"},
      {"delete_installment_plan", "cloud_installment_allocations", "one payment is enough to refuse"},
      {"installment_settings", "cloud_installment_settings", "one row a business"},
      {"affiliate", "cloud_affiliates", "the partner by its id"},
      {"affiliate", "cloud_affiliate_commissions", "the partner's 200 newest commissions"},
      {"affiliate", "cloud_affiliate_payouts", "the partner's 100 newest payouts"},
      {"affiliate", "cloud_affiliate_clicks", "a count of 30 days, and one of the partner's orders"},
      {"affiliate_programme", "cloud_affiliate_commissions", "the 500 newest commissions and 200 newest payouts"},
      {"save_affiliate", "cloud_affiliates", "whether another partner has the e-mail: two rows are enough"},
      {"coupon", "cloud_coupon_redemptions", "the coupon's 100 newest uses"},
      {"delete_coupon", "cloud_coupon_redemptions", "one use is enough to refuse"},
      {"marketing_settings", "cloud_settings", "one row a key, the named settings"},
      {"fulfilment_run", "cloud_fulfillment_runs", "the run by its id"},
      {"fulfilment_run_page", "cloud_fulfillment_runs", "the run by its id"},
      {"fulfilment_flow", "cloud_fulfillment_flows", "the flow by its id"},
      {"save_fulfilment_step", "cloud_fulfillment_flows", "whether the flow is the business's: one row"},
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
    // The tables the cases fill beside their list (rows put into the double add to those there).
    for (const char* t : {"cloud_solar_materials", "cloud_products", "cloud_installment_plans", "cloud_solar_projects",
                          "cloud_solar_project_documents", "cloud_agreement_links", "cloud_agreement_signatures",
                          "import_shipments", "import_shipment_orders", "cloud_purchase_orders",
                          "cloud_purchase_order_links", "cloud_invoices", "cloud_supplier_bills", "cloud_affiliates",
                          "cloud_webshop_orders", "cloud_payment_links", "cloud_installment_info_requests",
                          "cloud_installment_guarantors", "cloud_installment_allocations"}) {
      cloud_.edit_rows(t, [](std::vector<Json>& rows) { rows.clear(); });
    }
    if (list.beside) list.beside(cloud_);
    for (const auto& [table, row] : list.here) put_row(table, row);
    std::vector<Json> rows;
    positions_.clear();
    for (int i = 0; i < kListRows; ++i) {
      rows.push_back(list.row(i));
      positions_[rows.back().value("id", "")] = i;
    }
    // The cloud holds them in no order of their own.
    std::shuffle(rows.begin(), rows.end(), random_);
    cloud_.put_rows(list.table, std::move(rows));
  }
  // The rows of the filled table that `answer` lists, by their number, in the answer's order: of
  // the answer itself or of its member that lists the most of them.
  std::vector<int> listed_positions(const Json& answer) const {
    std::vector<int> best;
    const auto of = [&](const Json& list) {
      if (!list.is_array()) return;
      std::vector<int> got;
      for (const auto& row : list) {
        if (!row.is_object()) continue;
        const auto at = positions_.find(row.value("id", ""));
        if (at != positions_.end()) got.push_back(at->second);
      }
      if (got.size() > best.size()) best = std::move(got);
    };
    of(answer);
    if (answer.is_object()) {
      for (const auto& [key, member] : answer.items()) of(member);
    }
    return best;
  }
  std::map<std::string, int> positions_;
  std::mt19937 random_{20270102};
};

// Whether `positions` run one way: every row after the one before it, or every row before it.
bool in_one_order(const std::vector<int>& positions) {
  return std::is_sorted(positions.begin(), positions.end()) ||
         std::is_sorted(positions.begin(), positions.end(), std::greater<>());
}

// --- The figures of each answer ---
//
// Every number an answer carries is checked against the same number worked out here from the
// rows the case put in: a number of a listed row against that row's own (or what the list's rule
// makes of it), any other against the rule's totals. A number neither knows is reported as
// unchecked, so a figure added to an answer is a figure this walk must be taught to work out.

// The rows of the cloud's tables after a case filled them, by table.
using PutTables = std::map<std::string, std::vector<Json>>;

// The tables whose rows the cases put in; a number of a row of any other table is unchecked.
const std::vector<std::string>& walk_tables() {
  static const std::vector<std::string> tables = [] {
    std::set<std::string> names = {
        "business_access_keys", "business_members", "businesses", "cloud_affiliates", "cloud_affiliate_codes",
        "cloud_affiliate_commissions", "cloud_affiliate_payouts", "cloud_affiliate_clicks",
        "cloud_affiliate_attributions", "cloud_agreement_links", "cloud_agreement_signatures", "cloud_crm_events",
        "cloud_customers", "cloud_fulfillment_steps", "cloud_installment_allocations",
        "cloud_installment_guarantors", "cloud_installment_info_requests", "cloud_installment_plans",
        "cloud_installment_plan_items", "cloud_installment_schedules", "cloud_invoices", "cloud_payment_link_payments",
        "cloud_payment_links", "cloud_pipeline_card_links", "cloud_pipeline_cards", "cloud_pipeline_stages",
        "cloud_pipelines", "cloud_products", "cloud_purchase_order_links", "cloud_purchase_orders", "cloud_settings",
        "cloud_solar_materials", "cloud_solar_project_documents", "cloud_solar_projects", "cloud_supplier_bills",
        "cloud_supplier_bill_payments", "cloud_webshop_orders", "import_shipment_orders", "import_shipments",
        "mcp_audit_log", "po_landed_costs", "po_shipments", "profiles", "whatsapp_accounts"};
    for (const auto& list : cloud_lists()) names.insert(list.table);
    return std::vector<std::string>(names.begin(), names.end());
  }();
  return tables;
}

// What a list's answer carries besides the stored members of its rows.
struct ListFigures {
  // The answer's other figures by JSON pointer ("/open_count", "/p1/count"), worked out from the
  // command's arguments and the rows put in.
  std::function<Json(const Json& args, const PutTables& put)> totals = nullptr;
  // The figures a listed row carries that its stored row has not, by JSON pointer within it.
  std::function<Json(const Json& stored, const PutTables& put)> derived = nullptr;
  // A row of an answer that names its stored row by another member than "id": that member, and
  // the stored row's member it holds ({"productId", "product_id"}).
  std::pair<const char*, const char*> row_key = {nullptr, nullptr};
  // Figures that no row gives: the program's own defaults the answer carries beside them.
  std::set<std::string> not_of_rows = {};
};

const std::vector<Json>& put_rows_of(const PutTables& put, const std::string& table) {
  static const std::vector<Json> none;
  const auto at = put.find(table);
  return at == put.end() ? none : at->second;
}

// How many of `rows` `keep` keeps, and the sum of their `member` (a missing or null one adds 0).
struct RowTally {
  std::size_t count = 0;
  double sum = 0;
};

RowTally tally_rows(const std::vector<Json>& rows, const std::function<bool(const Json&)>& keep, const char* member = "") {
  RowTally t;
  for (const auto& row : rows) {
    if (!keep(row)) continue;
    ++t.count;
    if (*member && row.contains(member) && row[member].is_number()) t.sum += row[member].get<double>();
  }
  return t;
}

// A row's text member equal to `value`.
std::function<bool(const Json&)> member_is(const char* member, std::string value) {
  return [member, value = std::move(value)](const Json& row) {
    return row.contains(member) && row[member].is_string() && row[member].get<std::string>() == value;
  };
}

bool same_figure(const Json& got, const Json& want) {
  if (got.is_number() && want.is_number()) {
    const double a = got.get<double>();
    const double b = want.get<double>();
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
  }
  return got == want;
}

std::string pointer_step(const std::string& key) {
  std::string step = "/";
  for (const char c : key) {
    if (c == '~') {
      step += "~0";
    } else if (c == '/') {
      step += "~1";
    } else {
      step += c;
    }
  }
  return step;
}

// One answer walked against the rows put in and the list's rule.
class FigureWalk {
 public:
  FigureWalk(const PutTables& put, const ListFigures& rule, const Json& args, const Json& answer)
      : put_(put), rule_(rule) {
    const auto index = [&](std::map<std::string, std::vector<const Json*>>& by, const char* member) {
      for (const auto& [table, rows] : put) {
        for (const auto& row : rows) {
          if (row.is_object() && row.contains(member)) by[key_text(row[member])].push_back(&row);
        }
      }
    };
    index(by_id_, "id");
    if (rule.row_key.first) index(by_key_, rule.row_key.second);
    if (rule.totals) expected_ = rule.totals(args, put);
    visit(answer, "", {}, "");
    for (const auto& [at, want] : expected_.items()) {
      if (!seen_.contains(at)) fault(at, "missing " + at + " (worked out as " + want.dump() + ")");
    }
  }
  std::size_t checked() const { return checked_; }
  const std::vector<std::string>& faults() const { return faults_; }
  std::size_t fault_count() const { return fault_count_; }

 private:
  void visit(const Json& node, const std::string& at, std::vector<const Json*> stored, const std::string& within) {
    if (node.is_object()) {
      std::string in = within;
      const auto named = [&](const char* member, const std::map<std::string, std::vector<const Json*>>& by) {
        const auto id = member ? node.find(member) : node.end();
        if (id == node.end() || id->is_null()) return false;
        const auto rows = by.find(key_text(*id));
        if (rows == by.end()) return false;
        stored = rows->second;
        in.clear();
        return true;
      };
      if (!named("id", by_id_)) named(rule_.row_key.first, by_key_);
      for (const auto& [key, member] : node.items()) visit(member, at + pointer_step(key), stored, in + pointer_step(key));
    } else if (node.is_array()) {
      for (std::size_t i = 0; i < node.size(); ++i) {
        visit(node[i], at + "/" + std::to_string(i), stored, within + "/" + std::to_string(i));
      }
    } else if (node.is_number()) {
      figure(node, at, stored, within);
    }
  }
  void figure(const Json& got, const std::string& at, const std::vector<const Json*>& stored, const std::string& within) {
    seen_.insert(at);
    ++checked_;
    // A listed row's own figure, or one the rule works out from it.
    std::optional<Json> want;
    for (const Json* row : stored) {
      std::optional<Json> its;
      const Json::json_pointer in(within);
      const Json::json_pointer snake(snake_case(within));
      if (row->contains(in)) {
        its = row->at(in);
      } else if (row->contains(snake)) {
        // The answer's "partyIndex" is the stored "party_index".
        its = row->at(snake);
      } else if (rule_.derived) {
        auto made = derived_.find(row);
        if (made == derived_.end()) made = derived_.emplace(row, rule_.derived(*row, put_)).first;
        if (made->second.contains(within)) its = made->second[within];
      }
      if (its && (!want || same_figure(got, *its))) want = its;
    }
    if (!want && expected_.contains(at)) want = expected_[at];
    if (!want && rule_.not_of_rows.contains(at)) return;
    if (!want) {
      fault(at, "unchecked " + at + " = " + got.dump());
    } else if (!same_figure(got, *want)) {
      fault(at, at + " = " + got.dump() + ", worked out as " + want->dump());
    }
  }
  // The first fault of each place in the answer's shape (its row numbers left out), and the count.
  void fault(const std::string& at, std::string what) {
    std::string shape;
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (at[i] == '/' && i + 1 < at.size() && std::isdigit(static_cast<unsigned char>(at[i + 1]))) {
        shape += "/*";
        while (i + 1 < at.size() && at[i + 1] != '/') ++i;
      } else {
        shape += at[i];
      }
    }
    if (shapes_.insert(shape).second && faults_.size() < 16) faults_.push_back(std::move(what));
    ++fault_count_;
  }
  static std::string key_text(const Json& key) { return key.is_string() ? key.get<std::string>() : key.dump(); }
  static std::string snake_case(const std::string& pointer) {
    std::string out;
    for (const char c : pointer) {
      if (std::isupper(static_cast<unsigned char>(c))) {
        out += '_';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else {
        out += c;
      }
    }
    return out;
  }

  const PutTables& put_;
  const ListFigures& rule_;
  std::map<std::string, std::vector<const Json*>> by_id_;
  std::map<std::string, std::vector<const Json*>> by_key_;
  std::map<const Json*, Json> derived_;
  std::set<std::string> shapes_;
  Json expected_ = Json::object();
  std::set<std::string> seen_;
  std::size_t checked_ = 0;
  std::vector<std::string> faults_;
  std::size_t fault_count_ = 0;
};

// The rules of the lists whose answers carry more than the stored members of their rows, by the
// list's name.
const std::map<std::string, ListFigures>& list_figures() {
  // The customer overview's deal figures: every open deal, and those closed since 30 days ago (the
  // cases close theirs in the future).
  const ListFigures overview = {[](const Json&, const PutTables& put) {
    const auto& deals = put_rows_of(put, "cloud_pipeline_cards");
    const RowTally open = tally_rows(deals, member_is("status", "open"), "value");
    const RowTally won = tally_rows(deals, member_is("status", "won"), "value");
    const RowTally lost = tally_rows(deals, member_is("status", "lost"), "value");
    return Json{{"/open_count", open.count}, {"/open_value", open.sum}, {"/won_count_30", won.count},
                {"/won_value_30", won.sum}, {"/lost_count_30", lost.count}};
  }};
  // A pipeline's open deals: how many and their value.
  const ListFigures pipeline_deals = {nullptr, [](const Json& pipeline, const PutTables& put) {
    const auto of_it = [&](const Json& deal) {
      return deal.value("pipeline_id", "") == pipeline.value("id", "") && deal.value("status", "") == "open";
    };
    const RowTally open = tally_rows(put_rows_of(put, "cloud_pipeline_cards"), of_it, "value");
    return Json{{"/open_count", open.count}, {"/open_value", open.sum}};
  }};
  // A link's payments: those taken, what they brought (the base amount where there is one) and
  // those waiting for review.
  const ListFigures link_takings = {nullptr, [](const Json& link, const PutTables& put) {
    std::size_t taken = 0, waiting = 0;
    double collected = 0;
    for (const auto& payment : put_rows_of(put, "cloud_payment_link_payments")) {
      if (payment.value("link_id", "") != link.value("id", "")) continue;
      const std::string status = payment.value("status", "");
      if (status == "pending_review") {
        ++waiting;
      } else if (status == "paid" || status == "succeeded") {
        ++taken;
        collected += payment.contains("base_amount") ? payment["base_amount"].get<double>() : payment.value("amount", 0.0);
      }
    }
    return Json{{"/taken", taken}, {"/collected", collected}, {"/waiting", waiting}};
  }};
  // A product's codes counted by their standing.
  const ListFigures code_standings = {[](const Json&, const PutTables& put) {
    const auto& codes = put_rows_of(put, "cloud_digital_assets");
    return Json{{"/available", tally_rows(codes, member_is("status", "available")).count},
                {"/sold", tally_rows(codes, member_is("status", "sold")).count},
                {"/reserved", tally_rows(codes, member_is("status", "reserved")).count}};
  }};
  // A partner's clicks of the last 30 days and every order put down to it.
  const ListFigures partner_counts = {[](const Json&, const PutTables& put) {
    const std::time_t since = std::time(nullptr) - 30 * 86'400;
    std::tm at{};
    gmtime_r(&since, &at);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &at);
    const auto recent = [&](const Json& click) {
      return click.value("affiliate_id", "") == "a1" && click.value("created_at", "") >= std::string(text);
    };
    return Json{{"/clicks_30", tally_rows(put_rows_of(put, "cloud_affiliate_clicks"), recent).count},
                {"/orders", tally_rows(put_rows_of(put, "cloud_affiliate_attributions"), member_is("affiliate_id", "a1")).count}};
  }};
  // A package's price, its rating from its name ("Rooftop kit - 5 kW") and what goes into it.
  const ListFigures packages = {nullptr, [](const Json& variant, const PutTables&) {
    const std::string name = variant.value("name", "");
    const auto unit = name.find(" kW");
    const auto from = name.rfind(' ', unit - 1) + 1;
    Json made = {{"/price", variant.value("price", 0.0)}, {"/kw", std::stod(name.substr(from, unit - from))}};
    const Json& sources = variant["dynamic_pricing"]["source_products"];
    for (std::size_t k = 0; k < sources.size(); ++k) made["/components/" + std::to_string(k) + "/quantity"] = sources[k]["quantity"];
    return made;
  }, {"variantId", "id"}};
  // Each product's cost, by its id.
  const ListFigures product_costs = {[](const Json& args, const PutTables& put) {
    std::map<std::string, Json> cost;
    for (const auto& product : put_rows_of(put, "cloud_products")) cost[product.value("id", "")] = product.value("cost", Json());
    Json made = Json::object();
    for (const auto& id : args["ids"]) made[pointer_step(id.get<std::string>())] = cost[id.get<std::string>()];
    return made;
  }};
  // A quotation line's quantity is the one the package names for its product.
  const ListFigures quote_lines = {nullptr, [](const Json& product, const PutTables& put) {
    for (const auto& package : put_rows_of(put, "cloud_products")) {
      if (!package.contains("dynamic_pricing")) continue;
      for (const auto& source : package["dynamic_pricing"]["source_products"]) {
        if (source["product_id"] == product["id"]) return Json{{"/qty", source["quantity"]}};
      }
    }
    return Json::object();
  }, {"productId", "id"}};
  // The payments waiting for review of each plan: how many and their amount.
  const ListFigures plan_reviews = {[](const Json&, const PutTables& put) {
    std::map<std::string, std::string> plan_of;
    for (const auto& link : put_rows_of(put, "cloud_payment_links")) {
      plan_of[link.value("id", "")] = link.value("installment_plan_id", "");
    }
    std::map<std::string, RowTally> waiting;
    for (const auto& payment : put_rows_of(put, "cloud_payment_link_payments")) {
      const std::string status = payment.value("status", "");
      const std::string plan = plan_of[payment.value("link_id", "")];
      if (plan.empty() || (status != "pending" && status != "pending_review")) continue;
      ++waiting[plan].count;
      waiting[plan].sum += payment.value("amount", 0.0);
    }
    Json made = Json::object();
    for (const auto& [plan, t] : waiting) {
      made[pointer_step(plan) + "/count"] = t.count;
      made[pointer_step(plan) + "/amount"] = t.sum;
    }
    return made;
  }};
  // A signature names no id of its own; its moment tells it apart.
  const ListFigures signatures = {nullptr, nullptr, {"signedAt", "signed_at"}};
  // A document's agreement: its figures are the document's (one lot of goods at its total, as it
  // has no lines), beside the agreement's own default terms.
  const ListFigures document_agreement = {[](const Json&, const PutTables& put) {
    const Json* invoice = nullptr;
    for (const auto& row : put_rows_of(put, "cloud_invoices")) {
      if (row.value("id", "") == "inv-1") invoice = &row;
    }
    const double total = invoice ? invoice->value("total", 0.0) : 0;
    return Json{{"/totals/count", 1}, {"/totals/discount", 0}, {"/totals/gross", total}, {"/totals/total", total},
                {"/values/quantity", 1}, {"/values/unitPrice", total}, {"/values/discountAmount", 0}};
  }, nullptr, {"signedAt", "signed_at"},
      {"/values/deliveryMaxDays", "/values/deliveryMinDays", "/values/depositPercent", "/values/forceMajeureDays",
       "/values/gstRate", "/values/inspectionDays", "/values/latentDefectDays", "/values/longStopDays"}};
  // A new request for details asks for the guarantors it was given.
  const ListFigures info_request = {[](const Json& args, const PutTables&) {
    return Json{{"/min_guarantors", args["minGuarantors"]}};
  }};
  // A paste answers how many of its codes were new.
  const ListFigures pasted = {[](const Json& args, const PutTables& put) {
    std::set<std::string> stored;
    for (const auto& code : put_rows_of(put, "cloud_digital_assets")) stored.insert(code.value("asset_value", ""));
    std::set<std::string> added;
    for (const auto& code : args["codes"]) {
      if (!stored.contains(code.get<std::string>())) added.insert(code.get<std::string>());
    }
    return Json{{"", added.size()}};
  }};
  // The dashboard's takings of the days asked, by channel and by hour of the week in the
  // business's time zone (Indian/Maldives, five hours ahead all year): here only links take any.
  const ListFigures dashboard = {[](const Json& args, const PutTables& put) {
    using namespace std::chrono;
    std::set<std::string> links;
    for (const auto& link : put_rows_of(put, "cloud_payment_links")) links.insert(link.value("id", ""));
    std::vector<std::vector<double>> grid(7, std::vector<double>(24, 0.0));
    double taken = 0;
    for (const auto& payment : put_rows_of(put, "cloud_payment_link_payments")) {
      if (payment.value("status", "") != "paid" || !links.contains(payment.value("link_id", ""))) continue;
      int y = 0, mo = 0, d = 0, h = 0;
      std::sscanf(payment.value("paid_at", "").c_str(), "%d-%d-%dT%d", &y, &mo, &d, &h);
      const auto at = sys_days{year{y} / mo / d} + hours{h + 5};
      const auto day = floor<days>(at);
      const year_month_day date{day};
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
      if (text < args.value("fromDay", "") || text > args.value("toDay", "")) continue;
      const double amount = payment.value("amount", 0.0);
      taken += amount;
      grid[weekday{day}.c_encoding()][static_cast<std::size_t>((at - day) / hours{1})] += amount;
    }
    Json made = {{"/byChannel/link", taken}};
    for (const char* other : {"invoice", "plan", "pos", "storefront"}) made[std::string("/byChannel/") + other] = 0;
    for (const char* count : {"views", "productViews", "carts", "checkouts", "orders"}) made[std::string("/funnel/") + count] = 0;
    double peak = 0;
    for (std::size_t w = 0; w < grid.size(); ++w) {
      for (std::size_t hour = 0; hour < grid[w].size(); ++hour) {
        made["/heatmap/" + std::to_string(w) + "/" + std::to_string(hour)] = grid[w][hour];
        peak = std::max(peak, grid[w][hour]);
      }
    }
    made["/peak"] = peak;
    return made;
  }};
  static const std::map<std::string, ListFigures> rules = {
      {"solar packages", packages},
      {"product costs", product_costs},
      {"a package's quote lines", quote_lines},
      {"a plan's products", {nullptr, nullptr, {"productId", "product_id"}}},
      {"plan payments waiting for review", plan_reviews},
      {"the signatures of a solar project's agreement", signatures},
      {"the signatures of a plan's agreement", signatures},
      {"the signatures of a document's agreement", document_agreement},
      {"a document's witness links", document_agreement},
      {"a document's past signing links", document_agreement},
      {"a plan's open requests for details", info_request},
      {"the codes a paste is judged against", pasted},
      {"the payment links the dashboard sums", dashboard},
      {"the link payments the dashboard sums", dashboard},
      {"a partner's codes", partner_counts},
      {"a partner's clicks of 30 days", partner_counts},
      {"the orders put down to a partner", partner_counts},
      {"open deals of the customer overview", overview},
      {"deals won in the overview's period", overview},
      {"open deals of the pipeline list", pipeline_deals},
      {"the pipeline list", pipeline_deals},
      {"payment links", link_takings},
      {"the payments taken on one link", link_takings},
      {"a product's codes", code_standings},
  };
  return rules;
}

const ListFigures& figures_of(const CloudList& list) {
  static const ListFigures none;
  const auto at = list_figures().find(list.name);
  return at == list_figures().end() ? none : at->second;
}

// Each list of the table is its own test, so that the lists run side by side and none waits for
// the slowest: its rows are put in out of order, more of them than five answers of the cloud hold.
class CloudListWalk : public CloudListsReadWhole, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CloudListWalk, ReadsEveryRowInTheOrderAsked) {
  const CloudList& list = cloud_lists()[GetParam()];
  SCOPED_TRACE(list.name);
  // Every table the lists read exists in the cloud, empty until its case fills it.
  for (const auto& other : cloud_lists()) cloud_.put_rows(other.table, {});
  for (const char* t : {"cloud_solar_materials", "cloud_products", "cloud_installment_plans"}) cloud_.put_rows(t, {});
  fill(list);
  // The rows as put in, before the command changes any.
  PutTables put;
  for (const auto& table : walk_tables()) {
    if (auto rows = cloud_.rows(table); !rows.empty()) put[table] = std::move(rows);
  }
  for (const auto& [table, row] : list.here) put[table].push_back(row);
  auto answer = call(list.command, list.args);
  ASSERT_TRUE(answer.has_value()) << list.command << ": " << answer.error();
  const Json parsed = Json::parse(*answer);
  const std::size_t read = list.acted ? list.acted(cloud_, *app_->store) : list.counted(parsed);
  EXPECT_EQ(read, list.most) << list.command;
  // The rows it lists come in the order it asks for: by a column that follows the rows' numbers
  // (either way), or by id when it asks for none; never in the order the cloud holds them.
  const auto positions = listed_positions(parsed);
  std::vector<std::string> ids;
  for (const int at : positions) ids.push_back(list.row(at).value("id", ""));
  const bool ordered = !list.ordered || in_one_order(positions) || std::is_sorted(ids.begin(), ids.end());
  EXPECT_TRUE(ordered) << list.command << ": " << positions.size() << " rows listed out of order";
  // Every figure of the answer, worked out from the rows put in.
  const FigureWalk figures(put, figures_of(list), list.args, parsed);
  std::string faults;
  for (const auto& fault : figures.faults()) faults += "\n  " + fault;
  EXPECT_EQ(figures.fault_count(), 0u) << list.command << ": figures wrong or unchecked" << faults;
  std::printf("cloud list read whole: %s: %zu of %zu rows%s, %zu figures checked\n", list.name, read, list.most,
              positions.size() > 1 && list.ordered ? ", in order" : "", figures.checked());
}

std::string walk_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  for (const char ch : std::string(cloud_lists()[info.param].name)) {
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  }
  return name + "_" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryCloudList, CloudListWalk, ::testing::Range<std::size_t>(0, cloud_lists().size()), walk_name);

// After a lost answer a payment is looked for among every allocation of the plan: a read short of
// its rows takes the payment for one not recorded and invites the cashier to take it again.
TEST_F(CloudListsReadWhole, ALostPaymentIsFoundAmongMoreAllocationsThanOneAnswerHolds) {
  serve_instalment_plans(cloud_);
  for (const char* t : {"cloud_agreement_links", "cloud_agreement_signatures"}) cloud_.put_rows(t, {});
  const Json plan = of_business({{"id", "p21"}, {"customer_id", "c1"}, {"status", "active"}, {"grand_total", 5000},
                                 {"advance_payment_amount", 200}, {"duration_months", 10}});
  put_row("cloud_installment_plans", plan);
  cloud_.put_rows("cloud_installment_plans", {plan});
  // Earlier payments' allocations, their ids sorting before any the cloud makes now.
  std::vector<Json> earlier;
  for (int i = 0; i < kListRows; ++i) {
    earlier.push_back(of_business({{"id", walk_id("-al", i)}, {"plan_id", "p21"}, {"payment_id", "old"}, {"amount", 0}}));
  }
  cloud_.put_rows("cloud_installment_allocations", std::move(earlier));
  cloud_.drop_after_apply("/rest/v1/rpc/apply_installment_payment");
  auto paid = call("record_installment_payment", {{"input", {{"planId", "p21"}, {"amount", 90}, {"method", "cash"}}}});
  EXPECT_TRUE(paid.has_value()) << paid.error();
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/apply_installment_payment").size(), 1u);
}

// The commands the walk reads whole are listed as list readers: the check over every command's
// cloud calls takes them from that one list, so a walked command missing there is caught too.
TEST(CloudListsListed, EachWalkedCommandIsListedAsAListReader) {
  for (const auto& list : cloud_lists()) {
    const CloudCommand* listed = find_cloud_command(list.command);
    EXPECT_TRUE(listed && listed->lists) << list.command << " (" << list.name << ")";
  }
}

TEST(CloudListsFigures, EachRuleNamesAWalkedList) {
  // A rule left behind by a list renamed or taken out would check nothing.
  std::set<std::string> walked;
  for (const auto& list : cloud_lists()) walked.insert(list.name);
  for (const auto& [name, rule] : list_figures()) EXPECT_TRUE(walked.contains(name)) << name;
}

TEST(CloudListsReadOnPurpose, EachNamesACommandThatIsThere) {
  // An entry outliving its command would leave a read that nobody knows of.
  for (const auto& read : one_answer_reads()) {
    EXPECT_NE(find_command(read.command), nullptr) << read.command << " (" << read.table << "): " << read.why;
  }
}

}  // namespace
}  // namespace pos::test
