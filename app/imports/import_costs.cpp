// The landed costs of an import: adding, changing and removing one cost.
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/imports/import_commands.hpp"
#include "app/records/command_helpers.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/imports/import_calls.hpp"
#include "cloud/imports/import_fields.hpp"
#include "cloud/text/cleaning.hpp"

namespace pos {
namespace {

// Stands for a cost id that matches nothing on the import and also for a save that the cloud's row
// rules refuse, so the user sees the same text for both.
constexpr std::string_view kCostNotOnImport = "That cost is not on this import.";

// JSON has no infinity or NaN. `landed_cost_body` has already refused such an amount or rate, so
// only a separately typed estimate can become null here.
Json finite_number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// A missing text goes out as an explicit null, not as a left-out key, so changing a cost also
// clears a column the form left empty.
Json cost_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The cost's fields as the form gives them, checked in the order the form shows them.
Gate<Json> landed_cost_body(const Json& input) {
  // The first check that fails ends the function, so the user gets one message at a time.
  const auto category = json_trimmed_text(input, "cost_category_id");
  if (!category) return std::unexpected(std::string("Choose what the cost is for."));
  const auto amount = json_number_or_text(input, "amount");
  // Zero is a valid amount, unlike the rate below, which must be above zero.
  if (!amount || !std::isfinite(*amount) || *amount < 0) return std::unexpected(std::string("Type the amount."));
  const auto currency = json_trimmed_text(input, "currency_code");
  if (!currency) return std::unexpected(std::string("Choose the currency it is in."));
  const auto rate = json_number_or_text(input, "exchange_rate");
  // "inf" reads as a number, but no rate: the cloud would store null.
  if (!rate || !std::isfinite(*rate) || !(*rate > 0)) {
    return std::unexpected(std::string("Type the rate: what one of that currency is worth here."));
  }
  // A form without a status counts as an estimate, which also decides below how `estimated_amount`
  // is filled.
  const std::string status = json_trimmed_text(input, "amount_status").value_or("estimate");
  if (status != "estimate" && status != "actual") return std::unexpected(std::string("A cost is an estimate or actual."));
  const auto basis = json_trimmed_text(input, "allocation_basis");
  if (bad_allocation_basis(basis)) {
    return std::unexpected(std::string("Costs are shared by value, quantity, weight, volume or duty."));
  }
  // Only a JSON `false` switches this off; a missing key, null or the text "false" all give true.
  const auto allocatable = input.find("allocatable");
  Json body = {{"cost_category_id", *category},
               {"service_provider_id", cost_text_or_null(json_trimmed_text(input, "service_provider_id"))},
               {"description", cost_text_or_null(json_trimmed_text(input, "description"))},
               {"currency_code", to_upper_unicode(*currency)},
               {"exchange_rate", finite_number_or_null(*rate)},
               {"amount", finite_number_or_null(*amount)},
               {"amount_status", status},
               {"allocation_basis", cost_text_or_null(basis)},
               {"allocatable", !(allocatable != input.end() && allocatable->is_boolean() && !allocatable->get<bool>())}};
  // An actual amount keeps the estimate beside it; without one the stored estimate stays.
  if (status == "estimate") {
    // An estimate of 120 is stored as both `amount` and `estimated_amount`. When the cost later
    // becomes actual at 135 and no estimate is sent, the body holds only the new `amount`, and the
    // 120 stays in its column.
    body["estimated_amount"] = finite_number_or_null(*amount);
  } else if (auto estimate = json_number_or_text(input, "estimated_amount")) {
    body["estimated_amount"] = finite_number_or_null(*estimate);
  }
  return body;
}

}  // namespace

// Adds a cost, or changes one when the input has an `id`. The form is checked before
// `import_of_business` asks the cloud, so a badly filled form ends without that read, and nothing
// is written until both have passed.
CommandResult cmd_save_import_cost(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& import_id = text_arg_at(args, 0);
  const Json& input = args.at(1);
  auto access = import_access(*app);
  if (!access) return command_error(access.error());
  const auto user = current_user_id(*app);
  auto body = landed_cost_body(input);
  if (!body) return command_error(body.error());
  // Costs carry no business of their own: the import must be the open business's.
  if (auto mine = import_of_business(*app, *access, import_id); !mine) return command_error(mine.error());
  Gate<Json> answer;
  if (const auto cost_id = json_trimmed_text(input, "id")) {
    // Only the import has been checked so far, not the cost. Filtering on both ids ties them
    // together: a cost of another import matches no row and is left unchanged.
    answer = send_cloud_call(*app, "PATCH",
                             "/rest/v1/po_landed_costs?id=eq." + keep_uuid_chars(*cost_id) +
                                 "&import_shipment_id=eq." + keep_uuid_chars(import_id),
                             access->token, *body, "return=representation");
  } else {
    (*body)["import_shipment_id"] = import_id;
    (*body)["created_by"] = user ? Json(*user) : Json(nullptr);
    // `import_shipment_id` and `created_by` are set only for a new cost, so a later change by
    // another user leaves the creator as it was.
    answer = send_cloud_call(*app, "POST", std::string("/rest/v1/po_landed_costs"), access->token, *body,
                             "return=representation");
  }
  if (!answer) {
    return command_error(refused_by_row_rules(answer.error()) ? std::string(kCostNotOnImport) : answer.error());
  }
  // A PATCH that matches no row is no error to the cloud; it answers with an empty array. Asking
  // for the rows back is what makes that case visible, and it also supplies the saved row for the
  // answer.
  if (!answer->is_array() || answer->empty()) return command_error(std::string(kCostNotOnImport));
  return command_ok((*answer)[0]);
}

// Reads the cost before deleting it, because the DELETE asks for no rows back and so could not
// tell a missing cost from a removed one. The same read brings the bill link that can forbid the
// deletion.
CommandResult cmd_delete_import_cost(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The cut-down ids serve the ownership check, the read and the DELETE alike, so all three speak
  // of the same import and cost.
  const std::string import = keep_uuid_chars(text_arg_at(args, 0));
  const std::string cost = keep_uuid_chars(text_arg_at(args, 1));
  auto access = import_access(*app);
  if (!access) return command_error(access.error());
  if (auto mine = import_of_business(*app, *access, import); !mine) return command_error(mine.error());
  auto found = send_cloud_call(*app, "GET",
                               "/rest/v1/po_landed_costs?select=linked_bill_id&id=eq." + cost +
                                   "&import_shipment_id=eq." + import,
                               access->token, Json(nullptr));
  if (!found) return command_error(found.error());
  if (!found->is_array() || found->empty()) return command_error(std::string(kCostNotOnImport));
  const Json& row = (*found)[0];
  if (row.is_object()) {
    // Only a text counts as a link; a null `linked_bill_id` means no bill, and the deletion goes
    // on.
    if (auto bill = row.find("linked_bill_id"); bill != row.end() && bill->is_string()) {
      return command_error("This cost has a bill; delete the bill first.");
    }
  }
  auto gone = send_cloud_call(*app, "DELETE",
                              "/rest/v1/po_landed_costs?id=eq." + cost + "&import_shipment_id=eq." + import,
                              access->token, Json(nullptr), "return=minimal");
  if (!gone) return command_error(gone.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
