// Word templates: reading the design, the placeholders, conditions and repeat groups, pictures kept
// as base64, and the renderer on the display list, hostile designs included.
#include <gtest/gtest.h>

#include "core/json/json_doc.hpp"
#include "print/pdf/word.hpp"
#include "tests/print/pdf_ops.hpp"

namespace pos::print::word_template_tests {
namespace {

using namespace pos::print::testing;

// Parse errors and read errors come back through the same error type, so a test can expect either
// with one check. The list of repeated keys belongs to the parsed document, so the reading has to
// end before doc goes out of scope.
std::expected<WordTemplate, JsonError> template_from(std::string_view text) {
  auto doc = parse_json_doc(text);
  if (!doc) return std::unexpected(doc.error());
  return read_word_template(doc->value, ReadContext{&doc->repeated});
}

// For tests that need a readable design. A failed read is recorded without stopping the test,
// which then goes on with an empty template; tests that expect an error call template_from
// instead.
WordTemplate design(std::string_view text) {
  auto read = template_from(text);
  EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
  return read ? *read : WordTemplate{};
}

// Three lines at 100 each with quantities 1, 2 and 3 make 100 + 200 + 300 = 600. Tax, discount,
// customer, logo and verification code are left unset, and the tests lean on that: each sets just
// the fields it is about.
DocumentPaper three_items() {
  DocumentPaper p;
  p.title = "Invoice";
  p.number = "INV-0001";
  p.date = "2025-03-07";
  p.business.name = "Reef Traders";
  p.currency = "MVR";
  for (int i = 1; i <= 3; ++i) {
    DocumentLine line{"Item " + std::to_string(i)};
    line.quantity = i;
    line.unit_price = 100;
    line.line_total = 100.0 * i;
    p.items.push_back(line);
  }
  p.subtotal = p.total = 600;
  return p;
}

// Brings the kinds of field value down to one string so that tables of cases can compare them. A
// picture gives its name behind "image:", and "(nothing)" keeps a hidden field apart from one that
// holds an empty text.
std::string text_of(const FieldValue& value) {
  if (const auto* t = std::get_if<FieldText>(&value)) return t->text;
  if (const auto* i = std::get_if<FieldImage>(&value)) return "image:" + i->name;
  return "(nothing)";
}

// The design carries keys the reader does not know, at the top level and inside a block, and they
// must not make the read fail.
TEST(WordTemplateReadTest, KeysDefaultsAndErrors) {
  const WordTemplate t = design(R"({"version":2,"page":{"left":20,"top":30.5},"unknown":1,
      "body":[{"type":"p","runs":[{"t":"Hi","b":true,"size":12}],"items":1},{"type":"break","extra":"x"},
              {"type":"table","widths":[50,30],"rows":[{"header":true,"cells":[{"span":2,"blocks":[{"type":"p"}]}]}]}],
      "images":{"sig":"data:image/png;base64,AAAA"}})");
  EXPECT_EQ(t.version, 2u);
  EXPECT_EQ(t.page.left, 20);
  EXPECT_EQ(t.page.top, 30.5);
  // The design leaves out right and header, so 15 and 10 are the defaults, while left and top
  // above come from the text.
  EXPECT_EQ(t.page.right, 15);
  EXPECT_EQ(t.page.header, 10);
  ASSERT_EQ(t.body.size(), 3u);
  const auto& para = std::get<WordPara>(t.body[0].value);
  EXPECT_EQ(para.items, 1u);
  ASSERT_EQ(para.runs.size(), 1u);
  EXPECT_TRUE(para.runs[0].b);
  EXPECT_EQ(para.runs[0].size, 12);
  EXPECT_TRUE(std::holds_alternative<WordPageBreak>(t.body[1].value));
  const auto& table = std::get<WordTable>(t.body[2].value);
  EXPECT_TRUE(table.rows.at(0).header);
  EXPECT_EQ(table.rows[0].cells.at(0).span, 2u);
  EXPECT_EQ(t.images.at("sig"), "data:image/png;base64,AAAA");

