#pragma once
// The restaurant commands: the floor, the checks, the kitchen board, the menu set-up, and the
// table codes with the guests' requests. Each relays one call of the cloud stored procedure of its
// own name (resto_frame.hpp) and keeps nothing on this computer.
#include <memory>

#include "app/dispatch/command_fn.hpp"

namespace pos {

// The floor: sections and tables with their open checks.
CommandResult cmd_resto_floor(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_save_floor(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// Checks: opened, read, saved with their version, closed, merged and moved.
CommandResult cmd_resto_open_check(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_check(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_save_check(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_close_check(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_merge_checks(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_move_check(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The kitchen board: its tickets and their items.
CommandResult cmd_resto_kitchen(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_set_ticket(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_tick_item(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The menu: items with their sold-out and dietary marks, kitchen stations and modifier groups.
CommandResult cmd_resto_menu_items(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_menu_setup(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_save_menu_setup(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_set_dietary(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_set_sold_out(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// Table codes and the guest requests that arrive through them.
CommandResult cmd_resto_qr_codes(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_rotate_code(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_requests(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_resto_set_request(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
