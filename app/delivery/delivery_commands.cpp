/*
 * Carries the delivery commands between the page and the local store. A command that changes
 * something takes its arguments, passes a permission gate that also yields the business, puts
 * session facts over what the page claimed, runs one store function and asks for a sync only once
 * that has succeeded. Reading commands need an open business, or answer null without one in the
 * case of a single delivery, and hold a read lock while they query. The helpers at the top turn
 * store results into answers, so errors and rows keep one shape.
 */
#include "app/delivery/delivery_commands.hpp"

#include <array>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/delivery/delivery_records.hpp"
#include "app/sales/manual_delivery.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/delivery/delivery_lists.hpp"
#include "core/delivery/delivery_log.hpp"
#include "core/delivery/delivery_orders.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/json/object_text.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kDeliveryNumberProcedure = "generate_delivery_order_number";

// The cloud's next delivery number for the business, or none (the store then numbers it "DO").
std::optional<std::string> cloud_delivery_number(const App& app, const std::string& business_id) {
  return cloud_document_number(app, kDeliveryNumberProcedure, Json{{"p_business_id", business_id}});
}

// The answer of a command that hands back rows already written as text.
CommandResult rows_answer(const StoreResult<std::vector<std::string>>& rows) {
  if (!rows) return command_error(rows.error().text);
  return json_array_text(*rows);
}

// Starting from an array means that no rows are answered as [] and not as null.
CommandResult json_rows_answer(const StoreResult<std::vector<Json>>& rows) {
  if (!rows) return command_error(rows.error().text);
  Json out = Json::array();
  for (const auto& row : *rows) out.push_back(row);
  return command_ok(out);
}

// The store's row, or its sentence, as a command answer; the sync loop is woken after a commit.
CommandResult committed_answer(const App& app, const StoreResult<Json>& row) {
  // The error leaves before the sync request, so a refused change wakes nothing.
  if (!row) return command_error(row.error().text);
  app_request_full_sync(app);
  return command_ok(*row);
}

// Moves the fields out of the page's input, so every override (business, user, number) must be set
// before this call and the input not read after it. The list of items becomes a single JSON array,
// empty when there are none.
ManualDelivery store_delivery(ManualDeliveryInput&& in) {
  ManualDelivery out;
  out.business_id = std::move(in.business_id);
  Json items = Json::array();
  for (auto& item : in.items) items.push_back(std::move(item));
  out.items = std::move(items);
  out.delivery_method = std::move(in.delivery_method);
  out.number = std::move(in.number);
  out.invoice_id = std::move(in.invoice_id);
  out.transaction_id = std::move(in.transaction_id);
  out.webshop_order_id = std::move(in.webshop_order_id);
  out.location_id = std::move(in.location_id);
  out.delivery_address = std::move(in.delivery_address);
  out.notes = std::move(in.notes);
  out.delivery_deadline = std::move(in.delivery_deadline);
  out.scheduled_pickup_time = std::move(in.scheduled_pickup_time);
  out.carrier = std::move(in.carrier);
  out.tracking_number = std::move(in.tracking_number);
  out.shipping_label_data = std::move(in.shipping_label_data);
  out.driver_user_id = std::move(in.driver_user_id);
  out.open_to_all = in.open_to_all;
  out.minutes = in.minutes;
  out.by = std::move(in.by);
  out.by_user_id = std::move(in.by_user_id);
  return out;
}

}  // namespace

CommandResult cmd_drivers(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // The read lock ends with the lambda, before the drivers are copied into the answer.
  auto drivers = [&] {
    auto guard = read_db(*app->store);
    return delivery_drivers(*guard, *business);
  }();
  return json_rows_answer(drivers);
}