  // The expected error is searched for inside the message, so a case may give just the part that
  // matters, as "invalid value" does for the negative span.
  struct Case {
    const char* json;
    const char* error;
  };
  // A repeated key is an error in an object with fixed keys (page) and equally in one with free
  // names (images). An unknown block type is refused, unlike an unknown key.
  const Case errors[] = {
      {R"({"body":[{"type":"list"}]})", "unknown variant `list`, expected one of `p`, `table`, `break`"},
      {R"({"body":[{"runs":[]}]})", "missing field `type`"},
      {R"({"page":{"left":5,"left":6}})", "duplicate field `left`"},
      {R"({"images":{"a":"x","a":"y"}})", "duplicate field `a`"},
      {R"({"body":[{"type":"p","runs":[{"t":5}]}]})", "invalid type: integer `5`, expected a string"},
      {R"({"body":[{"type":"table","rows":[{"cells":[{"span":-1}]}]}]})", "invalid value"},
  };
  for (const auto& c : errors) {
    auto read = template_from(c.json);
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
  }
}

TEST(WordTemplateFieldsTest, PlaceholdersFromTheDocument) {
  DocumentPaper doc = three_items();
  // The blanks around both values are deliberate: the name is expected back exactly as stored, the
  // address trimmed.
  doc.customer = PartyContact{"  Ali  ", std::string("  Male'  ")};
  doc.verification_code = "12345-67890";
  doc.discount_total = 0;
  // The second method has one part missing and one that is just a blank. Neither may leave an
  // empty line in the payment instructions, so MIB is followed directly by its number.
  doc.payment_methods.methods = {
      {"BML", std::nullopt, std::string("Bank of Maldives"), std::string("Reef Traders"), std::string("7730000123")},
      {"MIB", std::nullopt, std::nullopt, std::string(" "), std::string("9900")}};
  // A scope is the document, a position counted from 0 and the item, which is null outside a
  // repeat. It holds pointers into doc, so doc.items must not grow or shrink while the scopes are
  // in use.
  const FieldScope top{&doc, 0, nullptr};
  const FieldScope third{&doc, 2, &doc.items[2]};
  struct Case {
    const FieldScope* scope;
    std::string name, want;
  };
  // The same name can give different answers by scope: item.no is hidden at the top and is
  // position 2 + 1 = 3 for the third item. Names are case-sensitive, so Doc.Title finds nothing
  // where doc.title does.
  const Case cases[] = {
      // No tax anywhere: the tax placeholders of items and the tax name are hidden, the totals are not.
      {&third, "item.tax", "(nothing)"},
      {&third, "item.tax_rate", "(nothing)"},
      {&third, "item.tax_amount", "(nothing)"},
      {&top, "tax.name", "(nothing)"},
      {&top, "totals.tax", "0.00"},
      {&top, "totals.tax_label", "Tax"},
      {&top, "totals.discount", "0.00"},
      {&top, "totals.total", "600.00"},
      {&top, "item.no", "(nothing)"},
      {&third, "item.no", "3"},
      {&third, "item.name", "Item 3"},
      {&third, "item.qty", "3"},
      {&third, "item.amount", "300.00"},
      {&top, "customer.name", "  Ali  "},
      {&top, "customer.address", "Male'"},
      {&top, "customer.phone", "(nothing)"},
      {&top, "doc.verification_code", "12345 67890"},
      {&top, "qr", "image:qr"},
      {&top, "logo", "(nothing)"},
      {&top, "doc.date", "7 March 2025"},
      {&top, "doc.due_date", "(nothing)"},
      {&top, "totals.total_words", "Rufiyaa Six Hundred only"},
      {&top, "payment.instructions", "BML\nBank of Maldives\nReef Traders\n7730000123\n\nMIB\n9900"},
      {&top, "Doc.Title", "(nothing)"},
      {&top, "doc.title", "Invoice"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(template_field_value(*c.scope, c.name)), c.want) << c.name;

  // Without a customer the name is hidden rather than empty. The code "ABC" hides both the printed
  // code and the QR picture, while seven digits are shown as they stand, without the split into
  // two groups of five seen above.
  DocumentPaper no_customer = three_items();
  no_customer.verification_code = "ABC";
  const FieldScope bare{&no_customer, 0, nullptr};
  EXPECT_EQ(text_of(template_field_value(bare, "customer.name")), "(nothing)");
  EXPECT_EQ(text_of(template_field_value(bare, "doc.verification_code")), "(nothing)");
  EXPECT_EQ(text_of(template_field_value(bare, "qr")), "(nothing)");
  no_customer.verification_code = "1234567";
  EXPECT_EQ(text_of(template_field_value(bare, "doc.verification_code")), "1234567");

  // A zero amount shows as text but hides a block that depends on it.
  EXPECT_FALSE(word_conditions_hold({"totals.discount"}, top));
  // Conditions are joined by "and": both names have to hold.
  EXPECT_TRUE(word_conditions_hold({"totals.total", "doc.number"}, top));
  // An unknown name counts as a condition that fails, so a misspelt one hides its block instead of
  // showing it.
  EXPECT_FALSE(word_conditions_hold({"no.such.field"}, top));
  EXPECT_FALSE(word_conditions_hold({"logo"}, top));
}

// The document has a tax total but no tax on its items, so each item is given a share by its
// amount: the third carries 90 x 300 / 600 = 45. The rate is read from the brackets in the tax
// name, which tax.name drops and totals.tax_label keeps.
TEST(WordTemplateFieldsTest, TaxRateFromTheLabelWhenTheTaxIsSpread) {
  DocumentPaper doc = three_items();
  doc.tax_total = 90;
  doc.tax_name = "VAT (15%)";
  // Both scopes point at doc, so the changes made to it further down are seen through them without
  // building them again.
  const FieldScope first{&doc, 0, &doc.items[0]}, last{&doc, 2, &doc.items[2]};
  EXPECT_EQ(text_of(template_field_value(first, "item.tax_rate")), "15%");
  EXPECT_EQ(text_of(template_field_value(first, "item.tax")), "15.00");  // 100 of 600 carries 90 / 6
  EXPECT_EQ(text_of(template_field_value(last, "item.tax_amount")), "45.00");
  EXPECT_EQ(text_of(template_field_value(first, "tax.name")), "VAT");
  EXPECT_EQ(text_of(template_field_value(first, "totals.tax_label")), "VAT (15%)");
  // With no percentage in the name the rate is 0%, although 90 on 600 would come to 15%: it is not
  // worked out from the amounts.
  doc.tax_name = "VAT";
  EXPECT_EQ(text_of(template_field_value(first, "item.tax_rate")), "0%");
  doc.items[1].tax_rate = 8;  // an item's own rate wins; the others have no share now
  const FieldScope second{&doc, 1, &doc.items[1]};
  EXPECT_EQ(text_of(template_field_value(second, "item.tax_rate")), "8%");
}

TEST(WordTemplateFieldsTest, RepeatGroupsAndConditions) {
  const DocumentPaper doc = three_items();
  const FieldScope top{&doc, 0, nullptr};
  // Writes the resolved blocks as one line: the first run's text, or "break" for a block that is
  // no paragraph, then the item's number counted from 1 if the scope has an item. "b2" is block b
  // drawn for the second item.
  auto summary = [](const Resolved<WordBlock>& resolved) {
    std::string out;
    for (const auto& [block, scope] : resolved) {
      std::string name = "break";
      if (const auto* p = std::get_if<WordPara>(&block->value)) name = p->runs.at(0).t.value_or("?");
      out += name + (scope.item ? std::to_string(scope.position + 1) : std::string()) + " ";
    }
    return out;
  };
  struct Case {
    const char* body;
    std::string want;
  };
  // The number in "items" names a group and is no count: group 4 still runs over three items.
  // Neighbours with the same number repeat together, item by item, hence a1 b1 a2 b2. Another
  // number or a block without one ends the group, so after the break the same number 1 starts
  // again from the first item. "when" is tested for each item, and q is left out each time because
  // there is no customer.
  const Case cases[] = {
      {R"([{"type":"p","items":1,"runs":[{"t":"a"}]},{"type":"p","items":1,"runs":[{"t":"b"}]},
           {"type":"p","items":2,"runs":[{"t":"c"}]}])",
       "a1 b1 a2 b2 a3 b3 c1 c2 c3 "},
      {R"([{"type":"p","items":1,"runs":[{"t":"a"}]},{"type":"break"},{"type":"p","items":1,"runs":[{"t":"b"}]}])",
       "a1 a2 a3 break b1 b2 b3 "},
      {R"([{"type":"p","runs":[{"t":"x"}],"when":["totals.total"]},{"type":"p","runs":[{"t":"y"}],"when":["totals.paid"]},
           {"type":"p","items":1,"runs":[{"t":"q"}],"when":["item.no","customer.name"]}])",
       "x "},
      {R"([{"type":"p","items":4,"runs":[{"t":"z"}],"when":["item.amount"]}])", "z1 z2 z3 "},
  };
  for (const auto& c : cases) {
    // The resolved list points at blocks inside t, so the template needs a name here and must
    // outlive the summary.
    const WordTemplate t = design(std::string(R"({"body":)") + c.body + "}");
    EXPECT_EQ(summary(resolve_blocks(t.body, top)), c.want) << c.body;
  }
  // Inside an item's scope "items" has no effect; a document without items repeats nothing.
  const WordTemplate grouped = design(R"({"body":[{"type":"p","items":1,"runs":[{"t":"a"}]}]})");
  // The block is drawn once, for the item already in scope: position 1 gives "a2".
  EXPECT_EQ(summary(resolve_blocks(grouped.body, FieldScope{&doc, 1, &doc.items[1]})), "a2 ");
  DocumentPaper empty = doc;
  empty.items.clear();
  EXPECT_EQ(summary(resolve_blocks(grouped.body, FieldScope{&empty, 0, nullptr})), "");
}

