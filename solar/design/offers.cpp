/*
 * Holds the commercial side of a design: picking the package nearest to a wanted size, working out
 * an instalment plan and writing it as JSON, and comparing a project's lines with an attached
 * quotation. The three are independent and share no state. The comparison brings the quotation's
 * JSON items into the same line record the project uses, groups both sides by a common key and
 * collects readable differences, from which it derives what to do with the quotation.
 */
#include "solar/design/offers.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "solar/design/material_specs.hpp"
#include "solar/design/ordering.hpp"
#include "solar/design/text_classes.hpp"

namespace pos::solar {
namespace {

// The limit itself still counts as single phase: 8 kW is single, 8.1 kW is not.
constexpr double kSinglePhaseMaxKw = 8;

}  // namespace

// An explicit "single" or "three" decides the supply; any other phase, or none, lets the size
// decide. Only packages fitting that supply compete, so the result can be none even when packages
// were given.
std::optional<PackageMatch> match_package(double kwp, std::optional<std::string_view> phase,
                                          const std::vector<SystemPackage>& packages) {
  // Written as a negation so that NaN is refused as well.
  if (!(kwp > 0) || packages.empty()) return std::nullopt;
  bool single = false;
  bool capped = false;
  if (phase == "single") {
    single = true;
    capped = kwp > kSinglePhaseMaxKw;
  } else if (phase != "three") {
    single = !(kwp > kSinglePhaseMaxKw);
  }
  std::vector<const SystemPackage*> candidates;
  for (const auto& p : packages) {
    const auto named = solar_phase(p);
    // A package that names its phase is held to it, and one that names none is sorted by size. One
    // named single but above 8 kW fits neither side.
    const bool fits = single ? (!named || named == SupplyPhase::single) && p.kw <= kSinglePhaseMaxKw
                             : named == SupplyPhase::three || (!named && p.kw > kSinglePhaseMaxKw);
    if (fits) candidates.push_back(&p);
  }
  if (candidates.empty()) return std::nullopt;
  // The neighbours reported below are taken by position, so they are the next smaller and larger
  // packages only if the candidates are in ascending size.
  sort_packages_by_size(candidates);
  // A 10 kWp request on single phase is matched as if it were 8.
  const double target = capped ? kSinglePhaseMaxKw : kwp;
  // Compared in whole watts, so a tie between two packages goes to the larger.
  const auto gap = [&](const SystemPackage* p) { return std::round(std::fabs(p->kw - target) * 1000); };
  std::size_t best = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double g = gap(candidates[i]);
    const double b = gap(candidates[best]);
    // For a target of 6 with packages of 5 and 7, both gaps are 1000 W and the 7 wins.
    if (g < b || (g == b && candidates[i]->kw > candidates[best]->kw)) best = i;
  }
  PackageMatch match;
  match.best = *candidates[best];
  // Measured from the size asked for, not from the capped target: 10 kWp matched to 8 kW gives -2.
  match.difference = candidates[best]->kw - kwp;
  if (best > 0) match.smaller = *candidates[best - 1];
  if (best + 1 < candidates.size()) match.larger = *candidates[best + 1];
  match.capped_to_single_phase = capped;
  return match;
}

