#pragma once
// The instalment plan commands: creating and changing plans, their lists, detail and figures,
// the business's instalment settings, payments, settlement, refunds, steps, fulfilment and
// deletion. Plans change in the cloud first; the plan's rows then come straight back into the
// local store, where every read works offline. A command taking a plan id works only on a plan
// the open business has in the local store.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/dispatch.hpp"
#include "core/json/json.hpp"
#include "core/documents/plan_detail.hpp"
#include "core/json/record.hpp"

namespace pos {

// A payment the business took itself, applied to a plan.
struct InstallmentPayment {
  std::string plan_id;
  std::optional<std::string> schedule_id;
  double amount = 0;
  std::string method;
  std::optional<std::string> bank_account_id;
  std::optional<std::string> reference;
  std::optional<std::string> date;  // YYYY-MM-DD
  static const RecordReader<InstallmentPayment>& json_reader();
};

// One payment that settles a plan early.
struct Settlement {
  std::string plan_id;
  double amount = 0;
  std::string method;
  std::optional<std::string> bank_account_id;
  std::optional<std::string> reference;
  static const RecordReader<Settlement>& json_reader();
};

// The method code the payment procedures take: "cash", "card", "transfer" (also for
// "bank_transfer"), else "other"; matched exactly.
std::string plan_payment_method(std::string_view method);

// The instant a picked day stands for: noon UTC of a 10-byte day, else now.
std::string plan_day_time(const std::optional<std::string>& day);

// The advance-payment link's token: the first ten ASCII letters and digits of `id`, lower-cased.
std::string plan_link_token(std::string_view id);

// The procedure and its arguments of a plan step; "Unknown step {}." or the step's own refusal.
struct PlanStepCall {
  std::string procedure;
  Json args;
};
std::expected<PlanStepCall, std::string> plan_step_call(std::string_view plan_id, std::string_view step,
                                                        const std::optional<std::string>& reason,
                                                        const std::optional<std::string>& date,
                                                        const std::optional<std::string>& reference);

// The six keys of a refund, taken from the input as they are.
Json plan_refund_args(const Json& input);

// The `sort_order` of a guarantor added after `guarantors`: the larger of their number and one
// past the largest whole-number `sort_order` among them.
std::int64_t guarantor_sort_order(const std::vector<Json>& guarantors);

// "installments/{business}/{plan}/{32 random hex digits}/{stem}_{ms}.{extension}": the random
// segment keeps a public file's address from being guessed from the plan and the time.
std::string plan_document_path(std::string_view business_id, std::string_view plan_id, std::string_view stem,
                               std::int64_t unix_ms, std::string_view extension);

// The signers of a plan's agreement: the borrower at 0 (`borrower_full_name`, else the
// customer's `name`, else "Customer"), then each guarantor in order (`full_name`, else
// "Guarantor {n}").
Json plan_signing_parties(const PlanDetail& plan);

// The plan row's `agreement` object (empty when it has none or holds another value) with every key
// of `keys` set over it.
Json merged_plan_agreement(const Json& plan_row, const Json& keys);

// The number of guarantors an information request may ask for: 0 to 5.
std::int64_t plan_info_guarantors(std::int64_t wanted);

CommandResult cmd_create_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_update_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_installment_plans(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_customer_installment_plans(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_installment_figures(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_plan_advance_invoice(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_refresh_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_installment_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_installment_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_record_installment_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_installment_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_settle_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_installment_plan_refundable(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_refund_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_installment_plan_step(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_installment_fulfilment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_plan_borrower(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_plan_guarantor(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_remove_plan_guarantor(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_plan_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_plan_info_request(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_create_plan_info_request(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_cancel_plan_info_request(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_start_plan_signing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_plan_signing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_withdraw_plan_signing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_plan_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_log_installment_reminder(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_plan_analytics(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
