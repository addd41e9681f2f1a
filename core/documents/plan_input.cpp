/*
 * Turns the JSON payload of a new instalment plan into typed records, and those into the JSON row
 * of the plan and one row for each of its items. The readers only parse; check_new_plan then
 * refuses a plan without items and fetches the customer's row, which new_plan_row needs to fill
 * gaps in the borrower's details. The money figures all come from plan_financing, fed with the sum
 * of the items. Building the rows writes nothing to the store, whose one use here is the customer
 * lookup.
 */
#include "core/documents/plan_input.hpp"

#include <algorithm>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/error.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

std::expected<Borrower, JsonError> read_borrower_value(const Json& value, const ReadContext& ctx) {
  return borrower_json_reader().read(value, ctx);
}

// The text trimmed, or none when absent or blank.
std::optional<std::string_view> plan_filled(const std::optional<std::string>& text) {
  // The result is a view into the caller's string, so that string must outlive it. "  Ann " gives
  // "Ann".
  if (!text) return std::nullopt;
  const auto trimmed = trim_ws(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The customer's text as stored, or none when absent or blank: the customer row is the shop's
// own record, so it is copied without change.
std::optional<std::string_view> plan_filled(const Json& row, std::string_view key) {
  const auto text = json_str(row, key);
  // Trimming only decides whether the text counts as blank; " Ann " comes back with its spaces.
  if (!text || trim_ws(*text).empty()) return std::nullopt;
  return text;
}

// The first filled text, or null.
Json first_filled(std::initializer_list<std::optional<std::string_view>> texts) {
  // The order of the list is the order of preference. The chosen view is copied into a string, so
  // the JSON value does not depend on the source staying alive.
  for (const auto& text : texts) {
    if (text) return std::string(*text);
  }
  return nullptr;
}

}  // namespace

const RecordReader<NewItem>& NewItem::json_reader() {
  // Built once, on the first call, and shared by later ones. A missing cost reads as 0, while
  // quantity and price have no fallback.
  static const auto reader = RecordReader<NewItem>("NewItem")
                                 .optional("productId", &NewItem::product_id)
                                 .required("name", &NewItem::name)
                                 .optional("description", &NewItem::description)
                                 .required("quantity", &NewItem::quantity)
                                 .required("unitPrice", &NewItem::unit_price)
                                 .with_default("unitCost", &NewItem::unit_cost, 0.0);
  return reader;
}

const RecordReader<AppliedFee>& AppliedFee::json_reader() {
  // These keys are in snake case, unlike the plan's own, and new_plan_row writes the fees back
  // under the same three names.
  static const auto reader = RecordReader<AppliedFee>("AppliedFee")
                                 .required("fee_id", &AppliedFee::fee_id)
                                 .required("name", &AppliedFee::name)
                                 .required("amount", &AppliedFee::amount);
  return reader;
}

std::expected<std::vector<NewItem>, JsonError> read_new_item(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<NewItem>>::read(value, ctx);
}

std::expected<std::vector<AppliedFee>, JsonError> read_applied_fee(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<AppliedFee>>::read(value, ctx);
}

const RecordReader<NewPlan>& NewPlan::json_reader() {
  using P = NewPlan;
  // Values are taken as sent: the due day and the grace months are brought into range only in
  // new_plan_row, and an empty item list is refused only by check_new_plan.
  static const auto reader = RecordReader<P>("NewPlan")
                                 .required("customerId", &P::customer_id)
                                 .optional("reference", &P::reference)
                                 .required("items", &P::items, read_new_item)
                                 .required("durationMonths", &P::duration_months)
                                 .with_default("graceMonths", &P::grace_months, 0)
                                 .required("paymentDueDay", &P::payment_due_day)
                                 .required("interestMethod", &P::interest_method)
                                 .with_default("interestRate", &P::interest_rate, 0.0)
                                 .with_default("chargeInterestDuringGrace", &P::charge_interest_during_grace, false)
                                 .required("advanceMode", &P::advance_mode)
                                 .with_default("advanceValue", &P::advance_value, 0.0)
                                 .with_default("latePaymentFinePercentage", &P::late_payment_fine_percentage, 0.0)
                                 .optional("quoteValidUntil", &P::quote_valid_until)
                                 .with_default("requireContract", &P::require_contract, false)
                                 .optional("installationOption", &P::installation_option)
                                 .with_default("installationFee", &P::installation_fee, 0.0)
                                 .with_default("fees", &P::fees, {}, read_applied_fee)
                                 .with_default("startLater", &P::start_later, false)
                                 .optional("borrower", &P::borrower, read_borrower_value);
  return reader;
}

std::expected<NewPlan, JsonError> read_new_plan(std::string_view command, const Json& payload) {
  return take_argument<NewPlan>(command, "input", payload);
}

double plan_goods_total(const NewPlan& plan) {
  double total = 0;
  // Installation and other fees are not part of this sum. Two items at 150 and one at 100 give
  // 400.
  for (const auto& item : plan.items) total += item.quantity * item.unit_price;
  return total;
}

Financing new_plan_figures(const NewPlan& plan) {
  // The values are matched by position, so their order must follow the fields of FinancingInput;
  // swapping the rate and the advance, both doubles, would still compile. With goods of 1200, a
  // flat rate of 10 and an advance of 25 percent over 12 months, the interest is 120, the total
  // 1320, the advance 330 and the monthly instalment (870 + 120) / 12 = 82.5.
  return plan_financing(FinancingInput{plan.interest_method, plan.advance_mode, plan_goods_total(plan),
                                       plan.duration_months, plan.grace_months, plan.interest_rate,
                                       plan.advance_value, plan.charge_interest_during_grace});
}

StoreResult<Json> business_customer(Connection& c, std::string_view business_id, std::string_view customer_id) {
  // An empty id, an unknown id and a customer of another business all get this one answer. A
  // failure of the store keeps its own error.
  const auto pick_customer = [] { return std::unexpected(store_error("Pick the customer first.")); };
  if (customer_id.empty()) return pick_customer();
  auto row = get_row(c, "cloud_customers", customer_id);
  // The outer result tells whether the read worked, the inner one whether a row was found, so both
  // are tested before the row is used.
  if (!row) return std::unexpected(row.error());
  // A customer of another business kept on this computer is not one of this business's.
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) return pick_customer();
  return std::move(**row);
}

