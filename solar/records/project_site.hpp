#pragma once
// ProjectSite: the site of a solar project (where the installation is, and the climate and use
// figures design and sizing start from), the `site` of a project, with camelCase keys inside a
// project whose own keys are snake_case. The reader interprets nothing: no range is checked and
// nothing is filled in.
//
// Tolerant as a whole: a site with one bad member (text in `lat`, a number in `address`, more
// than thirteen array elements, not an object or array at all) is the empty site; nothing of a
// partly good site survives.
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/json/record_write.hpp"

namespace pos::solar {

struct ProjectSite {
  std::optional<std::string> address;
  std::optional<std::string> atoll;
  std::optional<std::string> island;
  std::optional<std::string> street;
  std::optional<double> min_ambient_c;   // "minAmbientC", lowest ambient temperature, °C
  std::optional<double> max_cell_c;      // "maxCellC", highest cell temperature, °C
  std::optional<double> peak_sun_hours;  // "peakSunHours"
  std::optional<double> lat;
  std::optional<double> lng;
  std::optional<double> zoom;            // a float like the others: 16.5 stays 16.5
  std::optional<double> shading_loss;    // "shadingLoss"
  std::optional<double> tariff;
  std::optional<double> daily_use_kwh;   // "dailyUseKwh"

  bool operator==(const ProjectSite&) const = default;
  // The strict table ("struct ProjectSite"), whose failures read_project_site swallows.
  static const RecordReader<ProjectSite>& json_reader();
};

// Never fails: an unreadable value gives the empty site (every member absent).
ProjectSite read_project_site(const Json& value);

// Adds the member "site" to the object being written: all thirteen keys, an absent member as null
// (a number that is not finite as null too). read_project_site reads it back as the same site.
void write_project_site(ValueRecordWriter& into, const ProjectSite& site);

}  // namespace pos::solar
