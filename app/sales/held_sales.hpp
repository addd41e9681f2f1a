#pragma once
// Parked carts: hold_sale, held_sales and drop_held_sale, with the `HeldSale` record they answer.
// Parked carts stay on this computer: no outbox entry, no job, no sync request.
#include <memory>
#include <string>

#include "app/dispatch/dispatch.hpp"

namespace pos {

struct HeldSale {
  std::string id;
  std::string business_id;
  std::string created_at;
  std::string name;
  double total = 0;
  Json data;
};

// {id, businessId, createdAt, name, total, data}; `total` always with a fraction part.
OrderedJson write_held_sale(const HeldSale& sale);

CommandResult cmd_hold_sale(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_held_sales(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_drop_held_sale(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
