// The import list, one import's detail, opening an import and editing its shipping details.
#include <nlohmann/json.hpp>

#include "app/imports/import_commands.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/imports/import_calls.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/text/cleaning.hpp"
#include "core/pickers/purchase_pickers.hpp"
#include "core/time/zones.hpp"

namespace pos {

// The permission is checked before a token is fetched, so a user who may not handle purchase
// orders is refused without a token being asked for. The business id in the answer is the one the
// import commands use to scope their cloud calls.
Gate<ImportAccess> import_access(const App& app) {
  auto business = permitted_business_id(app, PermissionArea::PurchaseOrders);
  if (!business) return std::unexpected(business.error());
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  return ImportAccess{std::move(*business), std::move(*token)};
}

// One nested request brings each shipment with its orders and their suppliers. The orders are then
// gathered across the shipments to look up their links and invoices together.
CommandResult cmd_imports(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = import_access(*app);
  if (!access) return command_error(access.error());
  auto shipments = cloud_get_all_pages(
      *app->cloud, access->token,
      "/rest/v1/import_shipments?select=id,reference,status,mode,eta,etd,arrived_on,vessel,bill_of_lading,"
      "container_numbers,created_at,import_shipment_orders(cloud_purchase_orders(id,order_number,status,supplier_id,"
      "currency_code,exchange_rate,subtotal,tax_amount,total,allocation_method,source_type,source_id,"
      "document_reference,import_goods_of,sourcing_type,items,cloud_suppliers(name)))&business_id=eq." +
          keep_uuid_chars(access->business_id) + "&order=created_at.desc,id.asc");
  if (!shipments) return command_error(cloud_error_message(shipments.error()));
  std::vector<Json> orders;
  // The picker reads out of the shipments, so it has to be drained before they are moved into the
  // answer further down.
  auto picker = shipment_purchase_orders(*shipments);
  while (auto order = picker.next()) orders.push_back(std::move(*order));
  auto linked = purchase_order_links_and_invoices(*app->cloud, access->token, access->business_id, orders);
  if (!linked) return command_error(cloud_error_message(linked.error()));
  Json out = Json::object();
  // The parts are moved, not copied, so `shipments` and `linked` must not be read after these
  // lines.
  out["shipments"] = Json(std::move(*shipments));
  out["links"] = Json(std::move(linked->links));
  out["invoices"] = Json(std::move(linked->invoices));
  return command_ok(out);
}

// An import that is not found goes out as null with success, leaving the caller to tell it from an
// error. The stage command turns the same null into a refusal.
CommandResult cmd_import_file(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  auto access = import_access(*app);
  if (!access) return command_error(access.error());
  auto detail = read_import_detail(*app->cloud, access->token, access->business_id, id);
  if (!detail) return command_error(cloud_error_message(detail.error()));
  return command_ok(*detail);
}

// The new import starts as a sea draft, with today's date in the business's zone recorded against
// the draft stage.
CommandResult cmd_new_import(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = import_access(*app);
  if (!access) return command_error(access.error());
  const auto user = current_user_id(*app);
  const std::string today = today_in_app_business(*app, access->business_id);
  // Each attempt would take a new reference: the retry of one whose answer was lost finds that
  // import by the id it carried instead of opening a second.
  auto answer = insert_row_for(*app, access->token, "import_shipments", "new_import " + access->business_id,
                               [&]() -> Gate<Json> {
                                 // The reference is drawn inside the callback that builds the row,
                                 // so when none can be had there is no row to insert and the
                                 // command ends with that error.
                                 auto reference = next_import_reference(*app->cloud, access->token, access->business_id);
                                 if (!reference) return std::unexpected(cloud_write_failure_sentence(reference.error()));
                                 // A missing user does not stop the import: created_by is then
                                 // null.
                                 return Json{{"business_id", access->business_id},
                                             {"reference", *reference},
                                             {"status", "draft"},
                                             {"mode", "sea"},
                                             {"status_dates", Json{{"draft", today}}},
                                             {"created_by", user ? Json(*user) : Json(nullptr)}};
                               });
  if (!answer) {
    // A refusal by the table's row rules is told as the import not being opened; other errors keep
    // their own sentence.
    return command_error(refused_by_row_rules(answer.error()) ? std::string(kImportNotOpened) : answer.error());
  }
  // Without a row in the answer there is no id to hand back, so this is reported as not opened.
  if (!answer->is_array() || answer->empty()) return command_error(std::string(kImportNotOpened));
  const Json& first = (*answer)[0];
  const auto member_or_null = [&](const char* key) {
    // Indexing a const JSON object by a key it lacks is undefined in nlohmann, so `contains` has
    // to come first. A missing member is answered as null.
    return first.is_object() && first.contains(key) ? first[key] : Json(nullptr);
  };
  return command_ok(Json{{"id", member_or_null("id")}, {"reference", member_or_null("reference")}});
}

// The steps of import_access are taken apart here so that the field check can sit between the
// permission and the token.
CommandResult cmd_save_import(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!business) return command_error(business.error());
  // The fields are checked before the connection, so a bad mode is told even offline.
  auto patch = import_shipment_fields(args.at(1));
  if (!patch) return command_error(cloud_error_message(patch.error()));
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // The write is scoped to the permitted business as well as the id. The patch is given up to the
  // call and cannot be used afterwards.
  auto saved = update_import_shipment(*app->cloud, *token, *business, id, std::move(*patch));
  if (!saved) return command_error(cloud_error_message(saved.error()));
  return command_ok(Json(nullptr));
}

}  // namespace pos
