#include "app/attachments/attachment_commands.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/docprint/printer_choice.hpp"
#include "app/img/picked_files.hpp"
#include "app/img/picture_paths.hpp"
#include "app/records/command_helpers.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/http/http_client.hpp"
#include "cloud/jobs/staged_files.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/sync/jobs.hpp"
#include "core/books/attachments.hpp"
#include "core/store/jobs.hpp"
#include "core/util/base64.hpp"
#include "core/util/files.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kUploadJobKind = "upload_attachment";
constexpr std::string_view kPrivatePrefix = "expense-attachments/";
constexpr std::string_view kNotAFiledReceipt = "That is not a filed receipt.";
constexpr std::string_view kNoLinkCameBack = "No link came back.";

FileFilter paper_filter() { return FileFilter{"PDF or photo", {"pdf", "jpg", "jpeg", "png", "webp", "heic", "heif"}}; }
FileFilter word_filter() { return FileFilter{"Word document", {"docx"}}; }

CommandResult one_picked_file(AppHandle& handle, FileFilter filter) {
  auto picked = pick_one_file(handle.shell().dialogs(), OpenFileDialog{{}, false, {std::move(filter)}});
  if (!picked) return command_error(picked.error());
  return command_ok(*picked ? Json(**picked) : Json(nullptr));
}

// Who may attach to or take papers off a record: the area of the record's kind.
struct AreaOf {
  PermissionArea operator()(const Target::Expense&) const { return PermissionArea::Expenses; }
  PermissionArea operator()(const Target::BillInbox&) const { return PermissionArea::Expenses; }
  PermissionArea operator()(const Target::Bill&) const { return PermissionArea::PurchaseOrders; }
  PermissionArea operator()(const Target::SalePayment&) const { return PermissionArea::Pos; }
  PermissionArea operator()(const Target::InvoicePayment&) const { return PermissionArea::Invoices; }
};

// Which part of its record a waiting file is for.
struct PartOf {
  OrderedJson operator()(const Target::Expense&) const { return nullptr; }
  OrderedJson operator()(const Target::BillInbox&) const { return nullptr; }
  OrderedJson operator()(const Target::Bill& t) const {
    return t.payment_id ? OrderedJson(*t.payment_id) : OrderedJson(nullptr);
  }
  OrderedJson operator()(const Target::SalePayment& t) const {
    return t.index ? OrderedJson(std::to_string(*t.index)) : OrderedJson(t.paid_at);
  }
  OrderedJson operator()(const Target::InvoicePayment& t) const { return t.id; }
};

// The target the dispatch has already checked with its reader.
Target target_arg(const CommandArgs& args) {
  auto target = deserialize_target(args.at(0));
  if (!target) throw std::logic_error("attachment target passed the dispatch unread: " + target.error().message);
  return std::move(*target);
}

// The extension after the last "." of the last component, in ASCII lower case; none when the
// component is "..", has no dot, begins with its only dot, or is not UTF-8 text.
std::optional<std::string> paper_extension(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == ".." || !valid_utf8(name)) return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  for (char& ch : extension) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return extension;
}

// Copies the picked file under `copy`; its size after the copy, so a file that grew past the limit
// since it was measured is caught too.
std::expected<std::uint64_t, std::error_code> copy_paper(const std::filesystem::path& from,
                                                         const std::filesystem::path& copy) {
  std::error_code ec;
  std::filesystem::copy_file(from, copy, std::filesystem::copy_options::none, ec);
  if (ec) return std::unexpected(ec);
  const auto size = std::filesystem::file_size(copy, ec);
  if (ec) return std::unexpected(ec);
  return size;
}

// A storage path of the open business's papers: relative, without empty, ".", ".." or backslash
// steps; one behind the private-files function names the open business as its second segment.
bool openable_paper_path(std::string_view path, const std::optional<std::string>& business_id) {
  if (path.find("..") != std::string_view::npos || path.starts_with('/') || !valid_private_path(path)) return false;
  if (!path.starts_with(kPrivatePrefix)) return true;
  const std::string_view rest = path.substr(kPrivatePrefix.size());
  return business_id && rest.substr(0, rest.find('/')) == *business_id;
}

