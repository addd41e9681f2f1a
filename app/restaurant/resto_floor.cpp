// The floor: the room's sections and tables as the cloud keeps them. Changing the layout is part
// of the till's setup, reading it is for everyone at the till.
#include <array>

#include "app/restaurant/resto_commands.hpp"
#include "app/restaurant/resto_frame.hpp"

namespace pos {
namespace {

// resto_save_floor(sections, tables): both passed on unread, null included.
constexpr std::array kRestoSaveFloorBody{
    RestoBodyKey{"p_sections", RestoSource::Argument, 0},
    RestoBodyKey{"p_tables", RestoSource::Argument, 1},
};

constexpr RestoCommand kRestoFloor{"resto_floor", PermissionArea::Pos, true, {}};
constexpr RestoCommand kRestoSaveFloor{"resto_save_floor", PermissionArea::Settings, true, kRestoSaveFloorBody};

}  // namespace

CommandResult cmd_resto_floor(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoFloor, args);
}

CommandResult cmd_resto_save_floor(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoSaveFloor, args);
}

}  // namespace pos
