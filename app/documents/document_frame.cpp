#include "app/documents/document_frame.hpp"

#include <nlohmann/json.hpp>

#include "cloud/auth/tokens.hpp"

namespace pos {

std::optional<std::string> signed_in_user_id(const App& app) {
  auto session = current_session(app);
  if (!session) return std::nullopt;
  std::string id = session_user_id(*session);
  if (id.empty()) return std::nullopt;
  return id;
}

Gate<std::string> invoices_business_id(const App& app) {
  if (auto gate = require_permission(app, PermissionArea::Invoices); !gate) return std::unexpected(gate.error());
  return open_business_id(app);
}

std::optional<std::string> optional_text_arg(const CommandArgs& args, std::size_t index) {
  if (!args.has(index) || !args.at(index).is_string()) return std::nullopt;
  return args.at(index).get<std::string>();
}

const std::string& text_arg_at(const CommandArgs& args, std::size_t index) {
  return args.at(index).get_ref<const std::string&>();
}

}  // namespace pos
