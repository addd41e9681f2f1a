/*
 * Sends a product's file to private storage in three steps: a server function hands out a place,
 * the file is PUT to its signed address, and the same function is told that the upload is
 * complete. digital_file_place does the first step and send_digital_file_to the other two, with
 * the function's answer as the Json passed between them. Both measure the file and check the
 * place, so a caller may run the halves apart. The first failing step ends the upload with its
 * error. The query for stocked codes is a separate read.
 */
#include "cloud/uploads/digital_goods.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kFolder = "digital-files";
// Upper bound of one file read, however large a buffer the transfer offers.
constexpr std::size_t kChunk = 4096;
// 21600 s is six hours, set here for the file's PUT alone and not for the private-files calls.
constexpr std::chrono::milliseconds kUploadTimeout{21600LL * 1000};

CloudError unreadable(const std::string& why) { return CloudError::api("That file cannot be read: " + why); }

// The last component of `path`, trailing separators ignored; none for "", "." and "..".
std::optional<std::string> file_name_of(const std::string& path) {
  // filename() of "/a/b/" would be empty, so the end is stripped first and gives "b". The size
  // test leaves a lone "/" in place; it has no file name and is refused below.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto name = std::filesystem::path(p).filename().string();
  // The name goes into a JSON request, and nlohmann's dump throws on invalid UTF-8 by default, so
  // such a name is refused here.
  if (name.empty() || name == "." || name == ".." || name == "/" || !valid_utf8(name)) return std::nullopt;
  return name;
}

// Both the "upload-url" and the "complete" request go through this one POST; the "action" member
// of `body` tells them apart.
CloudResult<Json> private_files(const CloudClient& client, std::string_view token, const Json& body) {
  auto path = RestQuery::function("retail-private-files").build();
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, "POST", *path, token);
  req.json(body);
  return cloud_send_json(req);
}

// A member of another type, such as a number, counts as none, which lets callers supply a fallback
// with value_or.
std::optional<std::string> text_member(const Json& v, std::string_view name) {
  auto m = json_member(v, name);
  if (m.is_string()) return m.get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string status_with_reason(int status) {
  static const std::map<int, std::string_view> kReasons = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {204, "No Content"}, {206, "Partial Content"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}};
  auto it = kReasons.find(status);
  return std::to_string(status) + " " + std::string(it == kReasons.end() ? "<unknown status code>" : it->second);
}

CloudResult<std::vector<Json>> digital_asset_codes(const CloudClient& client, std::string_view token,
                                                   std::string_view business_id, std::string_view product_id) {
  // "id" breaks ties between codes with the same created_at. Without it their order could differ
  // from page to page, and a row could be repeated or missed at a page edge.
  auto path = RestQuery::table("cloud_digital_assets")
                  .select("id,asset_value,status,created_at")
                  .eq("business_id", business_id)
                  .eq("product_id", product_id)
                  .order("created_at", true)
                  .order("id")
                  .build();
  if (!path) return std::unexpected(path.error());
  // Every code: a paste is judged against them all, and the figures count them all.
  return cloud_get_all_pages(client, token, *path);
}

namespace {

// The file's name and size, as the private-files function is told them.
struct DigitalFileFacts {
  std::string name;
  std::uint64_t size = 0;
};

CloudResult<DigitalFileFacts> digital_file_facts(const std::string& path) {
  auto name = file_name_of(path);
  if (!name) return std::unexpected(CloudError::api("That file has no name."));
  // With an error_code, file_size hands a missing or unreadable file back as a value instead of
  // throwing.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(unreadable(ec.message()));
  if (size == 0) return std::unexpected(CloudError::api("That file is empty."));
  return DigitalFileFacts{std::move(*name), size};
}

// The signed address and key of a place answer, when it is one for the business's folder.
CloudResult<std::pair<std::string, std::string>> place_address_and_key(const Json& where) {
  auto upload_url = text_member(where, "uploadUrl");
  auto key = text_member(where, "key");
  // Both members are needed. If one is absent, the function's own "error" text is told in
  // preference to the general sentence.
  if (!upload_url || !key) {
    return std::unexpected(CloudError::api(text_member(where, "error").value_or("The upload could not be started.")));
  }
  // The slash is part of the test: "digital-files/a.zip" passes and "digital-files-old/a.zip" does
  // not. This upholds the promise on UploadedDigitalFile::key, and it is settled before any byte
  // of the file is sent.
  if (!key->starts_with(std::string(kFolder) + "/")) {
    return std::unexpected(CloudError::api("The cloud cannot take product files yet."));
  }
  return std::pair{std::move(*upload_url), std::move(*key)};
}

}  // namespace

CloudResult<Json> digital_file_place(const CloudClient& client, std::string_view token, std::string_view business_id,
                                     const std::string& path) {
  auto facts = digital_file_facts(path);
  if (!facts) return std::unexpected(std::move(facts.error()));
  auto where = private_files(client, token,
                             Json{{"action", "upload-url"},
                                  {"businessId", std::string(business_id)},
                                  {"fileName", facts->name},
                                  {"bytes", facts->size},
                                  {"folder", std::string(kFolder)}});
  if (!where) return std::unexpected(where.error());
  // The pair is checked and thrown away. The whole answer is returned because send_digital_file_to
  // also reads its "headers".
  if (auto usable = place_address_and_key(*where); !usable) return std::unexpected(std::move(usable.error()));
  return std::move(*where);
}

