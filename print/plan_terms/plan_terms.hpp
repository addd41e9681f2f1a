#pragma once
// The instalment plan terms the program carries inside itself: "plan_terms.json" (English) and
// "plan_terms_dv.json" (Dhivehi), each read once, on first use, and shared read-only after that.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos::print {

// Where a part of the agreement clauses begins, and its heading.
struct PartStart {
  std::uint32_t from = 0;
  std::string title;
};

struct PlanTerms {
  std::vector<std::string> quotation;                // the lines under a plan quotation
  std::vector<std::string> agreement;                // the agreement clauses, "1. Heading: ..." onwards
  std::string delivery;                              // the default delivery sentence
  std::map<std::string, Json, std::less<>> periods;  // placeholder name to value
  std::vector<PartStart> parts;
};

struct InstallationDv {
  std::string chargeable;  // holds "{{installation_fee}}"
  std::string free;
  std::string none;
};

struct LanguageClause {
  std::string en;  // both begin "{{n}}. "
  std::string dv;
};

struct PlanTermsDv {
  std::vector<std::string> clauses;
  std::vector<PartStart> parts;
  std::string title;
  std::string delivery_location_default;
  InstallationDv installation;
  LanguageClause language;
};

// The shared English terms. A text that does not read is a defect of the program: the call throws
// std::logic_error "plan_terms.json: {reader message}", on this and every later call.
const PlanTerms& plan_terms_en();
// The same for the Dhivehi terms ("plan_terms_dv.json").
const PlanTermsDv& plan_terms_dv();

// How many times each text has been read this run (0 or 1), for the checks that it is read lazily
// and once.
struct PlanTermsReads {
  int en = 0;
  int dv = 0;
};
PlanTermsReads plan_terms_reads();

// The texts read from given JSON, as the accessors read the embedded ones; the reader's message
// on a missing key, a wrong type or JSON that is not well formed.
std::expected<PlanTerms, std::string> read_plan_terms(std::string_view json_text);
std::expected<PlanTermsDv, std::string> read_plan_terms_dv(std::string_view json_text);

// An array of {"from": unsigned 32-bit, "title": text} objects, other keys skipped; the first
// element that lacks either or holds another type fails the whole read.
std::expected<std::vector<PartStart>, std::string> read_part_start(const Json& array);

}  // namespace pos::print
