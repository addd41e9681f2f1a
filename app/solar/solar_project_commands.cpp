#include "app/solar/solar_commands.hpp"

#include <algorithm>
#include <future>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/docprint/kind_renderers.hpp"
#include "app/solar/solar_access.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/auth/tokens.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/solar/solar_projects.hpp"
#include "cloud/solar/solar_rows.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

constexpr std::string_view kSolarSummaryColumns = "id,reference,name,status,customer_id,updated_at";
constexpr std::uint64_t kSolarSourceLimitDefault = 100;
constexpr std::uint64_t kSolarSourceLimitMax = 500;

// The sentence of a refusal as the project list commands word it: with the cloud's status.
CommandResult solar_refusal(const CloudError& e) { return command_error(cloud_error_message(e)); }
// As the create, update and duplicate commands word it: the message alone.
CommandResult solar_plain_refusal(const CloudError& e) { return command_error(cloud_error_message(strip_status_prefix(e))); }

CloudResult<Json> solar_read(const App& app, std::string_view token, const std::string& path) {
  return send_cloud_json(cloud_request(*app.cloud, "GET", path, token));
}

// Every row of a list (its rows carry their `id`), past the cloud's row cap; refusals keep their
// status as `solar_read`'s do.
CloudResult<Json> solar_read_all(const App& app, std::string_view token, const std::string& path) {
  auto rows = read_all_pages(cloud_page_reader(*app.cloud, std::string(token), true), path);
  if (!rows) return std::unexpected(rows.error());
  return Json(std::move(*rows));
}

std::vector<Json> solar_rows_of(Json answer) {
  if (!answer.is_array()) return {};
  return std::move(answer.get_ref<Json::array_t&>());
}

const Json* solar_member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> solar_text(const Json& v, const char* key) {
  const Json* m = solar_member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Ids from the page name a project only when the open business holds it: a link to another
// business's project (or to none) is refused before anything is written.
Gate<void> solar_project_of_business(const App& app, const SolarAccess& access, std::string_view project_id) {
  auto found = solar_read(app, access.token,
                          std::string(kSolarProjectsTable) + "?select=id&id=eq." + percent_encode(project_id) +
                              "&business_id=eq." + percent_encode(access.business) + "&limit=1");
  if (!found) return std::unexpected(cloud_error_message(found.error()));
  if (!found->is_array() || found->empty()) return std::unexpected(std::string(kSolarProjectNotFound));
  return {};
}

// The link written for a project of the open business; the stored row.
Gate<Json> solar_link(const App& app, std::string_view project_id, std::string_view kind, std::string_view source_id) {
  auto gate = permitted_business_id(app, PermissionArea::Invoices);
  if (!gate) return std::unexpected(gate.error());
  auto access = solar_access_in(app, *gate);
  if (!access) return std::unexpected(access.error());
  if (auto owned = solar_project_of_business(app, *access, project_id); !owned) return std::unexpected(owned.error());
  auto stored = attach_solar_project_document(*app.cloud, access->token, access->business, project_id,
                                              normalize_document_kind(kind), source_id);
  if (!stored) return std::unexpected(cloud_error_message(stored.error()));
  return std::move(*stored);
}

// Later `updated_at` texts first, entries without one last; ties keep their order.
void sort_by_update(std::vector<Json>& entries) {
  auto stamp = [](const Json& v) { return solar_text(v, "updated_at"); };
  std::stable_sort(entries.begin(), entries.end(), [&](const Json& a, const Json& b) {
    const auto x = stamp(a), y = stamp(b);
    if (!x || !y) return x.has_value() && !y.has_value();
    return *x > *y;
  });
}

}  // namespace

