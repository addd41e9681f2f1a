// A purchase order's side of imports: the import it is on, the imports still open, putting it on
// one (a new one if need be) or taking it off, and the shipments of its goods. Only orders of the
// open business kept on this computer are reached from here.
#include <array>

#include <nlohmann/json.hpp>

#include "app/imports/import_commands.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/account/account_calls.hpp"
#include "cloud/imports/import_calls.hpp"
#include "cloud/text/cleaning.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// One sentence covers an order that is missing, belongs to another business or has no status, so
// the caller cannot tell these apart.
constexpr std::string_view kOrderNotHere = "That order is not here.";
// The form fields that are copied to the cloud; other keys in the sent row are ignored. A new
// column has to be added here before it can be saved.
constexpr std::array<std::string_view, 9> kPoShipmentFields = {"carrier",         "tracking_reference", "tracking_url",
                                                               "container_number", "bill_of_lading",     "shipped_date",
                                                               "eta",              "status",             "notes"};
// A shipment is saved only with one of these, compared exactly, so " arrived" with a leading space
// is refused.
constexpr std::array<std::string_view, 6> kPoShipmentStatuses = {"pending", "in_transit", "arrived",
                                                                 "cleared", "delivered",  "cancelled"};

// The status of the open business's order kept here; "That order is not here." without one.
Gate<std::string> local_order_status(const App& app, std::string_view business_id, std::string_view po_id) {
  auto guard = lock_db(*app.store);
  // The result has two layers: the outer one fails when the store cannot be read, the inner one is
  // empty when no such row exists. Only the first passes on the store's own text.
  auto row = get_row(*guard, "cloud_purchase_orders", po_id);
  if (!row) return std::unexpected(row.error().text);
  if (!*row) return std::unexpected(std::string(kOrderNotHere));
  const auto owner = json_str(**row, "business_id");
  const auto status = json_str(**row, "status");
  if (!owner || *owner != business_id || !status) return std::unexpected(std::string(kOrderNotHere));
  return std::string(*status);
}

// The purchasing gate and the open business: what every command here asks first.
Gate<std::string> po_side_business(const App& app) { return permitted_business_id(app, PermissionArea::PurchaseOrders); }

// Asks the cloud for the import an order is on and turns a failure into text. Looking at an import
// and putting an order on one both end here, so they answer in the same shape.
Gate<Json> order_import(const App& app, std::string_view token, std::string_view po_id, std::string_view business_id) {
  auto shipment = import_shipment_orders(*app.cloud, token, po_id, business_id);
  if (!shipment) return std::unexpected(cloud_error_message(shipment.error()));
  return std::move(*shipment);
}

// The failure arrives only as text, so it is searched. 23505 is PostgreSQL's code for a broken
// unique constraint, and the word catches answers that give the message without the code.
bool is_duplicate_refusal(const std::string& text) {
  return text.find("23505") != std::string::npos || text.find("duplicate") != std::string::npos;
}

}  // namespace

CommandResult cmd_po_import(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& po_id = text_arg_at(args, 0);
  auto business = po_side_business(*app);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // The order is not looked up in the local store here; its id goes to the cloud together with the
  // business id.
  auto shipment = order_import(*app, *token, po_id, *business);
  if (!shipment) return command_error(shipment.error());
  return command_ok(*shipment);
}

CommandResult cmd_open_imports(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = po_side_business(*app);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Delivered and cancelled imports are left out. At most the 100 newest are given, so an older
  // open import beyond those is not in the list.
  auto answer = send_cloud_call(*app, "GET",
                                "/rest/v1/import_shipments?business_id=eq." + safe_path_segment(*business) +
                                    "&status=not.in.(delivered,cancelled)&order=created_at.desc&limit=100"
                                    "&select=id,reference,status,eta,mode,vessel",
                                *token, Json(nullptr));
  if (!answer) return command_error(answer.error());
  return command_ok(*answer);
}

CommandResult cmd_take_po_off_import(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& po_id = text_arg_at(args, 0);
  auto business = po_side_business(*app);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Removes only the link between order and import; the import itself stays. The reply is not
  // examined for rows, so an order that was on no import also ends in null.
  auto gone = send_cloud_call(*app, "DELETE",
                              "/rest/v1/import_shipment_orders?purchase_order_id=eq." + safe_path_segment(po_id) +
                                  "&business_id=eq." + safe_path_segment(*business),
                              *token, Json(nullptr), "return=minimal");
  if (!gone) return command_error(gone.error());
  return command_ok(Json(nullptr));
}

