/*
 * Reads a sale row's extra charges and cash rounding, treating missing or malformed parts as none
 * instead of failing.
 */
#include "print/sale_fees.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"

namespace pos::print {
namespace {

// "adjustments" as an object: stored as one, or as the text of one; empty otherwise.
Json sale_adjustments(const Json& row) {
  const auto it = row.find("adjustments");
  if (it == row.end()) return Json::object();
  if (it->is_object()) return *it;
  if (it->is_string()) {
    auto parsed = parse_json(it->get_ref<const std::string&>());
    // Text such as {"cash_rounding":-0.02} works like the stored object; text that does not parse,
    // or parses to a list, counts as no adjustments.
    if (parsed && parsed->is_object()) return std::move(*parsed);
  }
  return Json::object();
}

std::vector<ReceiptAmountLine> fee_entries(const Json& list) {
  std::vector<ReceiptAmountLine> out;
  if (!list.is_array()) return out;
  for (const Json& fee : list) {
    if (!fee.is_object()) continue;
    out.push_back({owned_text(fee, "description").value_or("Fee"), json_f64(fee, "amount").value_or(0)});
  }
  return out;
}

}  // namespace

std::vector<ReceiptAmountLine> paper_fee_lines(const Json& row) {
  if (const auto it = row.find("fee_lines"); it != row.end()) {
    auto lines = fee_entries(*it);
    // An empty fee_lines falls through to the adjustments; the two lists are never merged.
    if (!lines.empty()) return lines;
  }
  const Json adjustments = sale_adjustments(row);
  const auto fees = adjustments.find("fees");
  return fees == adjustments.end() ? std::vector<ReceiptAmountLine>{} : fee_entries(*fees);
}

double receipt_adjustments(const Json& row) {
  const double rounding = json_f64(sale_adjustments(row), "cash_rounding").value_or(0);
  // The sign is kept: -0.02 stays -0.02, while 0.0005 becomes 0.
  return std::fabs(rounding) > 0.001 ? rounding : 0;
}

}  // namespace pos::print
