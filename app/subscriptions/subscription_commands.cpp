#include "app/subscriptions/subscription_commands.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatch.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/subscriptions/subscription_cloud.hpp"
#include "core/documents/plan_input.hpp"
#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace pos {
namespace {

struct SubscriptionAccess {
  std::string business_id;
  std::string token;
};

// The role for subscriptions (which needs an open business), the business, then a cloud token.
Gate<SubscriptionAccess> subscription_access(const App& app) {
  auto business = permitted_business_id(app, PermissionArea::Subscriptions);
  if (!business) return std::unexpected(std::move(business.error()));
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(std::move(token.error()));
  return SubscriptionAccess{std::move(*business), std::move(*token)};
}

// A change is only asked of a subscription of the open business: the page's id is checked
// against the cloud before any procedure sees it.
Gate<void> own_subscription(const App& app, const SubscriptionAccess& access, std::string_view id) {
  auto here = subscription_is_here(*app.cloud, access.token, access.business_id, id);
  if (!here) return std::unexpected(cloud_error_message(here.error()));
  if (!*here) return std::unexpected(std::string(kSubscriptionNotHere));
  return {};
}

// The subscription as the cloud holds it (null when it has none): a change whose answer was lost
// landed when this differs from what it was before the change was first sent.
CloudResult<Json> subscription_now(const App& app, const SubscriptionAccess& access, std::string_view id) {
  auto rows = cloud_id_rows(
      app, access.token,
      RestQuery::table("cloud_subscriptions").eq("business_id", access.business_id).eq("id", id).select("*").limit(1).build());
  if (!rows) return std::unexpected(rows.error());
  return rows->empty() ? Json(nullptr) : std::move(rows->front());
}

// A change of the subscription `id` by `procedure`, sent once for these arguments: the
// procedures do not say how they answer a repeat, so a retry after a lost answer reads the
// subscription first. After a lost answer the subscription as it now stands is the answer.
Gate<Json> change_subscription(const App& app, const SubscriptionAccess& access, std::string_view id,
                               std::string_view procedure, const Json& call) {
  return send_changing_call(
      app, std::string(procedure) + " " + dump_json(call),
      [&] { return cloud_rpc(*app.cloud, access.token, procedure, call); },
      [&] { return subscription_now(app, access, id); }, [](const Json& row) { return row; });
}

CommandResult subscription_rows_answer(const CloudResult<std::vector<Json>>& rows) {
  if (!rows) return command_error(cloud_error_message(rows.error()));
  return command_ok(Json(*rows));
}

}  // namespace

CommandResult cmd_create_subscription(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = NewSubscription::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("create_subscription", "input", input.error().message).message);
  auto access = subscription_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto currency = local_business_currency(*app, access->business_id);
  if (!currency) return command_error(std::move(currency.error()));
  // The procedure takes the customer as given: only one of the open business goes to it.
  {
    auto reader = read_db(*app->store);
    auto customer = business_customer(*reader, access->business_id, input->customer_id);
    if (!customer) return command_error(customer.error().text);
  }
  // The customer's subscriptions before the first attempt, kept with its retry: after a lost
  // answer, or on the retry it invites, the one new among them is the subscription it made, and
  // no second one is billed.
  const Json call = subscription_create_args(*input, access->business_id, *currency);
  auto answer = send_making_call(
      *app, "subscription_create " + dump_json(call),
      [&] { return cloud_rpc(*app->cloud, access->token, "subscription_create", call); },
      [&]() -> CloudResult<std::vector<Json>> {
        auto now = customer_subscription_ids(*app->cloud, access->token, access->business_id, input->customer_id);
        if (!now) return std::unexpected(now.error());
        std::vector<Json> rows;
        for (const auto& row : *now) {
          if (row.is_object() && row.value("id", Json()).is_string()) rows.push_back(row);
        }
        return rows;
      },
      [](const Json& row) { return json_member(row, "id"); });
  if (!answer) return command_error(std::move(answer.error()));
  if (!answer->is_string()) return command_error(std::string(kNoNewSubscription));
  return command_ok(*answer);
}

CommandResult cmd_subscription_products(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = subscription_access(*app);
  if (!access) return command_error(std::move(access.error()));
  return subscription_rows_answer(subscription_products_of(*app->cloud, access->token, access->business_id));
}

CommandResult cmd_subscriptions(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = subscription_access(*app);
  if (!access) return command_error(std::move(access.error()));
  return subscription_rows_answer(subscriptions_of(*app->cloud, access->token, access->business_id));
}

CommandResult cmd_subscription(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = subscription_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto found = subscription_with_history(*app->cloud, access->token, access->business_id, text_arg_at(args, 0));
  if (!found) return command_error(cloud_error_message(found.error()));
  return command_ok(*found);
}

CommandResult cmd_change_subscription_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = subscription_access(*app);
  if (!access) return command_error(std::move(access.error()));
  const std::string& id = text_arg_at(args, 0);
  if (auto owned = own_subscription(*app, *access, id); !owned) return command_error(std::move(owned.error()));
  const bool apply = args.at(3).get<bool>();
  const Json call = {{"p_subscription_id", id}, {"p_plan", args.at(1)}, {"p_prorate", args.at(2).get<bool>()}, {"p_apply", apply}};
  // A change not applied only asks what it would do.
  auto answer = apply ? change_subscription(*app, *access, id, "subscription_change_plan", call)
                      : send_cloud_read(*app, RestQuery::rpc("subscription_change_plan").build(), access->token, call);
  if (!answer) return command_error(std::move(answer.error()));
  // Only an applied change alters what the cloud holds for the till's copies.
  if (apply) app_request_full_sync(*app);
  return command_ok(*answer);
}

CommandResult cmd_subscription_step(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = subscription_access(*app);
  if (!access) return command_error(std::move(access.error()));
  const std::string& id = text_arg_at(args, 0);
  const std::string& step_text = text_arg_at(args, 1);
  const SubscriptionStep* step = find_subscription_step(step_text);
  if (!step) return command_error("A subscription cannot be asked to " + step_text + ".");
  if (auto owned = own_subscription(*app, *access, id); !owned) return command_error(std::move(owned.error()));
  const bool at_period_end = args.has(2) && args.at(2).get<bool>();
  auto done = change_subscription(*app, *access, id, step->procedure,
                                  subscription_step_args(*step, id, at_period_end, optional_text_arg(args, 3)));
  if (!done) return command_error(std::move(done.error()));
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

}  // namespace pos
