/*
 * Turns the blocks of a design and an optional battery into a bill of materials with prices.
 * bom_quote runs the chain: equal equipment is merged into rows, each row is matched to a
 * material, quote and purchase lines are drawn from the matched rows, the user's quantities are
 * laid over them, and the summary is added up last. Row ids tie the steps together, since
 * assignments, custom prices, quantities and overrides are all looked up by id. Parts that belong
 * to a pre-wired box become components of one box row instead of rows of their own. Apart from
 * constant tables the functions share no state.
 */
#include "solar/design/bill_of_materials.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <utility>

#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "solar/design/material_specs.hpp"
#include "solar/design/ordering.hpp"

namespace pos::solar {
namespace {

// A pre-wired box and the ids of the parts that fold into it. The box's own id becomes the id of
// its row.
struct BoxAssembly {
  std::string_view id;
  std::string_view name;
  std::array<std::string_view, 9> members;  // unused places empty
};

// The order here is the order of the box rows. The two box ids are also written out in
// rows_for_key, and "dc-combiner" in box_spec, so a renamed box must be changed there too.
constexpr std::array<BoxAssembly, 2> kBoxAssemblies{{
    {"dc-combiner",
     "DC Combiner Box",
     {"dc-enclosure", "dc-isolator", "dc-spd", "string-protection", "dc-string-terminals", "dc-busbar-comb",
      "dc-earth-bar", "dc-glands", "dc-trunking"}},
    {"ac-protection", "AC Protection Box", {"ac-enclosure", "ac-breaker", "ac-spd", "ac-glands"}},
}};

bool is_box_member(const BoxAssembly& box, std::string_view id) {
  // The empty id is refused first because the AC box leaves places of its array empty, and an
  // empty id would otherwise match them.
  return !id.empty() && std::ranges::find(box.members, id) != box.members.end();
}

bool is_any_box_member(std::string_view id) {
  return std::ranges::any_of(kBoxAssemblies, [&](const BoxAssembly& b) { return is_box_member(b, id); });
}

// A measured value in a needs object: a number, null when it is not finite.
Json need_measure(double v) { return std::isfinite(v) ? Json(v) : Json(); }

// A whole count of a needs object: only a JSON integer that is not negative.
std::optional<std::uint64_t> need_count(const BomNeeds& needs, const char* key) {
  const auto it = needs.find(key);
  if (it == needs.end()) return std::nullopt;
  const Json& v = it->second;
  // Unsigned values are taken first because one above the signed 64-bit range could not be read as
  // int64. A figure of 2.0 or -1 gives none.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<double> need_number(const BomNeeds& needs, const char* key) {
  const auto it = needs.find(key);
  if (it == needs.end() || !it->second.is_number()) return std::nullopt;
  return it->second.get<double>();
}

std::string measured_text(double v) { return plain_decimal(v); }

// Keys that stand for other rows; every other key is a row or component id itself.
bool expanding_key(std::string_view key) {
  // Must name the same keys that rows_for_key expands. A key known only there would be treated as
  // a plain id as well.
  return key == "ac-board" || key == "dc-combiner-box" || key == "dc-string-cable" || key.starts_with("major:");
}

// What the keyed choices of the user (assignments, custom prices) give each row or component id:
// expanded keys first, the one sorting first winning, then plain ids over them.
template <class V>
std::map<std::string, V> keyed_targets(const std::map<std::string, V>& keyed, const std::vector<BomRow>& rows) {
  std::map<std::string, V> targets;
  // Plain keys expand to nothing, so this pass handles the expanding ones alone. With "ac-board"
  // set to A and "ac-protection" set to B, it stores A for ac-protection, and the next pass
  // replaces that with B.
  for (const auto& [key, value] : keyed)
    for (auto& id : rows_for_key(key, rows)) targets.try_emplace(std::move(id), value);
  for (const auto& [key, value] : keyed)
    if (!expanding_key(key)) targets.insert_or_assign(key, value);
  return targets;
}

std::vector<BomRow> rows_of(const std::vector<ResolvedRow>& resolved) {
  std::vector<BomRow> rows;
  rows.reserve(resolved.size());
  for (const auto& r : resolved) rows.push_back(r.row);
  return rows;
}

// The pointer refers into `materials` and lasts no longer than that list. Whether the material is
// active is not considered, so an id named outright also finds an inactive one.
const SolarMaterial* material_by_id(const std::vector<SolarMaterial>& materials, std::string_view id) {
  for (const auto& m : materials)
    if (m.id == id) return &m;
  return nullptr;
}

// Leaves one of three states: no material and "unmatched", a material without a product and
// "no-product", or a material with its product and no blocker. The material is copied, so the
// result does not depend on the catalogue's lifetime.
template <class Resolved>
void settle(Resolved& out, const SolarMaterial* material) {
  if (!material) {
    out.blocker = "unmatched";
    return;
  }
  out.material = *material;
  if (material->product_id) out.product_id = material->product_id;
  else out.blocker = "no-product";
}

// A custom price of zero counts and makes the item free. A negative or non-finite one is ignored,
// which lets the catalogue price apply.
std::optional<double> counted_custom(const std::map<std::string, double>& prices, const std::string& id) {
  const auto it = prices.find(id);
  if (it == prices.end() || !std::isfinite(it->second) || it->second < 0) return std::nullopt;
  return it->second == 0 ? 0.0 : it->second;  // -0 counts as 0
}

// Zero stands for "no price": it is the answer for a negative, infinite or NaN catalogue figure
// too.
double catalogue_price(const SolarMaterial& m) { return std::isfinite(m.unit_price) && m.unit_price > 0 ? m.unit_price : 0; }

}  // namespace

// Lines merge when both id and requirement agree; two blocks with 2 pieces each give one line of
// 4. The first one met supplies the title, basis and needs and keeps its place. The same id with
// another requirement stays a separate line, so ids may repeat in the result.
std::vector<BosLine> distinct_items(const std::vector<std::vector<BosLine>>& lists) {
  std::vector<BosLine> out;
  std::map<std::string, std::size_t> at;
  for (const auto& list : lists) {
    for (const auto& line : list) {
      // The size before the push is the index the new line will get. For a known key try_emplace
      // changes nothing and returns the stored index.
      const auto [it, added] = at.try_emplace(line.id + "|" + line.requirement, out.size());
      if (added) out.push_back(line);
      else out[it->second].quantity += line.quantity;
    }
  }
  return out;
}

// Strings of 10, 10 and 12 panels read "2 × 10 in series + 1 × 12 in series", shortest first
// because the map is ordered. Strings of zero panels are passed over, and when none remain the
// fallback text is used.
std::string string_basis(const std::vector<std::uint64_t>& strings) {
  std::map<std::uint64_t, std::uint64_t> by_length;
  for (const auto s : strings)
    if (s != 0) ++by_length[s];
  if (by_length.empty()) return "From system layout";
  std::string out;
  for (const auto& [length, count] : by_length) {
    if (!out.empty()) out += " + ";
    out += fmt::format("{} × {} in series", count, length);
  }
  return out;
}

std::string box_spec(std::string_view box_id, const std::vector<const BosLine*>& members) {
  if (box_id == "dc-combiner") {
    // The isolator's needs describe the whole box: 4 strings, 2 trackers and 1000 V give "4 in 2
    // out · ≥ 1000 V DC, IP65". A figure that is absent or not a whole number takes its default.
    // Without an isolator the members' requirements are joined as for the other box.
    const auto isolator = std::ranges::find_if(members, [](const BosLine* l) { return l->id == "dc-isolator"; });
    if (isolator != members.end()) {
      const auto& needs = (*isolator)->needs;
      return fmt::format("{} in {} out · ≥ {} V DC, IP65", need_count(needs, "strings").value_or(1),
                         need_count(needs, "trackers").value_or(1), need_count(needs, "system_voc_v").value_or(1000));
    }
  }
  std::string out;
  for (const auto* m : members) {
    if (!out.empty()) out += "; ";
    out += m->requirement;
  }
  return out;
}

// Returns the given rows with one row appended for each box that has at least one member among the
// lines. The box quantity stays 1 however many blocks were merged; the summed quantities are kept
// in the components.
std::vector<BomRow> box_rows(const std::vector<BomRow>& rows, const std::vector<BosLine>& lines) {
  std::vector<BomRow> out = rows;
  for (const auto& box : kBoxAssemblies) {
    std::vector<const BosLine*> members;
    for (const auto& line : lines)
      if (is_box_member(box, line.id)) members.push_back(&line);
    if (members.empty()) continue;
    BomRow row;
    row.id = box.id;
    row.kind = ComponentKind::protection;
    row.item = box.name;
    row.spec = box_spec(box.id, members);
    row.qty = 1;
    row.unit = "pcs";
    row.basis = fmt::format("Pre-wired {} ({} items)", box.name, members.size());
    row.supersedes = members.front()->id;
    row.components.emplace();
    for (const auto* m : members) {
      row.components->push_back({m->id, m->kind, m->title, m->requirement, m->quantity, m->unit, std::nullopt});
      // The box takes over the needs of its first breaker or isolator, which resolve_bom_rows
      // later uses to choose a ready-made box. With neither part present the row has no needs, and
      // no box is chosen for it.
      if (!row.needs && (m->id == "ac-breaker" || m->id == "dc-isolator")) row.needs = m->needs;
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Rows come out as panels, inverters, battery, boxes and then the remaining lines. The groups keep
// pointers into `blocks`, which is sound because they are gone before the function returns.
std::vector<BomRow> bom_rows_from_blocks(const std::vector<BomBlock>& blocks, const std::optional<BomBattery>& battery) {
  std::vector<BomRow> rows;

  struct PanelGroup {
    const BomPanel* first;
    std::vector<std::uint64_t> strings;
    std::uint64_t count = 0;
  };
  std::vector<PanelGroup> panels;
  std::map<std::string, std::size_t> panel_at;
  for (const auto& block : blocks) {
    for (const auto& panel : block.panels) {
      // The material id is part of the key, so panels alike in name and power but tied to
      // different materials remain separate rows.
      const auto key = fmt::format("{}|{}|{}", panel.name, measured_text(panel.wp), panel.material_id.value_or(""));
      const auto [it, added] = panel_at.try_emplace(key, panels.size());
      if (added) panels.push_back({&panel, {}, 0});
      auto& group = panels[it->second];
      group.strings.insert(group.strings.end(), panel.strings.begin(), panel.strings.end());
      // Each entry is the number of panels in one string, so strings of 10, 10 and 12 add 32 to
      // the quantity.
      for (const auto s : panel.strings) group.count += s;
    }
  }
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const auto& g = panels[i];
    if (g.count == 0) continue;  // its id number is still taken
    BomRow row;
    // Numbering follows the group's place, not the rows written. If the first group has no panels,
    // the second is still "panel-2" and there is no "panel".
    row.id = i == 0 ? "panel" : fmt::format("panel-{}", i + 1);
    row.kind = ComponentKind::panel;
    row.item = "Solar panel";
    // The name followed by " · " is what rows_for_key looks for when it matches a key by name, so
    // this separator must stay the same in both places, as must the one in the inverter row.
    row.spec = g.first->wp > 0 ? fmt::format("{} · {:.0f} W", g.first->name, g.first->wp) : g.first->name;
    row.qty = g.count;
    row.unit = "pcs";
    row.basis = string_basis(g.strings);
    row.needs = BomNeeds{{"wp", need_measure(g.first->wp)}};
    row.suggested_material_id = g.first->material_id;
    rows.push_back(std::move(row));
  }

  std::vector<std::pair<const BomBlockInverter*, std::uint64_t>> inverters;
  std::map<std::string, std::size_t> inverter_at;
  for (const auto& block : blocks) {
    const auto& inv = block.inverter;
    const auto key =
        fmt::format("{}|{}|{}|{}", inv.name, measured_text(inv.kw), inv.phase, inv.material_id.value_or(""));
    const auto [it, added] = inverter_at.try_emplace(key, inverters.size());
    if (added) inverters.emplace_back(&inv, 0);
    // A block has one inverter, so the quantity is the number of blocks that share the same key.
    ++inverters[it->second].second;
  }
  for (std::size_t i = 0; i < inverters.size(); ++i) {
    const auto& [inv, count] = inverters[i];
    BomRow row;
    row.id = i == 0 ? "inverter" : fmt::format("inverter-{}", i + 1);
    row.kind = ComponentKind::inverter;
    row.item = "Inverter";
    row.spec = fmt::format("{} · {} kW ({})", inv->name, measured_text(inv->kw), inv->phase);
    row.qty = count;
    row.unit = "pcs";
    row.basis = fmt::format("{} kW {} phase inverter", measured_text(inv->kw), inv->phase);
    row.needs = BomNeeds{{"kw", need_measure(inv->kw)}, {"phase", inv->phase}};
    row.suggested_material_id = inv->material_id;
    rows.push_back(std::move(row));
  }

  if (battery && battery->count != 0) {
    BomRow row;
    row.id = "battery";
    row.kind = ComponentKind::battery;
    row.item = "Battery bank";
    row.spec = fmt::format("{} · {:.2f} kWh", battery->name, battery->kwh);
    row.qty = battery->count;
    row.unit = "pcs";
    // Two modules of 5.12 kWh read "2 × 5.12 kWh = 10.24 kWh".
    row.basis = fmt::format("{} × {:.2f} kWh = {:.2f} kWh", battery->count, battery->kwh,
                            static_cast<double>(battery->count) * battery->kwh);
    row.needs = BomNeeds{{"kwh", need_measure(battery->kwh)}};
    row.suggested_material_id = battery->material_id;
    rows.push_back(std::move(row));
  }

  // Lines are merged across all blocks before the boxes are formed, so the parts of several blocks
  // end up in the same box row.
  std::vector<std::vector<BosLine>> lists;
  lists.reserve(blocks.size());
  for (const auto& block : blocks) lists.push_back(block.bos);
  const auto lines = distinct_items(lists);
  rows = box_rows(rows, lines);
  for (const auto& line : lines) {
    // These parts are already components of a box row; a row of their own would count them twice.
    if (is_any_box_member(line.id)) continue;
    BomRow row;
    row.id = line.id;
    row.kind = line.kind;
    row.item = line.title;
    row.spec = line.requirement;
    row.qty = line.quantity;
    row.unit = line.unit;
    row.basis = line.basis;
    row.needs = line.needs;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Gives the row ids a key stands for, or none for a plain id. The three fixed keys return their
// ids without checking that such rows exist, while "major:" keys search the rows given.
std::vector<std::string> rows_for_key(std::string_view key, const std::vector<BomRow>& rows) {
  if (key == "ac-board") return {"ac-protection"};
  if (key == "dc-combiner-box") return {"dc-combiner"};
  if (key == "dc-string-cable") return {"dc-string-cable-pos", "dc-string-cable-neg"};
  if (!key.starts_with("major:")) return {};
  const auto rest = key.substr(6);
  // Only the first colon divides kind from value: "major:panel:class:x" gives the kind "panel" and
  // the value "class:x".
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return {};
  const auto kind_word = rest.substr(0, colon);
  const auto value = rest.substr(colon + 1);
  ComponentKind kind;
  if (kind_word == "panel") kind = ComponentKind::panel;
  else if (kind_word == "battery") kind = ComponentKind::battery;
  else if (kind_word == "inverter") kind = ComponentKind::inverter;
  else return {};
  std::vector<const BomRow*> of_kind;
  for (const auto& r : rows)
    if (r.kind == kind) of_kind.push_back(&r);
  // An equal material id is the surest match and is tried first. A "class:" value is then accepted
  // only if the kind has a single row, since nothing else would tell several apart; otherwise the
  // name comparison decides.
  for (const auto* r : of_kind)
    if (r->suggested_material_id == value) return {r->id};
  if (value.starts_with("class:") && of_kind.size() == 1) return {of_kind.front()->id};
  const auto name = value.substr(0, value.find('|'));
  // The separator keeps one name from matching a longer one: "Mono 450" finds "Mono 450 · 450 W"
  // but not "Mono 4500 · 450 W". Anything from the first "|" on has been cut from the value.
  const std::string named = std::string(name) + " · ";
  for (const auto* r : of_kind)
    if (r->spec == name || r->spec.starts_with(named)) return {r->id};
  return {};
}

// Keeps the candidates with enough inputs, outputs and voltage, then takes the first in the order
// set by sort_combiner_rows. A need that is absent counts as zero and rules nothing out.
const SolarMaterial* choose_combiner(const BomNeeds& needs, const std::vector<const SolarMaterial*>& candidates) {
  const std::uint64_t strings = need_count(needs, "strings").value_or(0);
  const std::uint64_t trackers = need_count(needs, "trackers").value_or(0);
  const double voc = need_number(needs, "system_voc_v").value_or(0);
  const auto count = [](const Json& spec, std::string_view key) -> std::uint64_t {
    const auto v = json_get(spec, key);
    if (!v || *v <= 0) return 0;
    const double t = std::trunc(*v);
    // Converting a double of 2^64 or more to uint64 is undefined, so such a figure is held at the
    // maximum. Fractions were cut off before: 8.9 inputs count as 8.
    return t >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(t);
  };
  std::vector<const SolarMaterial*> kept;
  for (const auto* m : candidates) {
    // A material that states no voltage passes any voltage need here; choose_ac_box treats the
    // same gap as zero volts.
    const double volts = json_get(m->spec, "voltage_v").value_or(std::numeric_limits<double>::infinity());
    if (count(m->spec, "strings_in") >= strings && count(m->spec, "outputs") >= trackers && volts >= voc)
      kept.push_back(m);
  }
  if (kept.empty()) return nullptr;
  if (kept.size() > 1) sort_combiner_rows(kept);
  return kept.front();
}

// Poles must agree exactly, whereas rating and voltage are minimums. For 4 poles, 400 V and 25 A,
// a 4-pole 400 V box of 32 A is kept, but one of 20 A or with 2 poles is not.
const SolarMaterial* choose_ac_box(const BomNeeds& needs, const std::vector<const SolarMaterial*>& candidates) {
  const double rating = need_number(needs, "rating_a").value_or(0);
  const double poles = need_number(needs, "poles").value_or(0);
  const double volts = need_number(needs, "voltage_v").value_or(0);
  std::vector<const SolarMaterial*> kept;
  for (const auto* m : candidates) {
    const Json& spec = m->spec;
    if (!spec.is_object()) continue;
    const auto circuit = spec.find("circuit");
    // The type test must come before get_ref, which does not accept a value that is no string.
    if (circuit == spec.end() || !circuit->is_string() || lower_text(circuit->get_ref<const std::string&>()) != "ac")
      continue;
    const auto type = spec.find("device_type");
    const std::string device =
        type != spec.end() && type->is_string() ? lower_text(type->get_ref<const std::string&>()) : std::string();
    // The device type or the product name has to say that this is an enclosure, which keeps a
    // single AC breaker from being chosen for the whole box.
    const bool box = device.find("board") != std::string::npos || device.find("box") != std::string::npos ||
                     lower_text(m->name).find("protection box") != std::string::npos;
    if (!box) continue;
    const auto spec_poles = json_get(spec, "poles");
    // A candidate without a pole figure is dropped even when the need gives none.
    if (!spec_poles || (poles != 0 && *spec_poles != poles)) continue;
    if (json_get(spec, "voltage_v").value_or(0) < volts) continue;
    if (json_get(spec, "rating_a").value_or(0) < rating) continue;
    kept.push_back(m);
  }
  if (kept.empty()) return nullptr;
  if (kept.size() > 1) sort_ac_protection_rows(kept);
  return kept.front();
}

// The material for a row is sought in three steps: the user's assignment, the row's own
// suggestion, and for boxes a choice by needs. The result has one entry for each row, in the same
// order.
std::vector<ResolvedRow> resolve_bom_rows(const std::vector<BomRow>& rows,
                                          const std::map<std::string, std::string>& assignments,
                                          const std::vector<SolarMaterial>& materials) {
  const auto targets = keyed_targets(assignments, rows);
  // Automatic choice is limited to active protection materials, unlike a lookup by id.
  std::vector<const SolarMaterial*> boxes;
  for (const auto& m : materials)
    if (m.kind == ComponentKind::protection && m.is_active) boxes.push_back(&m);

  std::vector<ResolvedRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    ResolvedRow r;
    r.row = row;
    std::optional<std::string> wanted;
    // An assignment replaces the suggestion even if its id is unknown. In that case the row goes
    // on to the choice by needs, or stays unmatched.
    if (const auto it = targets.find(row.id); it != targets.end()) wanted = it->second;
    else wanted = row.suggested_material_id;
    const SolarMaterial* material = wanted ? material_by_id(materials, *wanted) : nullptr;
    if (!material && row.needs) {
      const auto& needs = *row.needs;
      const auto circuit = needs.find("circuit");
      // Strings together with trackers mark a combiner row, and an AC circuit with a rating marks
      // the AC box. Other rows get no automatic match.
      if (needs.contains("strings") && needs.contains("trackers")) material = choose_combiner(needs, boxes);
      else if (circuit != needs.end() && circuit->second == "AC" && needs.contains("rating_a"))
        material = choose_ac_box(needs, boxes);
    }
    settle(r, material);
    if (row.components) {
      r.components.emplace();
      // Components are matched through assignments alone. This happens even when the box itself
      // has a material, though quote_plan_lines then leaves them aside.
      for (const auto& c : *row.components) {
        ResolvedComponent rc;
        rc.component = c;
        const auto it = targets.find(c.id);
        settle(rc, it != targets.end() ? material_by_id(materials, it->second) : nullptr);
        r.components->push_back(std::move(rc));
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// A row takes one of four paths: its material, a custom price without a material, a zero-price
// line for a plain row with neither, or its components for a box with neither. Rows that still
// need attention are also put in `missing`.
QuotePlan quote_plan_lines(const std::vector<ResolvedRow>& resolved, const std::map<std::string, double>& custom_prices) {
  const auto prices = keyed_targets(custom_prices, rows_of(resolved));
  QuotePlan plan;
  for (const auto& r : resolved) {
    const auto& row = r.row;
    const auto custom = counted_custom(prices, row.id);
    if (r.material) {
      QuotePlanLine line;
      line.id = row.id;
      line.kind = row.kind;
      line.product_id = r.product_id;
      line.name = r.material->name;
      line.description = row.spec;
      line.qty = row.qty;
      line.unit = r.material->unit;
      line.custom = custom.has_value();
      line.price = custom ? *custom : catalogue_price(*r.material);
      // A line without a price is reported only if it has no product and no custom price. A custom
      // price of zero is a decision of the user and is not missing.
      if (!(line.price > 0) && !line.product_id && !line.custom) plan.missing.push_back(r);
      plan.lines.push_back(std::move(line));
    } else if (custom) {
      // The spec moves into the name here because no material supplies one, and the basis takes
      // its place as the description.
      plan.lines.push_back({true, row.basis, row.id, row.kind, fmt::format("{} ({})", row.item, row.spec), *custom,
                            std::nullopt, row.qty, row.unit});
    } else if (!r.components) {
      plan.missing.push_back(r);
      plan.lines.push_back({false, row.spec, row.id, row.kind, row.item, 0, std::nullopt, row.qty, row.unit});
    } else {
      // Each matched component gets its own line. Unmatched ones get none, but the box is entered
      // in `missing` once, however many of them there are.
      bool lacking = false;
      for (const auto& c : *r.components) {
        if (!c.material) {
          lacking = true;
          continue;
        }
        const auto own = counted_custom(prices, c.component.id);
        plan.lines.push_back({false, c.component.spec, c.component.id, c.component.kind, c.material->name,
                              own ? *own : catalogue_price(*c.material), c.product_id, c.component.qty,
                              c.material->unit});
      }
      if (lacking) plan.missing.push_back(r);
    }
  }
  return plan;
}

// Works on whole rows, so a box is one purchase line and its components do not appear. Rows with a
// design quantity of zero are left out.
std::vector<PurchaseLine> purchase_lines(const std::vector<ResolvedRow>& resolved) {
  std::vector<PurchaseLine> out;
  for (const auto& r : resolved) {
    if (r.row.qty == 0) continue;
    out.push_back({r.row.id, r.row.kind, r.material ? r.material->name : r.row.item, r.product_id, r.row.qty,
                   r.row.spec, r.row.unit});
  }
  return out;
}

// Ids are compared directly, without the expansion that assignments and custom prices get. If
// several lines share an id, each receives the full quantity. A zero keeps the line with quantity
// 0.
void apply_quantities(QuotePlan& plan, std::vector<PurchaseLine>& purchases,
                      const std::map<std::string, double>& quantities) {
  const auto wanted = [&](const std::string& id) -> std::optional<std::uint64_t> {
    const auto it = quantities.find(id);
    if (it == quantities.end() || !std::isfinite(it->second) || it->second < 0) return std::nullopt;
    // Halves round away from zero, so 2.5 becomes 3.
    const double q = std::round(it->second);
    // The limit is 2^64 itself because the largest uint64 has no exact double; a cast at or above
    // the limit would be undefined.
    if (q >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(q);
  };
  for (auto& line : plan.lines)
    if (const auto q = wanted(line.id)) line.qty = *q;
  for (auto& line : purchases)
    if (const auto q = wanted(line.id)) line.qty = *q;
}

// Prices the lines, adds them up and sorts them into titled groups. An override must be finite and
// above zero to count, so an override of 0 leaves the line's price as it was. Three pieces at 120
// give a line total of 360.
BomSummary bom_summary(const std::vector<QuotePlanLine>& lines, const std::map<std::string, double>& overrides) {
  static constexpr std::array<std::pair<ComponentKind, std::string_view>, 7> kGroups{{
      {ComponentKind::panel, "Solar panels"},
      {ComponentKind::inverter, "Inverter"},
      {ComponentKind::battery, "Battery storage"},
      {ComponentKind::protection, "Protection and isolation"},
      {ComponentKind::cable, "Cabling and earthing"},
      {ComponentKind::mounting, "Mounting structure"},
      {ComponentKind::other, "Connectors and enclosures"},
  }};
  BomSummary s;
  for (const auto& line : lines) {
    double price = line.price;
    if (const auto it = overrides.find(line.id); it != overrides.end() && std::isfinite(it->second) && it->second > 0)
      price = it->second;
    BomSummaryLine out{line.id, line.kind, line.name, line.qty, line.unit, price,
                       static_cast<double>(line.qty) * price, !(price > 0)};
    s.total += out.line_total;
    // The copy must be made before the next line moves `out` away.
    if (out.unpriced) s.unpriced.push_back(out);
    s.rows.push_back(std::move(out));
  }
  // Groups follow the fixed order above, and those without rows are dropped. A kind absent from
  // kGroups would still count in the total but show up in no group.
  for (const auto& [kind, title] : kGroups) {
    BomSummaryGroup group{kind, std::string(title), {}, 0};
    for (const auto& row : s.rows) {
      if (row.kind != kind) continue;
      group.rows.push_back(row);
      group.total += row.line_total;
    }
    if (!group.rows.empty()) s.groups.push_back(std::move(group));
  }
  return s;
}

// Quantities are applied after both line lists exist and before the summary, so the totals use the
// user's numbers. The rows, the resolved rows and the plan's `missing` entries keep the quantities
// of the design.
BomQuote bom_quote(const std::vector<BomBlock>& blocks, const std::optional<BomBattery>& battery,
                   const std::map<std::string, std::string>& assignments, const std::vector<SolarMaterial>& materials,
                   const std::map<std::string, double>& custom_prices, const std::map<std::string, double>& overrides,
                   const std::map<std::string, double>& quantities) {
  BomQuote q;
  q.rows = bom_rows_from_blocks(blocks, battery);
  q.resolved = resolve_bom_rows(q.rows, assignments, materials);
  q.quote_plan = quote_plan_lines(q.resolved, custom_prices);
  q.purchase_lines = purchase_lines(q.resolved);
  apply_quantities(q.quote_plan, q.purchase_lines, quantities);
  q.summary = bom_summary(q.quote_plan.lines, overrides);
  return q;
}

}  // namespace pos::solar
