#include "solar/records/solar_project.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/lenient.hpp"
#include "solar/records/member_readers.hpp"

namespace pos::solar {

const RecordReader<SolarProject>& SolarProject::json_reader() {
  using P = SolarProject;
  static const auto reader =
      RecordReader<P>("SolarProject")
          .required("id", &P::id)
          .with_default("business_id", &P::business_id, std::string())
          .optional("reference", &P::reference)
          .required("name", &P::name)
          .with_default("status", &P::status, std::string())
          .with_default("source_type", &P::source_type, std::string())
          .optional("source_id", &P::source_id)
          .optional("customer_id", &P::customer_id)
          .with_default("site", &P::site, ProjectSite{}, lenient(read_project_site))
          .with_default("design", &P::design, ProjectDesign{}, lenient(read_design_member))
          .with_default("drawings", &P::drawings, std::nullopt, lenient(read_json_member))
          .optional("notes", &P::notes)
          .with_default("created_at", &P::created_at, std::string())
          .with_default("documents", &P::documents, {}, read_solar_project_documents)
          .keep_last_repeat();
  return reader;
}

std::expected<SolarProject, JsonError> read_solar_project(const Json& value, const ReadContext& ctx) {
  return SolarProject::json_reader().read(value, ctx);
}

}  // namespace pos::solar
