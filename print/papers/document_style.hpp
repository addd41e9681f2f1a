#pragma once
// The look of one document kind from the business's "document_settings": its look keys, its word
// template and, for the template key "layout", its page layout with the switches that layout sets.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "print/papers/document_paper.hpp"

namespace pos::print {

// The look keys as set, each from "/byKind/{kind}/options/{key}" when present and not null, else
// "/shared/{key}"; a value of the wrong type counts as not set.
struct DocumentStyle {
  std::optional<std::string> accent_color;
  std::optional<std::string> title_override;
  std::optional<std::string> footer_text;
  std::optional<std::string> signature_label;
  std::optional<bool> show_logo, show_sku, show_item_descriptions, show_unit_column, show_line_discounts,
      show_payment_methods, show_page_numbers, show_business_name, show_signature;
  std::optional<WordTemplate> word_template;  // left out (and logged) when it cannot be read
  std::optional<std::string> template_key;    // "/byKind/{kind}/templateKey"
};

DocumentStyle document_style(const Json& settings, std::string_view kind);

// Applies the kind's style to the paper: accent, footer, title override, the table, payment-method
// and page-number switches, the hidden name (showBusinessName off with a logo), the signature
// label, the word template, "banded" for that template key, and for "layout" the kind's layout
// (the default when it has none) with the switches, footer text and payment section it sets.
void read_document_style(const Json& settings, std::string_view kind, DocumentPaper& paper);

}  // namespace pos::print