// The cloud is asked for a number after the permission gate, so a refused user uses none up, and
// before the transaction, so a slow network does not keep one open. When no number comes back, the
// delivery goes to the store without one.
CommandResult cmd_create_delivery(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_manual_delivery(args.at(0));
  if (!input) return command_error(argument_error("create_delivery", "input", input.error().message).message);
  auto business = permitted_business_id(*app, PermissionArea::Delivery);
  if (!business) return command_error(business.error());
  // The delivery is the open business's, whatever the page named; only a signed-in user is
  // recorded as its maker, and only the cloud's number is used.
  input->business_id = *business;
  input->by_user_id = signed_in_user_id(*app);
  input->number = cloud_delivery_number(*app, *business);
  // The input is spent from here on; the transaction works from this constant copy.
  const ManualDelivery delivery = store_delivery(std::move(*input));
  return committed_answer(*app, in_store_transaction(*app, [&](Tx& tx) { return create_delivery_row(tx, delivery); }));
}

CommandResult cmd_assign_delivery(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_input_record("assign_delivery", AssignInput::json_reader(), args);
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::Delivery);
  if (!business) return command_error(business.error());
  // Must come before the assignment is built, which takes `by` and `by_user_id` from the input as
  // they stand at that moment.
  stamp_signed_in_actor(*app, input->by, input->by_user_id);
  // The business comes from the gate, as AssignInput has no field for one. Only an absent
  // `minutes` turns into 30: a 0 sent by the page is passed on as 0.
  const DeliveryAssignment assignment{.business_id = *business,
                                      .delivery_id = input->delivery_id,
                                      .driver_user_id = input->driver_user_id,
                                      .minutes = input->minutes.value_or(30),
                                      .by = input->by,
                                      .by_user_id = input->by_user_id};
  return committed_answer(*app,
                          in_store_transaction(*app, [&](Tx& tx) { return assign_delivery_row(tx, assignment); }));
}

// The kind picks the permission, so the input has to be read before the gate. With kind "order" a
// user needs the orders permission and not the delivery one; with "invoice" it is the reverse.
CommandResult cmd_mark_delivered(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_input_record("mark_delivered", mark_delivered_reader(), args);
  if (!input) return command_error(input.error());
  // Exactly "order" is the orders area; anything else, which the store refuses unless it is
  // "invoice", the deliveries area.
  const bool order = input->kind == "order";
  auto business = permitted_business_id(*app, order ? PermissionArea::Orders : PermissionArea::Delivery);
  if (!business) {
    return command_error(business.error());
  }
  stamp_signed_in_actor(*app, input->by, input->by_user_id);
  // Replaces any number the page sent, with none if the cloud gives none. Other kinds skip the
  // cloud call.
  if (input->kind == "invoice") input->number = cloud_delivery_number(*app, *business);
  input->business_id = *business;
  // The store hands back a list of rows here, which committed_answer does not take, so its steps
  // are repeated by hand: error first, then the sync, then the answer.
  auto written = in_store_transaction(*app, [&](Tx& tx) { return mark_delivered_row(tx, *input); });
  if (!written) return command_error(written.error().text);
  app_request_full_sync(*app);
  return json_rows_answer(written);
}

CommandResult cmd_save_shipping_label(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  const Json& label = args.at(1);
  auto business = permitted_business_id(*app, PermissionArea::Delivery);
  if (!business) return command_error(business.error());
  // The page has no argument for the user on this command; the name on the change comes from the
  // session or is absent.
  const auto user = signed_in_user_id(*app);
  return committed_answer(*app, in_store_transaction(*app, [&](Tx& tx) {
                            return shipping_label_data_row(tx, *business, id, label, opt_view(user));
                          }));
}

CommandResult cmd_deliveries(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  DeliveryListQuery q;
  q.business_id = *business;
  q.status = optional_text_arg(args, 0);
  q.search = optional_text_arg(args, 1);
  // An absent or null third argument leaves the limit that DeliveryListQuery starts with.
  if (args.has(2) && !args.at(2).is_null()) q.limit = args.at(2).get<std::uint64_t>();
  // The guard lives until the answer has been built, so the rows are both read and joined under
  // the same lock.
  auto guard = read_db(*app->store);
  return rows_answer(list_deliveries(*guard, q));
}

