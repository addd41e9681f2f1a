/*
 * Keeps parked carts in the local store and hands them back as records. A cart is JSON in memory
 * and text in its row: holding dumps it, listing parses it again. The commands settle the business
 * first, then take the store lock for one call and release it before building the answer.
 */
#include "app/sales/held_sales.hpp"

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "core/json/record_write.hpp"
#include "core/sales/held_sales.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {

// Shared by hold and list, so a cart just parked has the same shape as one listed later.
OrderedJson write_held_sale(const HeldSale& s) {
  return RecordWriter()
      .put("id", s.id)
      .put("businessId", s.business_id)
      .put("createdAt", s.created_at)
      .put("name", s.name)
      .put("total", s.total)
      .put_json("data", s.data)
      .take();
}

CommandResult cmd_hold_sale(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Pos);
  if (!business) return command_error(business.error());
  const auto& name = args.at(0).get_ref<const std::string&>();
  // The record is filled here rather than read back after the insert, so the id and time in the
  // answer are the ones stored.
  HeldSale sale;
  sale.id = new_id_text();
  sale.business_id = *business;
  sale.created_at = now_text();
  // A blank name gets the default; a real one is kept exactly, spaces and all.
  sale.name = is_blank(name) ? std::string("Held sale") : name;
  sale.total = args.at(1).get<double>();
  sale.data = args.at(2);
  // The row takes its own copy of the cart as text, which leaves `sale` whole for the answer
  // below.
  const HeldSaleRow row{sale.id, sale.business_id, sale.created_at, sale.name, sale.total, dump_json(sale.data)};
  // The lambda ends the lock as soon as the insert returns; its result is looked at outside.
  StoreResult<void> stored = [&] {
    auto guard = lock_db(*app->store);
    return insert_held_sale(*guard, row);
  }();
  if (!stored) return command_error(stored.error().text);
  return command_ok(write_held_sale(sale));
}

CommandResult cmd_held_sales(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto rows = [&] {
    auto guard = lock_db(*app->store);
    return held_sales_of(*guard, *business);
  }();
  if (!rows) return command_error(rows.error().text);
  OrderedJson out = OrderedJson::array();
  // The rows are this function's own, so their texts are moved out; a row must not be used again
  // after its turn in the loop.
  for (HeldSaleRow& r : *rows) {
    // A damaged cart text is still listed, with no cart, so the user can drop it.
    auto data = parse_json(r.data);
    out.push_back(write_held_sale(HeldSale{std::move(r.id), std::move(r.business_id), std::move(r.created_at),
                                           std::move(r.name), r.total, data ? std::move(*data) : Json(nullptr)}));
  }
  return command_ok(out);
}

CommandResult cmd_drop_held_sale(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Only a cart of the open business can be dropped; another business's id changes nothing.
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  const auto& id = args.at(0).get_ref<const std::string&>();
  StoreResult<bool> dropped = [&] {
    auto guard = lock_db(*app->store);
    return drop_held_sale_row(*guard, id, *business);
  }();
  // Only a store failure is an error. The flag saying whether a row went is not passed on, so an
  // id that matches nothing also answers null.
  if (!dropped) return command_error(dropped.error().text);
  return command_ok(Json(nullptr));
}

}  // namespace pos
