// The restaurant menu on top of the catalogue: sold-out times and dietary marks per item, and the
// set-up of kitchen stations and modifier groups. Marking an item sold out is work at the till;
// dietary marks and the set-up change the products, so they take that permission.
#include <array>

#include "app/restaurant/resto_commands.hpp"
#include "app/restaurant/resto_frame.hpp"

namespace pos {
namespace {

// resto_save_menu_setup(stations, modifierGroups): a null list leaves the cloud's as it is.
constexpr std::array kRestoSaveMenuSetupBody{
    RestoBodyKey{"p_stations", RestoSource::Argument, 0},
    RestoBodyKey{"p_modifier_groups", RestoSource::Argument, 1},
};

// resto_set_dietary(productId, dietary): the item's whole new list of marks, unread.
constexpr std::array kRestoSetDietaryBody{
    RestoBodyKey{"p_product_id", RestoSource::Argument, 0},
    RestoBodyKey{"p_dietary", RestoSource::Argument, 1},
};

// resto_set_sold_out(productId, until): no time puts the item back on the menu.
constexpr std::array kRestoSetSoldOutBody{
    RestoBodyKey{"p_product_id", RestoSource::Argument, 0},
    RestoBodyKey{"p_until", RestoSource::Argument, 1},
};

constexpr RestoCommand kRestoMenuItems{"resto_menu_items", PermissionArea::Pos, true, {}};
constexpr RestoCommand kRestoMenuSetup{"resto_menu_setup", PermissionArea::Pos, true, {}};
constexpr RestoCommand kRestoSaveMenuSetup{"resto_save_menu_setup", PermissionArea::Products, true,
                                           kRestoSaveMenuSetupBody};
constexpr RestoCommand kRestoSetDietary{"resto_set_dietary", PermissionArea::Products, true, kRestoSetDietaryBody};
constexpr RestoCommand kRestoSetSoldOut{"resto_set_sold_out", PermissionArea::Pos, true, kRestoSetSoldOutBody};

}  // namespace

CommandResult cmd_resto_menu_items(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoMenuItems, args);
}

CommandResult cmd_resto_menu_setup(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoMenuSetup, args);
}

CommandResult cmd_resto_save_menu_setup(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoSaveMenuSetup, args);
}

CommandResult cmd_resto_set_dietary(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoSetDietary, args);
}

CommandResult cmd_resto_set_sold_out(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoSetSoldOut, args);
}

}  // namespace pos
