#pragma once
// What every printed paper of the open business starts from: the business record with its tax
// rates, its logo file, and the verification code a document carries once the cloud issued it.
#include <optional>
#include <string>
#include <string_view>

#include "app/support/command_context.hpp"
#include "core/json/json.hpp"

namespace pos {

// The open business's stored row with its taxes (`cloud_taxes` of the business, by id, at most
// 500) under "_taxes". "No business is open.", "The business is not on this computer." or the
// store error's text.
Gate<Json> load_document_business(const App& app);
// The same record of `business_id`, the business a command read once (a gated command's, its
// gate's): "The business is not on this computer." or the store error's text.
Gate<Json> document_business_of(const App& app, std::string_view business_id);

// The row `id` of `table` when it belongs to `business` (the record of load_document_business);
// `not_here` when there is none or it is another business's, so ids tell nothing. The store
// error's text when the read fails.
Gate<Json> document_row(const App& app, const Json& business, std::string_view table, std::string_view id,
                        std::string_view not_here);

// The bytes of the business's logo file ("logos/{business id}"); none when the business has no
// usable id or the file cannot be read.
std::optional<std::string> document_logo(const App& app, const Json& business);

// The code issued for the document, when the cloud has answered; otherwise queues the one
// "issue_code" job of the document and gives none. Store failures read as no code.
std::optional<std::string> document_verify_code(const App& app, const Json& business, std::string_view kind,
                                                std::string_view table, std::string_view id);

}  // namespace pos
