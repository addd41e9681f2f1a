// The readers of text a user pastes: the first byte picks one, the rest is the text.
//   0: an electricity bill (parse_bill_text and its small readers), made valid UTF-8 first as the
//      JSON it arrives in is
//   1: a maker's datasheet, its lines read as sections ("#" and a title) of "label: value" items,
//      imported as a material of every kind, and each value read as a number and a range
//   2: the pattern engine: the first line a pattern, the rest the text it searches
// What must hold: what is read is finite, valid UTF-8 and found in the text where it says so;
// matches lie inside the text, in order and without overlap, and replacing them gives what the
// matches say. Time is linear in the text: every search runs under the engine's step limit, so
// the fuzzer's time limit, far above a linear reader's time, marks anything slower as a hang.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/img/picture_paths.hpp"
#include "core/json/json.hpp"
#include "core/util/text.hpp"
#include "core/util/text_pattern.hpp"
#include "fuzz/fuzz_target.hpp"
#include "solar/bill_text.hpp"
#include "solar/design/datasheet.hpp"

namespace {

void require_text(const std::optional<std::string>& s) {
  if (s) fuzz_require(pos::valid_utf8(*s));
}

// The text comes as a JSON string, so it is valid UTF-8 by the time a reader sees it.
void read_bill(std::string_view bytes) {
  const std::string valid = pos::utf8_lossy(bytes);
  const std::string_view text = valid;
  (void)pos::solar::detect_utility(text);
  if (const auto n = pos::solar::read_bill_number(text)) fuzz_require(std::isfinite(*n));
  if (const auto phone = pos::solar::first_phone_number(text)) {
    fuzz_require(phone->size() == 7 && text.find(*phone) != std::string_view::npos);
  }
  fuzz_require(pos::valid_utf8(pos::solar::clean_bill_name(text)));
  if (const auto bill = pos::solar::parse_bill_text(text)) {
    fuzz_require(std::isfinite(bill->units) && bill->units > 0);
    fuzz_require(std::isfinite(bill->days) && bill->days >= 0 && std::isfinite(bill->units_per_month));
    if (bill->previous_units) fuzz_require(std::isfinite(*bill->previous_units));
    for (const auto* s : {&bill->meter, &bill->account, &bill->bill_number, &bill->customer_name, &bill->phone,
                          &bill->address_line, &bill->place, &bill->period}) {
      require_text(*s);
    }
    if (bill->phone) fuzz_require(bill->phone->size() == 7);
  }
}

void read_datasheet(std::string_view text) {
  pos::Json sections = pos::Json::array();
  pos::Json section{{"title", ""}, {"items", pos::Json::array()}};
  const std::string plain = pos::utf8_lossy(text);
  std::string_view rest = plain;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with('#')) {
      sections.push_back(std::move(section));
      section = {{"title", std::string(line.substr(1))}, {"items", pos::Json::array()}};
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string value(line.substr(colon + 1));
      section["items"].push_back({{"title", std::string(line.substr(0, colon))}, {"details", value}});
      if (const auto n = pos::solar::spec_number(value)) fuzz_require(std::isfinite(*n));
      if (const auto r = pos::solar::spec_range(value)) fuzz_require(std::isfinite(r->first) && std::isfinite(r->second));
    }
  }
  sections.push_back(std::move(section));
  const auto rows = pos::solar::datasheet_rows(sections);
  for (const auto& row : rows) fuzz_require(!row.label.empty() && !row.value.empty());
  for (const auto kind : {pos::solar::ComponentKind::panel, pos::solar::ComponentKind::inverter,
                          pos::solar::ComponentKind::battery, pos::solar::ComponentKind::cable,
                          pos::solar::ComponentKind::protection, pos::solar::ComponentKind::mounting,
                          pos::solar::ComponentKind::other}) {
    const auto imported = pos::solar::import_material(std::string("Pasted"), sections, kind);
    fuzz_require(imported.kind == kind && imported.spec.is_object());
    // The proposal goes to the front end as JSON: every number in it must be one JSON can hold.
    fuzz_require(pos::parse_json(pos::dump_json(imported.spec)).has_value());
  }
}

void search(std::string_view input) {
  const auto nl = input.find('\n');
  if (nl == std::string_view::npos) return;
  const auto pattern = pos::TextPattern::compile(input.substr(0, nl));
  if (!pattern) return;
  const std::string_view text = input.substr(nl + 1);
  const auto all = pattern->find_all(text);
  std::string rebuilt;
  std::size_t at = 0;
  for (const auto& m : all) {
    fuzz_require(m.begin >= at && m.begin <= m.end && m.end <= text.size() && !m.groups.empty());
    for (const auto& g : m.groups) {
      if (g) fuzz_require(g->data() >= text.data() && g->data() + g->size() <= text.data() + text.size());
    }
    fuzz_require(m.groups[0] && m.groups[0]->data() == text.data() + m.begin && m.groups[0]->size() == m.end - m.begin);
    rebuilt.append(text.substr(at, m.begin - at)).append("<>");
    at = m.end;
  }
  rebuilt.append(text.substr(std::min(at, text.size())));
  fuzz_require(pattern->replace_all(text, "<>") == rebuilt);
  if (const auto first = pattern->find(text)) fuzz_require(!all.empty() && first->begin == all.front().begin);
}

}  // namespace

void fuzz_prepare() {}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: read_bill(text); break;
    case 1: read_datasheet(text); break;
    default: search(text); break;
  }
  return 0;
}