// One step of a storage path: not empty, "." or "..", and no "/", backslash or control byte.
bool one_path_segment(std::string_view id) { return id.find('/') == std::string_view::npos && valid_private_path(id); }

// The proposed name of a saved Word document: no folder separators, no drive colon, no control
// characters (C0, DEL and C1), everything else as given.
std::string word_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '/' || byte == ':' || byte == '\\' || byte < 0x20 || byte == 0x7F) continue;
    // U+0080 to U+009F as UTF-8: 0xC2 and a second byte of 0x80 to 0x9F.
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    out += name[i];
  }
  return out;
}

std::optional<std::string> text_member_of(const Json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The signed address of a filed paper, or the sentence of what stood in the way.
Gate<std::string> filed_paper_address(const App& app, std::string_view token, const std::string& path) {
  const bool private_file = path.starts_with(kPrivatePrefix);
  CloudRequest request = [&] {
    if (private_file) {
      const std::string_view rest = std::string_view(path).substr(kPrivatePrefix.size());
      auto r = cloud_request(*app.cloud, "POST", "/functions/v1/retail-private-files", token);
      r.reading().json(Json{{"action", "download-url"}, {"businessId", std::string(rest.substr(0, rest.find('/')))}, {"key", path}});
      return r;
    }
    auto r = cloud_request(*app.cloud, "POST", "/storage/v1/object/sign/expense-attachments/" + percent_encode_path(path),
                           token);
    r.reading().json(Json{{"expiresIn", 3600}});
    return r;
  }();
  auto answer = job_request(std::move(request));
  if (auto* outcome = std::get_if<JobOutcome>(&answer)) {
    switch (outcome->kind) {
      case JobOutcome::Kind::Offline: return std::unexpected(std::string(kNeedsInternet));
      case JobOutcome::Kind::SignedOut: return std::unexpected(std::string("Sign in again to open it."));
      default: return std::unexpected(outcome->text);
    }
  }
  const Json& body = std::get<Json>(answer);
  if (private_file) {
    auto url = text_member_of(body, "url");
    if (!url) return std::unexpected(std::string(kNoLinkCameBack));
    return std::move(*url);
  }
  // "signedUrl" only stands in when "signedURL" is not there at all.
  const char* key = body.is_object() && body.contains("signedURL") ? "signedURL" : "signedUrl";
  auto signed_part = text_member_of(body, key);
  if (!signed_part) return std::unexpected(std::string(kNoLinkCameBack));
  if (!signed_part->starts_with('/')) signed_part->insert(0, "/");
  return app.cloud->base_url + "/storage/v1" + *signed_part;
}

}  // namespace

CommandResult cmd_pick_attachment(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  return one_picked_file(handle, paper_filter());
}

CommandResult cmd_pick_word_file(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  return one_picked_file(handle, word_filter());
}

CommandResult cmd_pick_attachments(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  auto picked = pick_files(handle.shell().dialogs(), OpenFileDialog{{}, true, {paper_filter()}});
  if (!picked) return command_error(picked.error());
  Json out = Json::array();
  if (*picked) {
    for (const auto& path : **picked) out.push_back(utf8_lossy(path.native()));
  }
  return command_ok(out);
}

CommandResult cmd_save_word_file(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs& args) {
  const std::string& name = text_arg_at(args, 0);
  auto bytes = base64_decode(text_arg_at(args, 1));
  if (!bytes) return command_error(bytes.error());
  if (bytes->size() > kWordFileLargestBytes) return command_error("That file is over 5 MB.");
  auto saved = save_file_dialog(handle.shell(), *bytes, word_file_name(name), "Word document", {"docx"});
  if (!saved) return command_error(saved.error());
  return command_ok(*saved ? Json(**saved) : Json(nullptr));
}

