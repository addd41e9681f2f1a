// The page layout record: reading with its defaults, normalising, the default test and the order of
// the sections; and which renderer the document entry chooses.
#include <gtest/gtest.h>

#include "core/json/json_doc.hpp"
#include "print/papers/document_style.hpp"
#include "print/pdf/draw_document.hpp"

namespace pos::print::layout_record_tests {
namespace {

Layout layout_from(std::string_view text) {
  auto doc = parse_json_doc(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return read_layout(doc->value, ReadContext{&doc->repeated});
}

TEST(LayoutRecordTest, ReadingGivesTheDefaultOrTheRecordAsWritten) {
  struct Case {
    const char* json;
    bool is_default_record;  // read_layout fell back to (or gave) exactly default_layout()
    bool layout_default;     // layout_is_default
  };
  const Case cases[] = {
      {"{}", true, true},
      {"null", true, true},
      {"[]", true, true},
      {R"({"title":{"size":"large"}})", false, false},
      {R"({"title":{"size":"large","showDate":"yes"}})", true, true},
      {R"({"v":-1,"title":{"size":"large"}})", true, true},
      {R"({"v":4294967296,"title":{"size":"large"}})", true, true},
      {R"({"v":4294967295})", false, false},
      {R"({"v":1.5})", true, true},
      {R"({"footerText":"Thank you"})", false, false},
      {R"({"footerText":null})", true, true},
      {R"({"footerText":""})", false, false},
      {R"({"title":{"text":"  "}})", false, true},
      {R"({"title":null})", true, true},
      {R"({"unknown":{"deep":[1,2]},"letterhead":{"logo":"left","extra":5}})", true, true},
      {R"({"letterhead":{"logo":"right","logo":"left"}})", true, true},      // a key twice
      {R"({"totals":{"style":"accent"},"totals":{"style":"accent"}})", true, true},
      {R"([2])", false, false},                                             // array form, `v` first
      {R"([1,{},{},{},{},{},[],{},null])", true, true},
      {R"([1,{},{},{},{},{},[],{},null,5])", true, true},                   // longer than the record
      {R"({"letterhead":["right"]})", false, false},                        // sub-record as an array
      {R"({"sections":[{"key":"payment"}],"look":{"accent":5}})", true, true},
  };
  for (const auto& c : cases) {
    const Layout layout = layout_from(c.json);
    EXPECT_EQ(layout == default_layout(), c.is_default_record) << c.json;
    EXPECT_EQ(layout_is_default(layout), c.layout_default) << c.json;
  }
  EXPECT_EQ(layout_from(R"({"title":{"size":"large"}})").title.size, "large");
  EXPECT_EQ(layout_from(R"({"letterhead":["right"]})").letterhead.logo, "right");
  EXPECT_EQ(layout_from(R"({"v":4294967295})").v, 4294967295u);
}

TEST(LayoutRecordTest, TableSwitchesAreUnsetByNullOrAbsence) {
  const Layout sku_null = layout_from(R"({"table":{"skuUnder":null}})");
  EXPECT_FALSE(sku_null.table.sku_under.has_value());
  EXPECT_TRUE(layout_is_default(sku_null));
  const Layout set = layout_from(R"({"table":{"skuUnder":false,"struckPrice":true}})");
  EXPECT_EQ(set.table.sku_under, false);
  EXPECT_EQ(set.table.struck_price, true);
  EXPECT_FALSE(set.table.show_unit.has_value());
  EXPECT_FALSE(layout_is_default(set));  // set false is not unset
  // Null is refused everywhere else.
  EXPECT_EQ(layout_from(R"({"table":{"rows":null,"skuUnder":true}})"), default_layout());
}

TEST(LayoutRecordTest, NormalisingTrimsThreeTextsAndFoldsDefaultLists) {
  const Layout accent = normalize_layout(layout_from(R"({"look":{"accent":"  #112233  "},"title":{"text":" Bill "},
      "customer":{"label":"\u00a0To\u00a0"},"letterhead":{"logo":" left "}})"));
  EXPECT_EQ(accent.look.accent, "#112233");
  EXPECT_EQ(accent.title.text, "Bill");
  EXPECT_EQ(accent.customer.label, "To");
  EXPECT_EQ(accent.letterhead.logo, " left ");  // no other text is trimmed

  constexpr const char* kDefaultColumns =
      R"([{"key":"no"},{"key":"item"},{"key":"sku","visible":false},{"key":"qty"},{"key":"price"},
          {"key":"discount","visible":false},{"key":"tax"},{"key":"amount","label":"  "}])";
  struct Case {
    std::string json;
    bool is_default;
  };
  const Case cases[] = {
      {std::string(R"({"table":{"columns":)") + kDefaultColumns + "}}", true},
      {R"({"table":{"columns":[{"key":"no"},{"key":"item","label":"Product"},{"key":"sku","visible":false},
          {"key":"qty"},{"key":"price"},{"key":"discount","visible":false},{"key":"tax"},{"key":"amount"}]}})",
       false},
      {R"({"table":{"columns":[{"key":"no"},{"key":"item"}]}})", false},
      {R"({"sections":[{"key":"payment"},{"key":"notes"},{"key":"terms"},{"key":"signature"},{"key":"footer"}]})",
       true},
      {R"({"sections":[{"key":"payment"},{"key":"notes"},{"key":"terms"},{"key":"signature"},
          {"key":"footer","visible":false}]})",
       false},
      {R"({"sections":[{"key":"notes"},{"key":"payment"},{"key":"terms"},{"key":"signature"},{"key":"footer"}]})",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(layout_is_default(layout_from(c.json)), c.is_default) << c.json;
}

