/*
 * Free text becomes typed values through regular expressions. The class and phase readers
 * lower-case the text and return at the first pattern that matches, so pattern order settles a
 * text that fits several. The number readers cut out digit runs and pass them to ascii_whole or
 * ascii_decimal, which accept a run only when std::from_chars consumes it to the end.
 */
#include "solar/design/text_classes.hpp"

#include <charconv>
#include <cmath>

#include "core/util/text_case.hpp"
#include "core/util/text_pattern.hpp"

namespace pos::solar {

ComponentKind solar_component_class(std::string_view text) {
  struct Rule {
    std::string_view pattern;
    ComponentKind kind;
  };
  // Earthing stands before mounting, so "earth clamp" is protection while "pipe clamp" is
  // mounting. "batter" has no closing \b and so covers both "battery" and "batteries".
  static constexpr Rule kRules[] = {
      {R"(\binverter\b)", ComponentKind::inverter},
      {R"(\b(panel|module|photovoltaic|pv)\b)", ComponentKind::panel},
      {R"(\bbatter)", ComponentKind::battery},
      {R"(\b(cables?|connectors?|wires?|wiring|conductors?)\b)", ComponentKind::cable},
      {R"(\b(mcb|rcbo|rccb|fuse|spd|breaker|isolator|surge|electrical accessor))", ComponentKind::protection},
      {R"(\b(earth|ground)(ing)?[\s-]*(rod|electrode|bar|clamp|pit|kit|strip|tape)\b)", ComponentKind::protection},
      {R"(\belectrode\b|\blightning\b)", ComponentKind::protection},
      {R"(\b(mount|bracket|rail|clamp))", ComponentKind::mounting},
  };
  const std::string lowered = lower_text(text);
  for (const auto& rule : kRules)
    if (text_matches(lowered, rule.pattern)) return rule.kind;
  return ComponentKind::other;
}

std::optional<std::uint64_t> ascii_whole(std::string_view digits) {
  std::uint64_t value = 0;
  const auto* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> ascii_decimal(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  // The fixed format stops at an exponent, so "1e5" leaves ptr short of the end and gives none.
  // from_chars also reads "inf" and "nan", which isfinite turns away.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_count_pair(std::string_view text) {
  for (std::string_view pattern : {R"((\d+)\s*[×xX]\s*(\d+))", R"((\d+)\s*/\s*(\d+))"}) {
    const auto p = TextPattern::compile(pattern);
    if (!p) continue;
    const auto m = p->find(text);
    // Only the first match of each pattern is tried; when its digits overflow, the next pattern
    // gets its turn.
    if (!m) continue;
    const auto a = ascii_whole(m->group(1).value_or(""));
    const auto b = ascii_whole(m->group(2).value_or(""));
    if (a && b) return std::pair{*a, *b};
  }
  return std::nullopt;
}

std::vector<double> numbers_in_text(std::string_view text) {
  std::vector<double> out;
  const auto p = TextPattern::compile(R"(\d+(?:\.\d+)?)");
  if (!p) return out;
  // "1,200" gives 1 and 200, since a comma ends a run.
  for (const auto& m : p->find_all(text))
    if (const auto n = ascii_decimal(m.group(0).value_or(""))) out.push_back(*n);
  return out;
}

std::optional<SupplyPhase> label_phase(std::string_view label) {
  const std::string lowered = lower_text(label);
  // A label naming both phases is three-phase. The \b keeps "13p" from reading as 3p.
  if (text_matches(lowered, R"(three[-\s]?phase|\b3p\b)")) return SupplyPhase::three;
  if (text_matches(lowered, R"(single[-\s]?phase|\b1p\b)")) return SupplyPhase::single;
  return std::nullopt;
}

std::optional<SupplyPhase> solar_phase(const SystemPackage& package) { return label_phase(package.label); }

}  // namespace pos::solar
