#include "solar/records/site_inputs.hpp"

#include <nlohmann/json.hpp>

#include "print/pdf/word_block_kinds.hpp"

namespace pos::solar {
namespace {

// A count of a tracker entry, under the count rule of a buffered block: the entry's value is
// tried against its other form when this one refuses it.
std::optional<std::uint64_t> tracker_count(const Json& value) {
  auto r = print::read_shared_buffered_count(value);
  if (!r) return std::nullopt;
  return *r;
}

// The two forms of an entry. Their own failures are never shown (the untagged choice words every
// failure alike), so they only say which form refused.
std::expected<TrackerEntry, JsonError> tracker_pair_form(const Json& value, const ReadContext&) {
  const auto refused = [&] { return std::unexpected(invalid_type(value, "tuple variant TrackerEntry::Pair")); };
  if (!value.is_array() || value.size() != 2) return refused();
  const auto strings = tracker_count(value[0]);
  const auto panels = tracker_count(value[1]);
  if (!strings || !panels) return refused();
  return TrackerEntry{*strings, *panels};
}

std::expected<TrackerEntry, JsonError> tracker_object_form(const Json& value, const ReadContext&) {
  const auto refused = [&] { return std::unexpected(invalid_type(value, "struct variant TrackerEntry::Obj")); };
  if (!value.is_object()) return refused();
  std::optional<std::uint64_t> counts[2];
  for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
    const auto field = tracker_entry_field_from_text(key);
    if (!field) continue;
    auto& slot = counts[static_cast<std::size_t>(*field)];
    if (slot) return refused();  // two names of the panel count
    slot = tracker_count(member);
    if (!slot) return refused();
  }
  if (!counts[0] || !counts[1]) return refused();
  return TrackerEntry{*counts[0], *counts[1], TrackerEntryForm::object};
}

const UntaggedReader<TrackerEntry>& tracker_entry_forms() {
  // A pair is never read as an object nor an object as a pair, so the order only fixes which is tried first.
  static const auto forms = UntaggedReader<TrackerEntry>("TrackerEntry")
                                .form(ValueReader<TrackerEntry>(&tracker_pair_form))
                                .form(ValueReader<TrackerEntry>(&tracker_object_form));
  return forms;
}

}  // namespace

const RecordReader<SiteConditions>& SiteConditions::json_reader() {
  static const auto reader = RecordReader<SiteConditions>("SiteConditions")
                                 .with_default("minAmbientC", &SiteConditions::min_ambient_c, 18.0)
                                 .with_default("maxCellC", &SiteConditions::max_cell_c, 70.0)
                                 .with_default("peakSunHours", &SiteConditions::peak_sun_hours, 5.6)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<OnSiteConstraint>& OnSiteConstraint::json_reader() {
  static const auto reader = RecordReader<OnSiteConstraint>("OnSiteConstraint")
                                 .required("dailyUseKwh", &OnSiteConstraint::daily_use_kwh)
                                 .required("storageKwh", &OnSiteConstraint::storage_kwh)
                                 .keep_last_repeat();
  return reader;
}

std::optional<TrackerEntryField> tracker_entry_field_from_text(std::string_view name) {
  switch (name.size()) {
    case 6:
      return name == "panels" ? std::optional(TrackerEntryField::panels_per_string) : std::nullopt;
    case 7:
      return name == "strings" ? std::optional(TrackerEntryField::strings) : std::nullopt;
    case 15:
      return name == "panelsPerString" ? std::optional(TrackerEntryField::panels_per_string) : std::nullopt;
    case 17:
      return name == "panels_per_string" ? std::optional(TrackerEntryField::panels_per_string) : std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<TrackerEntryField> tracker_entry_field_from_bytes(std::span<const std::byte> name) {
  return tracker_entry_field_from_text(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

std::expected<std::optional<SiteConditions>, JsonError> read_site_conditions(const Json& value,
                                                                             const ReadContext& ctx) {
  return JsonRead<std::optional<SiteConditions>>::read(value, ctx);
}

std::expected<std::optional<OnSiteConstraint>, JsonError> read_on_site_constraint(const Json& value,
                                                                                  const ReadContext& ctx) {
  return JsonRead<std::optional<OnSiteConstraint>>::read(value, ctx);
}

std::expected<TrackerEntry, JsonError> read_tracker_entry_value(const Json& value, const ReadContext& ctx) {
  return tracker_entry_forms().read(value, ctx);
}

std::expected<std::optional<std::vector<TrackerEntry>>, JsonError> read_tracker_entry(const Json& value,
                                                                                      const ReadContext& ctx) {
  return or_null<std::vector<TrackerEntry>>(list_of<TrackerEntry>(&read_tracker_entry_value))(value, ctx);
}

}  // namespace pos::solar
