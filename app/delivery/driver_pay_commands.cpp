#include "app/delivery/driver_pay_commands.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// How one driver pay procedure is reached: its name, whether the expenses area is needed beside
// the deliveries area, and whether the open business goes with it as `p_business_id`.
struct DriverProcedure {
  std::string_view name;
  bool needs_expenses = false;
  bool with_business = true;
};

Json optional_text_value(const CommandArgs& args, std::size_t index) {
  auto text = optional_text_arg(args, index);
  return text ? Json(*text) : Json(nullptr);
}

// The ids of the driver's entries in the answer of "delivery_driver_detail" (its `entries`), each
// with the entry; an answer without such a list fails, so that nothing is taken as not recorded.
CloudResult<std::vector<Json>> driver_entries(const App& app, std::string_view token, const Json& params) {
  auto detail = call_driver_rpc(*app.cloud, token, "delivery_driver_detail",
                                Json{{"p_business_id", params["p_business_id"]}, {"p_user_id", params["p_user_id"]}});
  if (!detail) return std::unexpected(detail.error());
  const Json entries = json_member(*detail, "entries");
  if (!entries.is_array()) return std::unexpected(CloudError::other("the driver's entries were not in the answer"));
  return answer_rows(entries);
}

// An entry records money: after a lost answer (or a stop before it came), one entry there now
// and not before, of the kind and amount asked for, is this one; its detail is the answer.
Gate<Json> add_driver_entry_once(const App& app, std::string_view token, const Json& params) {
  const auto such_entries = [&]() -> CloudResult<std::vector<Json>> {
    auto now = driver_entries(app, token, params);
    if (!now) return std::unexpected(now.error());
    std::erase_if(*now, [&](const Json& entry) {
      return json_member(entry, "kind") != params["p_kind"] || json_member(entry, "amount") != params["p_amount"];
    });
    return now;
  };
  return send_making_call(
      app, "driver entry " + dump_json(params),
      [&] { return cloud_rpc_keeping_status(*app.cloud, token, "delivery_driver_add_entry", params); },
      such_entries, [](const Json& entry) { return entry; }, true);
}

// The gates in their order (deliveries, then expenses when asked, so a refusal comes before the
// connection is looked at), then the business, the token and the call. `fill` adds the
// procedure's own parameters after `p_business_id`.
CommandResult call_driver_procedure_in(const App& app, const GatedBusiness& business, const DriverProcedure& procedure,
                                       const std::function<void(Json&)>& fill);

CommandResult call_driver_procedure(const App& app, const DriverProcedure& procedure,
                                    const std::function<void(Json&)>& fill) {
  auto business = permitted_business_id(app, PermissionArea::Delivery);
  if (!business) return command_error(business.error());
  if (procedure.needs_expenses) {
    if (auto gate = permitted_in(app, *business, PermissionArea::Expenses); !gate) return command_error(gate.error());
  }
  return call_driver_procedure_in(app, *business, procedure, fill);
}

// The same call for `business`, whose gates a command has passed itself.
CommandResult call_driver_procedure_in(const App& app, const GatedBusiness& business, const DriverProcedure& procedure,
                                       const std::function<void(Json&)>& fill) {
  Json params = Json::object();
  if (procedure.with_business) {
    params["p_business_id"] = business;
  }
  fill(params);
  auto token = cloud_access_token(app);
  if (!token) return command_error(token.error());
  // The figures and lists change nothing: a failed one is answered as a read. The others set what
  // they are given: sent again, they leave the same; an entry added is read back.
  static constexpr std::array<std::string_view, 4> kDriverReads = {"delivery_driver_detail", "delivery_pay_month",
                                                                   "delivery_pay_plans", "delivery_drivers_overview"};
  const bool reads = std::find(kDriverReads.begin(), kDriverReads.end(), procedure.name) != kDriverReads.end();
  auto answer = reads ? send_cloud_read(app, RestQuery::rpc(procedure.name).build(), *token, params)
                : procedure.name == "delivery_driver_add_entry"
                    ? add_driver_entry_once(app, *token, params)
                    : send_cloud_call(app, "POST", RestQuery::rpc(procedure.name).build(), *token, params);
  if (!answer) return command_error(answer.error());
  return command_ok(*answer);
}

// Each named field of `record` as the parameter "p_" + name: a copy of whatever it holds, null
// when the record is not an object or lacks it.
void copy_fields(Json& params, const Json& record, std::initializer_list<std::string_view> names) {
  for (auto name : names) params["p_" + std::string(name)] = json_member(record, name);
}

constexpr std::string_view kProofFolder = "delivery-proofs/";

}  // namespace

CommandResult cmd_driver_detail(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return call_driver_procedure(*app, {"delivery_driver_detail"},
                               [&](Json& p) { p["p_user_id"] = text_arg_at(args, 0); });
}

