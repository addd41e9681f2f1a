/*
 * Builds the arguments that create a subscription or move it through its steps, and reads
 * subscriptions back from the cloud's tables. For a new one, the page's terms go through the
 * record reader, are bounded into the plan object, wrapped into procedure arguments and then sent.
 * The reads share one helper that builds a query and fetches its rows. Nothing is kept between
 * calls, and a failed build or request comes back as the error in the result.
 */
#include "cloud/subscriptions/subscription_cloud.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/row_read.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The last entry embeds the row of cloud_invoices under the name "invoice", so one read brings
// each cycle together with its invoice. The two literals join into one text, so the first has to
// keep its closing comma.
constexpr std::string_view kCycleColumns =
    "cycle_no,kind,period_start,period_end,amount,emailed_at,email_error,"
    "invoice:cloud_invoices(id,invoice_number,status,total,balance_due,amount_paid,due_date,archived_at)";

// Pairs the word a caller uses with its procedure; the flag says whether the cancel terms are sent
// too. find_subscription_step hands out pointers into this table, which stay valid because it
// lives as long as the program.
constexpr std::array<SubscriptionStep, 4> kSubscriptionSteps{{
    {"pause", "subscription_pause", false},
    {"resume", "subscription_resume", false},
    {"keep", "subscription_keep", false},
    {"cancel", "subscription_cancel", true},
}};

// A text passed on as given; null when absent or empty.
Json given_or_null(const std::optional<std::string>& text) {
  // Only a truly empty text becomes null: a single space is passed on, unlike the notes, which are
  // trimmed first.
  if (!text || text->empty()) return nullptr;
  return *text;
}

CloudResult<std::vector<Json>> subscription_rows_at(const CloudClient& client, std::string_view token,
                                                    const RestQuery& query) {
  auto path = query.build();
  if (!path) return std::unexpected(path.error());
  return setup_cloud_get(client, token, *path);
}

}  // namespace

// Maps the page's camelCase keys to the fields. The defaults given here repeat the initialisers in
// the struct, so change both together. The reader is built on the first call and shared
// afterwards; the language makes that first build thread-safe.
const RecordReader<NewSubscription>& NewSubscription::json_reader() {
  static const auto reader = RecordReader<NewSubscription>("NewSubscription")
                                 .required("customerId", &NewSubscription::customer_id)
                                 .optional("productId", &NewSubscription::product_id)
                                 .required("planName", &NewSubscription::plan_name)
                                 .required("billingInterval", &NewSubscription::billing_interval)
                                 .with_default("intervalCount", &NewSubscription::interval_count, 1)
                                 .required("price", &NewSubscription::price)
                                 .with_default("quantity", &NewSubscription::quantity, 1.0)
                                 .with_default("setupFee", &NewSubscription::setup_fee, 0.0)
                                 .optional("currency", &NewSubscription::currency)
                                 .with_default("taxRate", &NewSubscription::tax_rate, 0.0)
                                 .with_default("taxInclusive", &NewSubscription::tax_inclusive, false)
                                 .with_default("trialDays", &NewSubscription::trial_days, 0)
                                 .with_default("minCycles", &NewSubscription::min_cycles, 0)
                                 .optional("notes", &NewSubscription::notes)
                                 .optional("start", &NewSubscription::start);
  return reader;
}

// Out-of-range numbers are corrected without an error: an interval count of 0 becomes 1 and 48
// becomes 36, a quantity of -2 becomes 1 while 0.5 stays. The billing interval and the price go
// through as given, so a bound on them has to come from elsewhere.
Json subscription_plan_object(const NewSubscription& input, std::string_view business_currency) {
  Json plan = Json::object();
  plan["plan_name"] = std::string(trim_ws(input.plan_name));
  plan["billing_interval"] = input.billing_interval;
  plan["interval_count"] = std::clamp<std::int64_t>(input.interval_count, 1, 36);
  plan["price"] = input.price;
  plan["quantity"] = input.quantity > 0 ? input.quantity : 1.0;
  plan["setup_fee"] = std::max(input.setup_fee, 0.0);
  // A view into `input`, copied into the plan on the next step: " EUR " is stored as "EUR", and "
  // " gives way to the business's currency.
  const std::string_view currency = input.currency ? trim_ws(*input.currency) : std::string_view();
  plan["currency"] = std::string(currency.empty() ? business_currency : currency);
  plan["tax_rate"] = std::max(input.tax_rate, 0.0);
  // A price cannot include a tax of nothing.
  plan["tax_inclusive"] = input.tax_rate > 0 && input.tax_inclusive;
  // The type is spelled out because a plain 0 is an int, and std::max cannot deduce one type from
  // two.
  plan["trial_days"] = std::max<std::int64_t>(input.trial_days, 0);
  plan["min_cycles"] = std::max<std::int64_t>(input.min_cycles, 0);
  plan["notes"] = trimmed_or_null(opt_view(input.notes));
  return plan;
}

// All five keys are present in the result; a missing product or start is sent as null, not left
// out.
Json subscription_create_args(const NewSubscription& input, std::string_view business_id,
                              std::string_view business_currency) {
  return Json{{"p_business_id", std::string(business_id)},
              {"p_customer_id", input.customer_id},
              {"p_product_id", given_or_null(input.product_id)},
              {"p_plan", subscription_plan_object(input, business_currency)},
              {"p_start", given_or_null(input.start)}};
}

