#pragma once
// Customer subscriptions in the cloud: the terms a new one is created with, the products sold by
// subscription, the list and one subscription with its billing cycles and history, and the
// procedures that change a plan or pause, resume, keep or cancel. Subscriptions have no copy on
// this computer: every read goes to the cloud, every change through a procedure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_client.hpp"
#include "core/json/record.hpp"

namespace pos {

inline constexpr std::string_view kNoNewSubscription = "The cloud did not hand back the new subscription.";
inline constexpr std::string_view kSubscriptionNotHere = "That subscription is not here.";

// The terms the page sends for a new subscription (the "input" of create_subscription).
struct NewSubscription {
  std::string customer_id;
  std::optional<std::string> product_id;
  std::string plan_name;
  std::string billing_interval;
  std::int64_t interval_count = 1;
  double price = 0;
  double quantity = 1;
  double setup_fee = 0;
  std::optional<std::string> currency;
  double tax_rate = 0;
  bool tax_inclusive = false;
  std::int64_t trial_days = 0;
  std::int64_t min_cycles = 0;
  std::optional<std::string> notes;
  std::optional<std::string> start;

  static const RecordReader<NewSubscription>& json_reader();
};

// The plan object ("p_plan"): counts and amounts held to their bounds, texts trimmed where the
// user typed them, a blank currency replaced by `business_currency`.
Json subscription_plan_object(const NewSubscription& input, std::string_view business_currency);
// The arguments of subscription_create.
Json subscription_create_args(const NewSubscription& input, std::string_view business_id,
                              std::string_view business_currency);
// Calls subscription_create; the new subscription's id is the answer when it is a JSON string
// (empty included), anything else fails with kNoNewSubscription.
CloudResult<std::string> create_cloud_subscription(const CloudClient& client, std::string_view token,
                                                   const Json& args);

// The business's products sold by subscription, by name, at most 500; rows as the cloud gives them.
CloudResult<std::vector<Json>> subscription_products_of(const CloudClient& client, std::string_view token,
                                                        std::string_view business_id);
// The ids of the business's subscriptions of one customer: after a lost answer, a new one among
// them is the subscription that call made.
CloudResult<std::vector<Json>> customer_subscription_ids(const CloudClient& client, std::string_view token,
                                                         std::string_view business_id, std::string_view customer_id);
// The business's 1000 newest subscriptions, whole rows.
CloudResult<std::vector<Json>> subscriptions_of(const CloudClient& client, std::string_view token,
                                                std::string_view business_id);
// {"subscription", "invoices", "events"} of the business's subscription `id`: every billing cycle
// with its invoice, newest first, and the 50 newest events. Null, with nothing more read, when the
// business has no subscription of that id (an id that cannot be one included).
CloudResult<Json> subscription_with_history(const CloudClient& client, std::string_view token, std::string_view business_id,
                                  std::string_view id);
// Whether the business holds the subscription `id`: one read of its id. An id that cannot be one
// is not held, and nothing is asked.
CloudResult<bool> subscription_is_here(const CloudClient& client, std::string_view token,
                                       std::string_view business_id, std::string_view id);

// One step a subscription can be asked to take, and its procedure.
struct SubscriptionStep {
  std::string_view step;
  std::string_view procedure;
  bool takes_cancel_terms;  // "p_at_period_end" and "p_reason" as well
};
// The step named exactly `step` (case and white space count); none for any other text.
const SubscriptionStep* find_subscription_step(std::string_view step);
// The step's arguments: the id alone, or for a cancel also whether at the period's end (false
// unless asked) and the reason trimmed (null when blank or absent).
Json subscription_step_args(const SubscriptionStep& step, std::string_view id, bool at_period_end,
                            const std::optional<std::string>& reason);

}  // namespace pos
