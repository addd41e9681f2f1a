#pragma once
// The suite's projects, kept only in the cloud: rows inserted and changed, one project read with
// its document links, patched, removed with its stored folder and duplicated with copies of its
// files; documents tied to projects; stored files reached through signed addresses; document
// codes; and the documents a project can start from. Every call goes to the cloud at once and
// keeps nothing here. Refusals keep the cloud's status in front of its message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client/cloud_client.hpp"

namespace pos {

inline constexpr std::string_view kSolarProjectsTable = "/rest/v1/cloud_solar_projects";
inline constexpr std::string_view kSolarLinksTable = "/rest/v1/cloud_solar_project_documents";
inline constexpr std::string_view kSolarProjectFolder = "solar-project-documents";
inline constexpr std::string_view kSolarDatasheetFolder = "solar-datasheets";
inline constexpr std::string_view kAlreadyAttached = "That document is already attached to a project.";
inline constexpr std::string_view kSolarProjectNotFound = "Project not found.";

// POST (insert) or PATCH (update, `path` carrying its filters) with the stored row asked back:
// the first row answered, or the answer itself when it is not a non-empty list.
CloudResult<Json> insert_solar_row(const CloudClient& client, std::string_view token, std::string_view table_path,
                                   const Json& row);
CloudResult<Json> update_solar_row(const CloudClient& client, std::string_view token, std::string_view path,
                                   const Json& changes);

// The business's project with "documents" (its links, oldest first); none for another
// business's project or an unknown id.
CloudResult<std::optional<Json>> fetch_solar_project(const CloudClient& client, std::string_view token,
                                                     std::string_view business_id, std::string_view project_id);

// Sends only the patchable keys of `patch` (name, status, notes, site, design, drawings,
// customer_id) with `updated_at` stamped now, then reads the project back (the update's answer
// when it is gone).
CloudResult<Json> patch_solar_project(const CloudClient& client, std::string_view token, std::string_view business_id,
                                      std::string_view project_id, const Json& patch);

// Deletes the row, then asks for its stored folder to go; the folder's outcome is not looked at.
CloudResult<void> remove_solar_project(const CloudClient& client, std::string_view token, std::string_view business_id,
                                       std::string_view project_id);

// Copies one stored file of the project folder under the new project; none when the copy failed
// or the path is no file of the business (`business_file_path`), which is then never sent.
std::optional<std::string> copy_project_file(const CloudClient& client, std::string_view token,
                                             std::string_view business_id, std::string_view new_project_id,
                                             std::string_view stored_path);

// A "draft" "Copy of <name>" of the business's project with its net-metering documents and
// drawing tracings copied; "copySkipped" names those whose copy failed.
CloudResult<Json> duplicate_project_copy(const CloudClient& client, std::string_view token,
                                         std::string_view business_id, const std::optional<std::string>& user_id,
                                         std::string_view project_id);

// Ties a document to a project; `source_type` is already normalised ("quote", "invoice",
// "installment_plan"). A tie the cloud already holds (409, or "23505" in any refusal) fails with
// kAlreadyAttached.
CloudResult<Json> attach_solar_project_document(const CloudClient& client, std::string_view token,
                                                std::string_view business_id, std::string_view project_id,
                                                std::string_view source_type, std::string_view source_id);

// Whether the suite serves files of `folder` (exactly "solar-project-documents" or
// "solar-datasheets").
bool solar_file_folder(std::string_view folder);
// The signed download address of a stored file of the business; "Unsupported Solar file folder:
// ..." before any request for another folder.
CloudResult<std::string> solar_file_signed_url(const CloudClient& client, std::string_view token,
                                               std::string_view business_id, std::string_view folder,
                                               std::string_view path);
// The file's bytes fetched from its signed address; "That file could not be downloaded." for an
// answer outside 200 to 299.
CloudResult<std::string> download_solar_file(const CloudClient& client, std::string_view token,
                                             std::string_view business_id, std::string_view folder,
                                             std::string_view path);

// The verification code the cloud issues for (kind, id); none when it answers anything but a
// non-empty text.
CloudResult<std::optional<std::string>> issue_document_code(const CloudClient& client, std::string_view token,
                                                            std::string_view kind, std::string_view reference_id);

// The business's quotations, invoices or plans (by the normalised kind) a project can start
// from, newest first, as {id, type, label, customer, total, currency, status, createdAt}.
CloudResult<Json> list_solar_source_documents(const CloudClient& client, std::string_view token,
                                              std::string_view business_id, std::string_view kind,
                                              std::uint64_t limit);

}  // namespace pos
