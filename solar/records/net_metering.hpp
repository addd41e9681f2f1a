#pragma once
// NetMeteringState: a project's net-metering application, kept in its design: the utility the
// application goes to, the values entered for it and the documents attached to it
// (ProjectDocumentRef, a stored file). All three readers are tolerant, in one direction: a bad
// document list or bad values never cost the utility, but a bad or missing utility costs the
// whole state.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "solar/records/enums.hpp"

namespace pos::solar {

struct ProjectDocumentRef {
  std::string path;         // where the stored file lies
  std::string name;         // the file's name as shown
  std::uint64_t size = 0;   // bytes: a JSON whole number of 0 or more (1024.0 is refused)
  std::string mime;
  std::string uploaded_at;  // "uploadedAt", the text as given

  bool operator==(const ProjectDocumentRef&) const = default;
  // "struct ProjectDocumentRef": all five required, the array form exactly five values.
  static const RecordReader<ProjectDocumentRef>& json_reader();
};

struct NetMeteringState {
  ElectricUtility utility = ElectricUtility::stelco;   // required
  std::map<std::string, std::string> values;           // entered values by key; empty when missing
  std::optional<std::map<std::string, ProjectDocumentRef>> documents;  // by document key

  bool operator==(const NetMeteringState&) const = default;
  static const RecordReader<NetMeteringState>& json_reader();  // "struct NetMeteringState"
};

// Null and every unreadable value give none.
std::optional<NetMeteringState> read_net_metering_state(const Json& value);
// Anything but an object gives the empty map. Texts stay as they are, numbers become their JSON
// text ("12", "2.5", "12.0"); members holding null, true/false, arrays or objects are left out.
std::map<std::string, std::string> read_net_metering_values(const Json& value);
// Null, a value that is not an object, and an object with any one unreadable document give none;
// an empty object gives the empty map.
std::optional<std::map<std::string, ProjectDocumentRef>> read_net_metering_documents(const Json& value);

}  // namespace pos::solar
