#pragma once
// The signing state of a solar project's supply agreement as the suite's pages show it: the link
// to share, the witness links, who signed with their pictures ready to show or draw, and the
// revoked links kept as history. Every read stays inside the open business.
#include <optional>
#include <string>
#include <string_view>

#include "app/support/command_context.hpp"
#include "core/json/json.hpp"

namespace pos {

// Nothing unless `project_id` names a project of the business: "Project not found." for an
// unknown id or another business's project, the cloud's sentence when the read fails. The check
// before any code, link or signature of a project named by the page.
Gate<void> solar_project_of_business(const App& app, std::string_view token, std::string_view business_id,
                                     std::string_view project_id);

// {"link", "witnessLinks", "signatures", "marks", "archive"} of the project's links (subject
// "solar_project") in the business; the first failed read's sentence, nothing partial.
Gate<Json> solar_agreement_state(const App& app, std::string_view token, std::string_view business_id,
                                 std::string_view project_id);

// The base64 of a picture stored by the signing page under the business's folder; none without a
// path (no request then) or when it cannot be fetched.
std::optional<std::string> agreement_file_base64(const App& app, std::string_view token, std::string_view business_id,
                                                 const std::optional<std::string>& path);

}  // namespace pos