CommandResult cmd_attach_file(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Target target = target_arg(args);
  const std::string& path = text_arg_at(args, 1);
  if (auto picked = ensure_picked_file(path); !picked) return command_error(picked.error());
  auto business = permitted_business_id(*app, std::visit(AreaOf{}, target.kind));
  if (!business) return command_error(business.error());
  // A payment's receipt is stored under its id: an id of more than one clean segment would name
  // a place outside the open business's receipts.
  if (attachment_storage_place(target, *business, "", "").first == "r2" && !one_path_segment(target.id())) {
    return command_error("That record is not here.");
  }

  const std::filesystem::path file(path);
  const auto extension = paper_extension(file);
  const auto mime = extension ? attachment_mime(*extension) : std::nullopt;
  if (!mime) return command_error("Attach a PDF or a photograph.");
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return command_error("That file cannot be read: " + os_error_text(ec));
  if (size > kAttachmentLargestBytes) return command_error("That file is over 10 MB.");
  const std::string file_name = file.filename().string();
  const std::string name = valid_utf8(file_name) ? file_name : std::string("file");

  // The copy is what uploads: the picked file may move or change before the job runs.
  const std::string id = new_id_text();
  const std::filesystem::path folder = app->data_dir / kStagingFolder;
  std::filesystem::create_directories(folder, ec);
  if (ec) return command_error(os_error_text(ec));
  const std::filesystem::path copy = folder / fmt::format("{}.{}", id, *extension);
  auto kept = file_keep_error(copy_paper(file, copy));
  if (!kept) return command_error(kept.error());
  if (*kept > kAttachmentLargestBytes) {
    std::filesystem::remove(copy, ec);
    return command_error("That file is over 10 MB.");
  }

  const auto [storage, object_path] = attachment_storage_place(target, *business, id, *extension);
  Json payload = Json::object();
  payload["file"] = utf8_lossy(copy.native());
  payload["storage"] = storage;
  payload["objectPath"] = object_path;
  payload["mime"] = std::string(*mime);
  payload["name"] = name;
  payload["businessId"] = *business;
  payload["target"] = write_target(target);
  auto queued = [&] {
    auto guard = lock_db(*app->store);
    return enqueue_job(*guard, *business, kUploadJobKind, payload,
                       {JobDependency{std::string(attachment_record_table(target)), target.id()}},
                       fmt::format("Upload {}", name), fmt::format("attach:{}", id));
  }();
  if (!queued) return command_error(queued.error().text);
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_detach_file(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Target target = target_arg(args);
  const std::string& path = text_arg_at(args, 1);
  auto business = permitted_business_id(*app, std::visit(AreaOf{}, target.kind));
  if (!business) return command_error(business.error());
  auto detached = in_store_transaction(
      *app, [&](Tx& c) { return detach_attachment(c, *business, target, path); });
  if (!detached) return command_error(detached.error().text);
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_waiting_attachments(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& table = text_arg_at(args, 0);
  const std::string& id = text_arg_at(args, 1);
  // Only the open business's uploads are shown; with none open nothing waits here.
  auto business = readable_business_id(*app);
  if (!business) return command_error(business.error());
  OrderedJson out = OrderedJson::array();
  if (!*business) return command_ok(out);
  auto jobs = [&] {
    auto guard = read_db(*app->store);
    // Every upload the open business has waiting: neither another business's uploads nor jobs of
    // other kinds can crowd this record's files out.
    return business_jobs_of_kind(*guard, "pending", kUploadJobKind, **business);
  }();
  if (!jobs) return command_error(jobs.error().text);
  for (const auto& job : *jobs) {
    if (!job.payload.is_object()) continue;
    const auto member = job.payload.find("target");
    if (member == job.payload.end()) continue;
    auto target = deserialize_target(*member);
    if (!target || attachment_record_table(*target) != table || target->id() != id) continue;
    OrderedJson waiting = OrderedJson::object();
    waiting["name"] = text_member_of(job.payload, "name").value_or("file");
    waiting["part"] = std::visit(PartOf{}, target->kind);
    out.push_back(std::move(waiting));
  }
  return command_ok(out);
}

CommandResult cmd_open_attachment(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& path = text_arg_at(args, 0);
  // Judged before any request: a path from the page may only name this business's papers.
  auto business = readable_business_id(*app);
  if (!openable_paper_path(path, business ? *business : std::nullopt)) return command_error(std::string(kNotAFiledReceipt));
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto address = filed_paper_address(*app, *token, path);
  if (!address) return command_error(address.error());
  // Only a web address goes to the system's opener, never a file or a program of this computer.
  if (!url_allowed(*address)) return command_error(std::string(kNoLinkCameBack));
  if (auto opened = handle.shell().opener().open_url(*address); !opened) return command_error(opened.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
