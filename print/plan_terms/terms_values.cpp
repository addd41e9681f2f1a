/*
 * Builds the texts that go into a plan's terms and puts them into the template lines.
 * plan_terms_values makes the name-to-text map from the plan, falling back on the embedded English
 * terms; plan_terms_snapshot_text picks the lines; fill_plan_terms runs each line through
 * fill_placeholders and drops those left with nothing to say. An empty value in the map carries
 * meaning: it is what lets a line be dropped. Nothing is kept between calls, apart from the shared
 * terms.
 */
#include "print/plan_terms/terms_values.hpp"

#include <fmt/core.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"
#include "print/agreement_rows.hpp"
#include "print/pdf/text_format.hpp"
#include "print/plan_terms/plan_terms.hpp"
#include "print/print_services.hpp"

namespace pos::print {

std::optional<std::int64_t> json_whole_number(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // Tested before the cast: 9223372036854775807 passes, while 9223372036854775808 would turn
    // negative and so counts as absent.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  // Also true for unsigned numbers, but those have returned above, so only signed ones get here.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::string ordinal_day(std::int64_t day) {
  const char* suffix = "th";
  if (day >= 0) {
    // The last two digits decide first, since 11 to 13 take "th" whatever their last digit: 111
    // gives 11 and stays "111th", while 121 gives 21, then 1, and becomes "121st". Negative days
    // skip all this and keep "th".
    const auto last_two = day % 100;
    if (last_two < 11 || last_two > 13) {
      switch (day % 10) {
        case 1:
          suffix = "st";
          break;
        case 2:
          suffix = "nd";
          break;
        case 3:
          suffix = "rd";
          break;
        default:
          break;
      }
    }
  }
  return fmt::format("{}{}", day, suffix);
}

TermsValues plan_terms_values(const Json& plan, std::string_view business_name, std::string_view customer_name,
                              std::string_view currency) {
  TermsValues values;
  const Json* agreement = nullptr;
  if (plan.is_object())
    if (const auto it = plan.find("agreement"); it != plan.end() && it->is_object()) agreement = &*it;
  // Only names among the default periods are looked up, so an extra key in the plan's agreement
  // adds no placeholder. A null or empty override counts as not given.
  for (const auto& [name, fallback] : plan_terms_en().periods) {
    const Json* chosen = &fallback;
    if (agreement) {
      const auto it = agreement->find(name);
      if (it != agreement->end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty()))
        chosen = &*it;
    }
    // dump() would put quotes around a text, so texts are taken as they are; the number 12 becomes
    // "12".
    values[name] = chosen->is_string() ? chosen->get<std::string>() : chosen->dump();
  }

  const auto money = [&](double amount) { return format_money(amount, currency); };
  const auto number = [&](std::string_view key) { return json_f64(plan, key).value_or(0.0); };

  // Gives the reference below something to bind to when the plan has no fees. The contains test
  // must come first, because operator[] on a const object requires the key to exist.
  const Json no_fees;
  const Json& fees = plan.is_object() && plan.contains("fees") ? plan["fees"] : no_fees;
  const auto fee_rows = fee_terms_rows(fees);
  std::string fee_terms;
  std::string fees_total;
  // Without fee rows both texts stay empty, so a quotation line naming either is dropped. Rows of
  // 50 and 25.5 are listed one by one, joined by "; ", and total 75.50.
  if (!fee_rows.empty()) {
    double sum = 0;
    fee_terms = "The following additional charges apply and are payable separately from the installment plan: ";
    for (std::size_t i = 0; i < fee_rows.size(); ++i) {
      if (i > 0) fee_terms += "; ";
      fee_terms += fmt::format("{} ({})", fee_rows[i].first, money(fee_rows[i].second));
      sum += fee_rows[i].second;
    }
    fee_terms += ".";
    fees_total = money(sum);
  }
  values["fee_terms"] = std::move(fee_terms);
  values["fees_total"] = std::move(fees_total);

  std::string delivery = plan_terms_en().delivery;
  if (plan.is_object())
    if (const auto snap = plan.find("terms_snapshot"); snap != plan.end() && snap->is_object()) {
      const std::string_view own = trim_ws(json_str(*snap, "delivery_terms").value_or(""));
      // A blank delivery text in the snapshot does not erase the default sentence.
      if (!own.empty()) delivery = std::string(own);
    }
  values["delivery_terms"] = std::move(delivery);