// Runs in a fixed order: check the order, settle which import to use, add the link, then read the
// import back. The link needs an import id, so a new import must exist before it.
CommandResult cmd_put_po_on_import(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& po_id = text_arg_at(args, 0);
  const auto chosen = optional_text_arg(args, 1);
  auto business = po_side_business(*app);
  if (!business) return command_error(business.error());
  // Does two jobs: it stops an order that is not this business's before anything is opened, and
  // its status decides the stage of a new import below.
  auto status = local_order_status(*app, *business, po_id);
  if (!status) return command_error(status.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  std::optional<std::string> user;
  if (auto session = current_session(*app)) user = session_user_id(*session);
  std::string import_id;
  if (chosen) {
    // The chosen id comes from the caller, so it must be shown to belong to this business before
    // an order is linked to it.
    if (auto mine = import_of_business(*app, ImportAccess{*business, *token}, *chosen); !mine) {
      return command_error(mine.error());
    }
    import_id = *chosen;
  } else {
    // These four statuses start the import as a draft; any other counts as ordered. An "approved"
    // order gives "draft", while "sent" or "partial" gives "ordered", and that stage is also the
    // key under which today's date is noted.
    const bool unsent = *status == "draft" || *status == "enquiry" || *status == "approved" || *status == "pending_approval";
    const std::string stage = unsent ? "draft" : "ordered";
    // Each attempt would take a new reference: the retry of one whose answer was lost finds that
    // import by the id it carried instead of opening a second for the order.
    auto made = insert_row_for(*app, *token, "import_shipments", "put_po_on_import " + *business + " " + po_id,
                               [&]() -> Gate<Json> {
                                 // Without a reference no row is built, and the refusal goes back
                                 // as the reason the import was not opened.
                                 auto reference = next_import_reference(*app->cloud, *token, *business);
                                 if (!reference) return std::unexpected(cloud_write_failure_sentence(reference.error()));
                                 return Json{{"business_id", *business},
                                             {"reference", *reference},
                                             {"status", stage},
                                             {"mode", "sea"},
                                             {"status_dates", Json{{stage, today_in_app_business(*app, *business)}}},
                                             {"created_by", user ? Json(*user) : Json(nullptr)}};
                               });
    // A refusal by the cloud's row rules is replaced by a plain sentence; other failures keep
    // their own text.
    if (!made) return command_error(refused_by_row_rules(made.error()) ? std::string(kImportNotOpened) : made.error());
    // The answer should be a list holding the new row. An empty list, another shape or a row
    // without an id counts as not opened, since the link below has nothing to point to.
    const Json* first = made->is_array() && !made->empty() ? &(*made)[0] : nullptr;
    const auto id = first ? json_str(*first, "id") : std::nullopt;
    if (!id) return command_error(std::string(kImportNotOpened));
    import_id = std::string(*id);
  }
  auto put = send_cloud_call(*app, "POST", std::string("/rest/v1/import_shipment_orders"), *token,
                             Json{{"business_id", *business}, {"import_shipment_id", import_id}, {"purchase_order_id", po_id}},
                             "return=minimal");
  if (!put) {
    // A clash on the link means the order already has one, so the user is told what to do first.
    // Other failures pass through unchanged.
    if (is_duplicate_refusal(put.error())) {
      return command_error("That order is already on another import. Take it off that one first.");
    }
    return command_error(put.error());
  }
  // The link was added without asking for its row back, so the import is read afresh to answer
  // with the order on it.
  auto shipment = order_import(*app, *token, po_id, *business);
  if (!shipment) return command_error(shipment.error());
  return command_ok(*shipment);
}

CommandResult cmd_po_shipments(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& po_id = text_arg_at(args, 0);
  auto business = po_side_business(*app);
  if (!business) return command_error(business.error());
  // The query below filters by order id only, so this check is what ties the shipments to the open
  // business.
  if (auto mine = local_order_status(*app, *business, po_id); !mine) return command_error(mine.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Every shipment of the order, past the cloud's row cap.
  auto answer = cloud_all_rows(*app, *token,
                               "/rest/v1/po_shipments?purchase_order_id=eq." + safe_path_segment(po_id) +
                                   "&order=created_at.desc&select=*");
  if (!answer) return command_error(answer.error());
  return command_ok(Json(std::move(*answer)));
}

// Saves a new shipment or rewrites an existing one, depending on whether the row carries an id.
// The order is checked against the local store in both cases.
CommandResult cmd_save_po_shipment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& po_id = text_arg_at(args, 0);
  const Json& row = args.at(1);
  auto business = po_side_business(*app);
  if (!business) return command_error(business.error());
  if (auto mine = local_order_status(*app, *business, po_id); !mine) return command_error(mine.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  std::optional<std::string> user;
  if (auto session = current_session(*app)) user = session_user_id(*session);
  // A row without a status is taken as pending; an unknown status is refused before the shipment
  // is sent.
  std::string status = "pending";
  if (auto s = json_str(row, "status")) status = std::string(*s);
  if (std::find(kPoShipmentStatuses.begin(), kPoShipmentStatuses.end(), status) == kPoShipmentStatuses.end()) {
    return command_error("Not a shipment status this app knows.");
  }
  Json body = Json::object();
  for (auto field : kPoShipmentFields) {
    const std::string key(field);
    // A missing field, or a row that is not an object, gives null. Texts are trimmed and blank
    // ones become null, so " AB1 " is stored as "AB1" and "   " as null; values that are not text
    // stay as they are.
    Json value = row.is_object() && row.contains(key) ? row[key] : Json(nullptr);
    if (value.is_string()) {
      const auto trimmed = trim_ws(value.get_ref<const std::string&>());
      value = trimmed.empty() ? Json(nullptr) : Json(std::string(trimmed));
    }
    body[key] = std::move(value);
  }
  // Must follow the loop, which also copies status: for a row without one the loop writes null,
  // and this line puts "pending" in its place.
  body["status"] = status;
  Gate<Json> answer;
  const auto shipment_id = json_str(row, "id");
  // The update matches on shipment and order together, so an id that belongs to another order
  // changes no row.
  if (shipment_id && !shipment_id->empty()) {
    // Every column is replaced: a field the form left out is cleared.
    answer = send_cloud_call(*app, "PATCH",
                             "/rest/v1/po_shipments?id=eq." + safe_path_segment(*shipment_id) +
                                 "&purchase_order_id=eq." + safe_path_segment(po_id),
                             *token, body, "return=representation");
  } else {
    // Set only on a new shipment; an edit sends neither, which leaves its order and its creator as
    // they were.
    body["purchase_order_id"] = po_id;
    body["created_by"] = user ? Json(*user) : Json(nullptr);
    answer = send_cloud_call(*app, "POST", std::string("/rest/v1/po_shipments"), *token, body, "return=representation");
  }
  constexpr std::string_view kNotSaved = "The shipment was not saved.";
  if (!answer) return command_error(refused_by_row_rules(answer.error()) ? std::string(kNotSaved) : answer.error());
  // The saved row was asked for in return, so an empty list means nothing was written, such as an
  // update whose id matched no shipment of this order.
  if (!answer->is_array() || answer->empty()) return command_error(std::string(kNotSaved));
  return command_ok((*answer)[0]);
}

CommandResult cmd_delete_po_shipment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string shipment = safe_path_segment(text_arg_at(args, 0));
  auto business = po_side_business(*app);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Only the shipment's id is given, so its order is fetched from the cloud first and then looked
  // for in the local store.
  auto found = send_cloud_call(*app, "GET", "/rest/v1/po_shipments?select=purchase_order_id&id=eq." + shipment,
                               *token, Json(nullptr));
  if (!found) return command_error(found.error());
  // Nothing to delete is no error; a shipment of an order not kept here for this business is not
  // this till's to remove.
  if (!found->is_array() || found->empty()) return command_ok(Json(nullptr));
  const auto order = json_str((*found)[0], "purchase_order_id");
  // A store that cannot be read ends here too, with the same sentence, and nothing is deleted.
  if (!order || !local_order_status(*app, *business, *order)) return command_error("That shipment is not here.");
  // Filters by shipment id alone, so it has to stay behind the ownership check above.
  auto gone = send_cloud_call(*app, "DELETE", "/rest/v1/po_shipments?id=eq." + shipment, *token, Json(nullptr),
                              "return=minimal");
  if (!gone) return command_error(gone.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