TEST(WordTemplateFieldsTest, Base64Pictures) {
  const std::string hello = "Hello, picture!";
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // Blanks and line ends inside the text are skipped, the padding may be missing, and the "-" and
  // "_" of the URL form are accepted. One character carries 6 bits, less than a byte, so "S" gives
  // no bytes and still succeeds. A character outside the alphabet fails the whole text, which
  // nullopt keeps apart from an empty result.
  const Case cases[] = {
      {"SGVsbG8sIHBpY3R1cmUh", hello},
      {"data:image/png;base64,SGVsbG8sIHBpY3R1cmUh", hello},
      {"SGVs\nbG8s IHBp\r\nY3R1\tcmUh", hello},
      {"SGk=", "Hi"},
      {"SGk", "Hi"},
      {"S", ""},
      {"-_8", std::string("\xfb\xff")},
      {"SGVs*bG8", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(WordTemplateFieldsTest, ColumnWidths) {
  // Wraps a single table in a body and lays it out in a text width of 180 mm, the width of a page
  // with the default margins.
  auto widths = [](const char* table) {
    const WordTemplate t = design(std::string(R"({"body":[)") + table + "]}");
    return word_column_widths(std::get<WordTable>(t.body.at(0).value), 180);
  };
  const char* three = R"("rows":[{"cells":[{},{},{}]}])";
  struct Case {
    std::string table;
    std::vector<float> widths;
    float offset;
  };
  // Widths that do not fit are scaled down together: 300 + 300 is 600, so each is multiplied by
  // 180 / 600 and becomes 90. Columns beyond the listed ones get 10 each, so 40 + 10 + 10 = 60 and
  // right alignment moves the table by 180 - 60 = 120. With no widths at all the columns share the
  // room equally. A span counts as that many columns, so the centred 20 + 20 starts at (180 - 40)
  // / 2 = 70.
  const Case cases[] = {
      {std::string(R"({"type":"table","widths":[50,30,40],)") + three + "}", {50, 30, 40}, 0},
      {std::string(R"({"type":"table","widths":[300,300],"rows":[{"cells":[{},{}]}]})"), {90, 90}, 0},
      {std::string(R"({"type":"table","widths":[40],"align":"right",)") + three + "}", {40, 10, 10}, 120},
      {std::string(R"({"type":"table","align":"center",)") + three + "}", {60, 60, 60}, 0},
      {std::string(R"({"type":"table","widths":[20,20],"align":"center","rows":[{"cells":[{"span":2}]}]})"),
       {20, 20},
       70},
      {R"({"type":"table"})", {180}, 0},
  };
  for (const auto& c : cases) {
    const WordColumnWidths w = widths(c.table.c_str());
    // The sizes must agree before the loop, which runs over the computed widths and indexes the
    // expected ones with the same i.
    ASSERT_EQ(w.widths.size(), c.widths.size()) << c.table;
    for (std::size_t i = 0; i < w.widths.size(); ++i) EXPECT_FLOAT_EQ(w.widths[i], c.widths[i]) << c.table;
    EXPECT_FLOAT_EQ(w.offset, c.offset) << c.table;
  }
}

// Draws whole templates on the canvas from the base fixture and reads the result back from the
// document's display list, with positions in millimetres and y growing down the page.
class WordRenderTest : public CanvasTest {
 protected:
  WordPageFrame draw(const WordTemplate& t, const DocumentPaper& paper) { return draw_word_template(*canvas, t, paper); }
  // The page number counts within the current canvas, whose pages list leads to the page in the
  // document. That is why a test can put a second canvas on the same document and start again at
  // page 0.
  std::vector<DrawnText> texts(std::size_t page) const { return drawn_texts(*document, canvas->pages.at(page)); }
  // The result points into page_texts_, so it holds until the next call or until a test fills that
  // vector itself. Use what it points at before asking for another text.
  const DrawnText* text_on(std::size_t page, const std::string& text) {
    page_texts_ = texts(page);
    return find_drawn(page_texts_, text);
  }
  std::vector<DrawnText> page_texts_;
};

// A paragraph of height `h` mm made of one picture run.
std::string word_spacer(const char* h) { return std::string(R"({"type":"p","runs":[{"img":"none","w":10,"h":)") + h + "}]}"; }

// Margins are held within limits: left 2 becomes 8, right 100 becomes 40, top 100 becomes 60 and
// header 0 becomes 6, leaving 210 - 8 - 40 = 162 for text. A header 30 high from y 10 ends at 40,
// and 2 mm of air puts the body at 42 instead of the 20 asked for. A footer 20 high starts at 264
// - 20 = 244 and ends the body at 242. When both together leave too little room, the body goes
// back to 15 to 264 while the footer stays at 264 - 100.6 = 163.4.
TEST_F(WordRenderTest, PageFrameFromMarginsHeaderAndFooter) {
  const DocumentPaper paper = three_items();
  struct Case {
    std::string json;
    WordPageFrame want;
  };
  // A picture line of height h is h + 0.6 high: a header 30 high, a footer 20 high.
  const Case cases[] = {
      {R"({"page":{"left":2,"right":100,"top":100,"header":0}})", {8, 40, 162, 6, 60, 264, 264}},
      {R"({"page":{"top":20},"header":[)" + word_spacer("29.4") + R"(]})", {15, 15, 180, 10, 42, 264, 264}},
      {R"({"footer":[)" + word_spacer("19.4") + "]}", {15, 15, 180, 10, 20, 242, 244}},
      {R"({"header":[)" + word_spacer("120") + R"(],"footer":[)" + word_spacer("100") + "]}",
       {15, 15, 180, 10, 15, 264, 163.4f}},
  };
  for (const auto& c : cases) {
    const WordPageFrame f = WordRenderTest::draw(design(c.json), paper);
    EXPECT_FLOAT_EQ(f.left, c.want.left) << c.json;
    EXPECT_FLOAT_EQ(f.right, c.want.right) << c.json;
    EXPECT_FLOAT_EQ(f.text_width, c.want.text_width) << c.json;
    EXPECT_FLOAT_EQ(f.header_y, c.want.header_y) << c.json;
    // These three come from sums with measured heights, so they are compared with a small
    // tolerance.
    EXPECT_NEAR(f.body_top, c.want.body_top, 1e-4) << c.json;
    EXPECT_NEAR(f.body_bottom, c.want.body_bottom, 1e-4) << c.json;
    EXPECT_NEAR(f.footer_top, c.want.footer_top, 1e-4) << c.json;
  }
}

TEST_F(WordRenderTest, HeadingRowsRepeatOnEveryPageTheTableRunsOnto) {
  DocumentPaper paper = three_items();
  // Sixty rows of 10 mm: the body is 264 - 20 = 244 high and the two heading rows take about 13,
  // which leaves room for 23 rows a page and so needs three pages.
  for (int i = 4; i <= 60; ++i) paper.items.push_back(DocumentLine{"Item " + std::to_string(i), {}, {}, {}, {}, 1, 1, 0, 1});
  const WordTemplate t = design(R"({"header":[{"type":"p","runs":[{"t":"HEAD"}]}],"body":[{"type":"table","rows":[
      {"header":true,"cells":[{"blocks":[{"type":"p","runs":[{"t":"Name"}]}]}]},
      {"header":true,"cells":[{"blocks":[{"type":"p","runs":[{"t":"Second"}]}]}]},
      {"items":1,"height":10,"cells":[{"blocks":[{"type":"p","runs":[{"field":"item.name"}]}]}]}]}]})");
  const WordPageFrame frame = draw(t, paper);
  ASSERT_EQ(canvas->pages.size(), 3u);
  std::size_t items = 0;
  for (std::size_t page = 0; page < 3; ++page) {
    const auto on_page = texts(page);
    const DrawnText* head = find_drawn(on_page, "Name");
    const DrawnText* second = find_drawn(on_page, "Second");
    ASSERT_NE(head, nullptr) << page;
    ASSERT_NE(second, nullptr) << page;
    EXPECT_NE(find_drawn(on_page, "HEAD"), nullptr) << page;
    // Both leading heading rows are repeated, in their own order.
    EXPECT_LT(head->y, second->y);
    EXPECT_LT(head->y, frame.body_top + 6) << page;  // at the top of the body
    for (const auto& text : on_page) {
      EXPECT_LE(text.y, frame.body_bottom) << text.text;
      // The words of a name are drawn as separate texts, so "Item" turns up once per row. A sum of
      // 60 over the pages shows that no row was lost or drawn twice at a page break.
      items += text.text == "Item";
    }
  }
  EXPECT_EQ(items, 60u);
  // A table whose first row is no heading row repeats nothing.
  canvas = std::make_unique<PdfCanvas>(document, fonts);
  const WordTemplate plain = design(R"({"body":[{"type":"table","rows":[
      {"cells":[{"blocks":[{"type":"p","runs":[{"t":"Name"}]}]}]},
      {"items":1,"height":12,"cells":[{"blocks":[{"type":"p","runs":[{"field":"item.name"}]}]}]}]}]})");
  draw(plain, paper);
  ASSERT_GE(canvas->pages.size(), 2u);
  EXPECT_EQ(find_drawn(texts(1), "Name"), nullptr);
}

