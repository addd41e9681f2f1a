/*
 * Reads the document rows attached to a solar project: one table of keys describes a row, the
 * single-row function applies that table, and the list function applies the single-row function to
 * each element.
 */
#include "solar/records/project_documents.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar {

const RecordReader<SolarProjectDocument>& SolarProjectDocument::json_reader() {
  using D = SolarProjectDocument;
  // Built once, on the first call, and shared by later ones. The order of the entries is also the
  // order of the array form, so created_at, the one that may be missing, has to stay last.
  static const auto reader = RecordReader<D>("SolarProjectDocument")
                                 .required("id", &D::id)
                                 .required("project_id", &D::project_id)
                                 .required("source_type", &D::source_type)
                                 .required("source_id", &D::source_id)
                                 .with_default("created_at", &D::created_at, std::string())
                                 .keep_last_repeat();
  return reader;
}

std::expected<std::vector<SolarProjectDocument>, JsonError> read_solar_project_documents(const Json& value,
                                                                                       const ReadContext& ctx) {
  return list_of<SolarProjectDocument>(read_solar_project_document)(value, ctx);
}

std::expected<SolarProjectDocument, JsonError> read_solar_project_document(const Json& value, const ReadContext& ctx) {
  return SolarProjectDocument::json_reader().read(value, ctx);
}

}  // namespace pos::solar
