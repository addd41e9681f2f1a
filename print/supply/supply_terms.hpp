#pragma once
// The variable terms of a quotation's or invoice's supply agreement: the defaults taken from the
// document, the stored edits laid over them, and the figures, number and goods label they give.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pos::print {

// What a supply-only price leaves out, unless the terms say otherwise.
inline constexpr std::string_view kDefaultSupplyExclusions =
    "installation, commissioning or testing; site preparation, electrical or civil works; any permit, approval or "
    "consent required to install, connect or use the Products; and consumables or spare parts";

// The member of the stored edits that keeps what the customers' signing copy was drawn from
// (supply_signing_values); written by the agreement commands only, never a term itself.
inline constexpr std::string_view kSigningValuesKey = "signingValues";

// The terms as the invoice alone gives them, dated `date`.
Json default_supply_terms(const Json& invoice, std::string_view date);
// `defaults` with every non-null stored edit set (customers merged by position); the signing
// values are no edit.
Json merge_supply_terms(Json defaults, const Json& edits);
// The invoice's own terms: its stored "supply_agreement" object over the defaults.
Json merged_supply_terms(const Json& invoice, std::string_view date);
// {values, edits, items, totals, number, goods} for the front end.
Json read_supply_agreement_terms(const Json& invoice, const Json& products, std::string_view date);

// What a copy of the agreement is drawn from, as it stands: the invoice's own members the terms
// and the schedule read (number, customer, total, currency, lines), the products' descriptions
// and the stored edits. Kept with the edits when the customers' copy is stored, so that once
// anybody signs, every copy says what was signed.
Json supply_signing_values(const Json& invoice, const Json& goods);

// The invoice as its signed agreement reads it: those members, the descriptions and the edits
// as the signing values hold them, with the witness list as it stands now (witnesses may still be
// added after signing), the values kept with it. None when the stored edits hold no signing
// values.
struct SignedSupply {
  Json invoice;
  Json goods;
};
std::optional<SignedSupply> signed_supply(const Json& invoice);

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
