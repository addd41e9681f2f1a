/*
 * Turns a plan's agreement clauses into what is printed: the language choice, the dv text for each
 * English clause, and clauses gathered under part titles. The number at the head of a clause is
 * the key throughout, read by clause_number both to look up a dv text and to find where a part
 * starts. The list from dv_agreement_clauses can go on to group_dv_clauses_by_part, which reads
 * the number again from the finished text, so a dv clause must itself begin with its number to
 * open a part.
 */
#include "print/plan_terms/agreement_clauses.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"
#include "print/print_text.hpp"
#include "print/plan_terms/plan_terms.hpp"

namespace pos::print {

std::string terms_language(const Json& plan) {
  if (plan.is_object())
    if (const auto it = plan.find("agreement"); it != plan.end() && it->is_object()) {
      const auto lang = json_str(*it, "termsLanguage");
      if (lang == "both") return "both";
      if (lang == "dv") return "dv";
    }
  return "en";
}

// The text before the first dot, or all of it without one, must be digits after an optional "+":
// "3.1 Fees" gives 3, "12 . Fees" gives none because of the space.
std::optional<std::uint64_t> clause_number(std::string_view text, std::uint64_t max) {
  // Only white space at the start is skipped (ASCII and Unicode alike).
  const std::string_view trimmed = trim_ws(text);
  // The offset keeps white space at the end, so "12 " without a dot is no number.
  const std::string_view rest =
      trimmed.empty() ? std::string_view{} : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
  const std::size_t dot = rest.find('.');
  std::string_view candidate = dot == std::string_view::npos ? rest : rest.substr(0, dot);
  if (!candidate.empty() && candidate.front() == '+') candidate.remove_prefix(1);
  if (candidate.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : candidate) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: with max 4294967295 and n 429496729, a digit 5 passes
    // and a 6 is refused. `max` must be at least 9, or the subtraction could wrap.
    if (n > (max - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

namespace {

constexpr std::uint64_t kGroupNumberMax = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kChoiceNumberMax = std::numeric_limits<std::uint64_t>::max();

// Keeps the input order. With parts from 1 and 5, clauses 1, 2, 5 give two groups; if 5 is absent,
// 6 stays in the first.
template <class Group, class Clause, class TextOf>
std::vector<Group> group_by_parts(const std::vector<Clause>& clauses, const std::vector<PartStart>& parts,
                                  TextOf text_of) {
  std::vector<Group> groups;
  for (const auto& clause : clauses) {
    if (const auto n = clause_number(text_of(clause), kGroupNumberMax))
      for (const auto& part : parts)
        if (part.from == *n) {
          groups.push_back({part.title, {}});
          break;
        }
    // Clauses ahead of any part start get an untitled group, which also keeps back() valid.
    if (groups.empty()) groups.push_back({std::string(), {}});
    groups.back().clauses.push_back(clause);
  }
  return groups;
}

}  // namespace

// Gives one entry per English clause, in order; the flag is true where the English text was kept.
std::vector<DvClause> dv_agreement_clauses(const Json& plan, const std::vector<std::string>& english,
                                           const TermsValues& values) {
  const PlanTermsDv& dv = plan_terms_dv();
  const PlanTerms& en = plan_terms_en();

  // Absent and empty differ: without a list the number alone picks the dv text, while an empty
  // list matches nothing and leaves every clause English.
  std::optional<std::vector<std::string>> snapshot;
  if (plan.is_object())
    if (const auto snap = plan.find("terms_snapshot"); snap != plan.end() && snap->is_object())
      if (const auto list = snap->find("agreement_terms"); list != snap->end() && list->is_array()) {
        snapshot.emplace();
        for (const auto& item : *list)
          if (item.is_string()) snapshot->emplace_back(trim_ws(item.get_ref<const std::string&>()));
      }

  TermsValues dv_values = values;
  const std::string_view option = json_str(plan, "installation_option").value_or("");
  if (option == "free") {
    dv_values["installation_terms"] = dv.installation.free;
  } else if (option == "chargeable") {
    const auto fee = values.find("installation_fee");
    dv_values["installation_terms"] = replace_all_text(dv.installation.chargeable, "{{installation_fee}}",
                                                     fee == values.end() ? std::string_view{} : fee->second);
  } else {
    dv_values["installation_terms"] = dv.installation.none;
  }
  const auto place = values.find("delivery_location");
  const auto default_place = en.periods.find("delivery_location");
  // A place equal to the English default is swapped for the dv default; any other place is kept as
  // given.
  const bool default_named = place != values.end() && default_place != en.periods.end() &&
                             default_place->second.is_string() &&
                             trim_ws(place->second) == default_place->second.get_ref<const std::string&>();
  if (place == values.end() || default_named) dv_values["delivery_location"] = dv.delivery_location_default;

  // Clause numbers count from 1, so callers check the range first.
  const auto dv_clause = [&](std::uint64_t n) {
    return DvClause{std::string(trim_ws(fill_placeholders(dv.clauses[n - 1], dv_values))), false};
  };
  std::vector<DvClause> out;
  out.reserve(english.size());
  for (const auto& clause : english) {
    const auto n = clause_number(clause, kChoiceNumberMax);
    if (!n) {
      out.push_back({clause, true});
      continue;
    }
    if (!snapshot) {
      out.push_back(*n >= 1 && *n <= dv.clauses.size() ? dv_clause(*n) : DvClause{clause, true});
      continue;
    }
    const std::string* own = nullptr;
    for (const auto& s : *snapshot)
      if (clause_number(s, kChoiceNumberMax) == n) {
        own = &s;
        break;
      }
    // A dv text replaces the clause only if the snapshot's wording equals the standard one,
    // compared with its placeholders unfilled.
    const bool unchanged =
        own && *n >= 1 && *n <= en.agreement.size() && *n <= dv.clauses.size() && *own == trim_ws(en.agreement[*n - 1]);
    out.push_back(unchanged ? dv_clause(*n) : DvClause{clause, true});
  }
  return out;
}

std::vector<AgreementSection> group_clauses_by_part(const std::vector<std::string>& clauses) {
  return group_by_parts<AgreementSection>(clauses, plan_terms_en().parts,
                                          [](const std::string& c) -> std::string_view { return c; });
}

std::vector<DvClauseGroup> group_dv_clauses_by_part(const std::vector<DvClause>& clauses) {
  return group_by_parts<DvClauseGroup>(clauses, plan_terms_dv().parts,
                                       [](const DvClause& c) -> std::string_view { return c.text; });
}

std::pair<std::string, std::string> language_clause_pair(std::uint64_t n) {
  const auto& language = plan_terms_dv().language;
  const std::string digits = std::to_string(n);
  return {replace_all_text(language.en, "{{n}}", digits), replace_all_text(language.dv, "{{n}}", digits)};
}

}  // namespace pos::print
