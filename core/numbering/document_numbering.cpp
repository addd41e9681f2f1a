/*
 * Works out which number a new quote or invoice would show: the rule gives a cleaned prefix and a
 * start, and the stored numbers behind that prefix decide how far past the start to go. Unusable
 * settings fall back to defaults, while a failed read is passed on as an error. Nothing is
 * written, so two calls with no document stored between them give the same number.
 */
#include "core/numbering/document_numbering.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/business_settings.hpp"
#include "core/documents/document_rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A start given as text: trimmed, one leading "+", then decimal digits only.
std::optional<std::uint64_t> start_from_text(std::string_view text) {
  text = trim_ws(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  // Digits too large for 64 bits make from_chars report an error, so such a start counts as
  // unreadable instead of wrapping.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Missing, negative, fractional and zero starts all end as 1; the text " +0250 " gives 250.
std::uint64_t rule_start(const Json* value) {
  std::optional<std::uint64_t> start;
  if (value && value->is_number_unsigned()) start = value->get<std::uint64_t>();
  // The JSON library also calls unsigned numbers integers, so this branch takes only the signed
  // ones, and checks the sign before the cast.
  if (value && value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() >= 0) {
    start = static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  if (value && value->is_string()) start = start_from_text(value->get_ref<const std::string&>());
  return start && *start > 0 ? *start : 1;
}

// The result points into `doc`, which must outlive it. The contains check comes first because `at`
// throws on a missing path.
const Json* pointer_value(const Json& doc, const std::string& pointer) {
  const Json::json_pointer ptr(pointer);
  return doc.contains(ptr) ? &doc.at(ptr) : nullptr;
}

}  // namespace

std::string clean_number_prefix(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // The limit counts kept characters, not those read: "Ab-12/3" gives "Ab123".
    if (out.size() == 10) break;
    if (ascii_alnum(ch)) out.push_back(ch);
  }
  return out;
}

StoreResult<NumberingRule> document_numbering_rule(Connection& c, std::string_view business_id,
                                                   std::string_view kind) {
  auto setting = load_business_setting(c, business_id, "document_numbering");
  if (!setting) return std::unexpected(std::move(setting.error()));
  const bool quote = kind == "quote";
  const std::string rule_kind = quote ? "quote" : "invoice";
  NumberingRule rule;
  const Json* prefix = pointer_value(*setting, fmt::format("/{}/prefix", rule_kind));
  if (prefix && prefix->is_string()) rule.prefix = clean_number_prefix(prefix->get_ref<const std::string&>());
  if (rule.prefix.empty()) rule.prefix = quote ? "QUO" : "INV";
  rule.start = rule_start(pointer_value(*setting, fmt::format("/{}/start", rule_kind)));
  return rule;
}

StoreResult<std::string> next_free_document_number(Connection& c, std::string_view business_id,
                                                   std::string_view prefix, std::uint64_t start) {
  // Invoices and instalment bills share one run of numbers, so both are searched before choosing.
  auto invoices = highest_number_with_prefix(c, business_id, "cloud_invoices", "invoice_number", prefix);
  if (!invoices) return std::unexpected(std::move(invoices.error()));
  auto bills = highest_number_with_prefix(c, business_id, "cloud_installment_bills", "bill_number", prefix);
  if (!bills) return std::unexpected(std::move(bills.error()));
  // At most 15 digits were read, so adding one cannot wrap.
  const std::uint64_t n = std::max({std::max(*invoices, *bills) + 1, start, std::uint64_t{1}});
  // With 41 and 57 as the highest and a start of 50, prefix "INV" gives "INV-0058"; a start of 100
  // gives "INV-0100". Four digits is a minimum width, so 12345 is written whole.
  return fmt::format("{}-{:04}", prefix, n);
}

}  // namespace pos
