/*
 * Adds the DC combiner parts of one inverter to `lines`, from busbar comb to wiring duct. Currents
 * come from the design's short-circuit current per tracker, while voltage rating, tracker count
 * and home runs come from the figures bos_figures worked out, so `f` has to be built from the same
 * input. One switched current serves both the comb and the isolator. Counts that may be zero are
 * raised to one for quantities, so a design without groups still gets a complete box.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/util/text.hpp"
#include "solar/design/bos_figures.hpp"

namespace pos::solar::bos {

void append_dc_combiner_lines(const BosInput& in, const BosFigures& f, std::vector<BosLine>& lines,
                              std::vector<std::string>& checks) {
  const auto& d = in.design;
  // The voltage rating of the string cables, at least 1000 V, is used for the comb, isolator and
  // surge protection too, which keeps the whole DC side on one rating.
  const double vr = f.cable_rating_v;
  const auto vr_text = plain_decimal(vr);
  std::uint64_t multi_string_trackers = 0;
  std::uint64_t most_strings = 0;
  // A tracker with a single string has nothing to parallel, so only groups of two or more count
  // towards the combs.
  for (const auto& g : d.groups) {
    if (g.strings > 1) ++multi_string_trackers;
    most_strings = std::max(most_strings, g.strings);
  }
  if (most_strings == 0) most_strings = 1;
  const auto trackers = std::max<std::uint64_t>(f.trackers, 1);  // the texts and sums count one at least
  // The 1.25 margin is applied to the current of a whole tracker: 28 A gives 35 A, and the next
  // standard rating is 40 A.
  const double switched = 1.25 * d.isc_per_mppt;
  const double rating = next_standard_rating(switched);
  // Worked out once from the unrounded current, since `rating` is capped at 400 A. Comb and
  // isolator get the same text, which checked_requirement therefore records once.
  const auto switched_check = rating_check(switched);

  // The text names the standard rating, but the need holds the calculated current to one decimal:
  // 27.9 A per tracker gives 34.875, so the need is 34.9 A while the text says 40 A. Three such
  // trackers take 6 combs, one per polarity on each.
  if (multi_string_trackers > 0)
    lines.push_back(bos_line("dc-busbar-comb", ComponentKind::other, "DC busbar comb",
                             checked_requirement(switched_check,
                                                 fmt::format("{} A DC busbar comb, ≥ {} V DC", plain_decimal(rating),
                                                             vr_text),
                                                 checks),
                             BomNeeds{{"current_rating_a", measured(whole(switched * 10) / 10)},
                                      {"voltage_v", measured(vr)}},
                             2 * multi_string_trackers, "pcs",
                             fmt::format("Positive and negative on each of {} tracker{} carrying more than one string",
                                         multi_string_trackers, plural_suffix(multi_string_trackers))));

  const double voc_ceiling = std::ceil(d.voc_cold);
  // `voltage_v` is the rating to buy, `system_voc_v` the cold open-circuit voltage rounded up, so
  // 812.3 V is stored as 813. The "trackers" need keeps the design's own count and can be 0,
  // although the quantity is then 1.
  lines.push_back(bos_line(
      "dc-isolator", ComponentKind::protection, trackers == 1 ? "DC isolator" : "DC combiner / isolator",
      checked_requirement(switched_check, fmt::format("{} A, ≥ {} V DC, 2-pole", plain_decimal(rating), vr_text),
                          checks),
      BomNeeds{{"device_type", "isolator"},
               {"circuit", "DC"},
               {"rating_a", measured(rating)},
               {"poles", count_value(2)},
               {"voltage_v", measured(vr)},
               {"strings", count_value(d.string_count)},
               {"trackers", count_value(f.trackers)},
               {"max_strings_per_tracker", count_value(most_strings)},
               {"system_voc_v", count_value(saturated_count(voc_ceiling))}},
      trackers, "pcs",
      trackers == 1 ? fmt::format("Sized for {:.1f} A × {}", d.isc_per_mppt, plain_decimal(1.25))
                    : fmt::format("One per tracker input ({} trackers), sized for {:.1f} A × {}", trackers,
                                  d.isc_per_mppt, plain_decimal(1.25))));

  lines.push_back(bos_line("dc-spd", ComponentKind::protection, "DC surge protection (Type II)",
                           fmt::format("Type II DC SPD, ≥ {} V DC, Imax {} kA", vr_text, 60),
                           BomNeeds{{"device_type", "SPD"},
                                    {"circuit", "DC"},
                                    {"voltage_v", measured(vr)},
                                    {"imax_ka", measured(60)},
                                    {"in_ka", measured(30)},
                                    {"poles", count_value(2)}},
                           trackers, "pcs",
                           fmt::format("One per tracker ({} trackers) — Imax {} kA / In {} kA for roof surge protection",
                                       trackers, 60, 30)));

  // Two modules a string for its protection, two a tracker for the isolator and two for the
  // surge protection, and two more; a quarter spare on top.
  const auto ways_used = 2 * std::max<std::uint64_t>(d.string_count, 1) + 2 * trackers + 2 * trackers + 2;
  // Four strings on two trackers use 8 + 4 + 4 + 2 = 18 ways; with the spare that is 22.5, rounded
  // up to 23, which leads to the 24-way box.
  const auto ways_spare = saturated_count(std::ceil(1.25 * static_cast<double>(ways_used)));
  const auto enclosure = standard_enclosure_ways(ways_spare);
  lines.push_back(bos_line("dc-enclosure", ComponentKind::other, "DC combiner enclosure (IP65)",
                           fmt::format("{}-way IP65 polycarbonate enclosure", enclosure),
                           BomNeeds{{"circuit", "DC"}, {"ways", count_value(enclosure)}, {"ip", "IP65"}}, 1, "pcs",
                           fmt::format("{} modular ways used + {}% spare → {} ways → {}-way IP65 box", ways_used, 25,
                                       ways_spare, enclosure)));

  // One way per tracker and four more, so two trackers ask for 6 ways.
  lines.push_back(bos_line("dc-earth-bar", ComponentKind::other, "DC earth terminal bar", "Brass DIN earth bar",
                           BomNeeds{{"ways", count_value(trackers + 4)}}, 1, "pcs",
                           "Collects DC SPD earth reference and combiner rail bonds"));
  // Home runs are counted here, not strings, so a Y-combined pair needs only one pair of glands.
  // Four home runs and two trackers give 2 × 6 + 1 = 13.
  lines.push_back(bos_line("dc-glands", ComponentKind::other, "PG cable glands (IP68)",
                           "PG13.5 / PG16 waterproof cable gland", BomNeeds{{"ip", "IP68"}},
                           2 * (std::max<std::uint64_t>(f.home_runs, 1) + trackers) + 1, "pcs",
                           "Pairs for incoming string runs, outgoing tracker feeds, and earth bond"));
  lines.push_back(bos_line("dc-trunking", ComponentKind::other, "Slotted PVC wiring duct",
                           "40×40 mm slotted panel trunking (2 m)", BomNeeds{{"material", "PVC"}}, 1, "pcs",
                           "Internal DC combiner box dressing"));
}

}  // namespace pos::solar::bos
