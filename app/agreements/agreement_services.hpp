#pragma once
// What every document agreement operation rests on: the document's cloud row (within the open
// business), the product descriptions of its lines, the business's settings and pictures kept for
// signing, and the agreement PDF of a document for a list of signatures (none: the draft).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/docprint/document_renderers.hpp"
#include "app/support/command_context.hpp"
#include "core/json/json.hpp"

namespace pos {

inline constexpr std::string_view kDocumentNotInCloud =
    "That document is not in the cloud yet. Let it sync, then try again.";

// The `cloud_invoices` row of the open business with that id. Another business's document, and one
// the cloud does not hold, give the "not in the cloud yet" sentence; a failed call its cloud text.
Gate<Json> fetch_cloud_document(const App& app, std::string_view token, std::string_view business_id,
                                std::string_view document_id);

// Product id -> description (short description when it has more than blanks, else the
// description, else "") for every product the lines name, each looked up once.
Json agreement_line_items(const App& app, const Json& document);

// The setting's value when it is a text with something other than blanks in it, unchanged.
std::optional<std::string> cloud_setting_text(const App& app, std::string_view token, std::string_view business_id,
                                              std::string_view key);
// A picture at `path` of the open business's signing files; none at once without a path.
std::optional<std::string> fetch_optional_agreement_file(const App& app, std::string_view token,
                                                         std::string_view business_id,
                                                         const std::optional<std::string>& path);

// The "name" member of an object; none without an object or such a member.
std::optional<Json> json_name_value(const Json* object);

// The supply agreement PDF of the document with the signatures (rows of
// `cloud_agreement_signatures`, in the order read), named after its title.
Gate<NamedPdf> document_agreement_paper(const App& app, std::string_view token, const Json& document,
                                        const std::vector<Json>& signatures);

}  // namespace pos