TEST(LayoutRecordTest, SectionOrderTakesTheFirstOccurrenceOfEachKnownKey) {
  using Order = std::vector<std::string>;
  struct Case {
    std::vector<SectionItem> sections;
    Order order;
  };
  const Case cases[] = {
      {{}, {"payment", "notes", "terms", "signature", "footer"}},
      {{{"terms", true}, {"notes", false}, {"terms", false}, {"logo", true}}, {"terms", "payment", "signature", "footer"}},
      {{{"signature", true}, {"notes", true}}, {"signature", "notes", "payment", "terms", "footer"}},
      {{{"footer", false}, {"footer", true}}, {"payment", "notes", "terms", "signature"}},
      {{{"Payment", true}}, {"payment", "notes", "terms", "signature", "footer"}},
  };
  for (const auto& c : cases) EXPECT_EQ(layout_section_order(c.sections), c.order);
}

TEST(DocumentEntryTest, ChoosesTheRendererAndPlansTheLayoutPath) {
  DocumentPaper paper;
  paper.title = "Invoice";
  EXPECT_EQ(choose_document_renderer(paper), DocumentRenderer::fixed);
  paper.layout = default_layout();
  EXPECT_EQ(choose_document_renderer(paper), DocumentRenderer::fixed);
  paper.layout->look.margins = "narrow";
  EXPECT_EQ(choose_document_renderer(paper), DocumentRenderer::layout);
  paper.word_template = WordTemplate{};
  EXPECT_EQ(choose_document_renderer(paper), DocumentRenderer::word_template);
  paper.price_request = true;
  EXPECT_EQ(choose_document_renderer(paper), DocumentRenderer::fixed);

  struct Case {
    std::string margins, size;
    float x, width, scale;
  };
  const Case geometry[] = {{"narrow", "large", 10, 190, 1.12f},
                           {"wide", "compact", 22, 166, 0.9f},
                           {"normal", "normal", 15, 180, 1},
                           {"Narrow", "huge", 15, 180, 1}};
  for (const auto& c : geometry) {
    DocumentPaper p;
    p.layout = default_layout();
    p.layout->look.margins = c.margins;
    p.layout->look.size = c.size;
    const LayoutPlan plan = plan_layout_document(p);
    EXPECT_FLOAT_EQ(plan.context.geometry.x, c.x) << c.margins;
    EXPECT_FLOAT_EQ(plan.context.geometry.width, c.width) << c.margins;
    EXPECT_FLOAT_EQ(plan.context.geometry.scale, c.scale) << c.size;
  }

  struct AccentCase {
    std::string layout_accent;
    std::optional<std::string> paper_accent, used;
  };
  const AccentCase accents[] = {{" #112233 ", "#445566", "#112233"},
                                {"112233", "#445566", "#445566"},
                                {"#123", "#445566", "#445566"},
                                {"112233", std::nullopt, std::nullopt}};
  for (const auto& c : accents) {
    DocumentPaper p;
    p.accent = c.paper_accent;
    p.layout = default_layout();
    p.layout->look.accent = c.layout_accent;
    EXPECT_EQ(plan_layout_document(p).accent, c.used) << c.layout_accent;
  }

  // The footer text only when the sections hold "footer"; the title from the layout, upper-cased.
  DocumentPaper p;
  p.title = "Invoice";
  p.footer = "Thank you";
  p.layout = default_layout();
  p.layout->title.text = " Tax invoice ";
  EXPECT_EQ(plan_layout_document(p).footer, "Thank you");
  EXPECT_EQ(plan_layout_document(p).context.title, "TAX INVOICE");
  p.layout->sections = {{"footer", false}};
  EXPECT_EQ(plan_layout_document(p).footer, std::nullopt);
  p.layout->title.text = "";
  EXPECT_EQ(plan_layout_document(p).context.title, "Invoice");
}

