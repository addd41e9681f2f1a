#pragma once
// The variable terms of a quotation's or invoice's supply agreement: the defaults taken from the
// document, the stored edits laid over them, and the figures, number and goods label they give.
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pos::print {

// What a supply-only price leaves out, unless the terms say otherwise.
inline constexpr std::string_view kDefaultSupplyExclusions =
    "installation, commissioning or testing; site preparation, electrical or civil works; any permit, approval or "
    "consent required to install, connect or use the Products; and consumables or spare parts";

// The terms as the invoice alone gives them, dated `date`.
Json default_supply_terms(const Json& invoice, std::string_view date);
// `defaults` with every non-null stored edit set (customers merged by position).
Json merge_supply_terms(Json defaults, const Json& edits);
// The invoice's own terms: its stored "supply_agreement" object over the defaults.
Json merged_supply_terms(const Json& invoice, std::string_view date);
// {values, edits, items, totals, number, goods} for the front end.
Json read_supply_agreement_terms(const Json& invoice, const Json& products, std::string_view date);

// "{reference}-AGR-S", or "SUPPLY AGREEMENT" without a reference.
std::string supply_reference(const Json& terms);
// "One (1) x Solar PV kit"; "Goods as scheduled" stands in for a blank label.
std::string supply_goods_label(double count, std::string_view product_label);

// A terms flag: JSON true or the text "true".
bool supply_flag(const Json& terms, std::string_view key);

// The figures of the merged terms.
struct SupplyAmounts {
  long long count = 1;  // whole units, at least 1
  double unit_price = 0;
  double gross = 0;
  double discount = 0;  // never negative, never above a positive gross
  double total = 0;
  double deposit = 0;  // used only with "deposit_balance"
  double balance = 0;
};
SupplyAmounts supply_amounts(const Json& terms);

}  // namespace pos::print
