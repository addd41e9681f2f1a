#pragma once
// Inputs the solar benchmarks share: base64 filler of a given length, and the rows and equipment
// list of a proposal at its upper size.
#include <cstddef>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace pos::solar::bench {

// `chars` base64 characters (xorshift, so the same for a seed) behind `head`.
inline std::string base64_filler(std::size_t chars, unsigned seed, const char* head) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = head;
  out.reserve(out.size() + chars);
  unsigned state = 2463534242u + seed;
  for (std::size_t i = 0; i < chars; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    out.push_back(kAlphabet[state & 63u]);
  }
  return out;
}

// 12 months of generation, 25 year points and 3 capacity scenarios of 6 items each.
inline void add_full_proposal_rows(Json& proposal) {
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (const char* m : months) proposal["generation"]["monthly"].push_back(Json::array({m, 1380.5}));
  double cumulative = 0;
  for (int y = 1; y <= 25; ++y) {
    cumulative += 31200;
    proposal["years"].push_back({{"year", y}, {"kwh", 16500 - 80 * y}, {"saving", 31200}, {"cumulative", cumulative}});
  }
  for (int s = 0; s < 3; ++s) {
    Json scenario = {{"title", "Scenario " + std::to_string(s)}, {"description", "A typical day."}, {"share", 0.4 * s}};
    for (int i = 0; i < 6; ++i)
      scenario["items"].push_back({{"icon", "ac"}, {"key", "ac-night"}, {"name", "Aircon, 12,000 BTU"},
                                   {"use", "8 hours"}, {"count", i + 1}});
    proposal["capacity"]["scenarios"].push_back(std::move(scenario));
  }
}

// The equipment list of a proposal: one section of 60 items and the installation fee.
inline Json full_included_list() {
  Json included = {{"quotationNumber", "Q-88"}, {"installation", {{"ratePerKw", 1500}, {"kw", 10}, {"amount", 15000}}}};
  Json section = {{"title", "Included Equipment"}};
  for (int i = 0; i < 60; ++i)
    section["items"].push_back({{"name", "Part " + std::to_string(i)}, {"qty", 1 + i % 4}, {"unit", "pcs"}});
  included["sections"].push_back(std::move(section));
  return included;
}

}  // namespace pos::solar::bench
