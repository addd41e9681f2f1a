#pragma once
// One plan's terms: the text of every placeholder, the template lines it prints (its own copy or
// the defaults) and their filling.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos::print {

// Placeholder name to its text for one document.
using TermsValues = std::map<std::string, std::string, std::less<>>;

// The periods (the plan's "agreement" overriding the defaults), then the 17 fixed entries.
TermsValues plan_terms_values(const Json& plan, std::string_view business_name, std::string_view customer_name,
                              std::string_view currency);

// The plan's own "terms_snapshot" list under `key` (texts as stored, other values as compact
// JSON; an empty list stays empty), else a copy of `defaults`.
std::vector<std::string> plan_terms_snapshot_text(const Json& plan, std::string_view key,
                                                  const std::vector<std::string>& defaults);

// Every line filled and trimmed; lines that come out empty or as a bare number ("12.") dropped.
// With `drop_unfilled`, so is a line naming a known value that is empty ("valid until ."): a
// quotation's sentence says nothing without it. An agreement keeps its numbered clauses.
std::vector<std::string> fill_plan_terms(const std::vector<std::string>& lines, const TermsValues& values,
                                         bool drop_unfilled = false);

// "{{ name }}" replaced by its value when the name is known and only ASCII letters and "_";
// anything else, and an unclosed "{{", stays as written. Values are never scanned again.
std::string fill_placeholders(std::string_view text, const TermsValues& values);

// A day of the month with its English ordinal ending: 1st, 2nd, 3rd, 11th, 21st, 111th, 0th, -1th.
std::string ordinal_day(std::int64_t day);

// A JSON integer within the signed 64-bit range under `key`; 12.0, 1e3 and larger integers count
// as absent.
std::optional<std::int64_t> json_whole_number(const Json& obj, std::string_view key);

}  // namespace pos::print
