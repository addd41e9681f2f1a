/*
 * Reads files the user picked and keeps the papers of purchase orders in the cloud. One command
 * returns a picked file as base64, another has the cloud read an invoice or receipt, and the rest
 * attach, list and remove papers. Files pass ensure_picked_file and then the size-capped reader
 * before their bytes go anywhere. Attaching uploads the file first and records it in po_documents
 * afterwards, since the row needs the file's address.
 */
#include "app/purchasing/paper_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "app/update/minisign.hpp"
#include "cloud/client/cloud_client.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/uploads/public_uploads.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/files.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kFileTooLarge = "That file is over 25 MB.";
constexpr std::string_view kPaperOrderMissing = "That order is not here.";

// One accepted file type. The extension is written in lower case without its dot, because that is
// the form paper_type_of compares with.
struct PaperType {
  std::string_view extension;
  std::string_view mime_type;
};
// Two spellings can share a type: jpg and jpeg, heic and heif. The stated count must equal the
// number of entries, as a larger one would add empty extensions that match a name ending in a dot.
constexpr std::array<PaperType, 7> kPaperTypes{{{"pdf", "application/pdf"},
                                                {"png", "image/png"},
                                                {"jpg", "image/jpeg"},
                                                {"jpeg", "image/jpeg"},
                                                {"webp", "image/webp"},
                                                {"heic", "image/heic"},
                                                {"heif", "image/heic"}}};

// The count must equal the number of kinds here too: a larger one would add empty entries and let
// an empty kind pass known_paper_kind.
constexpr std::array<std::string_view, 10> kPaperKinds{
    "other",           "customs",          "packing_list",         "bill_of_lading",       "supplier_invoice",
    "shipping_invoice", "commercial_invoice", "customs_declaration", "payment_confirmation", "certificate_of_origin"};

// Reads errno, so it has to run right after the failed call, before another call can overwrite it.
std::string last_errno_text() { return os_error_text(std::error_code(errno, std::generic_category())); }

// The whole picked file, refused above 25 MB by its length before anything is read (a file of
// gigabytes must not fill the memory first) and again when it grew while being read.
std::expected<std::string, std::string> read_capped_file(const std::string& path, std::string_view length_failure) {
  std::error_code ec;
  // The overload with an error code reports a missing or unreadable file through ec instead of
  // throwing.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(std::string(length_failure) + os_error_text(ec));
  if (size > kPickedFileLimit) return std::unexpected(std::string(kFileTooLarge));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_errno_text());
  std::string bytes;
  // The spare byte lets an unchanged file end without growing the buffer: 100 bytes are read into
  // 101, and the next read, with one byte of room, returns 0. It also gives an empty file a buffer
  // that is not empty.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    // Reached only when the file has grown since it was measured. The buffer doubles, but to no
    // more than one byte over the limit: enough to prove the file too large without reading the
    // rest of it.
    if (have == bytes.size()) {
      if (have > kPickedFileLimit) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kPickedFileLimit + 1));
    }
    const auto n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      // A signal interrupted the read before it delivered anything, so it is simply tried again.
      if (errno == EINTR) continue;
      // The text is taken before close, which may change errno.
      const auto text = last_errno_text();
      ::close(fd);
      return std::unexpected(text);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (have > kPickedFileLimit) return std::unexpected(std::string(kFileTooLarge));
  // Cuts off the unused tail, which would otherwise be sent as zero bytes at the end of the file.
  bytes.resize(have);
  return bytes;
}

std::optional<PaperType> paper_type_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // A name without a dot, or with its only dot in front such as ".pdf", has no type. The last dot
  // counts, so "scan.v2.PDF" is a pdf.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(file_name.substr(dot + 1));
  for (char& ch : extension) {
    // Lowers ASCII letters only, so the result does not depend on the locale.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (const auto& type : kPaperTypes) {
    if (type.extension == extension) return type;
  }
  return std::nullopt;
}

