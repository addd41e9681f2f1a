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

// What an agreement copy for these signatures is drawn from. Before anybody signs: the document
// as it is now, dated today. From the first signature on: the document as its signing values
// hold it (print/supply/supply_terms.hpp), dated the business's day of the first signature unless
// the terms give a date, so that a later change of the invoice leaves the signed agreement as it
// was. A document signed before its values were kept is pinned as it stands now and its values
// are stored then. `document` is a fixed point: drawing from it again reads the same.
struct AgreementSource {
  Json document;
  Json goods;         // product id -> description, as agreement_line_items gives them
  std::string today;  // the date the terms take when they give none
};
AgreementSource agreement_source(const App& app, std::string_view token, const Json& business, const Json& document,
                                 const std::vector<Json>& signatures);

// Stores with the document's terms what its copy shown for signing is drawn from: the document
// as it stands and the descriptions of its products. The stored terms are otherwise unchanged.
Gate<void> keep_signing_values(const App& app, std::string_view token, std::string_view business_id,
                               const Json& document, const Json& goods);

// What a stored copy's `document_updated_at` records: the newest `signed_at` among the signatures
// it holds (compared byte by byte, as the refresh compares them), or, for a copy without
// signatures, when the link was made; null when there is neither. Both are the cloud's clock, so
// the refresh never weighs this computer's clock against the cloud's.
Json copy_current_to(const Json& link, const std::vector<Json>& signatures);

// The supply agreement PDF of the document with the signatures (rows of
// `cloud_agreement_signatures`, in the order read), named after its title; drawn from the
// agreement's source (agreement_source).
Gate<NamedPdf> document_agreement_paper(const App& app, std::string_view business_id, std::string_view token,
                                        const Json& document, const std::vector<Json>& signatures);

}  // namespace pos
