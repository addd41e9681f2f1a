/*
 * Turns stored JSON lists and optional texts into the rows, pointers and signature blocks that
 * agreements print. The list readers share one pattern: a value that is not an array gives an
 * empty result, and an unusable entry is skipped without stopping the others. Two of them return
 * pointers into the caller's JSON instead of copies. The public joiners and signature functions
 * are thin fronts for one private helper each.
 */
#include "print/agreement_rows.hpp"

#include <fmt/core.h>

#include <type_traits>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"
#include "print/print_services.hpp"

namespace pos::print {

std::vector<std::string> agreement_fee_rows(const Json& fees, std::string_view currency) {
  std::vector<std::string> out;
  if (!fees.is_array()) return out;
  for (const auto& fee : fees) {
    const auto name = json_str(fee, "name");
    // Zero and negative amounts pass here, while fee_terms_rows drops them.
    if (!name || !fee.contains("amount") || !fee["amount"].is_number()) continue;
    out.push_back(fmt::format("{}: {}", *name, format_money(fee["amount"].get<double>(), currency)));
  }
  return out;
}

std::vector<std::string> witness_lines(const Json& witnesses) {
  std::vector<std::string> out;
  if (!witnesses.is_array()) return out;
  for (const auto& w : witnesses) {
    const std::string_view name = trim_ws(json_str(w, "name").value_or(""));
    if (name.empty()) continue;
    const std::string_view id = trim_ws(json_str(w, "idNumber").value_or(""));
    out.push_back(id.empty() ? fmt::format("Witness - {}", name) : fmt::format("Witness - {} ({})", name, id));
  }
  return out;
}

std::vector<std::pair<std::string, double>> fee_terms_rows(const Json& fees) {
  std::vector<std::pair<std::string, double>> out;
  if (!fees.is_array()) return out;
  for (const auto& fee : fees) {
    const std::string_view name = trim_ws(json_str(fee, "name").value_or(""));
    if (name.empty() || !fee.contains("amount") || !fee["amount"].is_number()) continue;
    const double amount = fee["amount"].get<double>();
    if (amount > 0) out.emplace_back(std::string(name), amount);
  }
  return out;
}

// The pointers refer to elements of `lines`, so that list must outlive the result and must not be
// changed while it is in use.
std::vector<const Json*> sold_item_lines(const Json& lines) {
  std::vector<const Json*> out;
  if (!lines.is_array()) return out;
  for (const auto& line : lines) {
    if (!line.is_object()) continue;
    // Only a real boolean true marks a discount; a text "true" or a number 1 does not exclude the
    // line.
    if (const auto it = line.find("is_bundle_discount"); it != line.end() && it->is_boolean() && it->get<bool>())
      continue;
    // Either field above zero is enough: quantity 0 with displayQuantity 2 still prints.
    if (json_str_field(line, "quantity") > 0 || json_str_field(line, "displayQuantity") > 0) out.push_back(&line);
  }
  return out;
}

// As with sold_item_lines, the result points into the argument and must not outlive it.
std::vector<const Json*> printable_warranties(const Json& warranties) {
  std::vector<const Json*> out;
  if (!warranties.is_array()) return out;
  for (const auto& w : warranties) {
    if (!w.is_object() || is_blank(json_str(w, "item").value_or(""))) continue;
    if (json_str_field(w, "years") > 0) out.push_back(&w);
  }
  return out;
}

namespace {
std::string join_present_texts(std::initializer_list<std::optional<std::string_view>> parts, std::string_view sep) {
  std::string out;
  for (const auto& part : parts) {
    if (!part) continue;
    // Testing the output rather than the position keeps absent parts from leaving separators:
    // none, "A", "B" gives "A, B".
    if (!out.empty()) out += sep;
    out += *part;
  }
  return out;
}
}  // namespace

std::string join_comma(std::optional<std::string_view> a, std::optional<std::string_view> b,
                       std::optional<std::string_view> c) {
  return join_present_texts({a, b, c}, ", ");
}

std::string join_slash(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  return join_present_texts({a, b}, " / ");
}

std::string address_one_line(std::optional<std::string_view> address) {
  std::string out;
  if (!address) return out;
  std::string_view rest = *address;
  while (true) {
    // Without a further line feed `end` is npos and substr takes the whole rest, so the last line
    // is handled before the loop ends. "A\r\n\r\n B" gives "A, B".
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_ws(line);
    if (!line.empty()) {
      if (!out.empty()) out += ", ";
      out += line;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

namespace {
template <class List>
SignatureBlock signature_block_from(List& signatures, std::string_view heading, std::int64_t index) {
  // The constness of `List` decides between copying and moving; without a match the block carries
  // just its heading.
  SignatureBlock block;
  block.role = std::string(heading);
  for (auto& [party, signed_by] : signatures) {
    if (party != index) continue;
    if constexpr (std::is_const_v<List>) {
      block.signature = AgreementSignature{signed_by.name, signed_by.signed_at_text, signed_by.audit_lines};
      block.picture = signed_by.signature;
    } else {
      block.signature = AgreementSignature{std::move(signed_by.name), std::move(signed_by.signed_at_text),
                                           std::move(signed_by.audit_lines)};
      block.picture = std::move(signed_by.signature);
      // A moved-from optional still counts as set and moved-from strings have unspecified content,
      // so the entry is reset. Its pair stays in the list, and taking the same party again finds
      // it with empty texts.
      signed_by = SignedBy{};
    }
    break;
  }
  return block;
}
}  // namespace

SignatureBlock party_signature(const PartySignatures& signatures, std::string_view heading, std::int64_t index) {
  return signature_block_from(signatures, heading, index);
}

// The non-const list selects the moving branch of signature_block_from.
SignatureBlock take_party_signature(PartySignatures& signatures, std::string_view heading, std::int64_t index) {
  return signature_block_from(signatures, heading, index);
}

}  // namespace pos::print
