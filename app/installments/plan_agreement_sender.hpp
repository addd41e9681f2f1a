#pragma once
// E-mailing an instalment plan's agreement: signed once every party of its signing link has signed,
// else a draft with the signing address.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// A link every party signed before the signed paper's content was kept: what they signed cannot be
// drawn again, and today's paper is not the signed agreement.
inline constexpr std::string_view kPlanSignedPaperMissing =
    "This agreement was signed before its signed paper was kept, so it cannot be sent as the signed "
    "agreement. Withdraw the signing and have it signed again to send it.";

// The e-mail function's reply, or one sentence. The plan is read within the open business. Once
// anybody has signed, the paper attached is the one signed (drawn from the content kept beside the
// link's copy, with the signatures so far); only a link nobody has signed gets today's paper. A
// partly signed link without kept content gets today's paper without signatures, as a draft; a
// fully signed one is refused with kPlanSignedPaperMissing.
Gate<Json> send_plan_agreement(const App& app, std::string_view plan_id, std::string_view to,
                               const std::optional<std::string>& note);

// "{label} agreement.pdf" / "{label} signed agreement.pdf"; "Installment agreement.pdf" without a label.
std::string plan_agreement_file_name(std::string_view label, bool signed_all);

CommandResult cmd_send_plan_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