// The row is 20 high, the first cell spans two columns, is shaded and centred, and the second has
// a valign word that is not known and so falls back to the top.
TEST_F(WordRenderTest, CellsSpansValignAndBorders) {
  const DocumentPaper paper = three_items();
  const WordTemplate t = design(R"({"page":{"left":15},"body":[{"type":"table","widths":[50,30,40],"borders":"#000000",
      "rows":[{"height":20,"cells":[
        {"span":2,"shade":"#EEEEEE","valign":"center","blocks":[{"type":"p","runs":[{"t":"Mid"}]}]},
        {"valign":"middle","blocks":[{"type":"p","runs":[{"t":"Top"}]}]}]}]}]})");
  const WordPageFrame frame = draw(t, paper);
  const auto on_page = texts(0);
  const DrawnText* mid = find_drawn(on_page, "Mid");
  const DrawnText* top = find_drawn(on_page, "Top");
  ASSERT_NE(mid, nullptr);
  ASSERT_NE(top, nullptr);
  // At 10 pt, 3.528 mm, a line is 4.657 high and its baseline lies 3.351 below its top. With 0.9
  // of padding above and below, the centred text has its baseline 0.9 + (18.2 - 4.657) / 2 + 3.351
  // = 11.02 under the row's top, the other one 4.25.
  const float line = 1.32f * pt_to_mm(10), ascent = 0.95f * pt_to_mm(10);
  EXPECT_NEAR(top->y, frame.body_top + 0.9f + ascent, 1e-3);  // "middle" is no valign
  EXPECT_NEAR(mid->y, frame.body_top + 0.9f + (20 - 1.8f - line) / 2 + ascent, 1e-3);
  EXPECT_NEAR(mid->x, 15 + 1.9f, 1e-3);
  EXPECT_NEAR(top->x, 15 + 80 + 1.9f, 1e-3);  // the span covers 50 + 30
  const auto fills = drawn_fills(*document, canvas->pages[0]);
  // The shade is the one fill on the page; the borders must not be drawn as fills.
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_NEAR(fills[0].points[1].x - fills[0].points[0].x, 80, 1e-3);
  // The padding lies inside the row height, so the cursor moves on by exactly 20.
  EXPECT_NEAR(canvas->cursor_y, frame.body_top + 20, 1e-3);
}

