/*
 * Completes a page's request with the open business's own data and has the suite draw it as a PDF.
 * The kind picks a branch, and the branch fills the keys the page left out: pictures, date,
 * accent, verification code, datasheets or attachments. Filling is done as far as possible: a
 * missing token, a refused path or a failed download leaves its part out and the drawing goes on,
 * so the error texts come from the suite's run. The web datasheet limits come from one policy,
 * which a ScriptedDatasheetFetch can replace for the whole process while it lives.
 */
#include "app/solar/solar_papers.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/docprint/document_bundle.hpp"
#include "app/docprint/document_business.hpp"
#include "app/solar/solar_agreement_state.hpp"
#include "app/solar/solar_suite.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "cloud/solar/solar_projects.hpp"
#include "core/images/picture_paths.hpp"
#include "core/time/zones.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Absent or null: the page left the key for this computer to fill.
bool paper_key_missing(const Json& holder, const char* key) {
  // A holder that is no object counts as lacking the key too, so a true answer does not mean the
  // key can be written: nlohmann's operator[] with a text key throws on a list or a text. Callers
  // check is_object before they fill.
  if (!holder.is_object()) return true;
  auto it = holder.find(key);
  return it == holder.end() || it->is_null();
}

std::optional<std::string> paper_text(const Json& holder, const char* key) {
  if (!holder.is_object()) return std::nullopt;
  auto it = holder.find(key);
  if (it == holder.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool paper_nonempty_list(const Json& holder, const char* key) {
  if (!holder.is_object()) return false;
  auto it = holder.find(key);
  return it != holder.end() && it->is_array() && !it->empty();
}

void paper_put_picture(Json& holder, const char* key, const std::optional<std::string>& bytes) {
  // The page's own picture wins, and without bytes the key stays as it was rather than becoming an
  // empty text.
  if (bytes && paper_key_missing(holder, key)) holder[key] = base64_encode(*bytes);
}

// What one call reads of the open business, each at most once.
struct PaperBusiness {
  Json row;
  // Taken from the row's "id" and empty when that is no text; solar_project_verification_code then
  // gives no code.
  std::string id;
  DocumentBundle bundle;
};

// Guards the pointer below; a function-local static is set up on first use, and its setup is
// thread-safe by the language.
std::mutex& datasheet_policy_mutex() {
  static std::mutex m;
  return m;
}

// Empty means the built-in limits apply. The policy behind the pointer is const and is replaced,
// not changed, so a reader that copied the pointer under the lock can go on using it after letting
// go.
std::shared_ptr<const PictureFetchPolicy>& scripted_datasheet_policy() {
  static std::shared_ptr<const PictureFetchPolicy> policy;
  return policy;
}

// A web datasheet: fetched only from public hosts (checked on the name and again on every address
// connected to), without redirects, capped while read, and kept only when it is a PDF, so a page
// cannot make this computer fetch from the shop's own network or carry other files into a pack.
std::optional<std::string> fetch_web_datasheet(const std::string& address) {
  if (!is_public_web_address(address)) return std::nullopt;
  const PictureFetchPolicy policy = solar_datasheet_policy();
  StreamedGet get = policy_get(policy, address);
  get.http_any_host = true;
  auto answer = streamed_get(get);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  // A body over the cap is dropped whole, not cut; one of exactly max_bytes passes.
  if (answer->body.size() > policy.max_bytes) return std::nullopt;
  // A PDF begins with its header (within the first KiB, as readers allow) and ends with its
  // end-of-file marker near the end.
  const std::string& body = answer->body;
  const auto header = body.find("%PDF-");
  if (header == std::string::npos || header > 1024) return std::nullopt;
  // The last marker counts, since a PDF saved in increments holds several. The 5 is the marker's
  // length: in a body of 5000 bytes it may start at 3971 (3971 + 5 + 1024 = 5000) but not at 3970.
  const auto eof = body.rfind("%%EOF");
  if (eof == std::string::npos || eof + 5 + 1024 < body.size()) return std::nullopt;
  return std::move(answer->body);
}

// The pack's datasheets: web addresses, inline data texts or stored files of the business, in
// the order given; any that cannot be had is left out.
void fill_datasheets(const App& app, const PaperBusiness& business, Json& request) {
  if (!request.is_object()) return;
  auto urls = request.find("datasheetUrls");
  if (urls == request.end() || !urls->is_array() || urls->empty()) return;
  // Sheets the page already sent are kept as they are, and nothing is fetched.
  if (paper_nonempty_list(request, "datasheetPdfs")) return;
  // Asked for once for the whole list; without a token the request stays untouched, web addresses
  // included.
  auto token = cloud_access_token(app);
  if (!token) return;
  // Gathered apart and put into the request after the loop, because urls points into that same
  // request.
  Json sheets = Json::array();
  for (const auto& entry : *urls) {
    if (!entry.is_string()) continue;
    const std::string text(trim_ws(entry.get_ref<const std::string&>()));
    if (text.empty()) continue;
    if (text.starts_with("http://") || text.starts_with("https://")) {
      if (auto bytes = fetch_web_datasheet(text)) sheets.push_back(base64_encode(*bytes));
    } else if (text.starts_with("data:")) {
      const auto marker = text.find("base64,");
      // The 7 skips "base64," itself: "data:application/pdf;base64,JVBERi0=" leaves "JVBERi0=". A
      // text without that marker goes in unchanged.
      sheets.push_back(marker == std::string::npos ? text : text.substr(marker + 7));
    } else {
      // Anything else is taken as a stored path and must lie in the business's own folder, or the
      // entry is skipped.
      if (!business_file_path(text, business.id)) continue;
      auto bytes = download_solar_file(*app.cloud, *token, business.id, kSolarDatasheetFolder, text);
      if (bytes) sheets.push_back(base64_encode(*bytes));
    }
  }
  // Set even when no sheet could be had, so the suite then finds an empty list.
  request["datasheetPdfs"] = std::move(sheets);
}

void enrich_meta_paper(const App& app, const PaperBusiness& business, std::string_view kind, Json& request) {
  // Null when the request has no meta. The project is then unknown too, and the code lookup below
  // returns at once without asking the cloud.
  const Json* meta = request.is_object() && request.contains("meta") ? &request["meta"] : nullptr;
  std::optional<std::string> code;
  if (!meta || paper_key_missing(*meta, "verificationCode")) {
    const auto project = meta ? paper_text(*meta, "projectId") : std::nullopt;
    code = solar_project_verification_code(app, business.id, opt_view(project));
  }
  if (meta && meta->is_object()) {
    Json& m = request["meta"];
    if (paper_key_missing(m, "businessName")) {
      if (auto name = paper_text(business.row, "name")) m["businessName"] = *name;
    }
    if (code) m["verificationCode"] = *code;
  }
  // Only the project pack carries datasheets; they sit beside meta in the request and are filled
  // even when meta is absent.
  if (kind == "solar_project_pdf") fill_datasheets(app, business, request);
}

void enrich_proposal(const App& app, const PaperBusiness& business, Json& request) {
  if (!request.is_object()) return;
  paper_put_picture(request, "logo", business.bundle.logo);
  if (paper_key_missing(request, "accent")) {
    // Only the document settings' accent is used here; the business row's colour is not consulted,
    // unlike in cmd_solar_business_meta.
    if (auto accent = paper_text(business.bundle.settings_value, "document_accent")) request["accent"] = *accent;
  }
  // A proposal keeps its code and project at the top level, under "code", where the meta papers
  // use meta's "verificationCode". A code the page sent is kept and no new one is asked for.
  if (!paper_key_missing(request, "code")) return;
  const auto project = paper_text(request, "projectId");
  if (auto code = solar_project_verification_code(app, business.id, opt_view(project))) request["code"] = *code;
}

// One of the supplier's identity-card pictures, from the path its business setting keeps.
std::optional<std::string> supplier_card(const App& app, const PaperBusiness& business, std::string_view token,
                                         std::string_view setting) {
  auto value = fetch_cloud_setting_value(*app.cloud, token, business.id, setting);
  // The setting holds a path, not a picture. A failed read, a value that is no text or a blank one
  // all mean there is no card.
  if (!value || !value->is_string() || is_blank(value->get_ref<const std::string&>())) return std::nullopt;
  return fetch_agreement_file(*app.cloud, token, business.id, value->get_ref<const std::string&>());
}

void enrich_supply_agreement(const App& app, const PaperBusiness& business, Json& request) {
  std::optional<std::string> code;
  if (paper_key_missing(request, "verificationCode")) {
    const auto project = paper_text(request, "projectId");
    code = solar_project_verification_code(app, business.id, opt_view(project));
  }
  std::optional<std::string> front, back;
  if (auto token = cloud_access_token(app)) {
    front = supplier_card(app, business, *token, "business_id_front_path");
    back = supplier_card(app, business, *token, "business_id_back_path");
  }
  if (!request.is_object()) return;
  // An empty object counts as not sent, so the whole business row takes its place; an object with
  // even one key is kept as the page sent it.
  if (auto it = request.find("business"); it == request.end() || !it->is_object() || it->empty()) {
    request["business"] = business.row;
  }
  // An empty text counts as missing as well. The date is today in the business's own time zone,
  // which can differ from this computer's date around midnight.
  if (auto today = paper_text(request, "today"); !today || today->empty()) {
    const auto zone = paper_text(business.row, "timezone");
    request["today"] = today_in_zone(opt_view(zone));
  }
  paper_put_picture(request, "logo", business.bundle.logo);
  if (code) request["verificationCode"] = *code;
  // Only an absent supplier is created. One sent as null or as anything but an object stays as it
  // is, and the pictures below are then skipped.
  if (!request.contains("supplier")) request["supplier"] = Json::object();
  Json& supplier = request["supplier"];
  if (!supplier.is_object()) return;
  paper_put_picture(supplier, "stamp", business.bundle.stamp);
  paper_put_picture(supplier, "signature", business.bundle.signature);
  paper_put_picture(supplier, "idFront", front);
  paper_put_picture(supplier, "idBack", back);
}

void enrich_net_metering_bundle(const App& app, const PaperBusiness& business, Json& request) {
  if (!request.is_object()) return;
  auto attachments = request.find("attachments");
  if (attachments == request.end() || !attachments->is_array()) return;
  auto token = cloud_access_token(app);
  if (!token) return;
  for (auto& element : *attachments) {
    if (!element.is_object()) continue;
    // An attachment that already carries its content is not downloaded again; an empty text counts
    // as no content.
    if (auto content = paper_text(element, "contentBase64"); content && !content->empty()) continue;
    const auto path = paper_text(element, "storagePath");
    // Only the business's own stored files; a path into another folder stays unread.
    if (!path || !business_file_path(*path, business.id)) continue;
    auto bytes = download_solar_file(*app.cloud, *token, business.id, kSolarProjectFolder, *path);
    // Written into the list's own element. After a failed download the attachment keeps its place
    // and its other keys, without content.
    if (bytes) element["contentBase64"] = base64_encode(*bytes);
  }
}

// Which set of keys a kind gets filled. A kind under none goes to the suite as the page sent it.
enum class PaperBranch { none, meta, proposal, supply_agreement, net_metering_bundle };

PaperBranch paper_branch(std::string_view kind) {
  if (kind == "solar_bom_pdf" || kind == "solar_yield_pdf" || kind == "solar_project_pdf" ||
      kind == "solar_drawings_pdf" || kind == "solar_elevations_pdf") {
    return PaperBranch::meta;
  }
  if (kind == "solar_proposal_pdf") return PaperBranch::proposal;
  if (kind == "solar_supply_agreement") return PaperBranch::supply_agreement;
  if (kind == "solar_net_metering_bundle") return PaperBranch::net_metering_bundle;
  // This covers kinds with nothing to fill, such as "solar_quota_letter" and "solar_net_metering",
  // and also unknown ones, which the suite itself turns down later.
  return PaperBranch::none;
}

}  // namespace

std::optional<std::string> solar_project_verification_code(const App& app, std::string_view business_id,
                                                           std::optional<std::string_view> project_id) {
  if (!project_id) return std::nullopt;
  const std::string_view id = trim_ws(*project_id);
  // A blank project id or an unknown business ends here, before a token is asked for or any
  // request made.
  if (id.empty() || business_id.empty()) return std::nullopt;
  auto token = cloud_access_token(app);
  if (!token) return std::nullopt;
  // A code vouches for a project: only the open business's own projects get one.
  if (!solar_project_of_business(app, *token, business_id, id)) return std::nullopt;
  auto code = issue_document_code(*app.cloud, *token, "solar_project", id);
  // Asked again after a lost answer, so the paper is not drawn without a code the cloud holds for
  // the project. The cloud may give another one then, as it may for every drawing, which asks for
  // a code each time: a second code of the project is no second anything else.
  if (!code && may_have_landed(code.error())) code = issue_document_code(*app.cloud, *token, "solar_project", id);
  if (!code) return std::nullopt;
  // This may still be empty, when the cloud answered without a code; callers treat that like a
  // failure and leave the key unset.
  return *code;
}

Json enrich_solar_payload(const App& app, std::string_view kind, Json request) {
  auto business = open_business_id(app);
  // Without an open business the request goes back unchanged, and no error is raised.
  if (!business) return request;
  return enrich_solar_payload_in(app, *business, kind, std::move(request));
}

Json enrich_solar_payload_in(const App& app, std::string_view business_id, std::string_view kind, Json request) {
  const PaperBranch branch = paper_branch(kind);
  // Decided first, so a kind with nothing to fill does not load the business row or its pictures.
  if (branch == PaperBranch::none) return request;
  auto row = document_business_of(app, business_id);
  if (!row) return request;
  PaperBusiness business;
  // The id and the bundle are both read from the row, so they must come before it is moved into
  // business.row.
  business.id = paper_text(*row, "id").value_or("");
  business.bundle = document_settings_bundle(app, *row, nullptr, false);
  business.row = std::move(*row);
  switch (branch) {
    case PaperBranch::meta:
      enrich_meta_paper(app, business, kind, request);
      break;
    case PaperBranch::proposal:
      enrich_proposal(app, business, request);
      break;
    case PaperBranch::supply_agreement:
      enrich_supply_agreement(app, business, request);
      break;
    case PaperBranch::net_metering_bundle:
      enrich_net_metering_bundle(app, business, request);
      break;
    case PaperBranch::none:
      break;
  }
  return request;
}

Gate<std::string> render_solar_pdf(const App& app, std::string_view kind, Json request) {
  // Without a business it may use here, the paper is drawn as the page sent it.
  auto business = open_business_id(app);
  // The callee takes a view of this id; the temporary text lives until the call has returned.
  return render_solar_pdf_in(app, business ? *business : std::string(), kind, std::move(request));
}

Gate<std::string> render_solar_pdf_in(const App& app, std::string_view business_id, std::string_view kind, Json request) {
  Json completed = enrich_solar_payload_in(app, business_id, kind, std::move(request));
  solar::SolarOutcome out;
  // An exception from the suite becomes this call's error text, so commands handle it like any
  // other failed drawing.
  try {
    out = run_solar_suite(kind, std::move(completed));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("The paper could not be drawn."));
  }
  switch (out.kind) {
    case solar::SolarOutcomeKind::not_an_operation:
      return std::unexpected("Nothing prints as " + std::string(kind) + ".");
    case solar::SolarOutcomeKind::error:
      return std::unexpected(std::move(out.text));
    case solar::SolarOutcomeKind::answer:
      break;
  }
  // For a paper the text holds the PDF's raw bytes; cmd_solar_pdf turns them into base64 for the
  // page.
  return std::move(out.text);
}

