// The kitchen board: tickets by station, moved through their states and ticked off item by item.
// Tickets carry no version, so the board is read again after every change.
#include <array>

#include "app/restaurant/resto_commands.hpp"
#include "app/restaurant/resto_frame.hpp"

namespace pos {
namespace {

// resto_kitchen(stationId): no station is every station.
constexpr std::array kRestoKitchenBody{
    RestoBodyKey{"p_station_id", RestoSource::Argument, 0},
};

// resto_set_ticket(id, status): the status goes as it came; the cloud knows the states.
constexpr std::array kRestoSetTicketBody{
    RestoBodyKey{"p_id", RestoSource::Argument, 0},
    RestoBodyKey{"p_status", RestoSource::Argument, 1},
};

// resto_tick_item(id, index, done): the dispatch took `index` only as a whole number and `done`
// only as a boolean; whether the index names an item is the cloud's to say.
constexpr std::array kRestoTickItemBody{
    RestoBodyKey{"p_id", RestoSource::Argument, 0},
    RestoBodyKey{"p_index", RestoSource::Argument, 1},
    RestoBodyKey{"p_done", RestoSource::Argument, 2},
};

constexpr RestoCommand kRestoKitchen{"resto_kitchen", PermissionArea::Pos, true, kRestoKitchenBody};
constexpr RestoCommand kRestoSetTicket{"resto_set_ticket", PermissionArea::Pos, false, kRestoSetTicketBody};
constexpr RestoCommand kRestoTickItem{"resto_tick_item", PermissionArea::Pos, false, kRestoTickItemBody};

}  // namespace

CommandResult cmd_resto_kitchen(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoKitchen, args);
}

CommandResult cmd_resto_set_ticket(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoSetTicket, args);
}

CommandResult cmd_resto_tick_item(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoTickItem, args);
}

}  // namespace pos
