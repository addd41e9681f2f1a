#pragma once
// The instalment plan commands: creating and changing plans, their lists, detail and figures,
// the business's instalment settings, payments, settlement, refunds, steps, fulfilment and
// deletion. Plans change in the cloud first; the plan's rows then come straight back into the
// local store, where every read works offline. A command taking a plan id works only on a plan
// the open business has in the local store.
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/dispatch.hpp"
#include "core/json/json.hpp"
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

}  // namespace pos
