/*
 * Loads the business a document is printed for, the document's own row, and the logo and
 * verification code that go with them. The record from document_business_of is what the other
 * functions take as their business argument, and they read its "id" to check ownership or find
 * files. Each function that reads the store takes its own guard.
 */
#include "app/docprint/document_business.hpp"

#include <nlohmann/json.hpp>

#include "cloud/sync/images.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"
#include "core/util/files.hpp"

namespace pos {

Gate<Json> load_document_business(const App& app) {
  auto id = open_business_id(app);
  if (!id) return std::unexpected(id.error());
  return document_business_of(app, *id);
}

Gate<Json> document_business_of(const App& app, std::string_view business_id) {
  const std::string id(business_id);
  // One guard covers both reads, so the business and its taxes are taken together.
  auto guard = read_db(*app.store);
  auto row = get_row(*guard, "businesses", id);
  if (!row) return std::unexpected(row.error().text);
  if (!*row) return std::unexpected(std::string("The business is not on this computer."));
  auto taxes = select_rows(*guard, "cloud_taxes", "business_id = ?1", {id}, "id", kEveryRow, 0);
  if (!taxes) return std::unexpected(taxes.error().text);
  Json business = std::move(**row);
  // The tax rows travel inside the business record under "_taxes", which is added here and is not
  // read from the businesses row.
  business["_taxes"] = Json(std::move(*taxes));
  return business;
}

Gate<Json> document_row(const App& app, const Json& business, std::string_view table, std::string_view id,
                        std::string_view not_here) {
  // The lambda drops the guard as soon as the row is fetched; the checks below work on the fetched
  // result.
  auto row = [&] {
    auto guard = read_db(*app.store);
    return get_row(*guard, table, id);
  }();
  if (!row) return std::unexpected(row.error().text);
  // A missing row and another business's row give the same message, so the caller cannot tell them
  // apart.
  if (!*row || json_str(**row, "business_id") != json_str(business, "id"))
    return std::unexpected(std::string(not_here));
  return std::move(**row);
}

std::optional<std::string> document_logo(const App& app, const Json& business) {
  const auto id = json_str(business, "id");
  if (!id) return std::nullopt;
  const auto file = business_image_file(app.data_dir, *id, "");
  if (!file) return std::nullopt;
  return read_file(*file);
}

std::optional<std::string> document_verify_code(const App& app, const Json& business, std::string_view kind,
                                                std::string_view table, std::string_view id) {
  auto guard = lock_db(*app.store);
  // Only a stored code is returned. Otherwise one is issued for later and this call yields none,
  // whether or not the issuing worked.
  if (auto code = stored_doc_code(*guard, kind, id); code && *code) return **code;
  const std::string business_id(json_str(business, "id").value_or(""));
  (void)issue_doc_code(*guard, business_id, kind, table, id);
  return std::nullopt;
}

}  // namespace pos
