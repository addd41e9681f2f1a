/*
 * Runs the tax filing commands and the two GST reports. Changes to a filing pass the Accounting
 * gate, then do their store work inside filing_change, which turns a store error into plain text
 * and asks for a sync only after success. The list and gst_report read the local store under a
 * read guard and write the answer after it is released. gst_return works out the start and end of
 * the period first and then asks the cloud for the figures.
 */
#include "app/commands/tax_commands.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "app/docprint/document_renderers.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "core/books/tax_filings.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"
#include "reports/tax_payments.hpp"
#include "reports/tax_report.hpp"

namespace pos {
namespace {

// The zone the GST return's days are cut in when the business names no zone that is known here.
constexpr std::string_view kGstReturnZone = "Indian/Maldives";

// The gate, the store transaction, then the sync request once the change is committed.
template <class Work>
auto filing_change(const App& app, Work&& work) -> Gate<typename decltype(work(std::declval<Tx&>()))::value_type> {
  // The work returns a StoreResult; its value type becomes that of the Gate, and a store error is
  // cut down to its text. A failure leaves here, before the sync request, so no round is started
  // for a change that was not kept.
  auto done = in_store_transaction(app, std::forward<Work>(work));
  if (!done) return std::unexpected(done.error().text);
  // The changed row, and any posting job, go now rather than with the next timed round.
  app_request_full_sync(app);
  return std::move(*done);
}

// The tax name and today's date of the business, as its payment is posted.
struct TaxPostingTerms {
  std::string tax_name;
  std::string date;
};

// Takes the caller's connection, so a payment reads its terms inside its own transaction.
StoreResult<TaxPostingTerms> tax_posting_terms(Connection& c, std::string_view business_id) {
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  std::optional<std::string> zone;
  // The name stays GST when the business has no row, or when its tax_name is missing or empty.
  TaxPostingTerms terms{"GST", ""};
  if (*business) {
    if (auto name = json_str(**business, "tax_name"); name && !name->empty()) terms.tax_name = std::string(*name);
    zone = json_string(**business, "timezone");
  }
  // Stands outside the `if`, so the date is filled in even when no row or no zone was found.
  terms.date = today_in_zone(opt_view(zone));
  return terms;
}

}  // namespace

CommandResult cmd_tax_filings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  auto filings = [&] {
    auto guard = read_db(*app->store);
    return list_tax_filings(*guard, *business);
  }();
  if (!filings) return command_error(filings.error().text);
  OrderedJson out = OrderedJson::array();
  // Each listed filing comes with its paid flag, and the two are written as one object. With no
  // filings the answer is an empty array, not null.
  for (const auto& [filing, paid] : *filings) out.push_back(write_tax_filing_paid(filing, paid));
  return command_ok(out);
}