std::optional<InstallmentQuote> installment_quote(double price, double down_payment_percent, std::uint32_t months,
                                                  double rate_percent, std::optional<std::string_view> method) {
  // Zero months would divide by zero in the monthly figure.
  if (!(price > 0) || months == 0) return std::nullopt;
  // A percent that is no number counts as none rather than spreading NaN through the figures.
  const double down_used = std::isnan(down_payment_percent) ? 0 : std::clamp(down_payment_percent, 0.0, 100.0);
  const double rate_used = rate_percent > 0 ? rate_percent : 0;
  const double d = down_used / 100;
  const double r = rate_used / 100;
  double interest = 0;
  double down = 0;
  // Here interest runs on the financed part only, yet the down payment is a share of the total
  // including that interest. Solving down = d × (price + (price − down) × l) gives the formula
  // below. For 1000 at 20 % down, 10 % a year and 24 months, l is 0.2, down is about 230.77,
  // interest about 153.85 and the total about 1153.85, of which down is 20 %.
  if (method == "conventional_apr") {
    const double l = (static_cast<double>(months) / 12) * r;
    down = std::min(price * (1 + l), std::max(0.0, price * d * (1 + l) / (1 + d * l)));
    interest = std::max(price - down, 0.0) * l;
  } else {
    // Any other method, or none, charges the rate once on the full price whatever the months: 1000
    // at 10 % with 20 % down gives interest 100, down 220 and 880 to finance.
    interest = price * r;
    down = std::min(price + interest, std::max(0.0, d * (1 + r) * price));
  }
  InstallmentQuote q;
  q.months = months;
  q.down_payment_percent = down_used;
  q.rate_percent = rate_used;
  q.total_payable = round_money(price + interest);
  q.down_payment = round_money(down);
  // Taken from the rounded figures, so down payment and financed amount add up to the total shown.
  q.financed = round_money(std::max(q.total_payable - q.down_payment, 0.0));
  q.monthly = round_money(q.financed / months);
  return q;
}

std::string write_installment_quote_json(const std::optional<InstallmentQuote>& quote) {
  if (!quote) return "null";
  // JSON has no infinity or NaN, so such a figure is written as null.
  const auto num = [](double v) { return std::isfinite(v) ? Json(v) : Json(); };
  // Written by hand: the members keep this order rather than the byte order of a value object.
  std::string text = "{\"months\":" + std::to_string(quote->months);
  for (const auto& [key, value] : {std::pair<const char*, double>{"downPaymentPercent", quote->down_payment_percent},
                                   {"downPayment", quote->down_payment},
                                   {"financed", quote->financed},
                                   {"ratePercent", quote->rate_percent},
                                   {"totalPayable", quote->total_payable},
                                   {"monthly", quote->monthly}}) {
    text += ",\"";
    text += key;
    text += "\":";
    text += num(value).dump();
  }
  text += "}";
  return text;
}

namespace {

// A number, or a text that reads as one once trimmed.
std::optional<double> number_member(const Json& object, std::string_view key) { return json_get(object, key); }

// The pointer leads into the object and lives only as long as it does. A key holding JSON null
// still gives a pointer; only a missing key or a non-object gives nullptr.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_or_empty(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::string> non_empty_text(const Json* value) {
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// Each field takes the first source that serves. For the name, the mere presence of "productName"
// decides, even if it is no text; for quantity and price a source must give a number, and a 0
// counts, so a "displayQuantity" of 0 hides "quantity".
QuoteLineIn quotation_item(const Json& item) {
  QuoteLineIn line;
  if (!item.is_object()) return line;
  line.product_id = non_empty_text(member(item, "productId"));
  if (const auto* n = member(item, "productName")) line.name = text_or_empty(n);
  else line.name = text_or_empty(member(item, "name"));
  if (const auto q = number_member(item, "displayQuantity")) line.qty = *q;
  else line.qty = number_member(item, "quantity").value_or(0);
  if (const auto p = number_member(item, "originalPrice")) line.price = *p;
  else if (const auto* unit = member(item, "sellingUnit"); unit && number_member(*unit, "price"))
    line.price = *number_member(*unit, "price");
  else line.price = number_member(item, "unitPrice").value_or(0);
  return line;
}

// The "~" keeps name keys apart from product ids. A line with an id therefore does not pair with
// one that has only the same name.
std::string line_key(const QuoteLineIn& line) {
  if (line.product_id) return *line.product_id;
  return "~" + lower_text(trim_ws(line.name));
}

// Whole within 1e-9: no decimals; otherwise the shortest form that reads back.
std::string quantity_text(double q) {
  const double whole = std::round(q);
  if (std::fabs(q - whole) <= 1e-9) return plain_decimal(whole);
  return plain_decimal(q);
}

}  // namespace

