/*
 * Sends solar project work to the cloud's REST tables and turns each answer into JSON rows, a
 * plain value or a `CloudError`. A typical call builds a filtered path, sends it, and returns
 * early on failure, so later steps work only on a good answer. Filters on the projects table pair
 * the project id with the business id. Duplicating leans on the other functions here and needs
 * their order: fetch the source, insert the new row, copy files under the new row's id, then patch
 * the new paths in. Attaching a document also shares `client.unconfirmed`, which carries a link id
 * from one attempt to the next.
 */
#include "cloud/solar/solar_projects.hpp"

#include <array>
#include <future>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/files/private_files.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/solar/solar_rows.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

// The only keys a caller can change through `patch_solar_project`. Others in the patch, such as
// "id" or "business_id", are dropped without an error, so a new editable column has to be added
// here before its edits reach the cloud.
constexpr std::array kPatchableProjectKeys{"name", "status", "notes", "site", "design", "drawings", "customer_id"};

// The first row of a representation answer, or the answer itself when it is not a non-empty list.
Json first_or_answer(Json answer) {
  // `[{"id":"a"}]` becomes `{"id":"a"}`, while `[]` stays `[]`, so a caller that needs an object
  // still has to test for one.
  if (answer.is_array() && !answer.empty()) return std::move(answer[0]);
  return answer;
}

// A write with the stored row asked back.
CloudResult<Json> send_solar_row(const CloudClient& client, std::string_view token, std::string_view method,
                                 std::string_view path, const Json& body) {
  auto req = cloud_request(client, method, path, token);
  req.header("Prefer", "return=representation").json(body);
  auto answer = send_cloud_json(req);
  if (!answer) return answer;
  return first_or_answer(std::move(*answer));
}

CloudResult<Json> solar_get(const CloudClient& client, std::string_view token, const std::string& path) {
  return send_cloud_json(cloud_request(client, "GET", path, token));
}

// An answer that is not a list counts as no rows. The list is taken out by reference and moved, so
// the rows are not copied.
std::vector<Json> rows_of(Json answer) {
  if (!answer.is_array()) return {};
  return std::move(answer.get_ref<Json::array_t&>());
}

// For project "p1" of business "b1" this gives `id=eq.p1&business_id=eq.b1`, without the leading
// "?" or "&", which the caller supplies. Encoding keeps a character such as "&" inside an id from
// starting another filter.
std::string project_filter(std::string_view project_id, std::string_view business_id) {
  return "id=eq." + percent_encode(project_id) + "&business_id=eq." + percent_encode(business_id);
}

// Null for a missing key and for a value that is no object, so look-ups can be chained with one
// null test each. A member that is present but JSON null still gives a pointer. The pointer looks
// into `v` and is good only while `v` stays alive and unchanged.
const Json* member_of(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A non-empty text member, or none.
std::optional<std::string> solar_path_text(const Json& v) {
  const Json* path = member_of(v, "path");
  if (!path || !path->is_string() || path->get_ref<const std::string&>().empty()) return std::nullopt;
  return path->get<std::string>();
}

}  // namespace

CloudResult<Json> insert_solar_row(const CloudClient& client, std::string_view token, std::string_view table_path,
                                   const Json& row) {
  // A row made here carries its id, so the save that a lost answer invites again is the same row.
  auto answer = insert_rows_once(client, token, table_path, row);
  if (!answer) return answer;
  return first_or_answer(std::move(*answer));
}

// An update whose answer is an empty list is no error here: the empty list comes back as the
// value.
CloudResult<Json> update_solar_row(const CloudClient& client, std::string_view token, std::string_view path,
                                   const Json& changes) {
  return send_solar_row(client, token, "PATCH", path, changes);
}

