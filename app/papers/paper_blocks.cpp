/*
 * Builds the parts that document papers share out of loosely shaped JSON rows: the delivery party,
 * the signatory, the ways to pay, the tax lines, the payments and the letterhead. Missing keys are
 * met by a chain of fallbacks, so a sparse row gives a plainer paper. settings_signatories feeds
 * document_signatories, sort_tax_lines orders the lines of paper_tax_lines, and paper_method_label
 * names the payment in paper_payment. Apart from the paper language that business_paper_header
 * sets, no state is kept between calls.
 */
#include "app/papers/paper_blocks.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "core/delivery/delivery_address.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/country/country_defaults.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "print/pdf/language.hpp"

namespace pos {

std::optional<print::PartyContact> delivery_party(const Json& row, std::string_view fallback_name) {
  const auto it = row.find("delivery_address");
  if (!row.is_object() || it == row.end()) return std::nullopt;
  // Texts and the address objects of the front end and of delivery orders, in one shape.
  const Json address = normalize_delivery_address(*it);
  if (!address.is_object()) return std::nullopt;
  print::PartyContact party{std::string(fallback_name), json_str_owned(address, "formatted")};
  if (auto name = json_str_owned(address, "recipientName")) party.name = std::move(*name);
  if (auto phone = json_str_owned(address, "contactNo")) {
    // A number that format_phone turns into nothing leaves the phone unset, so the check below
    // still sees a party without one.
    if (std::string printed = format_phone(*phone); !printed.empty()) party.phone = std::move(printed);
  }
  // A party that would only repeat the fallback name adds nothing to the paper and is dropped. A
  // recipient with another name is kept even without address or phone.
  if (!party.address && !party.phone && party.name == fallback_name) return std::nullopt;
  return party;
}

bool document_kind_status(const Json& row) { return is_quotation(row); }

const Json* settings_signatories(const Json& settings) {
  if (!settings.is_object()) return nullptr;
  const Json* list = &settings;
  // Each step down first checks for an object, so a "shared" that is a text or null gives null.
  // The result points into `settings` and must not outlive it.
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
  // The first entry wins when two share an id.
  const auto with_id = [&](std::string_view id) -> const Json* {
    for (const Json& s : *list) {
      if (json_str(s, "id") == id) return &s;
    }
    return nullptr;
  };
  // An asked id the list does not hold is no error: the search goes on with the default, then with
  // the first entry.
  if (asked) {
    if (const Json* s = with_id(*asked)) return signatory_of(*s);
  }
  // at() cannot throw here: a list was found above, so "shared" exists and is an object.
  if (const auto fallback = json_str(settings.at("shared"), "defaultSignatoryId")) {
    if (const Json* s = with_id(*fallback)) return signatory_of(*s);
  }
  return signatory_of(list->front());
}

namespace {

// Letter case is ignored, so "usd" equals "USD". The casts matter because std::toupper is
// undefined for negative char values.
bool same_currency(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The accounts a document's own choice keeps: those named in "bankAccountIds", in that order;
// every account when it names none.
std::vector<const Json*> chosen_accounts(const std::vector<Json>& accounts, const Json* config) {
  // The pointers refer to elements of `accounts`, which must stay alive and unresized while they
  // are used.
  std::vector<const Json*> out;
  const Json* ids = nullptr;
  if (config) {
    if (const auto it = config->find("bankAccountIds"); it != config->end() && it->is_array()) ids = &*it;
  }
  // Only a missing or non-array list keeps all accounts; an empty array is a choice as well and
  // keeps none.
  if (!ids) {
    for (const Json& account : accounts) out.push_back(&account);
    return out;
  }
  for (const Json& id : *ids) {
    if (!id.is_string()) continue;
    for (const Json& account : accounts) {
      // The find compares addresses, not ids: an id listed twice adds its account once, while two
      // accounts carrying the same id are both kept.
      if (json_str(account, "id") == id.get<std::string>() &&
          std::find(out.begin(), out.end(), &account) == out.end()) {
        out.push_back(&account);
      }
    }
  }
  return out;
}

}  // namespace

print::PaymentMethodsBlock payment_methods_block(const std::vector<Json>& accounts, const Json& source,
                                                 std::optional<std::string_view> text) {
  print::PaymentMethodsBlock block;
  const Json* config = nullptr;
  if (source.is_object()) {
    if (const auto it = source.find("payment_methods_config"); it != source.end() && it->is_object()) config = &*it;
  }
  if (config && json_bool(*config, "hideBankAccounts")) return block;
  const Json* notes = nullptr;
  if (config) {
    if (const auto it = config->find("instructions"); it != config->end() && it->is_object()) notes = &*it;
  }
  for (const Json* account : chosen_accounts(accounts, config)) {
    // An account kept in another currency is no way to pay this paper's amounts.
    const auto currency = json_str_owned(*account, "currency");
    // An account that states no currency is kept, and nothing is filtered when the paper's
    // currency is absent or empty.
    if (text && !text->empty() && currency && !same_currency(*currency, *text)) continue;
    print::PaymentMethod method;
    method.bank_name = json_str_owned(*account, "bank_name");
    method.account_name = json_str_owned(*account, "account_name");
    method.account_number = json_str_owned(*account, "account_number");
    const auto shown = account->find("show_payment_instructions");
    // Only an explicit false hides the account's note; a missing or non-boolean flag shows it.
    if (shown == account->end() || !shown->is_boolean() || shown->get<bool>()) {
      method.note = json_str_owned(*account, "payment_instructions");
    }
    // This comes after the flag, so the document's own instruction is printed even for an account
    // whose stored note is switched off.
    if (const auto id = json_str(*account, "id"); notes && id) {
      if (auto own = json_str_owned(*notes, *id)) method.note = std::move(own);
    }
    method.name = method.bank_name.value_or(method.account_name.value_or("Bank transfer"));
    block.methods.push_back(std::move(method));
  }
  return block;
}

void sort_tax_lines(std::vector<print::LabelledAmount>& lines) {
  std::ranges::stable_sort(lines, [](const auto& a, const auto& b) { return a.amount > b.amount; });
}

PaperTaxLines paper_tax_lines(const Json& business, const std::vector<print::DocumentLine>& items, double tax_total) {
  // One line per rate the items carry, in the order the rates first appear.
  std::vector<std::pair<double, double>> by_rate;
  for (const auto& item : items) {
    if (std::fabs(item.tax_amount) <= 0.0000001) continue;
    // Rates are gathered by exact equality; the looser match further down serves only to find a
    // name.
    auto it = std::ranges::find_if(by_rate, [&](const auto& line) { return line.first == item.tax_rate; });
    if (it == by_rate.end()) by_rate.emplace_back(item.tax_rate, item.tax_amount);
    else it->second += item.tax_amount;
  }
  std::optional<std::string> default_name;
  const Json* taxes = nullptr;
  if (const auto it = business.find("_taxes"); business.is_object() && it != business.end() && it->is_array()) {
    taxes = &*it;
    for (const Json& tax : *taxes) {
      // With several default taxes the last one gives the name.
      if (json_bool(tax, "is_default")) default_name = json_string(tax, "name");
    }
  }
  PaperTaxLines lines;
  // A corrective document's tax total stands below zero: its lines are shared out as a positive
  // total's would be and turned back, so it lists its taxes instead of none.
  const double rounded = round_money(tax_total);
  // Past this point the total is at least a cent away from zero, so `sign` can be just 1 or -1.
  if (!(std::fabs(rounded) > 0)) return lines;
  const double sign = rounded < 0 ? -1.0 : 1.0;
  const double total = rounded * sign;
  for (const auto& [rate, gathered] : by_rate) {
    const double amount = gathered * sign;
    std::optional<std::string> name;
    if (taxes) {
      for (const Json& tax : *taxes) {
        const auto r = json_f64(tax, "rate");
        // The tolerance absorbs floating-point noise between the stored rate and the item's. The
        // first match ends the search even when it has no name, and the default name then stands
        // in.
        if (r && std::fabs(*r - rate) < 0.00001) {
          name = json_string(tax, "name");
          break;
        }
      }
    }
    // The {:g} format drops trailing zeros: 8.0 prints as "(8%)" and 8.5 as "(8.5%)".
    lines.breakdown.push_back({fmt::format("{} ({:g}%)", name.value_or(default_name.value_or("Tax")), rate), amount});
  }
  // Sorting comes before the sharing because the last line takes the remainder, and after the sign
  // is turned, as negative amounts would otherwise put the smallest tax first.
  sort_tax_lines(lines.breakdown);
  // The document's own tax total is shared out, so the lines add up to it to the cent; the
  // rounding difference falls on the smallest line.
  double sum = 0;
  for (const auto& line : lines.breakdown) sum += line.amount;
  const auto count = static_cast<double>(lines.breakdown.size());
  // Example: 8.00 and 4.00 gathered against a total of 11.99 give 8 * 11.99 / 12 = 7.99 for the
  // first line, and the last takes what is left, 4.00.
  double left = total;
  for (std::size_t i = 0; i < lines.breakdown.size(); ++i) {
    auto& line = lines.breakdown[i];
    if (i + 1 == lines.breakdown.size()) {
      line.amount = round_money(left);
      break;
    }
    // When the gathered amounts cancel out or fall below zero there is no proportion to follow, so
    // the total is split evenly: 10.00 over two lines is 5.00 each.
    line.amount = round_money(sum > 0 ? line.amount * total / sum : total / count);
    left -= line.amount;
  }
  if (sign < 0) {
    for (auto& line : lines.breakdown) line.amount = -line.amount;
  }
  if (lines.breakdown.size() == 1) lines.tax_name = lines.breakdown.front().label;
  return lines;
}

std::string paper_method_label(const Json& payment) {
  // A label is printed as written, only trimmed; the stored keys below go through method_label for
  // their wording.
  if (auto label = json_str(payment, "label"); label && !is_blank(*label)) return std::string(trim_ws(*label));
  for (const char* key : {"payment_method", "method"}) {
    if (auto method = json_str(payment, key); method && !is_blank(*method)) return method_label(trim_ws(*method));
  }
  return "Other";
}

print::DocumentPayment paper_payment(const Json& payment, std::string_view document_currency,
                                     std::string_view base_currency, double document_rate) {
  print::DocumentPayment out;
  out.label = paper_method_label(payment);
  out.reference = json_str_owned(payment, "reference");
  out.amount = amount_in_invoice_currency(payment, document_currency, base_currency, document_rate);
  const auto own = json_str(payment, "currency");
  // A payment with no currency, or a blank one, counts as made in the document's currency and gets
  // no tendered figures.
  if (own && !is_blank(*own) && !ascii_iequal(trim_ws(*own), document_currency)) {
    out.tendered_currency = std::string(trim_ws(*own));
    out.tendered_amount = json_f64(payment, "amount").value_or(0);
  }
  return out;
}

print::DhivehiNames business_names_dv(const Json& business, const Json&) {
  return {json_str_owned(business, "name_dv"), json_str_owned(business, "address_dv")};
}

print::BusinessPaperHeader business_paper_header(const Json& business, std::optional<std::string> logo) {
  print::paper_language(json_string(business, "language"));
  print::BusinessPaperHeader header;
  header.language = json_string(business, "language");
  header.business = business_block(business);
  header.currency = json_str_owned(business, "currency").value_or(default_currency());
  header.logo = std::move(logo);
  return header;
}

std::string paper_file_base(std::string_view number) {
  std::string out(number);
  for (char& c : out) {
    // A slash would act as a folder separator in a file name: "INV/25/7" becomes "INV-25-7".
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