std::vector<QuoteLineIn> quotation_items(const Json* items) {
  std::vector<QuoteLineIn> out;
  if (!items || !items->is_array()) return out;
  out.reserve(items->size());
  for (const auto& item : *items) out.push_back(quotation_item(item));
  return out;
}

// The kind is "create" without a quotation object, "same" without differences, "apply" when a
// draft differs and "replace" when a quotation of another status does.
QuotationCheck check_quotation(const std::optional<Json>& attached, const std::vector<QuoteLineIn>& lines,
                               std::optional<double> discount, const std::optional<std::string>& customer_id) {
  QuotationCheck check;
  if (!attached || !attached->is_object()) {
    check.kind = "create";
    return check;
  }
  std::vector<const QuoteLineIn*> design;
  for (const auto& l : lines)
    if (l.qty > 0 && !is_blank(l.name)) design.push_back(&l);
  // The pointers in quoted lead into this vector, so it must outlive them and stay unchanged.
  const auto quoted_all = quotation_items(member(*attached, "items"));
  std::vector<const QuoteLineIn*> quoted;
  for (const auto& l : quoted_all)
    if (l.qty > 0) quoted.push_back(&l);

  std::vector<std::string> keys;
  for (const auto* l : design) keys.push_back(line_key(*l));
  for (const auto* l : quoted) keys.push_back(line_key(*l));
  // Until here a product on both sides, or split over several lines, has several entries; the loop
  // below reports once for each entry left, in the order left here.
  sort_quotation_keys(keys);

  auto& diffs = check.differences;
  for (const auto& key : keys) {
    std::vector<const QuoteLineIn*> d, q;
    for (const auto* l : design)
      if (line_key(*l) == key) d.push_back(l);
    for (const auto* l : quoted)
      if (line_key(*l) == key) q.push_back(l);
    // One of the two groups has a line, since the key came from one of them; the project's
    // spelling wins.
    const std::string name(trim_ws((d.empty() ? q : d).front()->name));
    double dq = 0, qq = 0;
    // Quantities are summed per key, so lines of 2 and 3 equal a single quoted line of 5.
    for (const auto* l : d) dq += l->qty;
    for (const auto* l : q) qq += l->qty;
    if (q.empty()) {
      diffs.push_back(fmt::format("Added: {} × {}", name, quantity_text(dq)));
    } else if (d.empty()) {
      diffs.push_back(fmt::format("No longer in the project: {} × {}", name, quantity_text(qq)));
    } else {
      if (std::fabs(dq - qq) > 1e-6)
        diffs.push_back(fmt::format("{}: {} on the quotation, {} now", name, quantity_text(qq), quantity_text(dq)));
      // The first line of each group speaks for the price of the whole group.
      const double dp = d.front()->price;
      const double qp = q.front()->price;
      if (std::fabs(dp - qp) >= 0.005)
        diffs.push_back(fmt::format("{}: priced {:.2f} on the quotation, {:.2f} now", name, qp, dp));
    }
  }
  const double quoted_discount = number_member(*attached, "discount").value_or(0);
  // A missing, zero or negative discount counts as 0, so it equals a quotation that gives none.
  const double project_discount = discount && *discount > 0 ? *discount : 0;
  if (std::fabs(quoted_discount - project_discount) > 0.005)
    diffs.push_back(fmt::format("Discount: {:.2f} on the quotation, {:.2f} now", quoted_discount, project_discount));
  const auto quoted_customer = non_empty_text(member(*attached, "customer_id"));
  const auto project_customer = customer_id && !customer_id->empty() ? customer_id : std::nullopt;
  // Two missing customers are equal; a customer on one side only is a difference.
  if (quoted_customer != project_customer) diffs.push_back("The quotation is for a different customer than the project");

  if (diffs.empty()) {
    check.kind = "same";
  } else {
    const Json* status = member(*attached, "status");
    // A status that is missing or no text counts as a draft.
    const std::string s = status && status->is_string() ? lower_text(status->get_ref<const std::string&>()) : "draft";
    check.kind = s == "draft" ? "apply" : "replace";
  }
  return check;
}

}  // namespace pos::solar