CloudResult<std::optional<Json>> fetch_solar_project(const CloudClient& client, std::string_view token,
                                                     std::string_view business_id, std::string_view project_id) {
  // Asking for both ids makes another business's project look the same as an unknown one: an empty
  // list.
  const std::string project_path = std::string(kSolarProjectsTable) + "?select=*&" +
                                   project_filter(project_id, business_id) + "&limit=1";
  const std::string links_path = std::string(kSolarLinksTable) + "?select=*&project_id=eq." +
                                 percent_encode(project_id) + "&business_id=eq." + percent_encode(business_id) +
                                 "&order=created_at.asc,id.asc";
  // Both reads at once; the project's answer decides first when both fail. Every document linked
  // to the project comes, past the cloud's row cap.
  auto links = std::async(std::launch::async,
                          [&] { return read_all_pages(cloud_page_reader(client, std::string(token), true), links_path); });
  // The project is read on this thread while the links are read on another. That task borrows
  // `client`, `token` and `links_path` by reference, so `get` waits for it before either error is
  // returned.
  auto project = solar_get(client, token, project_path);
  auto link_rows = links.get();
  if (!project) return std::unexpected(project.error());
  if (!link_rows) return std::unexpected(link_rows.error());
  auto projects = rows_of(std::move(*project));
  // No such project is a success holding none, not an error, so callers test the result first and
  // the optional inside it second.
  if (projects.empty()) return std::optional<Json>{};
  // The join returns as many projects as it is given, so with exactly one going in,
  // `joined.front()` exists and is the project asked for.
  projects.resize(1);
  auto joined = solar_project_cloud_row(std::move(projects), std::move(*link_rows));
  return std::optional<Json>(std::move(joined.front()));
}

CloudResult<Json> patch_solar_project(const CloudClient& client, std::string_view token, std::string_view business_id,
                                      std::string_view project_id, const Json& patch) {
  Json changes = Json::object();
  // A patch that is no object adds no keys, and the request then carries the time stamp alone.
  if (patch.is_object()) {
    for (const char* key : kPatchableProjectKeys) {
      // A key that is present with null is sent as null, while an absent key is left out and its
      // column stays as it was. `{"name":"A","id":"x"}` sends "name" and "updated_at" only.
      if (auto it = patch.find(key); it != patch.end()) changes[key] = *it;
    }
  }
  changes["updated_at"] = rfc3339_utc(clock().now());
  auto updated = update_solar_row(client, token,
                                  std::string(kSolarProjectsTable) + "?" + project_filter(project_id, business_id),
                                  changes);
  if (!updated) return updated;
  // The update's answer is the bare row; reading the project again adds its "documents". If this
  // read fails, its error is returned although the update has already been accepted.
  auto read = fetch_solar_project(client, token, business_id, project_id);
  if (!read) return std::unexpected(read.error());
  if (*read) return std::move(**read);
  return std::move(*updated);
}

CloudResult<void> remove_solar_project(const CloudClient& client, std::string_view token, std::string_view business_id,
                                       std::string_view project_id) {
  auto deleted = send_cloud_json(cloud_request(
      client, "DELETE", std::string(kSolarProjectsTable) + "?" + project_filter(project_id, business_id), token));
  // A failed delete stops here, before the folder is touched, so a project that is still stored
  // keeps its files.
  if (!deleted) return std::unexpected(deleted.error());
  // The row is gone; stored files left behind cost storage, not correctness.
  (void)private_files_call(client, token,
                           Json{{"action", "delete-folder"},
                                {"businessId", std::string(business_id)},
                                {"folder", std::string(kSolarProjectFolder)},
                                {"prefix", std::string(business_id) + "/" + std::string(project_id)}});
  return {};
}

std::optional<std::string> copy_project_file(const CloudClient& client, std::string_view token,
                                             std::string_view business_id, std::string_view new_project_id,
                                             std::string_view stored_path) {
  // The stored path comes from the page's own edits: only a file of this business is copied, so
  // a path naming another business's file (the copy folds its ".." steps) never leaves here.
  if (!business_file_path(stored_path, business_id)) return std::nullopt;
  // Copying "b1/p1/plan.PDF" to project "p2" gives "b1/p2/<new id>.pdf". The new id keeps two
  // sources with the same file name apart, and the business and project prefix is the one
  // `remove_solar_project` asks to have deleted.
  std::string to = std::string(business_id) + "/" + std::string(new_project_id) + "/" + new_id() + "." +
                   solar_file_extension(stored_path);
  auto copied = private_files_call(client, token,
                                   Json{{"action", "copy"},
                                        {"businessId", std::string(business_id)},
                                        {"folder", std::string(kSolarProjectFolder)},
                                        {"from", std::string(stored_path)},
                                        {"to", to}});
  // A failed copy is reported as none, not as an error, so a duplication can go on with its other
  // files.
  if (!copied) return std::nullopt;
  return to;
}

