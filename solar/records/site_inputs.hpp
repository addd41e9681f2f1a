#pragma once
// Three small inputs that the design, yield and sizing requests carry: the site's climate
// (SiteConditions: coldest ambient, hottest cell, peak sun hours), the on-site use limits of a
// yield request (OnSiteConstraint), and one tracker of a hand-made string layout (TrackerEntry,
// the entries of `manualTrackers`). A key the text repeats keeps its last value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace pos::solar {

// Every field defaulted: {} and [] give 18, 70 and 5.6.
struct SiteConditions {
  double min_ambient_c = 18.0;  // "minAmbientC"
  double max_cell_c = 70.0;     // "maxCellC"
  double peak_sun_hours = 5.6;  // "peakSunHours"

  bool operator==(const SiteConditions&) const = default;
  static const RecordReader<SiteConditions>& json_reader();  // "struct SiteConditions"
};

struct OnSiteConstraint {
  double daily_use_kwh = 0;  // "dailyUseKwh", required
  double storage_kwh = 0;    // "storageKwh", required

  bool operator==(const OnSiteConstraint&) const = default;
  static const RecordReader<OnSiteConstraint>& json_reader();  // "struct OnSiteConstraint", 2 elements
};

// Which form a tracker entry came in, so that it is written back in the same form.
enum class TrackerEntryForm { pair, object };

// The strings of one tracker, whichever form it came in: the pair [strings, panelsPerString] or
// an object. The place of the entry in its list is the tracker's number (from 1).
struct TrackerEntry {
  std::uint64_t strings = 0;
  std::uint64_t panels_per_string = 0;
  TrackerEntryForm form = TrackerEntryForm::pair;

  // The same layout whatever form it was given in.
  bool operator==(const TrackerEntry& other) const {
    return strings == other.strings && panels_per_string == other.panels_per_string;
  }
};

// The member names of a tracker entry's object form, compared byte for byte: "strings" sets the
// strings, "panelsPerString", "panels_per_string" and "panels" the panels per string; any other
// name is ignored.
enum class TrackerEntryField { strings, panels_per_string };
std::optional<TrackerEntryField> tracker_entry_field_from_text(std::string_view name);
std::optional<TrackerEntryField> tracker_entry_field_from_bytes(std::span<const std::byte> name);

// Null gives none; an object or array the record; anything else "struct SiteConditions".
std::expected<std::optional<SiteConditions>, JsonError> read_site_conditions(const Json& value,
                                                                             const ReadContext& ctx = {});
// Null gives none; an object or array the record; anything else "struct OnSiteConstraint".
std::expected<std::optional<OnSiteConstraint>, JsonError> read_on_site_constraint(const Json& value,
                                                                                  const ReadContext& ctx = {});
// One entry: the pair of two counts, else the object form. Any fault inside an entry, of either
// form, is "data did not match any variant of untagged enum TrackerEntry".
std::expected<TrackerEntry, JsonError> read_tracker_entry_value(const Json& value, const ReadContext& ctx = {});
// The `manualTrackers` list: null gives none (the design lays the strings out itself), an array
// its entries (an empty one is an empty layout, not none); anything else "a sequence". One bad
// entry fails the whole list.
std::expected<std::optional<std::vector<TrackerEntry>>, JsonError> read_tracker_entry(const Json& value,
                                                                                      const ReadContext& ctx = {});

}  // namespace pos::solar
