/*
 * Moves the files of remote signing to and from the cloud's private folder and keeps the rows that
 * name them in step. Paths are built from the business id and link id, and the store, read and
 * clear functions put them through one ownership check, agreement_path_of_business, before a file
 * is touched. A read takes two requests: one for a download address, one for the bytes. Order
 * matters where files and rows meet: a PDF is uploaded before a link row or an e-mail request
 * names it, and clearing reads the paths out of the rows before it deletes those rows.
 */
#include "cloud/signing/agreement_files.hpp"

#include "cloud/files/private_files.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

bool looks_like_picture(std::string_view bytes) {
  static constexpr std::string_view png = "\x89PNG\r\n\x1a\n";
  // The casts matter where char is signed: a 0xFF byte would read as -1 and never equal 0xFF. The
  // size test guards the three indexed reads; starts_with needs none, being false for shorter
  // input.
  return bytes.starts_with(png) || (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                                    static_cast<unsigned char>(bytes[1]) == 0xD8 &&
                                    static_cast<unsigned char>(bytes[2]) == 0xFF);
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view without_leading_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

// A missing member, a null and a number all give none, so callers handle a column that was never
// filled like an absent one.
std::optional<std::string> signing_text_member(const Json& row, const char* key) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One row of the open business by id, for PATCH and DELETE.
RestQuery signing_business_row(std::string_view table, std::string_view id, std::string_view business_id) {
  auto q = RestQuery::table(table);
  // Both filters must match, so an id that belongs to another business selects no row instead of
  // changing it.
  q.id_eq("id", id).id_eq("business_id", business_id);
  return q;
}

}  // namespace

std::string agreement_pdf_path(std::string_view business_id, std::string_view link_id) {
  return std::string(business_id) + "/" + std::string(link_id) + "/agreement.pdf";
}

std::string agreement_content_path(std::string_view business_id, std::string_view link_id) {
  return std::string(business_id) + "/" + std::string(link_id) + "/agreement.json";
}

std::string signed_agreement_path(std::string_view business_id, std::string_view link_id) {
  return std::string(business_id) + "/" + std::string(link_id) + "/signed.pdf";
}

CloudResult<void> store_link_file(const CloudClient& client, std::string_view token, std::string_view bytes,
                                  std::string_view business_id, std::string_view link_id, std::string_view path,
                                  std::string_view content_type) {
  // The closing slash makes the link id match as a whole segment: for business "b1" and link "l1"
  // the folder is "b1/l1/", which "b1/l10/signed.pdf" does not start with. A path with a leading
  // slash fails here too, although agreement_path_of_business alone would skip that slash.
  const std::string folder = std::string(business_id) + "/" + std::string(link_id) + "/";
  if (!valid_cloud_id(link_id) || !path.starts_with(folder) || !agreement_path_of_business(business_id, path)) {
    return std::unexpected(CloudError::api("The signing link has no id."));
  }
  return upload_private_file(client, token, bytes, business_id, kAgreementFolder, path, content_type);
}

std::optional<std::string> fetch_agreement_bytes(const CloudClient& client, std::string_view token,
                                                 std::string_view business_id, std::string_view path,
                                                 std::size_t limit) {
  if (!agreement_path_of_business(business_id, path)) return std::nullopt;
  auto answer = private_files_call(client, token,
                                   Json{{"action", "download-url"},
                                        {"businessId", std::string(business_id)},
                                        {"folder", std::string(kAgreementFolder)},
                                        {"path", std::string(path)}});
  if (!answer || !answer->is_object()) return std::nullopt;
  auto url = signing_text_member(*answer, "url");
  // The address comes out of a reply, so it is checked before any request is made to it.
  if (!url || !url_allowed(*url)) return std::nullopt;
  auto req = plain_request(client, "GET", *url);
  // The cap has to be set before send(), since it limits what that call reads.
  req.request.max_body = limit;
  auto res = req.send();
  if (!res || res->status < 200 || res->status > 299) return std::nullopt;
  return std::move(res->body);
}

bool agreement_path_of_business(std::string_view business_id, std::string_view path) {
  // Without this test an empty id would equal the empty first segment of an empty path.
  if (business_id.empty()) return false;
  const auto rest = without_leading_slashes(path);
  if (!valid_private_path(rest)) return false;
  // Compares the whole first segment: "/b1/l1/signed.pdf" gives "b1", while "b10/l1/signed.pdf"
  // gives "b10" and does not match "b1". With no slash left, find returns npos and the whole path
  // is compared.
  return rest.substr(0, rest.find('/')) == business_id;
}

