// A few keys of one document changed without saving it whole: its printing options, its customer
// e-mail and its profit workings. One row write with its outbox entry, in one transaction.
#include <nlohmann/json.hpp>

#include "app/documents/document_commands.hpp"
#include "app/documents/document_frame.hpp"
#include "app/support/store_transaction.hpp"
#include "core/documents/document_marks.hpp"
#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// The document's keys in one transaction with their outbox entry, so a failed entry leaves the
// document as it was.
CommandResult patch_document(const App& app, const std::string& business_id, std::string_view id,
                             std::string_view label, std::string_view refusal,
                             const std::function<std::optional<std::string>(Json&)>& complete, Json patch) {
  const ChangeContext ctx = business_and_user(app, business_id);
  StoreResult<Json> written = in_store_transaction(
      app, [&](Tx& c) { return patch_document_row(c, ctx, id, std::move(patch), label, refusal, complete); });
  return change_answer(app, written);
}

// An address the customer can be written to: an "@", a "." after the last "@", no space.
bool plausible_email(std::string_view email) {
  const auto at = email.rfind('@');
  return at != std::string_view::npos && email.substr(at + 1).find('.') != std::string_view::npos &&
         email.find(' ') == std::string_view::npos;
}

}  // namespace

CommandResult cmd_set_document_options(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  Json patch = Json::object();
  if (args.has(1)) patch["include_product_images"] = args.at(1).get<bool>();
  if (auto signatory = optional_text_arg(args, 2)) patch["signatory_id"] = trimmed_or_null(signatory);
  if (args.has(3)) patch["send_payment_notification"] = args.at(3).get<bool>();
  if (patch.empty()) return command_error("Nothing to save.");
  return patch_document(*app, *business, text_arg_at(args, 0), "Document settings", kDocumentSettingsElsewhere, nullptr,
                        std::move(patch));
}

CommandResult cmd_set_document_email(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  const std::string email = lower_text(trim_ws(text_arg_at(args, 1)));
  if (!plausible_email(email)) return command_error("That is not an email address.");
  return patch_document(*app, *business, text_arg_at(args, 0), "Customer email", kDocumentEmailElsewhere, nullptr,
                        Json{{"customer_email", email}});
}

CommandResult cmd_save_document_profit(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  Json patch = Json::object();
  if (args.has(1)) patch["profit_data"] = args.at(1);
  if (args.has(2)) patch["profit_custom_lines"] = args.at(2);
  // Nothing to save is told only about a document that is there.
  auto nothing_given = [](Json& p) { return p.empty() ? std::optional<std::string>("Nothing to save.") : std::nullopt; };
  return patch_document(*app, *business, text_arg_at(args, 0), "Profit workings", kProfitWorkingsElsewhere,
                        nothing_given, std::move(patch));
}

}  // namespace pos
