/*
 * Changes where and how the business delivers: its shipping mode, its service areas and the
 * delivery options within them. Every command passes through delivery_setup_change, which checks
 * the settings permission and prepares the business and change context, then runs one store
 * function in a transaction and lets setup_answer report the result. Saving an option takes one
 * step more, reading the current shipping mode before its transaction starts.
 */
#include "app/delivery/delivery_setup_commands.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/delivery/delivery_records.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/delivery/service_areas.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

// What every set-up command has once its gate passed: the open business and the change group
// all its rows share.
struct SetupChange {
  // Taken from the permission gate, never from the page's input.
  std::string business_id;
  // Made once per command; a second context within the same command would split its rows into
  // separate groups.
  ChangeContext ctx;
};

// Asks for the settings permission, not the delivery one that guards the daily work on deliveries.
Gate<SetupChange> delivery_setup_change(const App& app) {
  auto business = permitted_business_id(app, PermissionArea::Settings);
  if (!business) return std::unexpected(business.error());
  // Built before the return below, which moves the business id away.
  ChangeContext ctx = business_and_user(app, *business);
  return SetupChange{std::move(*business), std::move(ctx)};
}

// Serves store functions that return a value and those that return nothing. As with other changes,
// the sync is requested only on success.
template <class R>
CommandResult setup_answer(const App& app, const StoreResult<R>& done) {
  if (!done) return command_error(done.error().text);
  app_request_full_sync(app);
  // Has to be decided at compile time: a result of void has no value to dereference, so the other
  // branch would not compile for it. The page gets null in that case.
  if constexpr (std::is_void_v<R>) {
    return command_ok(Json(nullptr));
  } else {
    return command_ok(*done);
  }
}

// The business's shipping mode as stored, "flat_rate" when it has none.
StoreResult<std::string> shipping_mode_of(Store& store, const std::string& business_id) {
  auto guard = lock_db(store);
  auto row = get_row(*guard, "businesses", business_id);
  if (!row) return std::unexpected(row.error());
  // A missing business row and a row without a mode both fall through to the default. The mode
  // found is copied into a string of its own, because the row ends with this function.
  if (*row) {
    if (auto mode = json_str(**row, "shipping_mode")) return std::string(*mode);
  }
  return std::string("flat_rate");
}

}  // namespace

CommandResult cmd_save_shipping_mode(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& mode = text_arg_at(args, 0);
  auto change = delivery_setup_change(*app);
  if (!change) return command_error(change.error());
  return setup_answer(*app, in_store_transaction(*app, [&](Tx& tx) {
                        return save_shipping_mode_row(tx, change->ctx, change->business_id, mode);
                      }));
}

// A malformed input is refused before the permission is looked at, so its sentence is the one the
// page sees when both would fail.
CommandResult cmd_add_service_area(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_input_record("add_service_area", AreaInput::json_reader(), args);
  if (!input) return command_error(input.error());
  auto change = delivery_setup_change(*app);
  if (!change) return command_error(change.error());
  // The input's own business id is left unread; the gate's takes its place.
  const ServiceAreaInput area{.business_id = change->business_id,
                              .name = std::move(input->name),
                              .type = std::move(input->type),
                              .atoll = std::move(input->atoll),
                              .district = std::move(input->district)};
  return setup_answer(*app,
                      in_store_transaction(*app, [&](Tx& tx) { return add_service_area_row(tx, change->ctx, area); }));
}

CommandResult cmd_delete_service_area(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto change = delivery_setup_change(*app);
  if (!change) return command_error(change.error());
  // The business goes along with the id, so the store function knows whose area is meant and need
  // not rely on the id alone.
  return setup_answer(*app, in_store_transaction(*app, [&](Tx& tx) {
                        return delete_service_area_row(tx, change->ctx, change->business_id, id);
                      }));
}

CommandResult cmd_save_delivery_option(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_input_record("save_delivery_option", MethodInput::json_reader(), args);
  if (!input) return command_error(input.error());
  auto change = delivery_setup_change(*app);
  if (!change) return command_error(change.error());
  // Read apart from the change: the figure checked is the one the mode asked for when the
  // command began, even if the mode changes before the transaction.
  auto mode = shipping_mode_of(*app->store, change->business_id);
  // The lock taken for this read was released on return, so it is not held when the transaction
  // begins. A failed read stops the save instead of falling back to "flat_rate".
  if (!mode) return command_error(mode.error().text);
  // Designated initialisers must follow the order in which DeliveryOptionInput declares its
  // members, which is why the fields stand in another order than in MethodInput. An absent id is
  // passed on as absent.
  const DeliveryOptionInput option{.id = std::move(input->id),
                                   .business_id = change->business_id,
                                   .service_area_id = std::move(input->service_area_id),
                                   .name = std::move(input->name),
                                   .is_free = input->is_free,
                                   .fee = input->fee,
                                   .fee_per_kg = input->fee_per_kg,
                                   .fee_per_cbm = input->fee_per_cbm,
                                   .max_delivery_hours = input->max_delivery_hours,
                                   .estimated_time = std::move(input->estimated_time)};
  return setup_answer(*app, in_store_transaction(*app, [&](Tx& tx) {
                        return save_delivery_option_row(tx, change->ctx, option, *mode);
                      }));
}

// Follows the same steps as cmd_delete_service_area, for a single option.
CommandResult cmd_delete_delivery_option(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto change = delivery_setup_change(*app);
  if (!change) return command_error(change.error());
  return setup_answer(*app, in_store_transaction(*app, [&](Tx& tx) {
                        return delete_delivery_option_row(tx, change->ctx, change->business_id, id);
                      }));
}

}  // namespace pos