CloudResult<void> store_agreement_pdf(const CloudClient& client, std::string_view token, std::string_view pdf,
                                      std::string_view business_id, std::string_view link_id, const Json& current_to) {
  const std::string path = agreement_pdf_path(business_id, link_id);
  if (!valid_cloud_id(link_id) || !agreement_path_of_business(business_id, path)) {
    return std::unexpected(CloudError::api("The signing link has no id."));
  }
  // The upload comes first, so a failure here leaves the link row as it was. The path is fixed for
  // each link, so a repeat after a failed PATCH uploads to the same place.
  if (auto up = upload_private_file(client, token, pdf, business_id, kAgreementFolder, path, "application/pdf"); !up) {
    return up;
  }
  auto query = signing_business_row("cloud_agreement_links", link_id, business_id).build();
  if (!query) return std::unexpected(query.error());
  auto req = cloud_request(client, "PATCH", *query, token);
  req.json(Json{{"document_path", path}, {"document_updated_at", current_to}});
  auto reply = cloud_send_json(req);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::optional<std::string> fetch_agreement_file(const CloudClient& client, std::string_view token,
                                                std::string_view business_id, std::string_view path) {
  auto bytes = fetch_agreement_bytes(client, token, business_id, path, kAgreementPictureLimit);
  // The kind is judged by the leading bytes, not by the file name or a content type, and only
  // after the download has ended.
  if (!bytes || !looks_like_picture(*bytes)) return std::nullopt;
  return bytes;
}

CloudResult<void> clear_agreement_signatures(const CloudClient& client, std::string_view token,
                                             std::string_view business_id, const Json& link) {
  auto link_id = signing_text_member(link, "id");
  // A link without a text id counts as success: there is nothing to look up or delete by.
  if (!link_id) return {};
  // These rows are the only source of the picture paths here, so they are read before anything is
  // deleted; if the read fails, files and rows all stay.
  auto signatures = signatures_of_links(client, token, {*link_id});
  if (!signatures) return std::unexpected(signatures.error());
  std::vector<std::string> files;
  for (const auto& s : *signatures) {
    for (const char* key : {"signature_path", "id_front_path", "id_back_path"}) {
      if (auto p = signing_text_member(s, key)) files.push_back(*p);
    }
  }
  if (auto p = signing_text_member(link, "document_path")) files.push_back(*p);
  for (const auto& file : files) {
    // A path outside the open business's folder is never deleted from here.
    if (!agreement_path_of_business(business_id, file)) continue;
    delete_private_file(client, token, business_id, kAgreementFolder, file);
  }
  // The signatures belong to the link, which was read within the open business.
  auto sig_query = RestQuery::table("cloud_agreement_signatures");
  sig_query.id_eq("link_id", *link_id);
  auto sig_path = sig_query.build();
  if (!sig_path) return std::unexpected(sig_path.error());
  if (auto r = cloud_send_json(cloud_request(client, "DELETE", *sig_path, token)); !r) {
    return std::unexpected(r.error());
  }
  // The link row goes last. When an earlier step fails it is still there, and the whole clearing
  // can be run again from it.
  auto link_path = signing_business_row("cloud_agreement_links", *link_id, business_id).build();
  if (!link_path) return std::unexpected(link_path.error());
  if (auto r = cloud_send_json(cloud_request(client, "DELETE", *link_path, token)); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

CloudResult<Json> send_agreement_email(const CloudClient& client, std::string_view token, std::string_view pdf,
                                       std::string_view business_id, Json request) {
  // A fresh id for each call keeps two sends from sharing a file, so the deletion after a refusal
  // removes only this call's PDF.
  const std::string path = std::string(business_id) + "/outbound/" + new_id() + ".pdf";
  if (auto up = upload_private_file(client, token, pdf, business_id, kAgreementFolder, path, "application/pdf"); !up) {
    // The e-mail was not asked for yet: whatever became of the attachment (a file no e-mail
    // names), nothing reached the customer, so the retry sends.
    if (may_have_landed(up.error())) return std::unexpected(CloudError::unreachable());
    return std::unexpected(up.error());
  }
  // Text keys can only be set on an object, so any other value is replaced by an empty one. The
  // two members set next overwrite values the caller gave under the same names.
  if (!request.is_object()) request = Json::object();
  request["businessId"] = std::string(business_id);
  request["documentPath"] = path;
  auto req = cloud_request(client, "POST", "/functions/v1/retail-send-agreement", token);
  req.json(request);
  auto res = req.send();
  // With no answer the function may still have taken the request, so the PDF it names is left in
  // place.
  if (!res) return std::unexpected(res.error());
  const Json reply = json_or_null(res->body);
  // An "error" member counts as a refusal whatever the status: a 200 with {"error":"x"} deletes
  // the PDF and returns "x" as the error.
  const bool refused = reply.is_object() && reply.contains("error");
  if (res->status >= 200 && res->status <= 299 && !refused) return reply;
  // The outcome of this deletion is not looked at, so the caller gets the reason the e-mail was
  // refused.
  delete_private_file(client, token, business_id, kAgreementFolder, path);
  if (refused && reply["error"].is_string()) return std::unexpected(CloudError::api(reply["error"].get<std::string>()));
  return std::unexpected(CloudError::api("The email could not be sent."));
}

}  // namespace pos
