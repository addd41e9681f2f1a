// Saving a quote or invoice, and the number the next one would get.
#include <nlohmann/json.hpp>

#include "app/documents/document_commands.hpp"
#include "app/documents/document_frame.hpp"
#include "app/records/command_arguments.hpp"
#include "app/support/cloud_access.hpp"
#include "core/documents/invoice_rows.hpp"
#include "core/json/row_read.hpp"
#include "core/numbering/document_numbering.hpp"
#include "core/store/jobs.hpp"

namespace pos {

// An input without an id is a new document and one with an id is an edit; that alone decides
// whether a number is requested. The request is made before the transaction opens, so the store is
// not held while the cloud is asked.
CommandResult cmd_save_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // A missing payload is read as JSON null, so it gets the reader's answer instead of being
  // dereferenced.
  auto input = document_input_arg("save_document", args.payload ? *args.payload : Json(nullptr));
  if (!input) return command_error(input.error().message);
  auto business = permitted_business_id(*app, PermissionArea::Invoices);
  if (!business) return command_error(business.error());
  // What the page sent for these is never used: the open business, the signed-in user and, for a
  // new document, the cloud's number (or none, for the local series) take their place.
  input->business_id = *business;
  input->user_id = signed_in_user_id(*app);
  // An edit skips this and keeps the number read from the input. For a new quote the prefix sent
  // is "QUO", for a new invoice "INV".
  if (!input->id) {
    input->number = cloud_document_number(
        *app, "next_invoice_document_number",
        Json{{"p_business_id", *business}, {"p_prefix", input->is_quote() ? "QUO" : "INV"}});
  }
  // The row and its code are written together: if no code can be issued, the error returned here
  // undoes the saved row too.
  auto saved = in_store_transaction(*app, [&](Tx& c) -> StoreResult<Json> {
    auto row = save_document_row(c, *input);
    if (!row) return row;
    auto code = issue_doc_code(c, input->business_id, input->is_quote() ? "quotation" : "invoice", "cloud_invoices",
                               json_string(*row, "id").value_or(""));
    if (!code) return std::unexpected(std::move(code.error()));
    return row;
  });
  if (!saved) return command_error(saved.error().text);
  app_request_full_sync(*app);
  return command_ok(*saved);
}

// The cloud's answer wins when there is one; otherwise the number is worked out from this store.
// No role is asked, only an open business.
CommandResult cmd_document_number_preview(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  const std::string kind = text_arg_at(args, 0) == "quote" ? "quote" : "invoice";
  std::optional<std::string> prefix;
  // A prefix that cleaning leaves empty counts as not given, so the business's own rule supplies
  // it below.
  if (auto given = optional_text_arg(args, 1)) {
    prefix = clean_number_prefix(*given);
    if (prefix->empty()) prefix.reset();
  }
  const std::optional<std::uint64_t> start =
      args.has(2) ? std::optional<std::uint64_t>(args.at(2).get<std::uint64_t>()) : std::nullopt;
  const Json params = {{"p_business_id", *business},
                       {"p_kind", kind},
                       {"p_prefix", prefix ? Json(*prefix) : Json(nullptr)},
                       {"p_start", start ? Json(*start) : Json(nullptr)}};
  if (auto number = cloud_document_number(*app, "preview_document_number", params)) return command_ok(Json(*number));

  // The lock is taken only after the cloud gave no number. Each given value replaces its own part
  // of the rule: with a prefix but no start, the given prefix is used with the rule's start.
  auto guard = lock_db(*app->store);
  auto rule = document_numbering_rule(*guard, *business, kind);
  if (!rule) return command_error(rule.error().text);
  auto next = next_free_document_number(*guard, *business, prefix.value_or(rule->prefix), start.value_or(rule->start));
  if (!next) return command_error(next.error().text);
  return command_ok(Json(*next));
}

}  // namespace pos