CloudResult<std::string> create_cloud_subscription(const CloudClient& client, std::string_view token,
                                                   const Json& args) {
  auto answer = cloud_rpc(client, token, "subscription_create", args);
  if (!answer) return std::unexpected(answer.error());
  // The call itself succeeded at this point, so a subscription may exist although its id is
  // unknown. Sending the same arguments again could make a second one.
  if (!answer->is_string()) return std::unexpected(CloudError::other(std::string(kNoNewSubscription)));
  return answer->get<std::string>();
}

CloudResult<std::vector<Json>> subscription_products_of(const CloudClient& client, std::string_view token,
                                                        std::string_view business_id) {
  // Products past the 500th by name are cut off without any sign to the caller.
  return subscription_rows_at(client, token,
                              RestQuery::table("cloud_products")
                                  .select("id,name,price,subscription_settings")
                                  .id_eq("business_id", business_id)
                                  .eq("is_deleted", "false")
                                  .eq("subscription_enabled", "true")
                                  .param("order", "name")
                                  .limit(500));
}

// Asks for no limit, since a shortened list could miss the very id being looked for. The order is
// by id and says nothing about age.
CloudResult<std::vector<Json>> customer_subscription_ids(const CloudClient& client, std::string_view token,
                                                         std::string_view business_id, std::string_view customer_id) {
  return subscription_rows_at(client, token,
                              RestQuery::table("cloud_subscriptions")
                                  .select("id")
                                  .id_eq("business_id", business_id)
                                  .eq("customer_id", customer_id)
                                  .order("id"));
}

CloudResult<std::vector<Json>> subscriptions_of(const CloudClient& client, std::string_view token,
                                                std::string_view business_id) {
  // The true in order() puts the newest first, so the limit drops the oldest rows and not the
  // latest.
  return subscription_rows_at(client, token,
                              RestQuery::table("cloud_subscriptions")
                                  .select("*")
                                  .id_eq("business_id", business_id)
                                  .order("created_at", true)
                                  .limit(1000));
}

// Reads in three requests, one after another, and fails as a whole if one of them fails. They are
// not one snapshot: a change made between them can show in the events and not yet in the
// subscription.
CloudResult<Json> subscription_with_history(const CloudClient& client, std::string_view token, std::string_view business_id,
                                  std::string_view id) {
  if (!valid_cloud_id(id)) return Json(nullptr);
  auto found = subscription_rows_at(
      client, token, RestQuery::table("cloud_subscriptions").select("*").id_eq("business_id", business_id).id_eq("id", id));
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return Json(nullptr);
  // This read and the next filter by subscription id alone. The first read has tied that id to the
  // business, so it must stay ahead of them.
  auto cycles = subscription_rows_at(client, token,
                                     RestQuery::table("cloud_subscription_invoices")
                                         .select(kCycleColumns)
                                         .id_eq("subscription_id", id)
                                         .order("created_at", true));
  if (!cycles) return std::unexpected(cycles.error());
  auto events = subscription_rows_at(client, token,
                                     RestQuery::table("cloud_subscription_events")
                                         .select("id,kind,detail,created_at")
                                         .id_eq("subscription_id", id)
                                         .order("created_at", true)
                                         .limit(50));
  if (!events) return std::unexpected(events.error());
  // front() is valid because an empty result returned earlier. A subscription without cycles or
  // events gives empty arrays here, not null.
  return Json{{"subscription", std::move(found->front())},
              {"invoices", Json(std::move(*cycles))},
              {"events", Json(std::move(*events))}};
}

// The step arguments carry no business id, so the link between the two is looked up here. A failed
// request is an error and not false, which keeps "not held" apart from "could not ask".
CloudResult<bool> subscription_is_here(const CloudClient& client, std::string_view token,
                                       std::string_view business_id, std::string_view id) {
  if (!valid_cloud_id(id)) return false;
  auto rows = subscription_rows_at(
      client, token,
      RestQuery::table("cloud_subscriptions").id_eq("business_id", business_id).id_eq("id", id).select("id").limit(1));
  if (!rows) return std::unexpected(rows.error());
  return !rows->empty();
}

const SubscriptionStep* find_subscription_step(std::string_view step) {
  for (const auto& s : kSubscriptionSteps) {
    // The loop variable has to be a reference: the address of a copy would dangle once the
    // function returns.
    if (s.step == step) return &s;
  }
  return nullptr;
}

Json subscription_step_args(const SubscriptionStep& step, std::string_view id, bool at_period_end,
                            const std::optional<std::string>& reason) {
  // The doubled braces make an object with one key; a single pair would make an array of two
  // texts, and adding keys below would throw.
  Json args = {{"p_subscription_id", std::string(id)}};
  // For the other steps both keys are left out and the two parameters are ignored. A cancel with
  // the reason " moved " sends "moved".
  if (step.takes_cancel_terms) {
    args["p_at_period_end"] = at_period_end;
    args["p_reason"] = trimmed_or_null(opt_view(reason));
  }
  return args;
}

}  // namespace pos