CommandResult cmd_set_driver_terms(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return call_driver_procedure(*app, {"delivery_driver_set_terms", true}, [&](Json& p) {
    const Json& terms = args.at(1);
    p["p_user_id"] = text_arg_at(args, 0);
    copy_fields(p, terms, {"pay_per_delivery", "pay_per_boat", "pay_per_failed", "phone", "vehicle_type", "vehicle_no",
                           "notes"});
    // A driver is active unless the terms say otherwise; an explicit null is passed on.
    p["p_active"] = terms.is_object() && terms.contains("active") ? terms["active"] : Json(true);
  });
}

CommandResult cmd_add_driver_entry(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& entry = args.at(1);
  // Cash a driver hands over is the one entry that is not an expense.
  const bool handover = json_str(entry.is_object() ? entry : Json::object(), "kind") ==
                        std::optional<std::string_view>("cash_handover");
  return call_driver_procedure(*app, {"delivery_driver_add_entry", !handover}, [&](Json& p) {
    p["p_user_id"] = text_arg_at(args, 0);
    copy_fields(p, entry, {"kind", "amount", "method", "note", "expense_id", "delivery_id"});
  });
}

CommandResult cmd_void_driver_entry(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return call_driver_procedure(*app, {"delivery_driver_void_entry", false, false},
                               [&](Json& p) { p["p_id"] = text_arg_at(args, 0); });
}

CommandResult cmd_set_driver_fee(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& delivery_id = text_arg_at(args, 0);
  // Both gates first: a role without expenses must not learn which deliveries lie here.
  auto business = permitted_business_id(*app, PermissionArea::Delivery);
  if (!business) return command_error(business.error());
  if (auto gate = permitted_in(*app, *business, PermissionArea::Expenses); !gate) return command_error(gate.error());
  // The procedure takes any delivery id: one on this computer must be the open business's.
  auto row = [&] {
    auto guard = read_db(*app->store);
    return get_row(*guard, "cloud_delivery_orders", delivery_id);
  }();
  if (!row) return command_error(row.error().text);
  if (*row && json_str(**row, "business_id") != std::optional<std::string_view>(*business)) {
    return command_error("That delivery is not here.");
  }
  return call_driver_procedure_in(*app, *business, {"delivery_set_driver_fee", true, false}, [&](Json& p) {
    p["p_id"] = delivery_id;
    p["p_fee"] = args.has(1) && args.at(1).is_number() ? Json(args.at(1).get<double>()) : Json(nullptr);
  });
}

CommandResult cmd_driver_pay_month(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return call_driver_procedure(*app, {"delivery_pay_month"},
                               [&](Json& p) { p["p_month"] = optional_text_value(args, 0); });
}

CommandResult cmd_pay_plans(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  return call_driver_procedure(*app, {"delivery_pay_plans"}, [](Json&) {});
}

CommandResult cmd_set_pay_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return call_driver_procedure(*app, {"delivery_set_pay_plan", true}, [&](Json& p) {
    p["p_user_id"] = optional_text_value(args, 0);
    p["p_plan"] = args.at(1);
    p["p_effective_from"] = optional_text_value(args, 2);
  });
}

CommandResult cmd_remove_pay_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return call_driver_procedure(*app, {"delivery_remove_pay_plan", true, false},
                               [&](Json& p) { p["p_id"] = text_arg_at(args, 0); });
}

CommandResult cmd_drivers_overview(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return call_driver_procedure(*app, {"delivery_drivers_overview"}, [&](Json& p) {
    p["p_from"] = text_arg_at(args, 0);
    p["p_to"] = text_arg_at(args, 1);
    p["p_month"] = args.at(2).get<bool>();
  });
}

CommandResult cmd_delivery_proof_link(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& key = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Delivery);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  if (key.starts_with("http://") || key.starts_with("https://")) return command_ok(Json(key));

  // The business part may differ in letter case; the rest must stay inside the folder once the
  // storage folds its path, so no empty, "." or ".." step and no backslash.
  const std::string lowered = lower_text(key);
  const std::string prefix = std::string(kProofFolder) + lower_text(*business) + "/";
  if (!lowered.starts_with(prefix) || !valid_private_path(std::string_view(lowered).substr(prefix.size()))) {
    return command_error("That photo is not this business's.");
  }
  auto answer = private_files_call(*app->cloud, *token,
                                   Json{{"action", "download-url"}, {"businessId", *business}, {"key", key}});
  if (!answer) return command_error(cloud_error_message(strip_status_prefix(answer.error())));
  if (answer->is_object()) {
    if (auto it = answer->find("url"); it != answer->end() && it->is_string()) return command_ok(*it);
  }
  return command_error("No link came back.");
}

}  // namespace pos