// The order number as one path segment: ASCII letters, digits, "-" and "_" stay; every other
// character (one UTF-8 sequence) becomes one "-".
std::string paper_order_part(std::string_view number) {
  std::string out;
  for (char ch : number) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    // A multi-byte character is replaced at its first byte, and the test above skips the others:
    // "PO/É12" becomes "PO--12", one dash for the slash and one for the É. No slash survives, so
    // the number cannot add a level to the storage path.
    out.push_back(ascii_alnum(ch) || ch == '-' || ch == '_' ? ch : '-');
  }
  return out;
}

// The match is exact, including case.
bool known_paper_kind(std::string_view kind) {
  return std::find(kPaperKinds.begin(), kPaperKinds.end(), kind) != kPaperKinds.end();
}

// A local order of another business is not here; one this computer does not hold is left to the
// cloud's own rules.
Gate<void> paper_order_not_foreign(const App& app, std::string_view business_id, std::string_view order_id) {
  // The lock covers only this lookup and is released before the caller turns to the cloud.
  auto row = [&] {
    auto guard = lock_db(*app.store);
    return get_row(*guard, "cloud_purchase_orders", order_id);
  }();
  if (!row) return std::unexpected(row.error().text);
  if (*row && !own_business_row(*row, business_id)) return std::unexpected(std::string(kPaperOrderMissing));
  return {};
}

}  // namespace

CommandResult cmd_read_picked_file(AppHandle&, const std::shared_ptr<App>&, const CommandArgs& args) {
  const std::string& path = text_arg_at(args, 0);
  // The path comes from the page, so it has to pass this check before the file is measured or
  // opened.
  if (auto picked = ensure_picked_file(path); !picked) return command_error(picked.error());
  auto bytes = read_capped_file(path, "That file cannot be read: ");
  if (!bytes) return command_error(bytes.error());
  // Base64 turns every 3 bytes into 4 characters, so the answer is about a third larger than the
  // file.
  return command_ok(Json(encode_base64(*bytes)));
}

CommandResult cmd_read_supplier_invoice(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Any other value, or none, means an invoice. The choice decides the kind sent, the key looked
  // for in the answer and the wording of the fallback error.
  const bool receipt = optional_text_arg(args, 3) == "receipt";
  const Json body = {{"businessId", *business},
                     {"fileName", text_arg_at(args, 0)},
                     {"pages", args.has(1) ? args.at(1) : Json(nullptr)},
                     {"text", args.has(2) ? args.at(2) : Json(nullptr)},
                     {"kind", receipt ? Json("receipt") : Json(nullptr)}};
  auto path = RestQuery::function("retail-read-supplier-invoice").build();
  if (!path) return command_error(cloud_error_message(path.error()));
  auto request = cloud_request(*app->cloud, "POST", *path, *token);
  // Reading pages takes the cloud far longer than an ordinary call.
  request.request.timeout = app->cloud->reading_timeout.load();
  request.reading().json(body);
  auto answer = send_cloud_json(request);
  if (!answer) return command_error(cloud_error_message(strip_status_prefix(answer.error())));
  const std::string key = receipt ? "receipt" : "invoice";
  // An object under the expected key wins, then an error text from the cloud. Anything else, such
  // as a list or an object with neither, ends in the general message below.
  if (answer->is_object()) {
    if (auto it = answer->find(key); it != answer->end() && it->is_object()) return command_ok(*it);
    if (auto it = answer->find("error"); it != answer->end() && it->is_string()) {
      return command_error(it->get<std::string>());
    }
  }
  return command_error(receipt ? "Could not read the receipt." : "Could not read the invoice.");
}

