#include "app/papers/paper_blocks.hpp"

#include <fmt/core.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "core/documents/invoice_kinds.hpp"
#include "core/lists/country_defaults.hpp"
#include "core/util/text.hpp"
#include "print/pdf/language.hpp"

namespace pos {

bool document_kind_status(const Json& row) { return is_quotation(row); }

const Json* settings_signatories(const Json& settings) {
  if (!settings.is_object()) return nullptr;
  const Json* list = &settings;
  for (const char* key : {"shared", "signatories"}) {
    if (!list->is_object()) return nullptr;
    const auto it = list->find(key);
    if (it == list->end()) return nullptr;
    list = &*it;
  }
  return list->is_array() ? list : nullptr;
}

std::optional<print::Signatory> document_signatories(const Json& settings, const std::optional<std::string>& asked) {
  const Json* list = settings_signatories(settings);
  if (!list || list->empty()) return std::nullopt;
  const auto signatory_of = [](const Json& s) {
    return print::Signatory{json_string(s, "id").value_or(""), json_string(s, "name").value_or(""),
                            json_string(s, "designation").value_or(""), json_string(s, "signatureUrl").value_or("")};
  };
  const auto with_id = [&](std::string_view id) -> const Json* {
    for (const Json& s : *list) {
      if (json_str(s, "id") == id) return &s;
    }
    return nullptr;
  };
  if (asked) {
    if (const Json* s = with_id(*asked)) return signatory_of(*s);
  }
  if (const auto fallback = json_str(settings.at("shared"), "defaultSignatoryId")) {
    if (const Json* s = with_id(*fallback)) return signatory_of(*s);
  }
  return signatory_of(list->front());
}

print::PaymentMethodsBlock payment_methods_block(const std::vector<Json>& accounts, const Json&,
                                                 std::optional<std::string_view>) {
  print::PaymentMethodsBlock block;
  for (const Json& account : accounts) {
    print::PaymentMethod method;
    method.bank_name = json_str_owned(account, "bank_name");
    method.account_name = json_str_owned(account, "account_name");
    method.account_number = json_str_owned(account, "account_number");
    method.note = json_str_owned(account, "instructions");
    method.name = method.bank_name.value_or(method.account_name.value_or("Bank transfer"));
    block.methods.push_back(std::move(method));
  }
  return block;
}

PaperTaxLines paper_tax_lines(const Json& business, const std::vector<print::DocumentLine>& items) {
  std::map<double, double> by_rate;  // rate -> tax, in rate order
  for (const auto& item : items) {
    if (std::fabs(item.tax_amount) > 0.0000001) by_rate[item.tax_rate] += item.tax_amount;
  }
  std::optional<std::string> default_name;
  const Json* taxes = nullptr;
  if (const auto it = business.find("_taxes"); business.is_object() && it != business.end() && it->is_array()) {
    taxes = &*it;
    for (const Json& tax : *taxes) {
      if (json_bool(tax, "is_default")) default_name = json_string(tax, "name");
    }
  }
  PaperTaxLines lines;
  for (const auto& [rate, amount] : by_rate) {
    std::optional<std::string> name;
    if (taxes) {
      for (const Json& tax : *taxes) {
        const auto r = json_f64(tax, "rate");
        if (r && std::fabs(*r - rate) < 0.00001) {
          name = json_string(tax, "name");
          break;
        }
      }
    }
    lines.breakdown.push_back({fmt::format("{} ({:g}%)", name.value_or(default_name.value_or("Tax")), rate), amount});
  }
  if (lines.breakdown.size() == 1) lines.tax_name = lines.breakdown.front().label;
  return lines;
}

print::DhivehiNames business_names_dv(const Json& business, const Json&) {
  return {json_str_owned(business, "name_dv"), json_str_owned(business, "address_dv")};
}

print::BusinessPaperHeader business_paper_header(const Json& business, std::optional<std::string> logo) {
  print::paper_language(json_string(business, "language"));
  print::BusinessPaperHeader header;
  header.business = business_block(business);
  header.currency = json_str_owned(business, "currency").value_or(default_currency());
  header.logo = std::move(logo);
  return header;
}

std::string paper_file_base(std::string_view number) {
  std::string out(number);
  for (char& c : out) {
    if (c == '/') c = '-';
  }
  return out;
}

std::string document_file_name(const print::DocumentPaper& paper, bool grouped) {
  return paper_file_base(paper.number) + (grouped ? "-by-category.pdf" : ".pdf");
}

std::string dhivehi_file_name(const print::DocumentPaper& paper) {
  return paper_file_base(paper.number) + " (Dhivehi).pdf";
}

}  // namespace pos