  const double fee = number("installation_fee");
  const auto option = json_str(plan, "installation_option");
  if (option == "free")
    values["installation_terms"] = "Installation is included at no charge.";
  else if (option == "chargeable")
    values["installation_terms"] = "An installation fee of " + money(fee) +
                                   " applies. It is not part of the installment plan and is payable separately, on "
                                   "or before installation.";
  else
    values["installation_terms"] = "Installation is not included in this quotation.";

  const double advance = number("advance_payment_amount");
  values["payment_on_acceptance"] = "The advance payment of " + money(advance) +
                                    " is payable on acceptance; the installment schedule begins thereafter.";
  values["installation_fee"] = money(fee);
  values["advance_amount"] = money(advance);
  const std::int64_t months = json_whole_number(plan, "duration_months").value_or(0);
  const double total = number("grand_total");
  // A total of 12000 with 2000 in advance over 10 months gives 1000.00. Zero, negative or absent
  // months give 0.00 rather than a division by zero.
  values["monthly_installment"] = money(months >= 1 ? (total - advance) / static_cast<double>(months) : 0.0);
  values["total_payable"] = money(total);
  values["due_day"] = ordinal_day(json_whole_number(plan, "payment_due_day").value_or(1));
  values["duration_months"] = std::to_string(months);
  const double fine = number("late_payment_fine_percentage");
  // No fine is an empty text, not "0", so that fill_plan_terms can drop the line that names it.
  values["late_fine_percent"] = fine > 0 ? plain_decimal(fine) : std::string();
  const std::string_view valid = trim_ws(json_str(plan, "quote_valid_until").value_or(""));
  values["valid_until"] = valid.empty() ? std::string() : format_doc_date(valid);
  values["plan_code"] = std::string(trim_ws(json_str(plan, "plan_code").value_or("")));
  values["customer_name"] = std::string(customer_name);
  values["business_name"] = std::string(business_name);
  values["currency"] = std::string(currency);
  return values;
}

std::vector<std::string> plan_terms_snapshot_text(const Json& plan, std::string_view key,
                                                  const std::vector<std::string>& defaults) {
  if (plan.is_object())
    if (const auto snap = plan.find("terms_snapshot"); snap != plan.end() && snap->is_object())
      if (const auto list = snap->find(key); list != snap->end() && list->is_array()) {
        std::vector<std::string> out;
        // No entry is skipped, so positions match the stored list.
        for (const auto& item : *list) out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
        return out;
      }
  return defaults;
}

// Copies the text in one pass from left to right. In "Due {{ due_day }}." the braces open at 4 and
// close at 15; "Due " is copied, the value follows, and the scan resumes at 17 with the full stop.
// Since `at` moves only through the template, braces inside a value are left alone.
std::string fill_placeholders(std::string_view text, const TermsValues& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      out.append(text.substr(open));
      return out;
    }
    const std::string_view name = trim_ws(text.substr(open + 2, close - open - 2));
    bool plain_name = !name.empty();
    for (char c : name)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) plain_name = false;
    const auto found = plain_name ? values.find(name) : values.end();
    if (found != values.end())
      out.append(found->second);
    else
      out.append(text.substr(open, close + 2 - open));
    at = close + 2;
  }
}

namespace {
bool bare_clause_number(std::string_view line) {
  // "12." matches; "12" and a lone "." do not.
  if (line.size() < 2 || line.back() != '.') return false;
  for (char c : line.substr(0, line.size() - 1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether `text` names a known value that is empty.
bool names_empty_value(std::string_view text, const TermsValues& values) {
  for (std::size_t open = text.find("{{"); open != std::string_view::npos; open = text.find("{{", open + 2)) {
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return false;
    const auto found = values.find(trim_ws(text.substr(open + 2, close - open - 2)));
    // A value of blanks alone counts as empty. An unknown name doesn't count, as its placeholder
    // will stay visible in the line.
    if (found != values.end() && trim_ws(found->second).empty()) return true;
  }
  return false;
}
}  // namespace

std::vector<std::string> fill_plan_terms(const std::vector<std::string>& lines, const TermsValues& values,
                                         bool drop_unfilled) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    // Checked on the template line, because once filled it no longer shows which value was empty.
    if (drop_unfilled && names_empty_value(line, values)) continue;
    const std::string filled = fill_placeholders(line, values);
    const std::string_view trimmed = trim_ws(filled);
    // Applies without `drop_unfilled` too: "3. {{fee_terms}}" with no fees trims to "3." and goes,
    // while "3. Fees: {{fee_terms}}" stays as "3. Fees:".
    if (trimmed.empty() || bare_clause_number(trimmed)) continue;
    // `trimmed` points into `filled`, which ends with this iteration, so the text is copied out
    // here.
    out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace pos::print