StoreResult<Json> check_new_plan(Connection& c, std::string_view business_id, const NewPlan& plan) {
  // Tested first, so a plan without items costs no store read.
  if (plan.items.empty()) return std::unexpected(store_error("Add at least one product or service."));
  return business_customer(c, business_id, plan.customer_id);
}

Json new_plan_row(const NewPlan& plan, const Json& customer, const PlanRowContext& context) {
  const Financing figures = new_plan_figures(plan);
  // Stands in for a missing borrower, so the lines below need no test for one. It must live as
  // long as the reference to it.
  const Borrower none;
  const Borrower& b = plan.borrower ? *plan.borrower : none;

  Json row = Json::object();
  row["business_id"] = context.business_id;
  // Without an id in the context the key is left out altogether, not set to null.
  if (context.plan_id) row["id"] = *context.plan_id;
  row["customer_id"] = plan.customer_id;
  row["reference"] = first_filled({plan_filled(plan.reference)});
  row["total_amount"] = finite_or_null(plan_goods_total(plan));
  row["duration_months"] = plan.duration_months;
  // A plan that starts later stores 0 grace months and is marked by the flag on the next line
  // instead. Negative months become 0.
  row["grace_period_months"] = plan.start_later ? 0 : std::max<std::int64_t>(plan.grace_months, 0);
  row["is_dynamic_grace"] = plan.start_later;
  // A due day of 0 is stored as 1, and 45 as 31.
  row["payment_due_day"] = std::clamp<std::int64_t>(plan.payment_due_day, 1, 31);
  row["interest_rate"] = plan.interest_rate;
  row["interest_method"] = plan.interest_method;
  row["charge_interest_during_grace"] = plan.charge_interest_during_grace;
  row["advance_payment_amount"] = finite_or_null(figures.advance);
  // The share is of the grand total also when the advance was given as an amount: 300 on a total
  // of 1320 is stored as about 22.7.
  row["advance_payment_percentage"] = finite_or_null(figures.advance_share);
  // With no advance to collect, this part counts as paid and the plan's status below starts as
  // "active"; the two tests must stay alike.
  row["advance_payment_status"] = figures.advance > 0 ? "pending" : "paid";
  row["total_interest_amount"] = finite_or_null(figures.interest);
  row["grand_total"] = finite_or_null(figures.total);
  row["require_contract"] = plan.require_contract;
  row["late_payment_fine_percentage"] = plan.late_payment_fine_percentage;
  row["quote_valid_until"] =
      plan.quote_valid_until && !plan.quote_valid_until->empty() ? Json(*plan.quote_valid_until) : Json(nullptr);
  // What was entered for the borrower wins over the customer's row. Only name, contact number and
  // email fall back to that row; the other details stay null when blank.
  row["borrower_full_name"] = first_filled({plan_filled(b.full_name), plan_filled(customer, "name")});
  row["borrower_id_number"] = first_filled({plan_filled(b.id_number)});
  row["borrower_contact_number"] =
      first_filled({plan_filled(b.contact_number), plan_filled(customer, "mobile"), plan_filled(customer, "phone")});
  row["borrower_email"] = first_filled({plan_filled(b.email), plan_filled(customer, "email")});
  row["borrower_permanent_address"] = first_filled({plan_filled(b.permanent_address)});
  row["borrower_permanent_atoll"] = first_filled({plan_filled(b.permanent_atoll)});
  row["borrower_permanent_island"] = first_filled({plan_filled(b.permanent_island)});
  row["borrower_present_address"] = first_filled({plan_filled(b.present_address)});
  row["borrower_present_atoll"] = first_filled({plan_filled(b.present_atoll)});
  row["borrower_present_island"] = first_filled({plan_filled(b.present_island)});
  const std::string option = plan.installation_option.value_or("not_required");
  row["installation_option"] = option;
  // A fee sent with any other option is dropped: 250 with "not_required" is stored as 0.
  row["installation_fee"] = option == "chargeable" ? plan.installation_fee : 0.0;
  Json fees = Json::array();
  for (const auto& fee : plan.fees) fees.push_back(Json{{"fee_id", fee.fee_id}, {"name", fee.name}, {"amount", fee.amount}});
  row["fees"] = std::move(fees);
  row["status"] = figures.advance > 0 ? "pending" : "active";
  // The terms are copied into the row, so a later change of the settings leaves this plan's terms
  // as they were.
  row["terms_snapshot"] = plan_terms_snapshot(context.settings);
  return row;
}

