// A quotation or invoice drawn from letterhead to signature as the business's layout places it.
#include "print/pdf/layout_document.hpp"

#include <algorithm>
#include <cmath>

#include "print/pdf/document_pdf.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/letterhead.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/totals.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

// Draws a whole quotation or invoice onto a PDF canvas: header, party blocks, item table and
// totals, then the closing sections in the order the context gives. The steps hand nothing to each
// other except the canvas cursor, so each starts where the one before left it and has to move it
// past its own ink. Positions are in millimetres and type sizes in points times the geometry's
// scale, with pt_to_mm joining the two. The right edge is the page width less the left margin,
// which keeps the margins equal. Lines of text advance by 1.45 times their size.
float layout_pitch(float size) { return 1.45f * pt_to_mm(size); }

// w and h are the drawn size in millimetres, apart from the pixel size held in the image.
struct LayoutPicture {
  RgbImage image;
  float w = 0, h = 0;
};

// The picture fitted into a box, each side at least 1 mm; none when the bytes do not decode.
std::optional<LayoutPicture> layout_picture(const std::optional<std::string>& bytes, float box_w, float box_h) {
  if (!bytes || bytes->empty()) return std::nullopt;
  auto image = load_logo(*bytes);
  if (!image) return std::nullopt;
  const float pw = static_cast<float>(image->width), ph = static_cast<float>(image->height);
  // The smaller ratio makes both sides fit and keeps the proportions; small pictures are enlarged
  // too. A 400 x 100 picture in a 38 x 18 box gives min(0.095, 0.18) and is drawn 38 x 9.5 mm.
  const float f = std::min(box_w / pw, box_h / ph);
  // The 1 mm floor gives up the proportions of very thin pictures: 1000 x 10 in the 38 x 18 box
  // would be 0.38 mm high and becomes 1 mm.
  return LayoutPicture{std::move(*image), std::max(pw * f, 1.0f), std::max(ph * f, 1.0f)};
}

// Width and height limits in millimetres; any word other than the three tested, "normal" included,
// gets 38 x 18.
std::pair<float, float> layout_logo_box(const std::string& size) {
  if (size == "small") return {28, 13};
  if (size == "large") return {56, 26};
  if (size == "xlarge") return {78, 36};
  return {38, 18};
}