TEST_F(WordRenderTest, LinesBreakAtBlanksAndCutLongWords) {
  const DocumentPaper paper = three_items();
  // A word without blanks that is wider than the text column, so it can be placed only by cutting
  // it.
  const std::string word(120, 'W');
  const WordTemplate t = design(R"({"body":[{"type":"p","runs":[{"t":"Start )" + word +
                                R"( end"},{"t":" tail\nsecond","u":true,"color":"##FF0000"},{"t":"grey","color":"FF000"}]}]})");
  draw(t, paper);
  const auto on_page = texts(0);
  float widest = 0;
  std::size_t pieces = 0;
  for (const auto& text : on_page) {
    if (text.text.find('W') == std::string::npos) continue;
    ++pieces;
    // Measured at 10 pt, the size used when the design gives none. The limit further down is the
    // 180 mm column with a little room for rounding.
    widest = std::max(widest, canvas->text_width(kRegular, text.text, 10));
    EXPECT_FALSE(text.text.starts_with(" "));
  }
  EXPECT_GE(pieces, 2u);
  EXPECT_LE(widest, 180.01f);
  const DrawnText* start = find_drawn(on_page, "Start");
  const DrawnText* tail = find_drawn(on_page, "tail");
  const DrawnText* second = find_drawn(on_page, "second");
  const DrawnText* grey = find_drawn(on_page, "grey");
  ASSERT_NE(start, nullptr);
  ASSERT_NE(tail, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(grey, nullptr);
  // A doubled "#" is still read as a colour, while five digits are not and leave the text in the
  // normal ink.
  EXPECT_EQ(tail->colour, (Rgb{1, 0, 0}));
  EXPECT_EQ(grey->colour, kInk);
  // The line end inside the run starts a new line, which begins at the left margin of 15 again.
  EXPECT_GT(second->y, tail->y);
  EXPECT_FLOAT_EQ(second->x, 15);
}

