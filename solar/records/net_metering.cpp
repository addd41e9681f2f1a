/*
 * Reads a project's net-metering application so that damage in its details does not lose the
 * application itself. The state's table calls a strict reader for the utility and wrapped, never
 * failing readers for the values and documents, and read_net_metering_state turns any remaining
 * failure into none. Single documents are read strictly, and the list reader decides what one bad
 * document means.
 */
#include "solar/records/net_metering.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/lenient.hpp"
#include "solar/records/tolerant.hpp"

namespace pos::solar {

const RecordReader<ProjectDocumentRef>& ProjectDocumentRef::json_reader() {
  static const auto reader = RecordReader<ProjectDocumentRef>("ProjectDocumentRef")
                                 .required("path", &ProjectDocumentRef::path)
                                 .required("name", &ProjectDocumentRef::name)
                                 .required("size", &ProjectDocumentRef::size)
                                 .required("mime", &ProjectDocumentRef::mime)
                                 .required("uploadedAt", &ProjectDocumentRef::uploaded_at)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<NetMeteringState>& NetMeteringState::json_reader() {
  // The utility's reader is passed without the lenient wrapper, so its error fails the record. The
  // other two are wrapped and can only give a fallback: an empty map for values, none for
  // documents.
  static const auto reader =
      RecordReader<NetMeteringState>("NetMeteringState")
          .required("utility", &NetMeteringState::utility, read_electric_utility)
          .with_default("values", &NetMeteringState::values, {}, lenient(read_net_metering_values))
          .with_default("documents", &NetMeteringState::documents, std::nullopt, lenient(read_net_metering_documents))
          .keep_last_repeat();
  return reader;
}

std::optional<NetMeteringState> read_net_metering_state(const Json& value) {
  return read_or_none(NetMeteringState::json_reader(), value);
}

std::map<std::string, std::string> read_net_metering_values(const Json& value) {
  std::map<std::string, std::string> out;
  if (!value.is_object()) return out;
  for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
    // The kind is tested first because read_lenient_text gives the empty text for null or true,
    // which would then look like an entered blank: {"a": 12, "b": null} gives only a = "12".
    if (member.is_string() || member.is_number()) out.emplace(key, read_lenient_text(member));
  }
  return out;
}

std::optional<std::map<std::string, ProjectDocumentRef>> read_net_metering_documents(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  std::map<std::string, ProjectDocumentRef> out;
  for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
    auto document = ProjectDocumentRef::json_reader().read(member);
    // One unreadable document drops the whole list, including those already read, but the state
    // keeps its utility and values.
    if (!document) return std::nullopt;
    out.emplace(key, std::move(*document));
  }
  return out;
}

}  // namespace pos::solar
