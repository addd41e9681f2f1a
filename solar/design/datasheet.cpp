/*
 * Flattens the pasted sections into rows once, then fills the spec in two passes over them. The
 * first walks the kind's field table and takes at most one row per field, by label or by label and
 * value pattern. The second treats batteries, inverters and panels specially and overwrites what
 * the first put under the same keys, so the order of the passes matters. Lookups hand out pointers
 * into the row vector, which must stay alive and unchanged while they are in use.
 */
#include "solar/design/datasheet.hpp"

#include <algorithm>

#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "core/util/text_pattern.hpp"
#include "solar/design/text_classes.hpp"
#include "solar/records/form_fields.hpp"

namespace pos::solar {
namespace {

// The search resumes after each replacement, so inserted text is not scanned again for the same
// entry. Entries must not be empty, since an empty one matches everywhere.
std::string replace_all_of(std::string_view text, std::initializer_list<std::string_view> from, std::string_view to) {
  std::string out(text);
  for (std::string_view f : from) {
    std::size_t at = 0;
    while ((at = out.find(f, at)) != std::string::npos) {
      out.replace(at, f.size(), to);
      at += to.size();
    }
  }
  return out;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A missing or non-string member reads as empty, so an item whose details are the JSON number 550
// is later skipped as blank.
std::string text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::vector<DatasheetRow> datasheet_rows(const Json& specifications) {
  std::vector<DatasheetRow> rows;
  if (!specifications.is_array()) return rows;
  for (const auto& section : specifications) {
    if (!section.is_object()) continue;
    const auto items = section.find("items");
    if (items == section.end() || !items->is_array()) continue;
    // A section without a title still gives rows; with an empty section name they count as general
    // ones.
    const std::string title = text_member(section, "title");
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      const std::string label(trim_ws(text_member(item, "title")));
      const std::string value(trim_ws(text_member(item, "details")));
      if (label.empty() || value.empty()) continue;
      rows.push_back({label, value, title, lower_text(label)});
    }
  }
  return rows;
}

std::vector<const DatasheetRow*> general_rows(const std::vector<DatasheetRow>& rows) {
  std::vector<const DatasheetRow*> out;
  for (const auto& row : rows)
    if (!contains(lower_text(row.section), "temperature coefficient")) out.push_back(&row);
  return out;
}

const DatasheetRow* find_datasheet_row(const std::vector<const DatasheetRow*>& rows,
                                       const std::vector<std::string_view>& aliases) {
  // The exact pass must finish for all aliases before the looser one starts, or an early alias
  // contained in some longer label would beat a later alias that matches exactly.
  for (std::string_view alias : aliases)
    for (const auto* row : rows)
      if (row->lowered == alias) return row;
  for (std::string_view alias : aliases)
    for (const auto* row : rows)
      if (contains(row->lowered, alias)) return row;
  return nullptr;
}

std::optional<double> spec_number(std::string_view value) {
  // A typographic minus has to become "-" first, or a negative coefficient would lose its sign in
  // the pattern below.
  const std::string dashed = replace_all_of(value, {"\u2013", "\u2014", "\u2212"}, "-");
  std::string plain;
  plain.reserve(dashed.size());
  for (std::size_t i = 0; i < dashed.size(); ++i) {
    // A thousands comma: after a digit, before exactly three digits.
    if (dashed[i] == ',' && i > 0 && ascii_digit(dashed[i - 1]) && i + 3 < dashed.size() &&
        ascii_digit(dashed[i + 1]) && ascii_digit(dashed[i + 2]) && ascii_digit(dashed[i + 3]) &&
        (i + 4 == dashed.size() || !ascii_digit(dashed[i + 4])))
      continue;
    plain.push_back(dashed[i]);
  }
  const auto p = TextPattern::compile(R"(-?\d+(?:\.\d+)?)");
  if (!p) return std::nullopt;
  // The first match counts, so "200-850" gives 200; "1,234,567" has lost both commas by now and
  // gives 1234567.
  const auto m = p->find(plain);
  if (!m) return std::nullopt;
  return ascii_decimal(m->group(0).value_or(""));
}

std::optional<std::pair<double, double>> spec_range(std::string_view value) {
  std::string dashed = replace_all_of(value, {"~", "\u2013", "\u2014", "\u2212", "\u301C"}, "-");
  if (const auto to = TextPattern::compile(R"((?i)\bto\b)")) dashed = to->replace_all(dashed, "-");
  // The low end may be negative and carry a unit; the high end may have a plus sign but no minus.
  // "-20 °C ~ +60 °C" gives -20 and 60, while "-40 to -10" gives nothing.
  const auto p = TextPattern::compile(R"((-?\d+(?:\.\d+)?)\s*[a-zA-Z°%/]*\s*-\s*\+?(\d+(?:\.\d+)?))");
  if (!p) return std::nullopt;
  const auto m = p->find(dashed);
  if (!m) return std::nullopt;
  const auto low = ascii_decimal(m->group(1).value_or(""));
  const auto high = ascii_decimal(m->group(2).value_or(""));
  if (!low || !high) return std::nullopt;
  return std::pair{*low, *high};
}

MaterialImport import_material(const std::optional<std::string>& name, const Json& specifications,
                               std::optional<ComponentKind> kind) {
  MaterialImport out;
  // A kind given by the caller wins; otherwise the name decides, an absent one counting as empty.
  out.kind = kind ? *kind : solar_component_class(name.value_or(""));
  const auto rows = datasheet_rows(specifications);
  std::vector<const DatasheetRow*> all;
  all.reserve(rows.size());
  for (const auto& row : rows) all.push_back(&row);
  const auto general = general_rows(rows);
  Json& spec = out.spec;
  spec = Json::object();
  const DatasheetRow* kw_row = nullptr;  // the inverter's power row of the field pass

  for (const auto& field : material_spec_fields(out.kind)) {
    // Rows of a temperature-coefficient section may be labelled plain "Voc", so only the
    // coefficient fields see them: a -0.27 %/°C could otherwise be taken for the open-circuit
    // voltage.
    const auto& candidates = field.key.starts_with("temp_coeff") ? all : general;
    const DatasheetRow* row = nullptr;
    if (field.match_regex) {
      const auto pattern = TextPattern::compile(*field.match_regex);
      for (const auto* r : candidates) {
        // Here the first row in datasheet order wins, whatever the order of the aliases, and exact
        // labels have no precedence. A pattern that does not compile matches no row.
        const bool named = std::ranges::any_of(field.aliases, [&](std::string_view a) { return contains(r->lowered, a); });
        if (named && pattern && pattern->matches(r->value)) {
          row = r;
          break;
        }
      }
    } else {
      row = find_datasheet_row(candidates, field.aliases);
    }
    if (!row) continue;
    // Kept for its text: the spec holds a bare 5000, and only the row's value still tells whether
    // W or kW was written.
    if (out.kind == ComponentKind::inverter && field.key == "kw") kw_row = row;
    const std::string key(field.key);
    if (field.is_text) spec[key] = row->value;
    else if (const auto n = spec_number(row->value)) spec[key] = *n;
  }

  if (out.kind == ComponentKind::battery) {
    if (const auto* r = find_datasheet_row(all, {"operating voltage", "voltage range"}))
      if (const auto range = spec_range(r->value)) {
        spec["v_min"] = range->first;
        spec["v_max"] = range->second;
      }
  } else if (out.kind == ComponentKind::inverter) {
    if (const auto* r = find_datasheet_row(all, {"mppt voltage range"}))
      if (const auto range = spec_range(r->value)) {
        spec["mppt_v_min"] = range->first;
        spec["mppt_v_max"] = range->second;
      }
    std::optional<std::pair<std::uint64_t, std::uint64_t>> trackers;
    if (const auto* r = find_datasheet_row(all, {"mppt tracker"})) trackers = parse_count_pair(r->value);
    // "Number of MPPT / strings per MPPT" = "2/1" gives both counts; its first number alone
    // would give two strings a tracker.
    for (const auto& r : rows) {
      // The loop is a fallback for when the tracker row gave no pair, and it ends once a row has
      // given one.
      if (trackers) break;
      if (contains(r.lowered, "mppt") && contains(r.lowered, "strings")) trackers = parse_count_pair(r.value);
    }
    if (trackers) {
      spec["mppt_count"] = trackers->first;
      spec["strings_per_mppt"] = trackers->second;
    }
    if (const auto* r = find_datasheet_row(all, {"phase"})) {
      // "3-phase", "3 ph" and "3P" name three phases as well as the word does: saved as single,
      // a three-phase inverter would get single-phase protection.
      const bool three = contains(lower_text(r->value), "three") ||
                         text_matches(r->value, R"((?i)\b3\s*-?\s*(?:phase|ph|p)\b)");
      // Any other wording is saved as single, replacing what the field pass stored.
      spec["phase"] = three ? "three" : "single";
    }
    // When such a row exists the output-power row is not consulted, even if no number can be read
    // here. A rating without kW counts as watts: "5000" gives 5.
    if (const auto* r = find_datasheet_row(all, {"rated ac power", "rated power"})) {
      if (const auto n = spec_number(r->value)) {
        // "5kW" is kilowatts as much as "5 kW": a rating taken as watts would be a thousand
        // times too small.
        spec["kw"] = text_matches(r->value, R"((?i)(?:\b|\d)kw\b)") ? *n : *n / 1000;
      }
    } else if (kw_row && !text_matches(kw_row->value, "(?i)kw") && text_matches(kw_row->value, R"(\d\s*W\b)")) {
      // An "Output power" of "5000 W" is 5 kW, not a 5000 kW inverter.
      if (const auto n = spec_number(kw_row->value)) spec["kw"] = *n / 1000;
    }
  } else if (out.kind == ComponentKind::panel) {
    if (const auto* r = find_datasheet_row(all, {"dimensions"})) {
      const auto numbers = numbers_in_text(r->value);
      if (numbers.size() >= 2) {
        // The longer side is the length whichever comes first: 1134, 2278 and 35 give length 2278,
        // width 1134 and height 35.
        spec["length_mm"] = std::max(numbers[0], numbers[1]);
        spec["width_mm"] = std::min(numbers[0], numbers[1]);
      }
      if (numbers.size() >= 3) spec["height_mm"] = numbers[2];
    }
    const auto section = TextPattern::compile("(?i)temperature coefficient");
    const auto voc = TextPattern::compile("(?i)^voc$");
    const auto pmax = TextPattern::compile("(?i)^pmax$");
    for (const auto& r : rows) {
      if (!section || !section->matches(r.section)) continue;
      const auto n = spec_number(r.value);
      if (!n) continue;
      // There is no stop at the first hit, so with duplicate rows the last readable one wins.
      if (voc && voc->matches(r.label)) spec["temp_coeff_voc"] = *n;
      if (pmax && pmax->matches(r.label)) spec["temp_coeff_pmax"] = *n;
    }
  }

  // Read from the finished spec, so keys set by either pass are listed, each once.
  for (const auto& [key, value] : spec.items()) out.matched.push_back(key);
  return out;
}

}  // namespace pos::solar
