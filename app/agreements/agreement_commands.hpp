#pragma once
// The commands of a quotation's or invoice's supply agreement: its state, saving its terms,
// e-mailing it, and opening, amending and resetting its signing links. Everything is read from
// and written to the cloud, within the open business; nothing local is written.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"

namespace pos {

Gate<Json> save_document_agreement(const App& app, std::string_view document_id, const Json& patch);
Gate<Json> send_document_agreement(const App& app, std::string_view document_id, std::string_view to,
                                   const std::optional<std::string>& note);
Gate<Json> share_document_agreement(const App& app, std::string_view document_id, std::optional<std::int64_t> witness);
Gate<Json> amend_document_agreement(const App& app, std::string_view document_id);
Gate<Json> reset_document_agreement(const App& app, std::string_view document_id);

CommandResult cmd_document_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_document_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_send_document_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_share_document_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_amend_document_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_reset_document_agreement(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
