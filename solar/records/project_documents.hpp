#pragma once
// SolarProjectDocument: one business document (a quotation, an invoice, an instalment plan)
// attached to a solar project, one row of the cloud table `cloud_solar_project_documents`; a
// project carries its rows as its "documents" list. Read strictly: one bad row fails the list and
// the project that holds it. Other columns of the row (`business_id` among them) are not kept.
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace pos::solar {

struct SolarProjectDocument {
  std::string id;           // required: the attachment row, removed by this id
  std::string project_id;   // required
  std::string source_type;  // required: "quote", "invoice", "installment_plan" or any text
  std::string source_id;    // required: the attached document's id
  std::string created_at;   // the cloud's time stamp as it comes; empty when missing

  bool operator==(const SolarProjectDocument&) const = default;
  // "struct SolarProjectDocument"; the array form is four or five texts.
  static const RecordReader<SolarProjectDocument>& json_reader();
};

// The list in the order given, neither sorted nor deduplicated. Anything but an array, null
// included, fails with "invalid type: {found}, expected a sequence"; the first row that fails
// fails the list with its own error.
std::expected<std::vector<SolarProjectDocument>, JsonError> read_solar_project_documents(const Json& value,
                                                                                       const ReadContext& ctx = {});
std::expected<SolarProjectDocument, JsonError> read_solar_project_document(const Json& value,
                                                                           const ReadContext& ctx = {});

}  // namespace pos::solar