TEST_F(WordRenderTest, StampWhereTheItemTableEndedAndBreakFirst) {
  DocumentPaper paper = three_items();
  paper.stamp = "PAID";
  // Forty rows of 12 mm, twenty of which take 240 of the 244 mm of body. Page 1 stays empty after
  // the break, pages 2 and 3 are filled to y 260, and the paragraph needs about 4.7 more, which
  // passes 264.
  for (int i = 4; i <= 40; ++i) paper.items.push_back(DocumentLine{"Item " + std::to_string(i), {}, {}, {}, {}, 1, 1, 0, 1});
  const WordTemplate t = design(R"({"body":[{"type":"break"},{"type":"table","rows":[
      {"items":1,"height":12,"cells":[{"blocks":[{"type":"p","runs":[{"field":"item.name"}]}]}]}]},
      {"type":"p","runs":[{"t":"After"}]}]})");
  draw(t, paper);
  ASSERT_GE(canvas->pages.size(), 3u);
  EXPECT_TRUE(texts(0).empty());  // the break came first
  // Twenty rows a page: the table ends low on page 3, the paragraph after it goes to page 4.
  ASSERT_EQ(canvas->pages.size(), 4u);
  // 99 stands for "not found". If both texts were missing, the two numbers would still be equal,
  // so the table's page is also checked against 2, counted from 0.
  std::size_t stamp_page = 99, table_end_page = 99;
  const DrawnText* stamp = nullptr;
  float last_item_y = 0;
  for (std::size_t page = 0; page < canvas->pages.size(); ++page) {
    page_texts_ = texts(page);
    for (const auto& text : page_texts_) {
      if (text.text == "PAID") stamp_page = page;
      if (text.text == "40") {  // "Item" and "40" are two words
        table_end_page = page;
        // Copied as a number because page_texts_ is filled anew for the next page.
        last_item_y = text.y;
      }
    }
  }
  EXPECT_EQ(stamp_page, table_end_page);
  EXPECT_EQ(table_end_page, 2u);
  EXPECT_NE(text_on(3, "After"), nullptr);
  // Centred 16 mm under the table, unless that passes 10 mm above the body bottom.
  const float table_end = 20 + 20 * 12;
  EXPECT_GT(last_item_y, table_end - 12);
  // 16 under the table would be 260 + 16 = 276, past the limit of 264 - 10 = 254, so the stamp is
  // held at 254. The 8 mm either way allow for the distance between its centre and its baseline.
  stamp = text_on(2, "PAID");
  ASSERT_NE(stamp, nullptr);
  EXPECT_LT(stamp->y, 264 - 10 + 8);
  EXPECT_GT(stamp->y, 264 - 10 - 8);
  // The stamp belongs to page 3 although drawing ended on page 4. The canvas must be left on its
  // last page, or whatever is drawn next would land on the wrong one.
  EXPECT_EQ(canvas->layer, canvas->pages.back());

  // Without an item table the stamp stands near the top right of the first page.
  canvas = std::make_unique<PdfCanvas>(document, fonts);
  draw(design(R"({"body":[{"type":"p","runs":[{"t":"x"}]}]})"), paper);
  stamp = text_on(0, "PAID");
  ASSERT_NE(stamp, nullptr);
  EXPECT_GT(stamp->x, 130);
  EXPECT_LT(stamp->y, 60);
}