// Inserts the new row first, with design and drawings still naming the source's files, because the
// copies are stored under the id that the insert answers. The new paths are then collected in
// `changes` and sent as a single patch.
CloudResult<Json> duplicate_project_copy(const CloudClient& client, std::string_view token,
                                         std::string_view business_id, const std::optional<std::string>& user_id,
                                         std::string_view project_id) {
  auto source = fetch_solar_project(client, token, business_id, project_id);
  if (!source) return std::unexpected(source.error());
  if (!*source) return std::unexpected(CloudError::api(std::string(kSolarProjectNotFound)));
  const Json& from = **source;

  Json row = Json::object();
  row["business_id"] = std::string(business_id);
  const Json* name = member_of(from, "name");
  // "Roof" becomes "Copy of Roof"; a missing or non-text name gives "Copy of Project".
  row["name"] = "Copy of " + (name && name->is_string() ? name->get<std::string>() : std::string("Project"));
  row["status"] = "draft";
  // These two are sent in every copy, as an empty object when the source lacks them.
  for (const char* key : {"site", "design"}) {
    const Json* v = member_of(from, key);
    row[key] = v ? *v : Json::object();
  }
  // Unlike "site" and "design", these are left out when missing or null, so the insert names no
  // value for them.
  for (const char* key : {"drawings", "notes", "customer_id"}) {
    if (const Json* v = member_of(from, key); v && !v->is_null()) row[key] = *v;
  }
  if (user_id && !user_id->empty()) row["created_by"] = *user_id;

  auto stored = insert_solar_row(client, token, kSolarProjectsTable, row);
  if (!stored) return stored;
  const Json* new_id_value = member_of(*stored, "id");
  // The answer may be something other than a row, and without a text id there is no folder to copy
  // into and no row to patch.
  if (!new_id_value || !new_id_value->is_string()) {
    return std::unexpected(CloudError::other("Duplicated project has no id"));
  }
  const std::string new_project = new_id_value->get<std::string>();

  std::vector<std::string> skipped;
  Json changes = Json::object();
  // `design`, `metering` and `documents`, like `drawings` and `sheets` below, point into
  // `*stored`. It must not be moved or changed until the last of them has been used.
  const Json* design = member_of(*stored, "design");
  const Json* metering = design ? member_of(*design, "netMetering") : nullptr;
  const Json* documents = metering ? member_of(*metering, "documents") : nullptr;
  if (documents && documents->is_object()) {
    Json copied = Json::object();
    // nlohmann's object keeps its keys in byte order, the order the copies are made in.
    for (const auto& [key, entry] : documents->items()) {
      const auto path = solar_path_text(entry);
      // An entry without a stored path has no file to copy; it is left out of the new list and not
      // counted as skipped.
      if (!path) continue;
      if (auto to = copy_project_file(client, token, business_id, new_project, *path)) {
        // The entry keeps its other members; just the path changes to the copy's.
        Json moved = entry;
        moved["path"] = *to;
        copied[key] = std::move(moved);
      } else {
        const Json* label = member_of(entry, "name");
        // A failed copy is left out of `copied`, so the new project does not point at the source's
        // file. It is reported by its name, or by its key when it has no text name.
        skipped.push_back(label && label->is_string() ? label->get<std::string>() : key);
      }
    }
    Json new_design = design ? *design : Json::object();
    // `contains` comes first because `[]` on a non-const JSON object would add the missing key.
    if (new_design.is_object() && new_design.contains("netMetering") && new_design["netMetering"].is_object()) {
      // The whole set is replaced, even by an empty one. With documents "a" and "b" where the copy
      // of "b" fails, the new project lists "a" alone.
      new_design["netMetering"]["documents"] = std::move(copied);
    }
    changes["design"] = std::move(new_design);
  }
  const Json* drawings = member_of(*stored, "drawings");
  const Json* sheets = drawings ? member_of(*drawings, "sheets") : nullptr;
  if (sheets && sheets->is_array()) {
    Json new_sheets = Json::array();
    // Stays false when no sheet names a tracing file; the drawings stored by the insert are then
    // already right and are not sent again.
    bool any_tracing = false;
    for (const auto& sheet : *sheets) {
      Json kept = sheet;
      const Json* tracing = member_of(sheet, "tracing");
      const auto path = tracing ? solar_path_text(*tracing) : std::nullopt;
      if (path) {
        any_tracing = true;
        const Json* label = member_of(*tracing, "name");
        const std::string name_text = label && label->is_string() ? label->get<std::string>() : "tracing image";
        if (auto to = copy_project_file(client, token, business_id, new_project, *path)) {
          kept["tracing"]["path"] = *to;
        } else {
          // The sheet itself stays and loses only its tracing, which would otherwise still name
          // the source project's file.
          kept.erase("tracing");
          skipped.push_back(name_text);
        }
      }
      // Sheets are added whether or not they have a tracing, so their number and order match the
      // source.
      new_sheets.push_back(std::move(kept));
    }
    if (any_tracing) {
      Json new_drawings = *drawings;
      if (new_drawings.is_object()) new_drawings["sheets"] = std::move(new_sheets);
      changes["drawings"] = std::move(new_drawings);
    }
  }

  Json result;
  // With nothing to change, a plain read replaces the patch, so both ways the result normally
  // carries the joined "documents". The inserted row stands in if that read finds no project.
  if (!changes.empty()) {
    auto patched = patch_solar_project(client, token, business_id, new_project, changes);
    if (!patched) return patched;
    result = std::move(*patched);
  } else {
    auto read = fetch_solar_project(client, token, business_id, new_project);
    if (!read) return std::unexpected(read.error());
    result = *read ? std::move(**read) : std::move(*stored);
  }
  // Added after the last request, so "copySkipped" reaches the caller but is not stored with the
  // project.
  if (!skipped.empty() && result.is_object()) result["copySkipped"] = skipped;
  return result;
}