CloudResult<UploadedDigitalFile> send_digital_file(const CloudClient& client, std::string_view token,
                                                   std::string_view business_id, const std::string& path) {
  auto where = digital_file_place(client, token, business_id, path);
  if (!where) return std::unexpected(std::move(where.error()));
  return send_digital_file_to(client, token, business_id, path, *where);
}

CloudResult<UploadedDigitalFile> send_digital_file_to(const CloudClient& client, std::string_view token,
                                                      std::string_view business_id, const std::string& path,
                                                      const Json& where) {
  // Measured again, since `where` may come from an earlier call. This size sets Content-Length,
  // the end of the reading and the final check.
  auto facts = digital_file_facts(path);
  if (!facts) return std::unexpected(std::move(facts.error()));
  auto place = place_address_and_key(where);
  if (!place) return std::unexpected(std::move(place.error()));
  const std::string& upload_url = place->first;
  const std::string& key = place->second;
  const std::string& name = facts->name;
  const std::uint64_t size = facts->size;

  // Cleared so that the message cannot come from some earlier failure. If opening fails and leaves
  // it at 0, the plain sentence is used.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int why = errno;
    return std::unexpected(unreadable(why ? std::generic_category().message(why) : std::string("it could not be opened")));
  }
  // The file is streamed to storage as it is read; a file that shrinks while it is sent fails
  // the upload and is reported as changed.
  auto file = std::make_shared<std::ifstream>(std::move(in));
  // Shared, because the lambda below does the counting and the total is read after the send. The
  // stream is shared as well: an ifstream cannot be copied, and a pointer to it keeps the lambda
  // copyable.
  auto sent = std::make_shared<std::uint64_t>(0);
  // The token is not passed to this request; the address is already signed.
  auto put = plain_request(client, "PUT", upload_url);
  put.request.timeout = kUploadTimeout;
  put.header("Content-Length", std::to_string(size));
  // "headers" may be anything the cloud sends (an array, say): only a text Content-Type is used.
  if (const auto type = json_member(json_member(where, "headers"), "Content-Type"); type.is_string()) {
    put.header("Content-Type", type.get<std::string>());
  }
  put.request.body_length = size;
  // Hands out the next piece, bounded by what is left, the buffer and kChunk. A file of 10000
  // bytes goes out as 4096, 4096 and 1808 when the buffer is large enough, then 0. Bytes appended
  // after the measuring are not sent, so the body cannot exceed Content-Length.
  put.request.body_source = [file, sent, size](char* buffer, std::size_t max) -> std::size_t {
    const auto left = size - *sent;
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, std::min<std::size_t>(max, kChunk)));
    if (want <= 0) return 0;
    file->read(buffer, want);
    // gcount() is what was really read; it falls below `want` when the file ends early, and the
    // count in `sent` then stays short.
    const auto got = static_cast<std::size_t>(file->gcount());
    *sent += got;
    return got;
  };
  auto stored = put.send();
  // Storage that cannot be reached, or refuses before taking the whole body, stops the reading
  // too: the transfer's own outcome explains the short count, so it is told first.
  if (!stored) return std::unexpected(stored.error());
  // Anything outside 2xx is a refusal, a redirect status included.
  if (stored->status < 200 || stored->status > 299) {
    return std::unexpected(CloudError::api("Storage refused the file (" + status_with_reason(stored->status) + ")."));
  }
  // A short count under a 2xx status means the file ended early. Returning here keeps "complete"
  // from being sent for a cut file.
  if (*sent != size) return std::unexpected(unreadable("the file changed while it was read"));

  auto confirmed = private_files(client, token,
                                 Json{{"action", "complete"}, {"businessId", std::string(business_id)}, {"key", key}});
  if (!confirmed) return std::unexpected(confirmed.error());
  // An answer that arrived without a transport error can still carry an "error" text, and that
  // fails the upload too.
  if (auto error = text_member(*confirmed, "error")) return std::unexpected(CloudError::api(*error));

  // The local name and measured size are the defaults; the cloud's values replace them where they
  // have the right type.
  UploadedDigitalFile out{key, text_member(*confirmed, "fileName").value_or(name), size};
  // nlohmann keeps signed and unsigned integers apart, so a count of zero or more may be held as
  // either and both branches are needed. A negative, fractional or text value leaves the measured
  // size in place.
  if (auto bytes = json_member(*confirmed, "bytes"); bytes.is_number_unsigned()) {
    out.bytes = bytes.get<std::uint64_t>();
  } else if (bytes.is_number_integer() && bytes.get<std::int64_t>() >= 0) {
    out.bytes = static_cast<std::uint64_t>(bytes.get<std::int64_t>());
  }
  return out;
}

}  // namespace pos
