/*
 * Resolves the look of one document kind from the settings JSON and writes it onto a paper. Look
 * keys are searched in the kind's own options and then in the shared ones, and stay optional in
 * DocumentStyle so that unset differs from off. read_document_style then applies them in layers:
 * the plain switches first, and for the "layout" template key the layout's values over them. The
 * paper's title, footer and logo must be filled in beforehand, because the style replaces or
 * removes them.
 */
#include "print/papers/document_style.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/util/log.hpp"
#include "print/pdf/layout.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

// The member at `kind`'s path, else null.
const Json* style_member(const Json& settings, std::string_view kind, std::string_view member) {
  // Each level is checked before it is entered, so settings of an unexpected shape give null. The
  // pointer returned points into `settings` and is good only while that value lives unchanged.
  if (!settings.is_object()) return nullptr;
  const auto by_kind = settings.find("byKind");
  if (by_kind == settings.end() || !by_kind->is_object()) return nullptr;
  const auto of_kind = by_kind->find(std::string(kind));
  if (of_kind == by_kind->end() || !of_kind->is_object()) return nullptr;
  const auto found = of_kind->find(std::string(member));
  return found == of_kind->end() || found->is_null() ? nullptr : &*found;
}

// A null in the kind's options falls through to the shared value; anything else there, even of the
// wrong type, ends the search.
const Json* style_look_value(const Json& settings, std::string_view kind, const std::string& key) {
  if (const Json* options = style_member(settings, kind, "options"); options && options->is_object()) {
    const auto found = options->find(key);
    if (found != options->end() && !found->is_null()) return &*found;
  }
  if (!settings.is_object()) return nullptr;
  const auto shared = settings.find("shared");
  if (shared == settings.end() || !shared->is_object()) return nullptr;
  const auto found = shared->find(key);
  return found == shared->end() || found->is_null() ? nullptr : &*found;
}

std::optional<std::string> style_text(const Json& settings, std::string_view kind, const std::string& key) {
  const Json* value = style_look_value(settings, kind, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> style_switch(const Json& settings, std::string_view kind, const std::string& key) {
  const Json* value = style_look_value(settings, kind, key);
  // With "yes" in the kind's options and true in the shared ones the result is unset, since the
  // type is checked after the lookup.
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

DocumentStyle document_style(const Json& settings, std::string_view kind) {
  DocumentStyle style;
  style.accent_color = style_text(settings, kind, "accentColor");
  style.title_override = style_text(settings, kind, "titleOverride");
  style.footer_text = style_text(settings, kind, "footerText");
  style.signature_label = style_text(settings, kind, "signatureLabel");
  style.show_logo = style_switch(settings, kind, "showLogo");
  style.show_sku = style_switch(settings, kind, "showSku");
  style.show_item_descriptions = style_switch(settings, kind, "showItemDescriptions");
  style.show_unit_column = style_switch(settings, kind, "showUnitColumn");
  style.show_line_discounts = style_switch(settings, kind, "showLineDiscounts");
  style.show_payment_methods = style_switch(settings, kind, "showPaymentMethods");
  style.show_page_numbers = style_switch(settings, kind, "showPageNumbers");
  style.show_business_name = style_switch(settings, kind, "showBusinessName");
  style.show_signature = style_switch(settings, kind, "showSignature");
  if (const Json* word = style_member(settings, kind, "word")) {
    // A template that fails to read costs only itself: the failure is logged and the other keys
    // still apply.
    if (auto read = read_word_template(*word)) {
      style.word_template = std::move(*read);
    } else {
      log_warn("pos_print::style", "word design: {}", read.error().message);
    }
  }
  if (const Json* key = style_member(settings, kind, "templateKey"); key && key->is_string())
    style.template_key = key->get<std::string>();
  return style;
}

void read_document_style(const Json& settings, std::string_view kind, DocumentPaper& paper) {
  DocumentStyle style = document_style(settings, kind);
  // A blank text counts as unset here and in the next two lines, leaving what the paper already
  // holds.
  if (style.accent_color && !is_blank_text(*style.accent_color)) paper.accent = trim_unicode(*style.accent_color);
  if (style.title_override && !is_blank_text(*style.title_override)) paper.title = trim_unicode(*style.title_override);
  if (style.footer_text && !is_blank_text(*style.footer_text)) paper.footer = trim_unicode(*style.footer_text);
  paper.show_sku = style.show_sku.value_or(false);
  paper.show_item_descriptions = style.show_item_descriptions.value_or(false);
  paper.show_unit_column = style.show_unit_column.value_or(false);
  paper.show_line_discounts = style.show_line_discounts.value_or(false);
  paper.show_payment_methods = style.show_payment_methods.value_or(false);
  // Unset means off for page numbers too, although a new DocumentPaper starts with them on.
  paper.show_page_numbers = style.show_page_numbers.value_or(false);
  // Only an explicit false drops the logo; an unset switch does not equal false. This must come
  // before the next line, which hides the name only if a logo remains, so with both switches off
  // the name still shows.
  if (style.show_logo == false) paper.logo.reset();
  paper.hide_name = style.show_business_name == false && paper.logo.has_value();
  // An empty label still marks the signature as shown, because its presence is the signal.
  if (style.show_signature.value_or(false)) paper.signature_label = style.signature_label.value_or("");
  paper.word_template = std::move(style.word_template);
  paper.banded = style.template_key == "banded";
  // Clears a layout left from an earlier call, so that other template keys end without one.
  paper.layout.reset();
  if (style.template_key != "layout") return;

  const Json* stored = style_member(settings, kind, "layout");
  Layout layout = stored ? read_layout(*stored) : default_layout();
  const TableLayout& table = layout.table;
  // Only the switches the layout sets replace those taken from the options above.
  if (table.show_descriptions) paper.show_item_descriptions = *table.show_descriptions;
  if (table.sku_under) paper.show_sku = *table.sku_under;
  if (table.show_unit) paper.show_unit_column = *table.show_unit;
  if (table.struck_price) paper.show_line_discounts = *table.struck_price;
  if (layout.footer_text && !is_blank_text(*layout.footer_text)) paper.footer = trim_unicode(*layout.footer_text);
  const auto order = layout_section_order(layout.sections);
  // The section order alone decides here: showPaymentMethods on with no "payment" section ends as
  // off.
  paper.show_payment_methods = std::find(order.begin(), order.end(), "payment") != order.end();
  // Moved last, as `table` refers into `layout`.
  paper.layout = std::move(layout);
}

}  // namespace pos::print
