// Moving an import through its stages, deleting one, putting orders on one, and making one from a
// customer's invoice or quotation.
#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/imports/import_commands.hpp"
#include "app/records/command_helpers.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/store_transaction.hpp"
#include "cloud/imports/import_calls.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/text/cleaning.hpp"
#include "core/pickers/purchase_pickers.hpp"
#include "core/pickers/text_pickers.hpp"
#include "core/purchasing/import_readiness.hpp"
#include "core/stock/import_stage_moves.hpp"
#include "core/json/json.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

// The ids of `ids` that are among `kept`, in `ids`' order.
std::vector<std::string> ids_among(const std::vector<std::string>& ids, const std::vector<std::string>& kept) {
  // With `ids` {A, B, C} and `kept` {C, B} this gives {B, C}. A duplicate in `ids` stays a
  // duplicate, and either list being empty gives an empty answer.
  std::vector<std::string> out;
  for (const auto& id : ids) {
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) out.push_back(id);
  }
  return out;
}

// One GET; the rows of an array answer.
Gate<std::vector<Json>> import_rows(const App& app, std::string_view token, const std::string& path) {
  auto answer = send_cloud_call(app, "GET", path, token, Json(nullptr));
  if (!answer) return std::unexpected(answer.error());
  return answer_rows(*answer);
}

// True when any line of `order` has goods received against it.
bool has_received_line(const Json& order) {
  // Only a JSON number above 0 counts as received, so 0.5 stops a delete while 0 does not. An
  // order without an items array has no lines to look at and answers false.
  if (!order.is_object()) return false;
  const auto items = order.find("items");
  if (items == order.end() || !items->is_array()) return false;
  return std::any_of(items->begin(), items->end(), [](const Json& item) {
    if (!item.is_object()) return false;
    const auto q = item.find("receivedQuantity");
    return q != item.end() && q->is_number() && q->get<double>() > 0;
  });
}

}  // namespace

// The id and the business must match on the same row, so an import of another business reads as
// not here. A failed read keeps its own error, apart from the empty answer.
Gate<void> import_of_business(const App& app, const ImportAccess& access, std::string_view import_id) {
  auto rows = import_rows(app, access.token,
                          "/rest/v1/import_shipments?select=id&id=eq." + keep_uuid_chars(import_id) +
                              "&business_id=eq." + keep_uuid_chars(access.business_id) + "&limit=1");
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(std::string(kImportNotHere));
  return {};
}

