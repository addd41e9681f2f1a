#pragma once
// Files of remote signing in the private folder "agreement-signings": the agreement PDF a link's
// signers see, PDFs sent by e-mail, and the pictures the public signing page stores. Paths the
// page wrote are used only inside the open business's folder.
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client/cloud_client.hpp"
#include "core/json/json.hpp"

namespace pos {

inline constexpr std::string_view kAgreementFolder = "agreement-signings";
// The largest picture read back from the signing page's files.
inline constexpr std::size_t kAgreementPictureLimit = 15u * 1024u * 1024u;

// "{business}/{link}/agreement.pdf".
std::string agreement_pdf_path(std::string_view business_id, std::string_view link_id);

// "{business}/{link}/agreement.json": what the link's copy shown for signing was drawn from, kept
// beside it so that the signatures given on it are drawn on that same paper.
std::string agreement_content_path(std::string_view business_id, std::string_view link_id);
// "{business}/{link}/signed.pdf": the signed paper's content with the signatures given so far.
std::string signed_agreement_path(std::string_view business_id, std::string_view link_id);

// Uploads `bytes` to `path`, which must be one of the link's own files
// ("{business}/{link}/..."); the link row is not touched.
CloudResult<void> store_link_file(const CloudClient& client, std::string_view token, std::string_view bytes,
                                  std::string_view business_id, std::string_view link_id, std::string_view path,
                                  std::string_view content_type);

// The bytes of a file of the open business's signing folder, fetched as fetch_agreement_file does,
// at most `limit` bytes; none on any failure.
std::optional<std::string> fetch_agreement_bytes(const CloudClient& client, std::string_view token,
                                                 std::string_view business_id, std::string_view path,
                                                 std::size_t limit);

// Whether a stored path may be used for the open business: its first segment (after any leading
// "/") is `business_id` and it passes the private-files path rule.
bool agreement_path_of_business(std::string_view business_id, std::string_view path);

// Uploads the PDF for the link, then records `document_path` and, as `document_updated_at`,
// `current_to`: the cloud's time the copy is current to (the newest signature it holds), which the
// stored-copy refresh compares with the signatures' own times (the open business's link only).
CloudResult<void> store_agreement_pdf(const CloudClient& client, std::string_view token, std::string_view pdf,
                                      std::string_view business_id, std::string_view link_id, const Json& current_to);

// A picture the signing page stored: the bytes when the path belongs to the open business, the
// signed address answers over https (loopback in tests) without redirects, the body is at most
// 15 MiB and starts as PNG or JPEG. Every failure gives none. The address is fetched without the
// cloud's key or bearer, and never logged.
std::optional<std::string> fetch_agreement_file(const CloudClient& client, std::string_view token,
                                                std::string_view business_id, std::string_view path);

// Deletes the link's signature pictures (in party order), its stored copy, its signature rows and
// the link. File deletions that fail are passed over; a link row without a text id sends nothing.
CloudResult<void> clear_agreement_signatures(const CloudClient& client, std::string_view token,
                                             std::string_view business_id, const Json& link);

// Uploads the PDF to "{business}/outbound/{uuid}.pdf", adds "businessId" and "documentPath" to
// `request` and posts it to "retail-send-agreement". A refusal deletes the uploaded PDF again and
// gives the function's "error" text, else "The email could not be sent.".
CloudResult<Json> send_agreement_email(const CloudClient& client, std::string_view token, std::string_view pdf,
                                       std::string_view business_id, Json request);

}  // namespace pos
