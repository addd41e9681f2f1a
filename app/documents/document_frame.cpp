/*
 * Gates the document changes on the invoices role and yields the open business's id.
 */
#include "app/documents/document_frame.hpp"

#include <nlohmann/json.hpp>

#include "cloud/auth/tokens.hpp"

namespace pos {

Gate<std::string> invoices_business_id(const App& app) { return permitted_business_id(app, PermissionArea::Invoices); }

}  // namespace pos
