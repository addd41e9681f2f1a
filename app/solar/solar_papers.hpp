#pragma once
// A solar paper from the page's request to its bytes: the request completed with what only this
// computer and the cloud know (the project's verification code, the business's name, logo, accent,
// stamp, signature and identity cards, today, datasheets and stored attachments), drawn by the
// suite, and the file name a saved or printed copy gets.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/img/picture_cache.hpp"
#include "app/support/command_context.hpp"
#include "core/json/json.hpp"

namespace pos {

// The largest datasheet fetched from the web, counted while it is read.
inline constexpr std::size_t kDatasheetLimit = 52'428'800;

// The request of paper `kind` with the open business's pieces filled in where the page left them
// out. Never fails: a piece that cannot be had (offline, no setting, a file that will not come) is
// left out and the rest goes on. A kind it does not complete comes back as it came.
Json enrich_solar_payload(const App& app, std::string_view kind, Json request);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Json enrich_solar_payload_in(const App& app, std::string_view business_id, std::string_view kind, Json request);

// The verification code of a project of the open business `business_id`; none for a blank id,
// another business's project, offline or any refusal. Errors are not reported.
std::optional<std::string> solar_project_verification_code(const App& app, std::string_view business_id,
                                                           std::optional<std::string_view> project_id);

// The paper's bytes: the completed request drawn by the suite. "Nothing prints as {kind}." for a
// name the suite does not serve, else the suite's own sentence.
Gate<std::string> render_solar_pdf(const App& app, std::string_view kind, Json request);
// The same for `business_id`, the business the command read once (a gated command's, its gate's).
Gate<std::string> render_solar_pdf_in(const App& app, std::string_view business_id, std::string_view kind,
                                      Json request);

// The default file name of a paper kind (exact match), "solar-document.pdf" for any other.
std::string solar_pdf_file_name(std::string_view kind);
// A file name the page chose, made fit for a file: control characters and `"%*/:<>?\|` become
// "_", white space is trimmed from both ends, and nothing left (or "." or "..") gives
// "solar-document.pdf". No extension is added.
std::string safe_pdf_file_name(std::string_view name);

// How datasheets named by a web address are fetched: http or https without redirects, every
// address connected to public (`is_public_ip`) unless a test puts its own rule in place, at most
// kDatasheetLimit bytes, within the policy's time.
PictureFetchPolicy solar_datasheet_policy();
// Puts `policy` in place of the program's until the guard ends; for tests.
class ScriptedDatasheetFetch {
 public:
  explicit ScriptedDatasheetFetch(PictureFetchPolicy policy);
  ~ScriptedDatasheetFetch();
  ScriptedDatasheetFetch(const ScriptedDatasheetFetch&) = delete;
  ScriptedDatasheetFetch& operator=(const ScriptedDatasheetFetch&) = delete;
};

}  // namespace pos