CloudResult<Json> attach_solar_project_document(const CloudClient& client, std::string_view token,
                                                std::string_view business_id, std::string_view project_id,
                                                std::string_view source_type, std::string_view source_id) {
  // The link carries an id made here, the id of the earlier attempt whose answer was lost when
  // there is one: a refusal for a repeated link, or a lost answer, is settled by looking for it,
  // so the retry finds its own link where a link made before is refused as attached already.
  const std::string key = "solar link " + std::string(business_id) + " " + std::string(project_id) + " " +
                          std::string(source_type) + " " + std::string(source_id);
  // The id is remembered per business, project, source type and source id, so only a retry of this
  // same link reuses it.
  const std::string id = client.unconfirmed.id_for(key).value_or(new_id());
  auto req = cloud_request(client, "POST", kSolarLinksTable, token);
  req.header("Prefer", "return=representation")
      .json(Json{{"id", id},
                 {"business_id", std::string(business_id)},
                 {"project_id", std::string(project_id)},
                 {"source_type", std::string(source_type)},
                 {"source_id", std::string(source_id)}});
  const auto ahead = client.unconfirmed.sending(key, id);
  auto res = req.send();
  // Looks by id alone, since the id belongs to this link. A failed look-up, no such link and a
  // found link stay three separate outcomes.
  const auto own_link = [&]() -> CloudResult<std::optional<Json>> {
    auto found = send_cloud_json(cloud_request(
        client, "GET", std::string(kSolarLinksTable) + "?select=*&id=eq." + percent_encode(id), token));
    if (!found) return std::unexpected(found.error());
    if (!found->is_array() || found->empty()) return std::optional<Json>();
    return std::optional<Json>((*found)[0]);
  };
  if (!res) {
    // When the request cannot have reached the cloud there is no link to look for, and the error
    // goes back at once.
    if (!may_have_landed(res.error())) return std::unexpected(res.error());
    if (auto found = own_link(); found && *found) {
      client.unconfirmed.forget(key);
      return std::move(**found);
    }
    // Suppose id A was sent, its answer was lost and the look-up found nothing. The next attempt
    // sends A again; if the first one landed after all, the cloud refuses the repeat, `own_link`
    // finds A and the attach succeeds.
    client.unconfirmed.remember(key, id);
    return std::unexpected(res.error());
  }
  // Any answer, even a refusal, settles what became of this attempt, so the id need not be kept
  // for another.
  client.unconfirmed.forget(key);
  if (res->status >= 200 && res->status <= 299) return first_or_answer(json_or_null(res->body));
  // 23505 is PostgreSQL's unique-violation code. If the row with this id exists, the conflict is
  // with our own earlier attempt and counts as success; otherwise, or when the look-up fails, the
  // document is reported as attached already.
  if (res->status == 409 || res->body.find("23505") != std::string::npos) {
    if (auto found = own_link(); found && *found) return std::move(**found);
    return std::unexpected(CloudError::api(std::string(kAlreadyAttached)));
  }
  return std::unexpected(CloudError::api(cloud_error_body(res->status, res->body)));
}

// The comparison is exact, so a folder name in other letter case is refused.
bool solar_file_folder(std::string_view folder) {
  return folder == kSolarProjectFolder || folder == kSolarDatasheetFolder;
}

