#pragma once
// The whole input of an instalment plan as the plan form sends it (`input` of the create and
// update plan commands), its goods lines and extra fees, and what a plan makes of it: the plan
// row's keys and its money figures.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/plan_financing.hpp"
#include "core/documents/plan_party.hpp"
#include "core/json/record.hpp"
#include "core/store/store.hpp"

namespace pos {

// One line of goods or services the plan pays for.
struct NewItem {
  std::optional<std::string> product_id;
  std::string name;
  std::optional<std::string> description;
  double quantity = 0;
  double unit_price = 0;
  double unit_cost = 0;

  static const RecordReader<NewItem>& json_reader();
};

// An extra fee applied to a plan (its id key is "fee_id").
struct AppliedFee {
  std::string fee_id;
  std::string name;
  double amount = 0;

  static const RecordReader<AppliedFee>& json_reader();
};

// The JSON arrays of `items` and `fees` ("a sequence" for anything else).
std::expected<std::vector<NewItem>, JsonError> read_new_item(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<AppliedFee>, JsonError> read_applied_fee(const Json& value, const ReadContext& ctx = {});

struct NewPlan {
  std::string customer_id;
  std::optional<std::string> reference;
  std::vector<NewItem> items;
  std::int64_t duration_months = 0;
  std::int64_t grace_months = 0;
  std::int64_t payment_due_day = 0;
  std::string interest_method;  // "conventional_apr", or any other text for a flat rate
  double interest_rate = 0;     // percent
  bool charge_interest_during_grace = false;
  std::string advance_mode;  // "percentage", or any other text for an amount
  double advance_value = 0;
  double late_payment_fine_percentage = 0;
  std::optional<std::string> quote_valid_until;
  bool require_contract = false;
  std::optional<std::string> installation_option;  // "not_required", "free", "chargeable"
  double installation_fee = 0;
  std::vector<AppliedFee> fees;
  bool start_later = false;  // the schedule waits for the handover of the goods
  std::optional<Borrower> borrower;

  static const RecordReader<NewPlan>& json_reader();
};

// The required `input` argument of `command`, with the argument error text on failure.
std::expected<NewPlan, JsonError> read_new_plan(std::string_view command, const Json& payload);

// The sum of quantity times unit price over the lines, in order.
double plan_goods_total(const NewPlan& plan);

// The plan's money figures from its goods total and terms.
Financing new_plan_figures(const NewPlan& plan);

// The customer `customer_id` names within `business_id`, as the store holds it; "Pick the customer
// first." for an empty id, one this computer does not know, or another business's customer.
StoreResult<Json> business_customer(Connection& c, std::string_view business_id, std::string_view customer_id);

// The customer the plan is for, read within `business_id`. Refuses, in this order, a plan
// without lines ("Add at least one product or service.") and a customer id that names no
// customer of the business ("Pick the customer first.", an empty id included).
StoreResult<Json> check_new_plan(Connection& c, std::string_view business_id, const NewPlan& plan);

// What the plan row carries besides the record.
struct PlanRowContext {
  std::string business_id;
  // The business's instalment settings as the cloud keeps them (null when unknown): its terms
  // are copied into the plan, so later edits of the settings do not change a signed plan.
  Json settings;
  std::optional<std::string> plan_id;  // when an existing plan is rebuilt
};

// The terms of `settings` a new plan keeps: those of "delivery_terms", "quotation_terms" and
// "agreement_terms" the object holds, whatever their values; null when it holds none.
Json plan_terms_snapshot(const Json& settings);

// The plan row built from the record and the customer's row (the borrower's blanks fall back to
// the customer's name, mobile or phone, and email, as stored). Money figures that are not finite
// are null.
Json new_plan_row(const NewPlan& plan, const Json& customer, const PlanRowContext& context);

// The plan's goods lines as the cloud keeps them, in the record's order.
std::vector<Json> new_plan_lines(const NewPlan& plan, std::string_view plan_id);

}  // namespace pos