TEST_F(WordRenderTest, PicturesFromTheDocumentTheDesignAndTheQr) {
  DocumentPaper paper = three_items();
  // 400 x 100 has to fit a box of 45 x 22: the width decides, and the height follows as 45 / 4 =
  // 11.25.
  paper.logo = ppm_picture(400, 100);
  paper.verification_code = "1234567890";
  // "P6\n2 1\n255\n" and two grey pixels, as base64.
  const WordTemplate t = design(R"({"images":{"sig":"UDYKMiAxCjI1NQpaWlpaWlo="},"body":[{"type":"p","runs":[
      {"field":"logo"},{"img":"sig","w":20,"h":10},{"img":"missing","w":30,"h":5},{"field":"qr"},{"t":"x"}]}]})");
  draw(t, paper);
  std::vector<PdfImageOp> images;
  // The QR code is drawn as filled shapes and not as a picture, so it is counted apart from the
  // images.
  std::size_t qr_fills = 0;
  for (const auto& op : document->pages().at(canvas->pages[0]).ops) {
    if (const auto* i = std::get_if<PdfImageOp>(&op)) images.push_back(*i);
    if (std::holds_alternative<PdfFillOp>(op)) ++qr_fills;
  }
  // The logo and "sig"; the name that is not in the design's pictures draws nothing.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_NEAR(images[0].w, 45, 1e-3);  // 4:1 logo in 45 x 22
  EXPECT_NEAR(images[0].h, 11.25f, 1e-3);
  EXPECT_NEAR(images[1].x, 15 + 45, 1e-3);
  EXPECT_NEAR(images[1].w, 20, 1e-3);
  EXPECT_GT(qr_fills, 0u);
  // Each run moves the next one along by its width: margin 15, logo 45, "sig" 20, the missing
  // picture 30 and the QR code 18 put the x at 128.
  const DrawnText* x = text_on(0, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_NEAR(x->x, 15 + 45 + 20 + 30 + 18, 1e-3);  // the missing picture keeps its space
}