Json plan_terms_snapshot(const Json& settings) {
  if (!settings.is_object()) return nullptr;
  Json snapshot = Json::object();
  for (const char* key : {"delivery_terms", "quotation_terms", "agreement_terms"}) {
    // Only the key's presence counts, so a term that is null in the settings is kept as null. With
    // none of the three keys the whole snapshot is null.
    if (const auto it = settings.find(key); it != settings.end()) snapshot[key] = *it;
  }
  return snapshot.empty() ? Json(nullptr) : snapshot;
}

std::vector<Json> new_plan_lines(const NewPlan& plan, std::string_view plan_id) {
  std::vector<Json> lines;
  lines.reserve(plan.items.size());
  // Lines keep the order of the items, and equal items stay separate lines.
  for (const auto& item : plan.items) {
    Json line = Json::object();
    line["plan_id"] = std::string(plan_id);
    line["product_id"] = item.product_id && !item.product_id->empty() ? Json(*item.product_id) : Json(nullptr);
    line["product_name"] = item.name;
    // A blank description becomes null, but a filled one is stored untrimmed.
    line["description"] = item.description && !trim_ws(*item.description).empty() ? Json(*item.description) : Json(nullptr);
    line["quantity"] = finite_or_null(item.quantity);
    line["unit_price"] = finite_or_null(item.unit_price);
    line["unit_cost"] = finite_or_null(item.unit_cost);
    // The same product that plan_goods_total adds up, so the lines agree with the plan's
    // total_amount.
    line["total_price"] = finite_or_null(item.quantity * item.unit_price);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace pos