std::string solar_pdf_file_name(std::string_view kind) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"solar_bom_pdf", "bill-of-materials.pdf"},
      {"solar_yield_pdf", "yield-report.pdf"},
      {"solar_project_pdf", "solar-project-pack.pdf"},
      {"solar_quota_letter", "quota-request-letter.pdf"},
      {"solar_net_metering", "net-metering-application.pdf"},
      {"solar_net_metering_bundle", "net-metering-package.pdf"},
      {"solar_proposal_pdf", "solar-proposal.pdf"},
      {"solar_drawings_pdf", "solar-drawings.pdf"},
      {"solar_elevations_pdf", "solar-elevations.pdf"},
      {"solar_supply_agreement", "supply-agreement.pdf"},
  };
  for (const auto& [k, name] : kNames) {
    if (k == kind) return std::string(name);
  }
  // A kind missing from the table still gets a name, because solar_named_paper asks for one before
  // the drawing shows whether the kind exists.
  return "solar-document.pdf";
}

std::string safe_pdf_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative, fall under
    // the 0x20 test and turn every accented letter into underscores.
    const auto byte = static_cast<unsigned char>(name[i]);
    // U+0080 to U+009F, the second block of control characters, are 0xC2 0x80..0x9F in UTF-8.
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += '_';
        // Skips the second byte, so the pair becomes one underscore. Other characters led by 0xC2,
        // such as the degree sign (0xC2 0xB0), pass through whole.
        ++i;
        continue;
      }
    }
    // Control characters and those Windows forbids in file names are replaced one for one: "A/B:
    // 1.pdf" becomes "A_B_ 1.pdf". No extension is added.
    if (byte < 0x20 || byte == 0x7F || std::string_view(R"("%*/:<>?\|)").find(name[i]) != std::string_view::npos) {
      out += '_';
    } else {
      out += name[i];
    }
  }
  // Trimmed before the test below, so that " .. " is caught as well.
  std::string trimmed(trim_ws(out));
  // "." and ".." name no file of their own: a saved or printed copy would have no name.
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "solar-document.pdf";
  return trimmed;
}