// Blank or switched-off details add no line, so the result may be empty and the drawing code needs
// no blank checks of its own.
std::vector<std::string> layout_detail_lines(const PartyContact& business, const LetterheadLayout& head) {
  std::vector<std::string> lines;
  if (head.show_address && business.address && !is_blank_text(*business.address)) {
    std::string_view rest = *business.address;
    while (true) {
      // Splits at line feeds and drops a carriage return before them: "12 High St\r\n\r\nTown"
      // gives two lines, the empty one being skipped. On the last line find returns npos, so
      // substr takes the rest and the loop ends before remove_prefix is reached.
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (std::string trimmed = trim_unicode(line); !trimmed.empty()) lines.push_back(std::move(trimmed));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (head.show_phone || head.show_email) {
    std::vector<std::string> parts;
    if (head.show_phone)
      if (auto phone = non_blank_trimmed(business.phone)) parts.push_back(*phone);
    if (head.show_email)
      if (auto email = non_blank_trimmed(business.email)) parts.push_back(*email);
    // Phone and email share a line; when one is missing the other stands alone without the dot.
    if (!parts.empty()) lines.push_back(parts.size() == 2 ? parts[0] + "  \u00b7  " + parts[1] : parts[0]);
  }
  // This one switch governs the registration number as well as the tax number.
  if (head.show_tin) {
    if (auto tin = non_blank_trimmed(business.tin)) lines.push_back("TIN " + *tin);
    if (auto reg = non_blank_trimmed(business.registration)) lines.push_back("Reg. No. " + *reg);
  }
  return lines;
}

struct LayoutMetaRow {
  std::string label, value;
};

// The title and the reference rows are measured before anything is drawn, because the width left
// for the letterhead depends on them. Both arrangements then report the lowest point they reached
// in bottom, from which the closing rule and the cursor follow.
void draw_layout_header(const LayoutContext& context, PdfCanvas& canvas) {
  const DocumentPaper& paper = *context.paper;
  const Layout& layout = context.layout;
  const LetterheadLayout& head = layout.letterhead;
  const float X = context.geometry.x, W = context.geometry.width, k = context.geometry.scale, R = kA4Width - X;
  const std::string& lang = canvas.language;

  const std::string title = translate(lang, context.title);
  const auto [box_w, box_h] = layout_logo_box(head.logo_size);
  const auto logo = layout_picture(paper.logo, box_w, box_h);
  // Hiding the name takes effect only when a logo was decoded; otherwise the name is printed, so
  // the header still says who issued the document.
  const bool name_shown = !(head.name == "hidden" && logo);
  const auto details = layout_detail_lines(paper.business, head);

  std::vector<LayoutMetaRow> rows{{translate(lang, "No."), paper.number}};
  if (layout.title.show_date) rows.push_back({translate(lang, "Date"), format_doc_date(paper.date)});
  if (layout.title.show_due && paper.due_date && !paper.due_date->empty())
    rows.push_back({translate(lang, paper.quotation ? "Valid until" : "Due"), format_doc_date(*paper.due_date)});
  if (layout.title.show_reference && paper.reference && !paper.reference->empty())
    rows.push_back({translate(lang, "Ref"), *paper.reference});

  const float title_size = (layout.title.size == "small" ? 16.0f : layout.title.size == "large" ? 28.0f : 22.0f) * k;
  const float name_size = 16 * k, detail_size = 9 * k, label_size = 9 * k, value_size = 9.5f * k;
  const float title_width = canvas.text_width(kSemiBold, title, title_size);
  // label_width is the widest label alone, used to line up values in two columns; rows_width is
  // the widest label, 3 mm gap and value of a single row.
  float rows_width = 0, label_width = 0;
  for (const auto& row : rows) {
    const float lw = canvas.text_width(kRegular, row.label, label_size);
    label_width = std::max(label_width, lw);
    rows_width = std::max(rows_width, lw + 3 + canvas.text_width(kMedium, row.value, value_size));
  }
  // Sets the rows flush to the right edge, each label ending 3 mm before its own value, and
  // returns the baseline of the last row, not of the next free one.
  auto draw_rows_right = [&](float first) {
    float baseline = first;
    for (const auto& row : rows) {
      canvas.draw_text_right(row.value, kMedium, value_size, R, baseline, kInk);
      canvas.draw_text_right(row.label, kRegular, label_size, R - canvas.text_width(kMedium, row.value, value_size) - 3,
                             baseline, kMuted);
      baseline += layout_pitch(value_size);
    }
    return rows.empty() ? first - layout_pitch(value_size) : baseline - layout_pitch(value_size);
  };

  float y = canvas.cursor_y;
  const float start = y;
  float bottom = y;
  // Centred on 105 mm, half the A4 width. Logo, name and details are stacked here whatever the
  // layout says about beside or below.
  if (head.logo == "center") {
    if (logo) {
      canvas.draw_picture(logo->image, 105 - logo->w / 2, y, logo->w, logo->h);
      y += logo->h + 3;
    }
    if (name_shown) {
      // The baseline lies one type size below the line's top, while y follows the bottom of the
      // stack, so both advance by the same pitch.
      float baseline = y + pt_to_mm(name_size);
      for (const auto& line : wrap_text(*canvas.fonts, kBold, paper.business.name, name_size, W)) {
        canvas.draw_text(line, kBold, name_size, 105 - canvas.text_width(kBold, line, name_size) / 2, baseline, kInk);
        baseline += layout_pitch(name_size);
        y += layout_pitch(name_size);
      }
    }
    for (const auto& detail : details)
      for (const auto& line : wrap_text(*canvas.fonts, kRegular, detail, detail_size, W)) {
        // For the details y steps first and is itself the baseline, so it ends on the last line
        // drawn.
        y += layout_pitch(detail_size);
        canvas.draw_text(line, kRegular, detail_size, 105 - canvas.text_width(kRegular, line, detail_size) / 2, y,
                         kMuted);
      }
    canvas.draw_hline(X, R, y + 6, 0.3f, kRule);
    const float title_baseline = y + 10 + pt_to_mm(title_size);
    canvas.draw_text(title, kSemiBold, title_size, X, title_baseline, canvas.accent);
    const float last_row = draw_rows_right(y + 10 + layout_pitch(value_size));
    bottom = std::max(title_baseline, last_row);
  } else {
    // Any value other than "center" and "right" is drawn as left. The title and its rows take the
    // side opposite the logo.
    const bool right = head.logo == "right";
    // The width the title block leaves to the letterhead after an 8 mm gap, at least 50 mm. With
    // 180 mm of content and a title block 60 mm wide it is 112 mm.
    const float area = std::max(W - std::max(title_width, rows_width) - 8, 50.0f);
    // A hidden name counts as beside, so the details move up into the column next to the logo.
    const bool beside = (logo && head.name == "beside") || !name_shown;
    // column_x is the edge the text is aligned to: the left edge of the column for a left logo,
    // the right edge for a right one, matching what put does with it.
    float column_width = area, column_x = right ? R : X;
    if (beside && logo) {
      // Continuing with 112 mm and a logo 38 mm wide, the column is 112 - 38 - 5 = 69 mm.
      column_width = std::max(area - logo->w - 5, 30.0f);
      column_x = right ? R - logo->w - 5 : X + logo->w + 5;
    }
    float logo_bottom = y;
    if (logo) {
      canvas.draw_picture(logo->image, right ? R - logo->w : X, y, logo->w, logo->h);
      logo_bottom = y + logo->h;
    }
    auto put = [&](const std::string& text, FaceIndex face, float size, float x, float baseline, Rgb colour) {
      if (right)
        canvas.draw_text_right(text, face, size, x, baseline, colour);
      else
        canvas.draw_text(text, face, size, x, baseline, colour);
    };
    float position = y;
    if (name_shown) {
      const float name_top = beside || !logo ? y : y + logo->h + 3;
      float baseline = name_top + pt_to_mm(name_size);
      const auto lines = wrap_text(*canvas.fonts, kBold, paper.business.name, name_size, column_width);
      for (const auto& line : lines) {
        put(line, kBold, name_size, column_x, baseline, kInk);
        baseline += layout_pitch(name_size);
      }
      // The loop leaves baseline one pitch past the last name line; this steps back to that line
      // and adds 2.5 mm before the details.
      position = baseline - layout_pitch(name_size) + 2.5f;
    }
    float detail_x = column_x, detail_width = std::min(column_width, 95.0f);
    if (head.details == "below" && logo) {
      // Details set below start under the name or the logo, whichever is lower, and go back to the
      // margin with the width of the whole area.
      position = std::max(position, logo_bottom + 1);
      detail_width = std::min(area, 95.0f);
      detail_x = right ? R : X;
    }
    for (const auto& detail : details)
      for (const auto& line : wrap_text(*canvas.fonts, kRegular, detail, detail_size, detail_width)) {
        position += layout_pitch(detail_size);
        put(line, kRegular, detail_size, detail_x, position, kMuted);
      }
    const float title_baseline = start + pt_to_mm(title_size);
    if (right)
      canvas.draw_text(title, kSemiBold, title_size, X, title_baseline, canvas.accent);
    else
      canvas.draw_text_right(title, kSemiBold, title_size, R, title_baseline, canvas.accent);
    const float first_row = start + pt_to_mm(title_size) + 3 + layout_pitch(value_size);
    float last_row = first_row - layout_pitch(value_size);
    // With the title on the left, labels and values form two columns, the values starting 3 mm
    // after the widest label.
    if (right) {
      float baseline = first_row;
      for (const auto& row : rows) {
        canvas.draw_text(row.label, kRegular, label_size, X, baseline, kMuted);
        canvas.draw_text(row.value, kMedium, value_size, X + label_width + 3, baseline, kInk);
        last_row = baseline;
        baseline += layout_pitch(value_size);
      }
    } else {
      last_row = draw_rows_right(first_row);
    }
    // A long address, a tall logo or a long list of rows may each be the lowest part, so the rule
    // goes under the deepest of them.
    bottom = std::max({position, logo_bottom, last_row});
  }

  canvas.cursor_y = bottom + 6;
  canvas.draw_hline(X, R, canvas.cursor_y, 1.2f, canvas.accent);
  canvas.cursor_y += 8;
}

// Without a named customer nothing is drawn, the delivery block included, and the cursor stays
// where it was.
void draw_layout_parties(const LayoutContext& context, PdfCanvas& canvas) {
  const DocumentPaper& paper = *context.paper;
  if (!paper.customer || is_blank_text(paper.customer->name)) return;
  const CustomerLayout& layout = context.layout.customer;
  const float X = context.geometry.x, W = context.geometry.width, k = context.geometry.scale;
  // The heading comes from the layout, then from the document, then from the fixed text;
  // draw_party_block translates it.
  std::string heading = trim_unicode(layout.label);
  if (heading.empty()) heading = non_blank_trimmed(paper.bill_to_heading).value_or("BILL TO");
  const bool delivery = layout.show_delivery && paper.delivery &&
                        (!is_blank_text(paper.delivery->name) ||
                         (paper.delivery->address && !is_blank_text(*paper.delivery->address)));
  // Each party gets half the width less a 6 mm gutter: 180 mm gives two halves of 90 with text
  // wrapped at 84.
  const float half = W / 2;
  const float customer_x = layout.side == "right" ? X + half : X;
  const float delivery_x = layout.side == "right" ? X : X + half;
  const float top = canvas.cursor_y;
  draw_party_block(canvas, heading, *paper.customer, customer_x, half - 6, k);
  float end = canvas.cursor_y;
  if (delivery) {
    // Back to the common top so the blocks stand side by side; afterwards the cursor goes under
    // the deeper of the two.
    canvas.cursor_y = top;
    draw_party_block(canvas, "DELIVER TO", *paper.delivery, delivery_x, half - 6, k);
    end = std::max(end, canvas.cursor_y);
  }
  canvas.cursor_y = end + 8;
}

void draw_layout_totals(const LayoutContext& context, PdfCanvas& canvas) {
  const DocumentPaper& paper = *context.paper;
  const float X = context.geometry.x, W = context.geometry.width, k = context.geometry.scale, R = kA4Width - X;
  const auto rows = document_totals_rows(paper, context.layout.totals.show_subtotal);
  const std::string& style = context.layout.totals.style;
  const float size = 9.5f * k, strong = size + 1.5f;
  const float L = layout_pitch(size) + 1.5f;
  // The block is moved to a new page before its first row is drawn, on an estimate of 2 mm plus a
  // line for each row and 6 mm over. Four rows with one emphasised reserve 4L + 14 and use 4L + 4.
  // top has to be read after this, since a new page changes the cursor.
  if (canvas.cursor_y + 6 + static_cast<float>(rows.size()) * (2 + L) > kFlowBottom)
    canvas.new_page(kA4Width, kA4Height);
  const float left = R - 78, top = canvas.cursor_y;
  float y = top;
  for (const auto& row : rows) {
    // A row label may carry a note after "\n"; layouts print the label alone.
    const std::string label = translate(canvas.language, row.label.substr(0, row.label.find('\n')));
    if (!row.emphasised) {
      const float baseline = y + pt_to_mm(size) + 1;
      canvas.draw_text(label, kRegular, size, left, baseline, kMuted);
      canvas.draw_text_right(row.amount, kMedium, size, R, baseline, kInk);
      y += L;
      continue;
    }
    // An emphasised row takes L + 4 mm in all. The accent band is L + 2.5 high from here, and the
    // steps below end 0.5 mm under it.
    y += 1;
    Rgb colour = kInk;
    float inset = 0;
    if (style == "plain") {
      canvas.draw_hline(left, R, y, 0.3f, kRule);
    } else if (style == "accent") {
      canvas.fill_rect(left, y, R, y + L + 2.5f, canvas.accent);
      colour = kWhite;
      inset = 2.5f;
    } else {
      canvas.draw_hline(left, R, y, 0.5f, canvas.accent);
    }
    y += 1.5f;
    const float baseline = y + pt_to_mm(strong) + 1;
    canvas.draw_text(label, kSemiBold, strong, left + inset, baseline, colour);
    canvas.draw_text_right(row.amount, kBold, strong, R - inset, baseline, colour);
    y += L + 1.5f;
  }
  canvas.cursor_y = y + 8;
  // The stamp is placed in the space left of the 78 mm totals column, less a 10 mm gap, at
  // mid-height of the rows. With X = 15 and W = 180 its x is 15 + 46 = 61.
  if (auto stamp = non_blank_trimmed(paper.stamp)) draw_status_stamp(canvas, *stamp, X + (W - 78 - 10) / 2, (top + y) / 2);
  draw_amount_in_words(canvas, paper.total, paper.currency, X, W, 8.5f * k);
}

// Missing or blank text returns before the heading, so no empty section is printed.
void draw_layout_text_section(const LayoutContext& context, PdfCanvas& canvas, std::string_view heading,
                              const std::optional<std::string>& text) {
  if (!text || is_blank_text(*text)) return;
  const float X = context.geometry.x, k = context.geometry.scale;
  draw_layout_section_heading(canvas, heading, X, k);
  canvas.draw_paragraph(trim_unicode(*text), kRegular, 9 * k, X, context.geometry.width, kInk);
  canvas.cursor_y += 6;
}

void draw_layout_payment(const LayoutContext& context, PdfCanvas& canvas) {
  const DocumentPaper& paper = *context.paper;
  const float X = context.geometry.x, W = context.geometry.width, k = context.geometry.scale, R = kA4Width - X;
  const std::string& lang = canvas.language;
  const float size = 9 * k, note = 8.5f * k, P = layout_pitch(size);
  if (paper.show_payment_methods && !paper.payment_methods.methods.empty()) {
    // Balances up to half a cent count as paid, so a rounding remainder does not ask for payment.
    draw_layout_section_heading(canvas, paper.balance_due > 0.005 ? "HOW TO PAY" : "PAYMENT INSTRUCTIONS", X, k);
    for (const auto& method : paper.payment_methods.methods) {
      const bool wallet = method.kind == "wallet";
      struct MethodRow {
        std::string label, value;
        bool number = false;
      };
      std::vector<MethodRow> rows;
      if (wallet)
        rows.push_back({"Wallet", method.name});
      else
        rows.push_back({"Bank", paper.currency.empty() || method.name.find(paper.currency) != std::string::npos
                                    ? method.name
                                    : method.name + " \u00b7 " + paper.currency});
      if (auto name = non_blank_trimmed(method.account_name)) rows.push_back({"Account name", *name});
      if (auto number = non_blank_trimmed(method.account_number))
        rows.push_back({wallet ? "Number" : "Account no.", *number, true});
      // The rows of one method stay together, with one line to spare; its note may be long, so it
      // is checked line by line below.
      if (canvas.cursor_y + P * static_cast<float>(rows.size() + 1) > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
      for (const auto& row : rows) {
        const float baseline = canvas.cursor_y + pt_to_mm(size);
        canvas.draw_text(translate(lang, row.label), kRegular, size, X, baseline, kMuted);
        canvas.draw_text(row.value, row.number ? kMedium : kRegular, size, X + 28, baseline, kInk);
        canvas.cursor_y += P;
      }
      if (method.note && !is_blank_text(*method.note))
        for (const auto& line : wrap_text(*canvas.fonts, kRegular, trim_unicode(*method.note), note, W - 28)) {
          if (canvas.cursor_y + layout_pitch(note) > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
          canvas.draw_text(line, kRegular, note, X + 28, canvas.cursor_y + pt_to_mm(note), kMuted);
          canvas.cursor_y += layout_pitch(note);
        }
      canvas.cursor_y += 3;
    }
    canvas.cursor_y += 4;
  }
  // Payments already received are listed whether or not the payment methods are shown.
  if (!paper.payments.empty()) {
    draw_layout_section_heading(canvas, "PAYMENTS", X, k);
    draw_payment_lines(canvas, paper, X, R, size);
    canvas.cursor_y += 6;
  }
}

}  // namespace

// The first four parts have a fixed order; only what follows the totals can be rearranged. Each
// call depends on the cursor left by the previous one.
void draw_layout_document(const LayoutContext& context, PdfCanvas& canvas) {
  draw_layout_header(context, canvas);
  draw_layout_parties(context, canvas);
  draw_layout_item_table(canvas, *context.paper, context.layout.table, context.geometry);
  draw_layout_totals(context, canvas);
  // A section is drawn only if its key is in the order, so a hidden one is simply absent. Keys not
  // tested here draw nothing, and a signature also needs its label on the document.
  for (const auto& key : context.order) {
    if (key == "notes")
      draw_layout_text_section(context, canvas, "NOTES", context.notes);
    else if (key == "terms")
      draw_layout_text_section(context, canvas, "TERMS & CONDITIONS", context.terms);
    else if (key == "payment")
      draw_layout_payment(context, canvas);
    else if (key == "signature" && context.paper->signature_label)
      draw_document_signature(canvas, *context.paper, kA4Width - context.geometry.x);
  }
}

}  // namespace pos::print
