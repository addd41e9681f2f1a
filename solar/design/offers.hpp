#pragma once
// What a customer is offered once a system is sized: the nearest ready-made package with its
// smaller and larger neighbours, instalment figures for a cash price, and how an attached
// quotation stands against the design's current quote lines. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "solar/records/design_results.hpp"
#include "solar/records/packages.hpp"

namespace pos::solar {

// None when `kwp` is not above 0 or no package suits the phase. Single phase is held to packages
// of at most 8 kW: asked above 8 kWp, the target becomes 8 and the match says it was capped.
// Only the exact texts "single" and "three" name a phase.
std::optional<PackageMatch> match_package(double kwp, std::optional<std::string_view> phase,
                                          const std::vector<SystemPackage>& packages);

struct InstallmentQuote {
  std::uint32_t months = 0;
  double down_payment_percent = 0;  // as used: held to 0..100
  double down_payment = 0;
  double financed = 0;
  double rate_percent = 0;  // as used: never below 0
  double total_payable = 0;
  double monthly = 0;

  bool operator==(const InstallmentQuote&) const = default;
};

// The down payment is a share of the total payable. "conventional_apr" (exactly) charges the
// yearly rate on the financed part for months / 12 years; anything else a flat markup on the
// price. Money rounded to 0.01. None when the price is not above 0 or `months` is 0.
std::optional<InstallmentQuote> installment_quote(double price, double down_payment_percent, std::uint32_t months,
                                                  double rate_percent, std::optional<std::string_view> method);
// The seven members in the order above.
std::string write_installment_quote_json(const std::optional<InstallmentQuote>& quote);

// The items of a stored quotation as quote lines; anything but an array gives none.
std::vector<QuoteLineIn> quotation_items(const Json* items);

// "create" without an attached quotation object; "same" when nothing differs; otherwise "apply"
// for a draft (a status of exactly "draft" once lower-cased, or none) and "replace" for anything
// further along. The differences come in key order: product ids, then names ("~name").
QuotationCheck check_quotation(const std::optional<Json>& attached, const std::vector<QuoteLineIn>& lines,
                               std::optional<double> discount, const std::optional<std::string>& customer_id);

}  // namespace pos::solar
