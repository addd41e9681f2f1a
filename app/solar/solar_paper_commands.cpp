/*
 * Hands out the suite's papers as base64, a saved file or a print job, and answers for a supply
 * agreement's signing state, signed copy and verification code. The three paper commands read the
 * kind from argument 0 and the request from argument 1, and leave the completing and drawing to
 * render_solar_pdf. The agreement commands first get a token and the open business from
 * solar_access, then check that the project or path belongs to that business before they ask the
 * cloud for more.
 */
#include "app/solar/solar_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/docprint/document_renderers.hpp"
#include "app/printing/print_arguments.hpp"
#include "app/solar/solar_access.hpp"
#include "app/solar/solar_agreement_state.hpp"
#include "app/solar/solar_papers.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "cloud/solar/solar_projects.hpp"

namespace pos {
namespace {

// The name a saved or printed paper gets, worked out before anything is drawn.
std::string solar_paper_file_name(const CommandArgs& args, std::size_t index, std::string_view kind) {
  // A name from the page is cleaned, so "Bid 3/4.pdf" becomes "Bid 3_4.pdf"; the names by kind are
  // constants that need no cleaning.
  if (auto chosen = optional_text_arg(args, index)) return safe_pdf_file_name(*chosen);
  return solar_pdf_file_name(kind);
}

// Shared by saving and printing, so both give the same request the same bytes and name. Argument 2
// is the optional name; printing alone reads a further one, its target.
Gate<NamedPdf> solar_named_paper(const App& app, const CommandArgs& args) {
  const std::string kind = text_arg_at(args, 0);
  std::string name = solar_paper_file_name(args, 2, kind);
  auto bytes = render_solar_pdf(app, kind, args.at(1));
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

}  // namespace

CommandResult cmd_solar_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto bytes = render_solar_pdf(*app, text_arg_at(args, 0), args.at(1));
  if (!bytes) return command_error(bytes.error());
  return pdf_base64_answer(*bytes);
}

CommandResult cmd_save_solar_pdf(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = solar_named_paper(*app, args);
  if (!pdf) return command_error(pdf.error());
  return pdf_save_answer(handle, *pdf);
}

CommandResult cmd_print_solar_pdf(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto pdf = solar_named_paper(*app, args);
  if (!pdf) return command_error(pdf.error());
  return pdf_print_answer(*app, *pdf, target_argument(args, 3));
}

CommandResult cmd_solar_agreement_signing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& project_id = text_arg_at(args, 0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  // The state is read only for a project of the open business; a failed check ends the command
  // with its own message.
  if (auto ours = solar_project_of_business(*app, access->token, access->business, project_id); !ours) {
    return command_error(ours.error());
  }
  auto state = solar_agreement_state(*app, access->token, access->business, project_id);
  if (!state) return command_error(state.error());
  return command_ok(*state);
}

CommandResult cmd_solar_signed_copy_url(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& path = text_arg_at(args, 0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  // The private-files function takes the business from the path's first segment: only the open
  // business's own signed copies are asked for.
  if (!agreement_path_of_business(access->business, path)) return command_error(std::string(kPathNotAllowed));
  auto answer = private_files_call(*app->cloud, access->token,
                                   Json{{"action", "download-url"},
                                        {"businessId", access->business},
                                        {"folder", std::string(kAgreementFolder)},
                                        {"path", path}});
  if (!answer) return command_error(cloud_error_message(answer.error()));
  // The answer's shape is tested before use: a reply that is no object, lacks "url" or holds
  // something other than a text there ends in the message below instead of a broken address for
  // the page.
  if (answer->is_object()) {
    if (auto it = answer->find("url"); it != answer->end() && it->is_string()) return command_ok(*it);
  }
  return command_error("The store gave no address for the file.");
}

CommandResult cmd_solar_issue_verification_code(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& project_id = text_arg_at(args, 0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  if (auto ours = solar_project_of_business(*app, access->token, access->business, project_id); !ours) {
    return command_error(ours.error());
  }
  // A failed call is reported here, while solar_project_verification_code drops the failure and
  // lets the paper be drawn without a code.
  auto code = issue_document_code(*app->cloud, access->token, "solar_project", project_id);
  if (!code) return command_error(cloud_error_message(code.error()));
  // Two layers: the call can succeed and still bring no code, which the page sees as null and not
  // as an error.
  return command_ok(*code ? Json(**code) : Json(nullptr));
}

}  // namespace pos
