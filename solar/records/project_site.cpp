/*
 * Reads the site of a project from JSON and writes it back under the key "site". Reading never
 * reports an error: a value that gives no site becomes an empty one. The reader's table and the
 * writer's chain list the same thirteen keys and have to be changed together.
 */
#include "solar/records/project_site.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/tolerant.hpp"

namespace pos::solar {

const RecordReader<ProjectSite>& ProjectSite::json_reader() {
  // Built on the first call and reused. Each key is tied to its member here, and the camel-case
  // spelling is the one looked up, so "minAmbientC" fills min_ambient_c.
  static const auto reader = RecordReader<ProjectSite>("ProjectSite")
                                 .optional("address", &ProjectSite::address)
                                 .optional("atoll", &ProjectSite::atoll)
                                 .optional("island", &ProjectSite::island)
                                 .optional("street", &ProjectSite::street)
                                 .optional("minAmbientC", &ProjectSite::min_ambient_c)
                                 .optional("maxCellC", &ProjectSite::max_cell_c)
                                 .optional("peakSunHours", &ProjectSite::peak_sun_hours)
                                 .optional("lat", &ProjectSite::lat)
                                 .optional("lng", &ProjectSite::lng)
                                 .optional("zoom", &ProjectSite::zoom)
                                 .optional("shadingLoss", &ProjectSite::shading_loss)
                                 .optional("tariff", &ProjectSite::tariff)
                                 .optional("dailyUseKwh", &ProjectSite::daily_use_kwh)
                                 .keep_last_repeat();
  return reader;
}

ProjectSite read_project_site(const Json& value) {
  // The fallback is a default ProjectSite, so a caller cannot tell a value that failed to read
  // from a site with nothing filled in.
  return read_or_none(ProjectSite::json_reader(), value).value_or(ProjectSite{});
}

void write_project_site(ValueRecordWriter& into, const ProjectSite& site) {
  // The inner record is completed by take() before it is attached to `into`. A key spelled
  // differently here than in json_reader would be written but not found again on the next read,
  // and a new member left out here would be lost when the project is saved.
  into.put_record("site", ValueRecordWriter()
                              .put("address", site.address)
                              .put("atoll", site.atoll)
                              .put("island", site.island)
                              .put("street", site.street)
                              .put("minAmbientC", site.min_ambient_c)
                              .put("maxCellC", site.max_cell_c)
                              .put("peakSunHours", site.peak_sun_hours)
                              .put("lat", site.lat)
                              .put("lng", site.lng)
                              .put("zoom", site.zoom)
                              .put("shadingLoss", site.shading_loss)
                              .put("tariff", site.tariff)
                              .put("dailyUseKwh", site.daily_use_kwh)
                              .take());
}

}  // namespace pos::solar