CommandResult cmd_deliveries_for(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // The braces fill DeliverySource by position, so reordering its members would change what each
  // argument means without any error.
  const DeliverySource source{optional_text_arg(args, 0), optional_text_arg(args, 1), optional_text_arg(args, 2)};
  auto guard = read_db(*app->store);
  return rows_answer(deliveries_of_source(*guard, *business, source));
}

CommandResult cmd_delivery(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Another business's delivery, like an unknown id (or any id with no business open), is null.
  auto business = readable_business_id(*app);
  // Two layers are checked: the outer one holds a refusal, the inner one is empty when no business
  // is open.
  if (!business) return command_error(business.error());
  if (!*business) return command_ok(Json(nullptr));
  auto row = [&] {
    auto guard = read_db(*app->store);
    return get_row(*guard, "cloud_delivery_orders", text_arg_at(args, 0));
  }();
  if (!row) return command_error(row.error().text);
  // The row is fetched by id alone, so this comparison is what keeps one business from reading
  // another's delivery. A row with no business_id yields an empty optional, which never equals the
  // open business and so is answered as null too.
  if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(**business)) {
    return command_ok(Json(nullptr));
  }
  return command_ok(**row);
}

CommandResult cmd_delivery_updates(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // As in cmd_deliveries, the lock is kept until the history has been turned into the answer.
  auto guard = read_db(*app->store);
  return rows_answer(delivery_history(*guard, *business, text_arg_at(args, 0)));
}

// Shares its shape with cmd_assign_delivery, except that the record read from the page is itself
// the store's input and is completed in place.
CommandResult cmd_set_delivery_status(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto change = read_input_record("set_delivery_status", status_input_reader(), args);
  if (!change) return command_error(change.error());
  auto business = permitted_business_id(*app, PermissionArea::Delivery);
  if (!business) return command_error(business.error());
  stamp_signed_in_actor(*app, change->by, change->by_user_id);
  // The reader has no key for the business, so the change carries the right one only through this
  // line.
  change->business_id = *business;
  return committed_answer(*app, in_store_transaction(*app, [&](Tx& tx) { return delivery_status_row(tx, *change); }));
}

CommandResult cmd_notify_delivery_customer(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Delivery);
  if (!business) return command_error(business.error());
  // One job insert: the delivery row and its history stay as they are. The time in the key lets
  // every call by hand queue a notice of its own.
  auto queued = [&]() -> StoreResult<bool> {
    // The writing lock is taken because a job is inserted, and it spans the lookup too, so the
    // delivery cannot change between being found and being queued.
    auto guard = lock_db(*app->store);
    auto delivery = business_delivery(*guard, *business, id);
    if (!delivery) return std::unexpected(delivery.error());
    // For id "d1" the key is "notify:d1:by-hand:" followed by the current time.
    return queue_delivery_notification(*guard, *delivery, "notify:" + id + ":by-hand:" + now_text());
  }();
  if (!queued) return command_error(queued.error().text);
  // False is a successful answer, not an error: it goes to the page as it is, and no sync is asked
  // for.
  if (*queued) app_request_full_sync(*app);
  return command_ok(Json(*queued));
}

CommandResult cmd_delivery_zones(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // The zones come back as one JSON value and are passed on whole once the lock is released.
  auto zones = [&] {
    auto guard = read_db(*app->store);
    return business_delivery_zones(*guard, *business);
  }();
  if (!zones) return command_error(zones.error().text);
  return command_ok(*zones);
}

// The result is a string of its own, so it stays valid after the text behind `channel` is gone.
// "pos" is returned as "pos", while "POS" or an empty text falls through to the error.
std::expected<std::string, std::string> fulfilment_channel(std::string_view channel) {
  for (std::string_view known : {"webshop", "installment_plan", "pos", "invoice"}) {
    if (channel == known) return std::string(known);
  }
  return std::unexpected(std::string("Fulfilment does not run on that."));
}

}  // namespace pos
