#pragma once
// How identical panels are wired into series strings on one inverter's trackers, and the checks of
// a string layout, laid out here or drawn by hand, against the panel's and the inverter's limits
// on the site's coldest morning and hottest afternoon. Problems come back as issues inside the
// result ("error": it cannot be built that way, else "warning"), never as failures.
//   auto design = arrange_strings(panel, inverter, 20, SiteConditions{});
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "solar/records/equipment_specs.hpp"
#include "solar/records/site_inputs.hpp"
#include "solar/records/string_design.hpp"

namespace pos::solar {

// Panel and string counts stop at the largest count instead of wrapping, so a huge layout is
// reported as huge and not as a handful.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b);

// The panel's voltages at the site's extremes (datasheet values are at 25 °C): open-circuit on
// the coldest morning, operating on the hottest cell.
double cold_voc_per_panel(const PanelSpec& panel, double min_ambient_c);
double hot_vmp_per_panel(const PanelSpec& panel, double max_cell_c);

// The string length window and how much one inverter takes.
struct TrackerCapacity {
  std::uint64_t series_min = 0;           // fewest panels that keep the hot string tracking
  std::uint64_t series_max = 0;           // most panels that keep the cold string under max DC
  std::uint64_t strings_per_tracker = 0;  // may be 0: one panel's short circuit is too much
  std::uint64_t max_strings = 0;
  std::uint64_t max_panels = 0;  // saturates

  bool operator==(const TrackerCapacity&) const = default;
};

TrackerCapacity tracker_capacity(const PanelSpec& panel, const InverterSpec& inverter, double min_ambient_c,
                                 double max_cell_c);

// Lays `panel_count` panels out by itself: equal strings when any fit, else the fewest strings,
// longer ones first; all panels are used or the result fails with the reason.
DesignResult arrange_strings(const PanelSpec& panel, const InverterSpec& inverter, std::uint64_t panel_count,
                             const SiteConditions& site);

// Checks a layout given tracker by tracker (an entry's place from 1 is its tracker; an entry
// with 0 strings or 0 panels is an empty tracker). `check_by_current` judges paralleled strings by
// the tracker's current limits instead of its string count.
DesignResult check_string_layout(const PanelSpec& panel, const InverterSpec& inverter, std::uint64_t panel_count,
                                 const std::vector<TrackerEntry>& trackers, const SiteConditions& site,
                                 bool check_by_current);

// The figures of a non-empty list of groups and their voltage, current and sizing issues.
DesignResult string_limits(const std::vector<StringGroup>& groups, std::uint64_t panels_requested,
                           std::string_view left_over_reason, const PanelSpec& panel, const InverterSpec& inverter,
                           std::uint64_t series_min, std::uint64_t series_max, double min_ambient_c,
                           double max_cell_c);

// A design that cannot be made at all: that one error, nothing laid out.
DesignResult design_error_result(std::uint64_t panels_requested, std::uint64_t series_min, std::uint64_t series_max,
                                 std::string message);

}  // namespace pos::solar