// The file, the order, the type and the size are checked locally first, so a wrong choice is
// refused without asking for a token or uploading anything. The order must be held on this
// computer and belong to the open business.
CommandResult cmd_attach_po_paper(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& order_id = text_arg_at(args, 0);
  const std::string& kind = text_arg_at(args, 1);
  const std::string& path = text_arg_at(args, 2);
  auto business = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!business) {
    return command_error(business.error());
  }
  if (auto picked = ensure_picked_file(path); !picked) return command_error(picked.error());
  auto order = [&] {
    auto guard = lock_db(*app->store);
    return get_row(*guard, "cloud_purchase_orders", order_id);
  }();
  if (!order) return command_error(order.error().text);
  auto own = own_business_row(std::move(*order), *business);
  if (!own) return command_error(std::string(kPaperOrderMissing));
  // An order that has no number yet gets "PO" in the storage path.
  const std::string number(json_str(*own, "order_number").value_or("PO"));
  const std::string file_name = std::filesystem::path(path).filename().string();
  const auto type = paper_type_of(file_name);
  if (!type) return command_error("A PDF or a photo.");
  // No prefix is given, so a failure to measure the file shows the system's text alone.
  auto bytes = read_capped_file(path, "");
  if (!bytes) return command_error(bytes.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const auto user = signed_in_user_id(*app);
  // Checked before the storage path is built, since the kind becomes part of it.
  if (!known_paper_kind(kind)) return command_error("Not a kind of paper this app knows.");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
  // For order PO/12, kind customs and a pdf, the name ends in "PO-12-customs-", the milliseconds
  // and ".pdf". The time keeps two papers of the same kind on one order apart.
  const std::string storage_path = "purchase-orders/" + *business + "/" + paper_order_part(number) + "-" + kind + "-" +
                                   std::to_string(ms) + "." + std::string(type->extension);
  const auto notes = optional_text_arg(args, 3);
  // The file's address carries the moment of each attempt: what the page asked for keys the
  // retry of one whose answer was lost to that attempt's place and row.
  const std::string asked = "attach_po_paper " + order_id + " " + kind + " " + path + " " + notes.value_or("");
  // The function passed in receives the address of the stored file and writes the row with it. The
  // upload and the insert share the same asked text, so a retry is recognised at both steps.
  auto stored = upload_then_record_once(
      *app, *token, *bytes, asked, StampedPlace{storage_path, file_name}, type->mime_type,
      [&](const std::string& url) {
        const Json row = {{"purchase_order_id", order_id},
                          {"kind", kind},
                          {"file_name", file_name},
                          {"file_url", url},
                          {"mime_type", std::string(type->mime_type)},
                          {"file_size", bytes->size()},
                          {"notes", trimmed_or_null(opt_view(notes))},
                          {"uploaded_by", text_or_null(user)}};
        // return=representation asks the cloud to send back the inserted rows, which arrive as a
        // list; the first is the new paper and becomes the answer.
        return send_cloud_insert(*app, RestQuery::table("po_documents").build(), *token, row, asked,
                                 "return=representation");
      });
  if (!stored) return command_error(stored.error());
  if (stored->is_array() && !stored->empty()) return command_ok((*stored)[0]);
  return command_ok(Json(nullptr));
}

CommandResult cmd_po_papers(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& order_id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!business) return command_error(business.error());
  // Looser than attaching: an order this computer does not hold passes, and only one known to
  // belong to another business is refused here.
  if (auto ours = paper_order_not_foreign(*app, *business, order_id); !ours) return command_error(ours.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Every paper of the order, past the cloud's row cap.
  auto papers = cloud_all_rows(
      *app, *token, RestQuery::table("po_documents").eq("purchase_order_id", order_id).order("created_at", true).select("*").build());
  if (!papers) return command_error(papers.error());
  return command_ok(Json(std::move(*papers)));
}

CommandResult cmd_remove_po_paper(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  if (auto allowed = require_permission(*app, PermissionArea::PurchaseOrders); !allowed) {
    return command_error(allowed.error());
  }
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // return=minimal asks for no row in reply, so success is answered with null. The request removes
  // the po_documents row; the stored file is not part of it.
  auto gone = send_cloud_call(*app, "DELETE", RestQuery::table("po_documents").eq("id", text_arg_at(args, 0)).build(),
                              *token, Json(nullptr), "return=minimal");
  if (!gone) return command_error(gone.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
