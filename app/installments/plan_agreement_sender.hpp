#pragma once
// E-mailing an instalment plan's agreement as it stands: signed once every party of its signing
// link has signed, else a draft with the signing address.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// The e-mail function's reply, or one sentence. The plan is read within the open business.
Gate<Json> send_plan_agreement(const App& app, std::string_view plan_id, std::string_view to,
                               const std::optional<std::string>& note);

// "{label} agreement.pdf" / "{label} signed agreement.pdf"; "Installment agreement.pdf" without a label.
std::string plan_agreement_file_name(std::string_view label, bool signed_all);

CommandResult cmd_send_plan_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