TEST(DocumentEntryTest, NotesAndTermsSplit) {
  struct Case {
    std::optional<std::string> notes;
    std::optional<std::string> want_notes, want_terms;
  };
  const Case cases[] = {
      {"Thank you.\n\nTerms & conditions\nPay in 30 days.", "Thank you.", "Pay in 30 days."},
      {"  Terms & conditions\nPay in 30 days.  ", std::nullopt, "Pay in 30 days."},
      {"\n\nTerms & conditions\n", "Terms & conditions", std::nullopt},
      {"Just notes", "Just notes", std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    DocumentPaper p;
    p.notes = c.notes;
    p.layout = default_layout();
    const LayoutPlan plan = plan_layout_document(p);
    EXPECT_EQ(plan.context.notes, c.want_notes) << c.notes.value_or("(none)");
    EXPECT_EQ(plan.context.terms, c.want_terms) << c.notes.value_or("(none)");
  }
}

TEST(DocumentStyleTest, LookKeysTemplateAndLayoutOfAKind) {
  auto settings = parse_json_doc(R"({
    "shared": {"accentColor": "#112233", "showSku": true, "showPageNumbers": true, "footerText": "Shared footer",
               "showPaymentMethods": true},
    "byKind": {
      "invoice": {"options": {"accentColor": "#445566", "showSku": null, "showUnitColumn": "yes"},
                  "templateKey": "layout",
                  "layout": {"table": {"skuUnder": false, "showUnit": true},
                             "sections": [{"key": "payment", "visible": false}], "footerText": "  Layout footer  "},
                  "word": {"body": [{"type": "list"}]}},
      "quotation": {"templateKey": "banded", "layout": {"look": {"margins": "wide"}},
                    "word": {"body": [{"type": "p", "runs": [{"t": "Hi"}]}]}},
      "purchase_order": {"templateKey": "layout", "layout": {"v": "two"}}
    }})");
  ASSERT_TRUE(settings.has_value());

  DocumentPaper invoice;
  read_document_style(settings->value, "invoice", invoice);
  EXPECT_EQ(invoice.accent, "#445566");          // the kind's option wins
  EXPECT_FALSE(invoice.word_template.has_value());  // unreadable: left out
  ASSERT_TRUE(invoice.layout.has_value());
  EXPECT_FALSE(invoice.show_sku);                   // the layout's skuUnder replaces the shared true
  EXPECT_TRUE(invoice.show_unit_column);            // the layout sets what the option could not
  EXPECT_EQ(invoice.footer, "Layout footer");
  EXPECT_FALSE(invoice.show_payment_methods);       // "payment" hidden in the sections
  EXPECT_TRUE(invoice.show_page_numbers);
  EXPECT_EQ(choose_document_renderer(invoice), DocumentRenderer::layout);

  DocumentPaper quotation;
  read_document_style(settings->value, "quotation", quotation);
  EXPECT_EQ(quotation.accent, "#112233");
  EXPECT_TRUE(quotation.show_sku);
  EXPECT_TRUE(quotation.banded);
  EXPECT_FALSE(quotation.layout.has_value());       // a layout is used only under the key "layout"
  ASSERT_TRUE(quotation.word_template.has_value());
  EXPECT_EQ(quotation.footer, "Shared footer");
  EXPECT_EQ(choose_document_renderer(quotation), DocumentRenderer::word_template);

  DocumentPaper order;
  read_document_style(settings->value, "purchase_order", order);
  ASSERT_TRUE(order.layout.has_value());
  EXPECT_EQ(*order.layout, default_layout());       // a bad layout reads as the default
  EXPECT_TRUE(order.show_payment_methods);
  EXPECT_EQ(choose_document_renderer(order), DocumentRenderer::fixed);
}

}  // namespace
}  // namespace pos::print::layout_record_tests