TEST_F(WordRenderTest, HostileDesignsAreDrawnInBoundedTime) {
  DocumentPaper paper = three_items();
  paper.logo = "P6\n20000 20000\n255\n" + std::string(64, 'x');  // a header promising 400 megapixels
  paper.stamp_picture = "no picture at all";

  // Tables nested in cells: as deep as stored text can hold, and deeper than the reader allows.
  auto nested = [](int depth) {
    // Each level opens a table with one row and one cell and closes it again, with the paragraph
    // innermost. The closing pieces are alike, so their order does not matter.
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += R"({"type":"table","rows":[{"cells":[{"blocks":[)";
      close += "]}]}]}";
    }
    return R"({"body":[)" + open + R"({"type":"p","runs":[{"t":"deep"}]})" + close + "]}";
  };
  EXPECT_FALSE(template_from(nested(3000)).has_value());  // refused as text: left out by the style
  // Twenty levels are still read as a valid design, so here it is the drawing that has to stop;
  // the text at the bottom is left out without an error.
  draw(design(nested(20)), paper);
  EXPECT_EQ(text_on(0, "deep"), nullptr);  // past the drawable depth

  // Several megabytes: a long unbroken word and many paragraphs with pictures that cannot be drawn.
  std::string body = R"({"body":[{"type":"p","runs":[{"t":")" + std::string(1'000'000, 'M') + R"("}]})";
  // Each paragraph ends in its own number, so the last one can be looked for on the last page.
  for (int i = 0; i < 4000; ++i)
    body += R"(,{"type":"p","runs":[{"field":"logo"},{"field":"stamp"},{"t":")" + std::string(500, 'a') + " " +
            std::to_string(i) + R"("}]})";
  body += "]}";
  // Makes sure the design really is as large as the test means it to be: a million characters of
  // one word and 4,000 paragraphs of about 570 each.
  ASSERT_GT(body.size(), 3'000'000u);
  canvas = std::make_unique<PdfCanvas>(document, fonts);
  draw(design(body), paper);
  EXPECT_GT(canvas->pages.size(), 100u);
  // The last paragraph is there, so a long design with ordinary type is drawn to its end and not
  // cut short.
  EXPECT_NE(text_on(canvas->pages.size() - 1, "3999"), nullptr);
  for (const auto& op : document->pages().at(canvas->pages[0]).ops) EXPECT_FALSE(std::holds_alternative<PdfImageOp>(op));

  // A type size past reason (brought down to 200 pt) on a long text: about a page per four
  // characters, cut off at 2,000 pages.
  canvas = std::make_unique<PdfCanvas>(document, fonts);
  draw(design(R"({"body":[{"type":"p","size":1e300,"runs":[{"t":")" + std::string(20'000, 'M') +
              R"("}]},{"type":"p","runs":[{"t":"never"}]}]})"),
       paper);
  EXPECT_EQ(canvas->pages.size(), 2000u);
  // Drawing stops at the page limit for the blocks that follow as well, not just for the paragraph
  // that reached it.
  EXPECT_EQ(text_on(canvas->pages.size() - 1, "never"), nullptr);
  const auto big = texts(0);
  ASSERT_FALSE(big.empty());
  EXPECT_FLOAT_EQ(big.front().size, 200);
}

}  // namespace
}  // namespace pos::print::word_template_tests