// The input is read before the gate, so a malformed one is answered as an argument error whatever
// the role.
CommandResult cmd_save_tax_filing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = FilingInput::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("save_tax_filing", "input", input.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  // Whatever business the page names, the report is the open business's.
  input->business_id = *business;
  const ChangeContext group = business_and_user(*app, *business);
  auto saved = filing_change(*app, [&](Tx& c) { return save_tax_filing_row(c, group, *input); });
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

CommandResult cmd_delete_tax_filing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto gate = permitted_business_id(*app, PermissionArea::Accounting);
  if (!gate) return command_error(gate.error());
  const ChangeContext group = business_and_user(*app, *gate);
  // The true only gives filing_change a value to move out of the result; the command answers null
  // and does not look at it.
  auto deleted = filing_change(*app, [&](Tx& c) -> StoreResult<bool> {
    auto done = delete_tax_filing_row(c, group, id);
    if (!done) return std::unexpected(std::move(done.error()));
    return true;
  });
  if (!deleted) return command_error(deleted.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_set_tax_filing_filed(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  const bool filed = args.at(1).get<bool>();
  auto gate = permitted_business_id(*app, PermissionArea::Accounting);
  if (!gate) return command_error(gate.error());
  const ChangeContext group = business_and_user(*app, *gate);
  // The flag goes through unchanged, so this one command serves both directions.
  auto changed = filing_change(*app, [&](Tx& c) { return set_tax_filing_status(c, group, id, filed); });
  if (!changed) return command_error(changed.error());
  return command_ok(*changed);
}

CommandResult cmd_pay_tax_filing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  const std::string& from = text_arg_at(args, 1);
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  // The terms and the payment share one transaction, so the name and date posted match the
  // business row as it stands at that moment. If the terms cannot be read, the lambda returns the
  // error and the payment is not tried.
  auto paid = filing_change(*app, [&](Tx& c) -> StoreResult<std::pair<Json, bool>> {
    auto terms = tax_posting_terms(c, *business);
    if (!terms) return std::unexpected(std::move(terms.error()));
    return pay_tax_filing_row(c, *business, id, from, terms->tax_name, terms->date);
  });
  if (!paid) return command_error(paid.error());
  return command_ok(write_tax_filing_paid(paid->first, paid->second));
}

CommandResult cmd_gst_report(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Analytics);
  if (!business) return command_error(business.error());
  auto report = [&] {
    auto guard = read_db(*app->store);
    // The two ends of the period are passed on as the page gave them; unlike gst_return, no zone
    // is applied here.
    return tax_payments_data(*guard, *business, text_arg_at(args, 0), text_arg_at(args, 1));
  }();
  if (!report) return command_error(report.error().text);
  return tax_report_text(*report);
}

CommandResult cmd_gst_return(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& from = text_arg_at(args, 0);
  const std::string& to = text_arg_at(args, 1);
  auto business_id = permitted_business_id(*app, PermissionArea::Analytics);
  if (!business_id) return command_error(business_id.error());
  auto business = document_business_of(*app, *business_id);
  if (!business) return command_error(business.error());

  std::string zone(kGstReturnZone);
  // The business's zone replaces the default only when find_zone knows it, so a missing or
  // misspelt name leaves the default and the dates below are still cut in a known zone.
  if (auto named = json_str(*business, "timezone"); named && find_zone(*named)) zone = std::string(*named);

  // A registration inside (or after) the period starts it on that day; after `to`, the period is
  // empty: it starts where it ends.
  std::optional<std::string> registered_on;
  // Starts as an error only because a Gate must hold something; both branches below replace it.
  Gate<std::string> start = std::unexpected(std::string());
  const auto registered = json_str(*business, "gst_registered_on");
  // Compares the first ten characters as text, which orders dates written as YYYY-MM-DD. With
  // `from` 2024-01-01, a registration on 2024-02-15 is later and moves the start; one on
  // 2024-01-01 itself does not, and registered_on stays unset.
  if (registered && registered->size() >= 10 && leading_chars(*registered, 10) > leading_chars(from, 10)) {
    registered_on = std::string(leading_chars(*registered, 10));
    // With `to` 2024-03-31, a registration on 2024-02-15 starts the period that day. One on
    // 2024-04-10 is past the end, so the start is worked out by the same call as `end` below; the
    // two calls must stay alike for the period to be empty.
    start = *registered_on <= leading_chars(to, 10) ? gst_return_date(zone, *registered_on, 0)
                                                    : gst_return_date(zone, to, 1);
  } else {
    start = gst_return_date(zone, from, 0);
  }
  if (!start) return command_error(start.error());

  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto end = gst_return_date(zone, to, 1);
  if (!end) return command_error(end.error());

  auto answer = cloud_read_rpc(*app->cloud, *token, "tax_quarter_summary",
                          Json{{"p_business_id", *business_id}, {"p_start", *start}, {"p_end", *end}});
  if (!answer) return command_error(cloud_error_message(answer.error()));
  // The day is added only when it moved the start, so the page can tell a shortened period from a
  // full one. The object check matters because setting a key on a JSON array or string throws.
  if (answer->is_object() && registered_on) (*answer)["registered_on"] = *registered_on;
  return command_ok(*answer);
}

}  // namespace pos
