// Checks: the orders of a table (or of a takeaway guest) built up before payment. The cloud keeps
// them and decides between two tills by the check's version; this side sends the version as the
// front end last read it and never compares or raises it.
#include <array>

#include "app/restaurant/resto_commands.hpp"
#include "app/restaurant/resto_frame.hpp"

namespace pos {
namespace {

// The three commands that take an `args` object copy the listed members only, whatever their
// type; `p_another` and `p_bill_printed` are flags that only a JSON true sets.
constexpr std::array kRestoOpenCheckBody{
    RestoBodyKey{"p_table_id", RestoSource::Member, 0, "tableId"},
    RestoBodyKey{"p_order_type", RestoSource::Member, 0, "orderType"},
    RestoBodyKey{"p_covers", RestoSource::Member, 0, "covers"},
    RestoBodyKey{"p_guest_name", RestoSource::Member, 0, "guestName"},
    RestoBodyKey{"p_server_name", RestoSource::Member, 0, "serverName"},
    RestoBodyKey{"p_another", RestoSource::MemberTrue, 0, "another"},
};

constexpr std::array kRestoCheckBody{
    RestoBodyKey{"p_id", RestoSource::Argument, 0},
};

constexpr std::array kRestoSaveCheckBody{
    RestoBodyKey{"p_id", RestoSource::Member, 0, "id"},
    RestoBodyKey{"p_version", RestoSource::Member, 0, "version"},
    RestoBodyKey{"p_cart", RestoSource::Member, 0, "cart"},
    RestoBodyKey{"p_total", RestoSource::Member, 0, "total"},
    RestoBodyKey{"p_covers", RestoSource::Member, 0, "covers"},
    RestoBodyKey{"p_guest_name", RestoSource::Member, 0, "guestName"},
    RestoBodyKey{"p_notes", RestoSource::Member, 0, "notes"},
    RestoBodyKey{"p_fire", RestoSource::Member, 0, "fire"},
    RestoBodyKey{"p_bill_printed", RestoSource::MemberTrue, 0, "billPrinted"},
    RestoBodyKey{"p_server_name", RestoSource::Member, 0, "serverName"},
};

// resto_close_check(id, transactionId, voidReason)
constexpr std::array kRestoCloseCheckBody{
    RestoBodyKey{"p_id", RestoSource::Argument, 0},
    RestoBodyKey{"p_transaction_id", RestoSource::Argument, 1},
    RestoBodyKey{"p_void_reason", RestoSource::Argument, 2},
};

constexpr std::array kRestoMergeChecksBody{
    RestoBodyKey{"p_from", RestoSource::Member, 0, "from"},
    RestoBodyKey{"p_into", RestoSource::Member, 0, "into"},
    RestoBodyKey{"p_into_version", RestoSource::Member, 0, "intoVersion"},
    RestoBodyKey{"p_cart", RestoSource::Member, 0, "cart"},
    RestoBodyKey{"p_total", RestoSource::Member, 0, "total"},
};

// resto_move_check(id, tableId)
constexpr std::array kRestoMoveCheckBody{
    RestoBodyKey{"p_id", RestoSource::Argument, 0},
    RestoBodyKey{"p_table_id", RestoSource::Argument, 1},
};

// Only opening a check names the business; the others name the check by its id.
constexpr RestoCommand kRestoOpenCheck{"resto_open_check", PermissionArea::Pos, true, kRestoOpenCheckBody};
constexpr RestoCommand kRestoCheck{"resto_check", PermissionArea::Pos, false, kRestoCheckBody};
constexpr RestoCommand kRestoSaveCheck{"resto_save_check", PermissionArea::Pos, false, kRestoSaveCheckBody};
constexpr RestoCommand kRestoCloseCheck{"resto_close_check", PermissionArea::Pos, false, kRestoCloseCheckBody};
constexpr RestoCommand kRestoMergeChecks{"resto_merge_checks", PermissionArea::Pos, false, kRestoMergeChecksBody};
constexpr RestoCommand kRestoMoveCheck{"resto_move_check", PermissionArea::Pos, false, kRestoMoveCheckBody};

}  // namespace

CommandResult cmd_resto_open_check(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoOpenCheck, args);
}

CommandResult cmd_resto_check(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoCheck, args);
}

CommandResult cmd_resto_save_check(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoSaveCheck, args);
}

CommandResult cmd_resto_close_check(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoCloseCheck, args);
}

CommandResult cmd_resto_merge_checks(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoMergeChecks, args);
}

CommandResult cmd_resto_move_check(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return run_resto_command(*app, kRestoMoveCheck, args);
}

}  // namespace pos