// Readiness is judged before anything is written. Then the import itself moves in the cloud, then
// the orders held in the local store, and last the orders only the cloud can change. Orders are
// therefore touched only once the import's own write has gone through.
CommandResult cmd_set_import_stage(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  const auto& to = text_arg_at(args, 1);
  auto access = import_access(*app);
  if (!access) return command_error(access.error());
  auto detail = read_import_detail(*app->cloud, access->token, access->business_id, id);
  if (!detail) return command_error(cloud_error_message(detail.error()));
  // A read that worked but found no such import answers null, which is told apart from a read that
  // failed.
  if (detail->is_null()) return command_error(std::string(kImportNotHere));
  std::vector<Json> orders;
  if (auto it = detail->find("orders"); it != detail->end() && it->is_array()) {
    orders.assign(it->begin(), it->end());
  }
  // The copy kept here wins over the cloud's: it may hold changes not pushed yet.
  std::vector<PurchaseOrderBrief> views;
  {
    // The picker is drained inside this block, while the read guard is held. The block ends before
    // the cloud calls and the write transaction below, so neither runs under the guard.
    auto guard = read_db(*app->store);
    auto picker = import_order_summaries(*guard, orders);
    while (auto view = picker.next()) views.push_back(std::move(*view));
  }
  // This yields either a sentence saying why the stage is refused or two lists of orders: those to
  // mark sent and those to mark in transit. Both lists are used twice below, first on the local
  // store and then on the cloud.
  auto ready = po_import_readiness(to, views);
  if (!ready) return command_error(ready.error().text);
  const Json shipment = detail->contains("shipment") ? (*detail)["shipment"] : Json(nullptr);
  // The stage's date is today in the business's own zone, not the computer's. The shipment as just
  // read goes in with it, or null when the detail has none.
  auto moved = update_import_shipment(*app->cloud, access->token, access->business_id, id,
                                      import_stage_dates(shipment, to, today_in_app_business(*app, access->business_id)));
  if (!moved) return command_error(cloud_error_message(moved.error()));
  const ChangeContext ctx = business_and_user(*app, access->business_id);
  // Both status moves share one transaction, so the local orders change together or not at all.
  // The answer is the ids this store could not move because it does not hold them.
  auto not_here = in_store_transaction(*app, [&](Tx& c) {
    return move_po_status(c, ctx, ready->orders_to_send, ready->orders_to_transit);
  });
  if (!not_here) return command_error(not_here.error().text);
  if (!not_here->empty()) {
    // These are the statuses an order is moved from: draft or approved to sent, and sent to in
    // transit.
    static constexpr std::array<std::string_view, 2> kUnsent{"draft", "approved"};
    static constexpr std::array<std::string_view, 1> kSent{"sent"};
    // With orders to send {A, B} and not here {B, C}, only B is written to the cloud from this
    // list. A was already moved in the local store.
    const auto to_send = ids_among(ready->orders_to_send, *not_here);
    if (auto sent = set_cloud_po_status(*app->cloud, access->token, access->business_id, to_send, "sent", kUnsent); !sent) {
      return command_error(cloud_error_message(sent.error()));
    }
    // The transit step follows the sent step, because it starts from orders whose status is sent.
    // An order named in both lists has to pass through the first to qualify for the second.
    const auto to_transit = ids_among(ready->orders_to_transit, *not_here);
    if (auto on_way = set_cloud_po_status(*app->cloud, access->token, access->business_id, to_transit, "in_transit", kSent);
        !on_way) {
      return command_error(cloud_error_message(on_way.error()));
    }
  }
  // Status writes made straight to the cloud did not pass through the local store, so a sync is
  // asked for to bring the two together.
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

// All the checks are reads, and the one write comes last, so a refusal at any order leaves
// everything as it was. An import without goods orders goes straight to the delete.
CommandResult cmd_delete_import(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The id is put into two request paths, so it is reduced to uuid characters once, before either
  // is built.
  const std::string import = keep_uuid_chars(text_arg_at(args, 0));
  auto access = import_access(*app);
  if (!access) return command_error(access.error());
  // Every goods order of the import is checked, past the cloud's row cap: one received beyond it
  // must still stop the delete.
  auto goods = cloud_all_rows(*app, access->token,
                              "/rest/v1/cloud_purchase_orders?select=id,items&business_id=eq." +
                                  keep_uuid_chars(access->business_id) + "&import_goods_of=eq." + import);
  if (!goods) return command_error(goods.error());
  // Each order is checked whole, stock then bills, before the next.
  for (const auto& order : *goods) {
    if (has_received_line(order)) {
      return command_error("Stock has been received against its goods, so it cannot be deleted.");
    }
    std::string order_id;
    if (order.is_object()) {
      if (auto it = order.find("id"); it != order.end() && it->is_string()) order_id = it->get<std::string>();
    }
    // One bill is enough to refuse: the first row answers.
    auto bills = import_rows(*app, access->token,
                             "/rest/v1/cloud_supplier_bills?select=bill_number&linked_purchase_order_id=eq." +
                                 keep_uuid_chars(order_id));
    if (!bills) return command_error(bills.error());
    if (!bills->empty()) {
      const Json& first = bills->front();
      // The bill's number names it in the refusal; a bill without a text number is still a reason
      // to refuse and is called "A bill".
      std::string number = "A bill";
      if (first.is_object()) {
        if (auto it = first.find("bill_number"); it != first.end() && it->is_string()) number = it->get<std::string>();
      }
      return command_error(number + " is billed against its goods. Delete or move the bill first.");
    }
  }
  // The business is matched again here beside the id, so the delete itself cannot reach another
  // business's import.
  auto gone = send_cloud_call(*app, "DELETE",
                              "/rest/v1/import_shipments?id=eq." + import + "&business_id=eq." +
                                  keep_uuid_chars(access->business_id),
                              access->token, Json(nullptr), "return=minimal");
  if (!gone) return command_error(gone.error());
  return command_ok(Json(nullptr));
}

// Two cloud reads are subtracted from each other: the orders whose status allows it and which are
// not goods orders of an import, less those already tied to an import. Either read failing refuses
// the command, since without the second list orders already on an import would be offered again.
CommandResult cmd_import_orders_available(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = import_access(*app);
  if (!access) return command_error(access.error());
  const std::string business = keep_uuid_chars(access->business_id);
  // Every order that may go on an import: an older draft is offered as well as the newest.
  auto candidates = cloud_get_all_pages(*app->cloud, access->token,
                                        "/rest/v1/cloud_purchase_orders?select=id,order_number,status,sourcing_type,"
                                        "total,currency_code,order_date,cloud_suppliers(name)&business_id=eq." +
                                            business +
                                            "&status=not.in.(cancelled,enquiry,received)&import_goods_of=is.null"
                                            "&order=order_date.desc");
  if (!candidates) return command_error(cloud_error_message(candidates.error()));
  // Pages are read in id order, so the rows keep a fixed order from one page to the next.
  auto order_rows = cloud_get_all_pages(
      *app->cloud, access->token,
      "/rest/v1/import_shipment_orders?select=id,purchase_order_id&business_id=eq." + business + "&order=id.asc");
  if (!order_rows) return command_error(cloud_error_message(order_rows.error()));
  IdSet on_imports;
  auto ids = purchase_order_ids(*order_rows);
  while (auto id = ids.next()) on_imports.insert(std::move(*id));
  std::vector<Json> kept;
  // The filter works from the full set of ids, so the set is filled before the first order is
  // drawn.
  auto free_orders = orders_not_on_imports(*candidates, on_imports);
  while (auto order = free_orders.next()) kept.push_back(std::move(*order));
  international_first(kept);
  return command_ok(Json(std::move(kept)));
}

CommandResult cmd_put_orders_on_import(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& id = text_arg_at(args, 0);
  std::vector<std::string> po_ids;
  // The whole list is checked before any cloud call, so one id that is not text means no order is
  // put on.
  for (const auto& v : args.at(1)) {
    if (!v.is_string()) return command_error("Each order is named by its id.");
    po_ids.push_back(v.get<std::string>());
  }
  auto access = import_access(*app);
  if (!access) return command_error(access.error());
  // An empty list is a success with nothing to write. It is tested after the access check, so a
  // user without the permission is still told so.
  if (po_ids.empty()) return command_ok(Json(nullptr));
  // Order rows carry the open business; they go only on an import of that business.
  if (auto mine = import_of_business(*app, *access, id); !mine) return command_error(mine.error());
  auto put = add_import_shipment_orders(*app->cloud, access->token, access->business_id, id, po_ids);
  if (!put) return command_error(cloud_write_failure_sentence(put.error()));
  return command_ok(Json(nullptr));
}

// A retry key, made of the business and the exact arguments, ties a second send to the first. A
// changed document gives a different key and so a new import.
CommandResult cmd_source_import(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = import_access(*app);
  if (!access) return command_error(access.error());
  const auto user = current_user_id(*app);
  std::optional<std::string> email;
  // The e-mail is optional: without a session it stays empty and the command goes on.
  if (auto session = current_session(*app)) email = session_user_email(*session);
  // The import, its goods order and the row between them carry ids made here; the retry of an
  // attempt whose answer was lost carries the same ones and finishes that import.
  RecordingRetry retry = recording_retry(*app, "source_import " + access->business_id + " " + dump_json(args.at(0)));
  // A first attempt holds one id and gets two more joined by commas; a retry already carries all
  // three and must not be extended.
  if (!retry.retried) retry.id += "," + new_id() + "," + new_id();
  std::vector<std::string> ids;
  // For "a,b,c" the pieces start at 0, 2 and 4. After the last one `at` becomes 6, past the length
  // of 5, and the loop ends. The `<=` also gives an empty piece after a trailing comma.
  for (std::size_t at = 0; at <= retry.id.size();) {
    const auto comma = std::min(retry.id.find(',', at), retry.id.size());
    ids.push_back(retry.id.substr(at, comma - at));
    at = comma + 1;
  }
  // A remembered text that does not split into exactly three ids is refused here, before the
  // pieces are indexed below.
  if (ids.size() != 3) return command_error(std::string(kCloudNotConfirmed));
  // The attempt is registered under its key before the call goes out, with the joined ids as its
  // identity.
  const auto ahead = app->cloud->unconfirmed.sending(retry.key, retry.id);
  auto made = source_import_from_document(*app->cloud, access->token, access->business_id, user, email,
                                          today_in_app_business(*app, access->business_id), args.at(0),
                                          SourcedImportIds{ids[0], ids[1], ids[2]});
  if (!made) {
    // The two branches differ in what is known. Here the answer was lost and the write may stand,
    // so the ids are remembered for a retry; below, the cloud gave a definite refusal.
    if (may_have_landed(made.error())) {
      app->cloud->unconfirmed.remember(retry.key, retry.id);
      return command_error(cloud_write_failure_sentence(made.error()));
    }
    // Refused at a later step, the import and its goods order made before it stand: the retry
    // carries their ids and finishes that import, never a second one.
    app->cloud->unconfirmed.landed(retry.key, retry.id);
    return command_error(cloud_failure_sentence(made.error()));
  }
  // The import is confirmed, so its ids are dropped. Sending the same document again later then
  // opens a new import instead of finding this one.
  app->cloud->unconfirmed.forget(retry.key);
  app_request_full_sync(*app);
  return command_ok(*made);
}

}  // namespace pos
