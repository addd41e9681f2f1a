#pragma once
// Picked files read for the page, supplier invoices read by the cloud, and the papers (invoices,
// packing lists, customs papers) kept in the cloud for a purchase order.
#include <memory>

#include "app/dispatch/command_fn.hpp"
#include "app/dispatch/dispatch.hpp"

namespace pos {

// The largest picked file these commands read: 25 MB.
inline constexpr std::uint64_t kPickedFileLimit = 26214400;

#define POS_PAPER_COMMAND(name) CommandResult cmd_##name(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&);
POS_PAPER_COMMAND(read_picked_file)
POS_PAPER_COMMAND(read_supplier_invoice)
POS_PAPER_COMMAND(attach_po_paper)
POS_PAPER_COMMAND(po_papers)
POS_PAPER_COMMAND(remove_po_paper)
#undef POS_PAPER_COMMAND

}  // namespace pos