CommandResult cmd_create_solar_project(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& input = args.at(0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  const auto user = solar_user_id(*app);
  const auto name = solar_text(input, "name");
  const std::string_view trimmed = name ? trim_ws(*name) : std::string_view();
  if (trimmed.empty()) return command_error("Project name is required.");

  Json row = Json::object();
  row["business_id"] = access->business;
  row["name"] = std::string(trimmed);
  for (const char* key : {"site", "design"}) {
    const Json* v = solar_member(input, key);
    row[key] = v ? *v : Json::object();
  }
  if (const Json* drawings = solar_member(input, "drawings"); drawings && !drawings->is_null()) {
    row["drawings"] = *drawings;
  }
  for (const char* key : {"notes", "status"}) {
    if (auto text = solar_text(input, key)) row[key] = *text;
  }
  if (auto customer = solar_text(input, "customer_id"); customer && !customer->empty()) row["customer_id"] = *customer;
  if (user) row["created_by"] = *user;

  auto stored = insert_solar_row(*app->cloud, access->token, kSolarProjectsTable, row);
  if (!stored) return solar_plain_refusal(stored.error());
  const auto id = solar_text(*stored, "id");
  if (!id) return command_error("Project created without an id");

  auto source_type = solar_text(input, "source_type");
  if (source_type && (source_type->empty() || *source_type == "custom")) source_type.reset();
  auto source_id = solar_text(input, "source_id");
  if (source_id && source_id->empty()) source_id.reset();
  if (source_type && source_id) {
    auto tied = attach_solar_project_document(*app->cloud, access->token, access->business, *id,
                                              normalize_document_kind(*source_type), *source_id);
    if (!tied) {
      // A project whose source could not be tied is not left behind half made.
      (void)remove_solar_project(*app->cloud, access->token, access->business, *id);
      return command_error(cloud_error_message(tied.error()));
    }
  }
  auto read = fetch_solar_project(*app->cloud, access->token, access->business, *id);
  if (!read) return solar_plain_refusal(read.error());
  return command_ok(*read ? **read : *stored);
}

CommandResult cmd_update_solar_project(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  auto project = patch_solar_project(*app->cloud, access->token, access->business, id, args.at(1));
  if (!project) return solar_plain_refusal(project.error());
  return command_ok(*project);
}

CommandResult cmd_duplicate_solar_project(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  auto copy = duplicate_project_copy(*app->cloud, access->token, access->business, solar_user_id(*app), id);
  if (!copy) return solar_plain_refusal(copy.error());
  return command_ok(*copy);
}

CommandResult cmd_solar_projects(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const bool archived = args.has(0) && args.at(0).is_boolean() && args.at(0).get<bool>();
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  const std::string business = percent_encode(access->business);
  const std::string projects_path = std::string(kSolarProjectsTable) + "?select=*&business_id=eq." + business +
                                    (archived ? "" : "&status=neq.archived") + "&order=created_at.desc";
  const std::string links_path =
      std::string(kSolarLinksTable) + "?select=*&business_id=eq." + business + "&order=created_at.asc,id.asc";
  // Both reads at once; a failure of either is the answer, never a list without its links.
  auto links = std::async(std::launch::async, [&] { return solar_read_all(*app, access->token, links_path); });
  auto projects = solar_read_all(*app, access->token, projects_path);
  auto link_rows = links.get();
  if (!projects) return solar_refusal(projects.error());
  if (!link_rows) return solar_refusal(link_rows.error());
  return command_ok(Json(solar_project_cloud_row(solar_rows_of(std::move(*projects)),
                                                 solar_rows_of(std::move(*link_rows)))));
}

CommandResult cmd_link_solar_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto stored = solar_link(*app, text_arg_at(args, 0), text_arg_at(args, 1), text_arg_at(args, 2));
  if (!stored) return command_error(stored.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_attach_solar_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto stored = solar_link(*app, text_arg_at(args, 0), text_arg_at(args, 1), text_arg_at(args, 2));
  if (!stored) return command_error(stored.error());
  return command_ok(*stored);
}

CommandResult cmd_detach_solar_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& link = text_arg_at(args, 0);
  auto gate = permitted_business_id(*app, PermissionArea::Invoices);
  if (!gate) return command_error(gate.error());
  auto access = solar_access_in(*app, *gate);
  if (!access) return command_error(access.error());
  auto gone = send_cloud_json(cloud_request(*app->cloud, "DELETE",
                                            std::string(kSolarLinksTable) + "?id=eq." + percent_encode(link) +
                                                "&business_id=eq." + percent_encode(access->business),
                                            access->token));
  if (!gone) return solar_refusal(gone.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_document_solar_refs(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& kind = text_arg_at(args, 0);
  auto gate = permitted_business_id(*app, PermissionArea::Invoices);
  if (!gate) return command_error(gate.error());
  auto access = solar_access_in(*app, *gate);
  if (!access) return command_error(access.error());
  auto answer = solar_read_all(*app, access->token,
                           std::string(kSolarLinksTable) +
                               "?select=id,source_id,project:cloud_solar_projects!inner(id,reference,name,status)"
                               "&business_id=eq." + percent_encode(access->business) + "&source_type=eq." +
                               percent_encode(normalize_document_kind(kind)) +
                               "&project.status=neq.archived&order=created_at.asc");
  if (!answer) return solar_refusal(answer.error());
  Json out = Json::array();
  for (const auto& row : solar_rows_of(std::move(*answer))) {
    const Json* project = solar_member(row, "project");
    if (!project || !project->is_object() || project->empty()) continue;
    Json label;
    if (auto reference = solar_text(*project, "reference"); reference && !reference->empty()) {
      label = *reference;
    } else if (auto name = solar_text(*project, "name")) {
      label = *name;
    } else {
      continue;
    }
    const Json* source = solar_member(row, "source_id");
    const Json* id = solar_member(*project, "id");
    if (!source || !id) continue;
    out.push_back(Json{{"sourceId", *source}, {"reference", std::move(label)}, {"projectId", *id}});
  }
  return command_ok(out);
}

CommandResult cmd_document_solar_projects(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& kind = text_arg_at(args, 0);
  const auto& id = text_arg_at(args, 1);
  auto gate = permitted_business_id(*app, PermissionArea::Invoices);
  if (!gate) return command_error(gate.error());
  auto access = solar_access_in(*app, *gate);
  if (!access) return command_error(access.error());
  // Both reads stay inside the open business: a document id of another business finds nothing.
  const std::string filter = "&source_type=eq." + percent_encode(normalize_document_kind(kind)) + "&source_id=eq." +
                             percent_encode(id) + "&business_id=eq." + percent_encode(access->business);
  auto linked = solar_read_all(*app, access->token,
                           std::string(kSolarLinksTable) + "?select=id,project:cloud_solar_projects(" +
                               std::string(kSolarSummaryColumns) + ")" + filter);
  if (!linked) return solar_refusal(linked.error());
  auto made = solar_read_all(*app, access->token,
                         std::string(kSolarProjectsTable) + "?select=" + std::string(kSolarSummaryColumns) + filter);
  if (!made) return solar_refusal(made.error());
  std::vector<Json> candidates = solar_rows_of(std::move(*made));
  for (auto& row : solar_rows_of(std::move(*linked))) {
    const Json* project = solar_member(row, "project");
    if (project && !project->is_null()) candidates.push_back(*project);
  }
  std::vector<Json> kept;
  // Ids compare as JSON values; entries without one count as one and the same.
  auto id_of = [](const Json& v) -> std::optional<Json> {
    const Json* m = solar_member(v, "id");
    return m ? std::optional<Json>(*m) : std::nullopt;
  };
  for (auto& candidate : candidates) {
    const auto key = id_of(candidate);
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const Json& k) { return id_of(k) == key; });
    if (!seen) kept.push_back(std::move(candidate));
  }
  sort_by_update(kept);
  return command_ok(Json(std::move(kept)));
}

