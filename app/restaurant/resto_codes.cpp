// Table codes and guest requests. A table's code is printed on its card and lets anyone holding it
// reach the menu, so replacing one changes the products' public face and takes that permission.
// A guest request is named by its id alone; the cloud refuses an answer to one no longer waiting.
#include <array>

#include "app/restaurant/resto_commands.hpp"
#include "app/restaurant/resto_frame.hpp"

namespace pos {
namespace {

// resto_rotate_code(tableId): no table replaces the shop's own menu link.
constexpr std::array kRestoRotateCodeBody{
    RestoBodyKey{"p_table_id", RestoSource::Argument, 0},
};

// resto_set_request(id, status, orderId, reason)
constexpr std::array kRestoSetRequestBody{
    RestoBodyKey{"p_id", RestoSource::Argument, 0},
    RestoBodyKey{"p_status", RestoSource::Argument, 1},
    RestoBodyKey{"p_order_id", RestoSource::Argument, 2},
    RestoBodyKey{"p_reason", RestoSource::Argument, 3},
};

constexpr RestoCommand kRestoQrCodes{"resto_qr_codes", PermissionArea::Pos, true, {}};
constexpr RestoCommand kRestoRotateCode{"resto_rotate_code", PermissionArea::Products, true, kRestoRotateCodeBody};
constexpr RestoCommand kRestoRequests{"resto_requests", PermissionArea::Pos, true, {}};
constexpr RestoCommand kRestoSetRequest{"resto_set_request", PermissionArea::Pos, false, kRestoSetRequestBody};

}  // namespace

CommandResult cmd_resto_qr_codes(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoQrCodes, args);
}

CommandResult cmd_resto_rotate_code(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoRotateCode, args);
}

CommandResult cmd_resto_requests(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoRequests, args);
}

CommandResult cmd_resto_set_request(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoSetRequest, args);
}

}  // namespace pos