CloudResult<std::string> solar_file_signed_url(const CloudClient& client, std::string_view token,
                                               std::string_view business_id, std::string_view folder,
                                               std::string_view path) {
  if (!solar_file_folder(folder)) {
    return std::unexpected(CloudError::api("Unsupported Solar file folder: " + std::string(folder)));
  }
  return private_file_download_url(client, token, business_id, folder, path);
}

CloudResult<std::string> download_solar_file(const CloudClient& client, std::string_view token,
                                             std::string_view business_id, std::string_view folder,
                                             std::string_view path) {
  auto url = solar_file_signed_url(client, token, business_id, folder, path);
  if (!url) return std::unexpected(url.error());
  // The address is already signed, so the user's token is not handed to this request.
  auto res = plain_request(client, "GET", *url).send();
  if (!res) return std::unexpected(res.error());
  if (res->status < 200 || res->status > 299) {
    return std::unexpected(CloudError::api("That file could not be downloaded."));
  }
  return std::move(res->body);
}

CloudResult<std::optional<std::string>> issue_document_code(const CloudClient& client, std::string_view token,
                                                            std::string_view kind, std::string_view reference_id) {
  auto req = cloud_request(client, "POST", "/rest/v1/rpc/issue_document_code", token);
  req.json(Json{{"p_kind", std::string(kind)}, {"p_ref_id", std::string(reference_id)}});
  auto answer = send_cloud_json(req);
  if (!answer) return std::unexpected(answer.error());
  // An empty or non-text answer is a success without a code, which lets callers tell it from a
  // failed call.
  if (answer->is_string() && !answer->get_ref<const std::string&>().empty()) {
    return std::optional<std::string>(answer->get<std::string>());
  }
  return std::optional<std::string>{};
}

CloudResult<Json> list_solar_source_documents(const CloudClient& client, std::string_view token,
                                              std::string_view business_id, std::string_view kind,
                                              std::uint64_t limit) {
  // Only these two kinds are tested; any other value is read as invoices.
  const bool plans = kind == "installment_plan";
  const bool quotes = kind == "quote";
  std::string path;
  if (plans) {
    path = "/rest/v1/cloud_installment_plans?select=id,reference,status,total_amount,borrower_full_name,created_at"
           "&business_id=eq." + percent_encode(business_id) + "&status=neq.cancelled&order=created_at.desc&limit=" +
           std::to_string(limit);
  } else {
    // Rows without a type are asked for along with invoices, in line with the loop below, which
    // calls everything but "quotation" an "invoice".
    path = "/rest/v1/cloud_invoices?select=id,invoice_number,type,status,customer_name,total,currency,created_at"
           "&business_id=eq." + percent_encode(business_id) + "&status=neq.cancelled&deleted_at=is.null" +
           (quotes ? "&type=eq.quotation" : "&or=(type.eq.invoice,type.is.null)") +
           "&order=created_at.desc&limit=" + std::to_string(limit);
  }
  auto answer = solar_get(client, token, path);
  if (!answer) return answer;
  Json out = Json::array();
  if (!answer->is_array()) return out;
  // A missing member becomes null, so each document has the same keys whatever the row holds.
  auto value = [](const Json& row, const char* key) {
    const Json* v = member_of(row, key);
    return v ? *v : Json(nullptr);
  };
  // A quotation whose number is null, empty or not text is labelled "Quote".
  auto label_text = [](const Json& v, const char* fallback) {
    return v.is_string() && !v.get_ref<const std::string&>().empty() ? v : Json(fallback);
  };
  for (const auto& row : *answer) {
    Json doc = Json::object();
    doc["id"] = value(row, "id");
    if (plans) {
      doc["type"] = "installment_plan";
      doc["label"] = label_text(value(row, "reference"), "Plan");
      doc["customer"] = value(row, "borrower_full_name");
      doc["total"] = value(row, "total_amount");
      // The plans query asks for no currency, so the key is present with null to match the other
      // kinds.
      doc["currency"] = nullptr;
    } else {
      const Json type = value(row, "type");
      const bool quote = type.is_string() && type.get_ref<const std::string&>() == "quotation";
      doc["type"] = quote ? "quote" : "invoice";
      doc["label"] = label_text(value(row, "invoice_number"), quote ? "Quote" : "Invoice");
      doc["customer"] = value(row, "customer_name");
      doc["total"] = value(row, "total");
      doc["currency"] = value(row, "currency");
    }
    doc["status"] = value(row, "status");
    doc["createdAt"] = value(row, "created_at");
    out.push_back(std::move(doc));
  }
  return out;
}

}  // namespace pos