PictureFetchPolicy solar_datasheet_policy() {
  std::shared_ptr<const PictureFetchPolicy> scripted;
  {
    std::lock_guard lock(datasheet_policy_mutex());
    // Only the pointer is copied under the lock; the policy is read after it is released and stays
    // alive through this copy, even if the scripted fetch ends meanwhile.
    scripted = scripted_datasheet_policy();
  }
  if (scripted) return *scripted;
  PictureFetchPolicy policy;
  // fetch_web_datasheet checks the finished body against this same cap.
  policy.max_bytes = kDatasheetLimit;
  policy.timeout = std::chrono::milliseconds(120000);
  return policy;
}

ScriptedDatasheetFetch::ScriptedDatasheetFetch(PictureFetchPolicy policy) {
  std::lock_guard lock(datasheet_policy_mutex());
  // Applies to each datasheet fetch that starts from now on, on any thread. Two of these do not
  // stack: the later policy replaces the earlier one.
  scripted_datasheet_policy() = std::make_shared<const PictureFetchPolicy>(std::move(policy));
}

ScriptedDatasheetFetch::~ScriptedDatasheetFetch() {
  std::lock_guard lock(datasheet_policy_mutex());
  // Goes back to the built-in limits, not to a policy set before this one.
  scripted_datasheet_policy().reset();
}

}  // namespace pos
