#pragma once
// The import shipment commands. Imports live only in the cloud, so every command needs a
// connection and works on the cloud's tables directly; only a stage move writes this computer's
// own purchase orders, in one transaction with their outbox entries.
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// The purchasing gate, the open business and a cloud token, in that order.
struct ImportAccess {
  std::string business_id;
  std::string token;
};
Gate<ImportAccess> import_access(const App& app);
// One read of the import with the business's filter: "That import is not here." when it has none.
Gate<void> import_of_business(const App& app, const ImportAccess& access, std::string_view import_id);

#define POS_IMPORT_COMMAND(name) CommandResult cmd_##name(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&);
POS_IMPORT_COMMAND(imports)
POS_IMPORT_COMMAND(new_import)
POS_IMPORT_COMMAND(save_import)
POS_IMPORT_COMMAND(import_file)
POS_IMPORT_COMMAND(set_import_stage)
POS_IMPORT_COMMAND(delete_import)
POS_IMPORT_COMMAND(import_orders_available)
POS_IMPORT_COMMAND(put_orders_on_import)
POS_IMPORT_COMMAND(save_import_cost)
POS_IMPORT_COMMAND(delete_import_cost)
POS_IMPORT_COMMAND(source_import)
POS_IMPORT_COMMAND(po_import)
POS_IMPORT_COMMAND(open_imports)
POS_IMPORT_COMMAND(put_po_on_import)
POS_IMPORT_COMMAND(take_po_off_import)
POS_IMPORT_COMMAND(po_shipments)
POS_IMPORT_COMMAND(save_po_shipment)
POS_IMPORT_COMMAND(delete_po_shipment)
#undef POS_IMPORT_COMMAND

}  // namespace pos