CommandResult cmd_solar_project(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  auto project = fetch_solar_project(*app->cloud, access->token, access->business, id);
  if (!project) return solar_refusal(project.error());
  return command_ok(*project ? **project : Json(nullptr));
}

CommandResult cmd_delete_solar_project(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  if (auto gone = remove_solar_project(*app->cloud, access->token, access->business, id); !gone) {
    return solar_refusal(gone.error());
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_solar_attached_quotation(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& documents = args.at(0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  std::vector<const Json*> quotes;
  for (const auto& entry : documents) {
    if (auto type = solar_text(entry, "source_type"); type && *type == "quote") quotes.push_back(&entry);
  }
  std::vector<std::string> ids;
  for (const Json* link : quotes) {
    if (auto source = solar_text(*link, "source_id")) ids.push_back(std::move(*source));
  }
  if (nonempty_trimmed(ids).empty()) return command_ok(Json(nullptr));
  std::vector<std::string> trimmed;
  for (const auto& id : ids) {
    if (const auto t = trim_ws(id); !t.empty()) trimmed.emplace_back(t);
  }
  std::sort(trimmed.begin(), trimmed.end());
  trimmed.erase(std::unique(trimmed.begin(), trimmed.end()), trimmed.end());
  // Members quoted by the REST builder: an id holding "," or ")" stays one id. A hundred ids a read.
  auto answer = read_rows_of_ids(cloud_page_reader(*app->cloud, access->token, true), trimmed,
                                 [&](const std::vector<std::string>& some) {
                                   return RestQuery::table("cloud_invoices")
                                       .select("id,invoice_number,status,items,discount,customer_id,total,notes,"
                                               "deleted_at,archived_at")
                                       .in("id", some)
                                       .eq("business_id", access->business)
                                       .build();
                                 });
  if (!answer) return solar_refusal(answer.error());
  std::unordered_map<std::string, Json> by_id;
  for (auto& row : *answer) {
    if (auto id = solar_text(row, "id")) by_id.emplace(*id, std::move(row));
  }
  for (auto link = quotes.rbegin(); link != quotes.rend(); ++link) {
    const auto source = solar_text(**link, "source_id");
    if (!source) continue;
    auto found = by_id.find(*source);
    if (found == by_id.end()) continue;
    const Json& row = found->second;
    auto set = [&](const char* key) {
      const Json* v = solar_member(row, key);
      return v && !v->is_null();
    };
    if (set("deleted_at") || set("archived_at")) continue;
    const std::string status = lower_text(solar_text(row, "status").value_or("draft"));
    if (status == "void" || status == "canceled" || status == "cancelled" || status == "rejected") continue;
    Json out = Json::object();
    const Json* link_id = solar_member(**link, "id");
    out["linkId"] = link_id ? *link_id : Json(nullptr);
    for (const char* key : {"id", "invoice_number", "items", "discount", "customer_id", "total", "notes"}) {
      const Json* v = solar_member(row, key);
      out[key] = v ? *v : Json(nullptr);
    }
    out["status"] = status;
    return command_ok(out);
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_solar_project_customer(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto given = optional_text_arg(args, 0);
  const Json& documents = args.at(1);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  const std::string business = percent_encode(access->business);
  std::string customer;
  std::string via;
  if (const auto trimmed = given ? trim_ws(*given) : std::string_view(); !trimmed.empty()) {
    customer = std::string(trimmed);
    via = "project";
  } else {
    const Json* first = documents.empty() ? nullptr : &documents.front();
    const auto source = first ? solar_text(*first, "source_id") : std::nullopt;
    if (!source) return command_ok(Json(nullptr));
    via = "document";
    const bool plan = solar_text(*first, "source_type") == std::optional<std::string>("installment_plan");
    auto answer = solar_read(*app, access->token,
                             std::string(plan ? "/rest/v1/cloud_installment_plans" : "/rest/v1/cloud_invoices") +
                                 "?select=customer_id&id=eq." + percent_encode(*source) + "&business_id=eq." +
                                 business + "&limit=1");
    if (!answer) return solar_refusal(answer.error());
    const auto rows = solar_rows_of(std::move(*answer));
    const auto id = rows.empty() ? std::nullopt : solar_text(rows.front(), "customer_id");
    if (!id) return command_ok(Json(nullptr));
    customer = *id;
  }
  auto answer = solar_read(*app, access->token,
                           "/rest/v1/cloud_customers?select=id,name,mobile,email,crm_status,address,"
                           "billing_address_data,delivery_address&id=eq." + percent_encode(customer) +
                               "&business_id=eq." + business + "&limit=1");
  if (!answer) return solar_refusal(answer.error());
  auto rows = solar_rows_of(std::move(*answer));
  if (rows.empty()) return command_ok(Json(nullptr));
  Json row = std::move(rows.front());
  if (row.is_object()) row["via"] = via;
  return command_ok(row);
}

CommandResult cmd_solar_source_documents(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& kind = text_arg_at(args, 0);
  std::uint64_t limit = kSolarSourceLimitDefault;
  if (args.has(1) && args.at(1).is_number_integer()) limit = args.at(1).get<std::uint64_t>();
  limit = std::clamp<std::uint64_t>(limit, 1, kSolarSourceLimitMax);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  auto list = list_solar_source_documents(*app->cloud, access->token, access->business, normalize_document_kind(kind),
                                          limit);
  if (!list) return solar_plain_refusal(list.error());
  return command_ok(*list);
}

}  // namespace pos
