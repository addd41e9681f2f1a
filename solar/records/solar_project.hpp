#pragma once
// SolarProject: one solar PV project, keyed by the snake_case columns of the cloud table
// `cloud_solar_projects` plus its attached `documents`; columns the record does not know are
// ignored. Its `site` and `design` are read tolerantly and never fail the project (a damaged one
// is the empty site or design); every other key is strict.
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/project_design.hpp"
#include "solar/records/project_documents.hpp"
#include "solar/records/project_site.hpp"

namespace pos::solar {

struct SolarProject {
  std::string id;                          // required
  std::string business_id;                 // null refused, empty when missing
  std::optional<std::string> reference;    // null absent
  std::string name;                        // required
  std::string status;                      // null refused; "archived" leaves the project list
  std::string source_type;                 // the kind of document the project started from
  std::optional<std::string> source_id;
  std::optional<std::string> customer_id;
  ProjectSite site;                        // tolerant
  ProjectDesign design;                    // tolerant
  std::optional<Json> drawings;            // any value but null, unchanged
  std::optional<std::string> notes;
  std::string created_at;
  std::vector<SolarProjectDocument> documents;  // strict

  bool operator==(const SolarProject&) const = default;
  // "struct SolarProject"; in the array form `id` (position 0) and `name` (3) must be there.
  static const RecordReader<SolarProject>& json_reader();
};

std::expected<SolarProject, JsonError> read_solar_project(const Json& value, const ReadContext& ctx = {});

}  // namespace pos::solar
