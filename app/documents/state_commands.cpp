// A quote or invoice moved on at the user's request: cancelled, deleted, archived, converted into
// an invoice, or marked sent. Each runs its store routine in one transaction and wakes the sync
// loop only after a success.
#include <nlohmann/json.hpp>

#include "app/documents/document_commands.hpp"
#include "app/documents/document_frame.hpp"
#include "app/support/cloud_access.hpp"
#include "core/documents/document_changes.hpp"
#include "core/documents/document_marks.hpp"
#include "core/documents/quote_conversion.hpp"

namespace pos {
// The second argument is optional and reaches the store routine as an empty optional when left
// out. The role, the business and the user are settled before the transaction opens.
CommandResult cmd_cancel_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  auto done = in_store_transaction(*app, [&](Tx& c) {
    return cancel_document_row(c, *business, text_arg_at(args, 0), optional_text_arg(args, 1), user);
  });
  return change_answer(*app, done, [](const CancelOutcome& out) {
    // An ordered object keeps its keys as inserted: document, queued, parentQuote. The stored rows
    // are another JSON type, so they cross over by being written to text and parsed again. The
    // parentQuote key is present even without a parent quote, then as null.
    OrderedJson j = OrderedJson::object();
    j["document"] = OrderedJson::parse(dump_json(out.document));
    j["queued"] = out.queued;
    j["parentQuote"] = out.parent_quote ? OrderedJson::parse(dump_json(*out.parent_quote)) : OrderedJson(nullptr);
    return j;
  });
}

CommandResult cmd_delete_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  auto done = in_store_transaction(
      *app, [&](Tx& c) { return delete_document_row(c, *business, text_arg_at(args, 0), user); });
  // The routine's row is dropped and the page gets null, so success shows only in the absence of
  // an error.
  return change_answer(*app, done, [](const Json&) { return Json(nullptr); });
}

CommandResult cmd_archive_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  // One command serves both directions, with the flag handed to the store routine as it is. It is
  // read here, before the transaction, so a value that is not a boolean throws with nothing
  // opened.
  const bool archive = args.at(1).get<bool>();
  auto done = in_store_transaction(
      *app, [&](Tx& c) { return archive_document_row(c, *business, text_arg_at(args, 0), archive, user); });
  return change_answer(*app, done);
}

// The number is requested before the transaction, so the store is not held during the cloud call.
// The result is passed on as it came, even when the cloud gave none, and the optional second
// argument goes along with it.
CommandResult cmd_convert_quote(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  // Always the invoice series of the cloud, whatever prefix the business set for its own.
  const auto number =
      cloud_document_number(*app, "next_invoice_document_number", Json{{"p_business_id", *business}, {"p_prefix", "INV"}});
  const auto user = signed_in_user_id(*app);
  auto done = in_store_transaction(*app, [&](Tx& c) {
    return convert_quote_row(c, *business, text_arg_at(args, 0), user, number, optional_text_arg(args, 1));
  });
  return change_answer(*app, done);
}

// The second text goes to the store routine as the page sent it. If the routine refuses, its error
// text is the answer and the sync loop is not woken.
CommandResult cmd_mark_document_sent(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = invoices_business_id(*app);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  auto done = in_store_transaction(*app, [&](Tx& c) {
    return set_document_sent(c, *business, text_arg_at(args, 0), text_arg_at(args, 1), user);
  });
  return change_answer(*app, done);
}

}  // namespace pos
