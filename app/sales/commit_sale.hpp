#pragma once
// `commit_sale`: completes a till sale. Gates and cloud numbers first, then one store transaction
// that records the sale and queues its follow-up jobs, then the sync request, the drawer and the
// invoice e-mail. A sale never waits for the cloud: offline it is numbered from the local series.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "app/sales/commit_result.hpp"
#include "app/support/command_context.hpp"
#include "core/sales/sale_records.hpp"

namespace pos {

// Passes unless the business sells only with an open register and this till has none:
// "The register is closed. Open it with the float before selling." Shared with returns.
Gate<void> open_register_for_sale(const App& app, std::string_view business_id);

// The recorded sale; an invoice e-mail that could not be queued is only logged.
struct CommitOutcome {
  CommitResult result;
};

Gate<CommitOutcome> commit_sale(const App& app, SaleInput input, bool email_invoice);

CommandResult cmd_commit_sale(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
