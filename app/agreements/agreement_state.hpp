#pragma once
// The agreement of a quotation or invoice as the front end shows it: its terms view, the document,
// the signing links with their addresses and QR codes, who has signed, and the revoked links kept
// as history. Asked to, it first stores fresh copies on links whose copy predates a signature.
#include <string>
#include <string_view>

#include "app/support/command_context.hpp"
#include "core/json/json.hpp"

namespace pos {

// The link with "url" and "qr_svg" (null when no QR code can be made), or unchanged when it has no
// usable token.
Json signing_link_view(const Json& link);
// {partyIndex, partyName, signedAt} of a signature row.
Json document_signature_parties(const Json& signature);
// [{index, name}] of the customers of the document's effective terms.
Json document_agreement_parties(const Json& document, std::string_view today);

// The agreement state of `business_id`'s document `document_id` (the business the command's gate
// checked).
Gate<Json> document_agreement_state(const App& app, const std::string& business_id, std::string_view token,
                                    std::string_view document_id,
                                    bool refresh);

}  // namespace pos
