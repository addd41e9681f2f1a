#include "print/pdf/item_table.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "print/pdf/language.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/thaana.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

constexpr float kHeadPitch = 4.373563f;  // two head lines apart

double cents(double value) { return std::round(value * 100) / 100; }

}  // namespace

std::vector<std::string_view> column_head_lines(std::string_view label) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = label.find('\n');
    lines.push_back(label.substr(0, end));
    if (end == std::string_view::npos) break;
    label.remove_prefix(end + 1);
  }
  return lines;
}

float table_head_height(const std::vector<ColumnHead>& heads) {
  for (const auto& head : heads)
    if (head.label.find('\n') != std::string::npos) return 11.5f;
  return 8;
}

float draw_table_head(PdfCanvas& canvas, const std::vector<ColumnHead>& heads) {
  const float b = table_head_height(heads);
  if (canvas.cursor_y + b + 10 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  const float top = canvas.cursor_y;
  canvas.fill_rect(15, top, 195, top + b, canvas.accent);
  for (const auto& head : heads) {
    const std::string label = translate(canvas.language, head.label);
    const auto lines = column_head_lines(label);
    const float g = static_cast<float>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const float y = top + b / 2 + 1.11125f - (g - 1) * kHeadPitch / 2 + static_cast<float>(i) * kHeadPitch;
      const float x = head.right_aligned ? head.x + head.width - 2.5f - canvas.text_width(kMedium, lines[i], 9)
                                         : head.x + 2.5f;
      canvas.draw_text(lines[i], kMedium, 9, x, y, kWhite);
    }
  }
  canvas.cursor_y = top + b;
  return canvas.cursor_y;
}

void begin_table_row(PdfCanvas& canvas, bool shaded, float height, const std::vector<ColumnHead>& heads) {
  if (canvas.cursor_y + height > kFlowBottom) {
    canvas.new_page(kA4Width, kA4Height);
    draw_table_head(canvas, heads);
  }
  if (shaded && !canvas.banded) canvas.fill_rect(15, canvas.cursor_y, 195, canvas.cursor_y + height, kShade);
}

RowFlow begin_flowing_table_row(PdfCanvas& canvas, bool shaded, float height, std::vector<float> cuts, float keep,
                                const std::vector<ColumnHead>& heads) {
  RowFlow flow(canvas, height, std::move(cuts), keep, table_head_height(heads), [&] {
    canvas.new_page(kA4Width, kA4Height);
    draw_table_head(canvas, heads);
  });
  if (shaded && !canvas.banded)
    for (const auto& part : flow.parts()) {
      canvas.use_page(part.page);
      canvas.fill_rect(15, part.band_top, 195, part.bottom, kShade);
    }
  return flow;
}

std::vector<float> item_row_cuts(std::size_t first, float first_pitch, std::size_t second, float second_pitch) {
  std::vector<float> cuts;
  for (std::size_t k = 1; k < first + second; ++k)
    cuts.push_back(2.5f + static_cast<float>(std::min(k, first)) * first_pitch +
                   static_cast<float>(k > first ? k - first : 0) * second_pitch);
  return cuts;
}

double item_unit_price(const DocumentLine& line, double tax_amount, bool net_price) {
  const double q = std::fabs(line.quantity) > 1e-9 ? line.quantity : 1;
  double p = line.line_total / q;
  if (net_price) {
    if (line.tax_rate > 0)
      p /= 1 + line.tax_rate / 100;
    else if (tax_amount > 0)
      p -= tax_amount / q;
  }
  return p;
}

std::optional<double> item_struck_price(const DocumentLine& line, double tax_amount, bool net_price) {
  const double p = item_unit_price(line, tax_amount, false);
  if (line.discount <= 0.005 || line.unit_price <= p + 0.005) return std::nullopt;
  double before = line.unit_price;
  if (net_price) {
    const double q = std::fabs(line.quantity) > 1e-9 ? line.quantity : 1;
    if (line.tax_rate > 0)
      before /= 1 + line.tax_rate / 100;
    else if (tax_amount > 0)
      before -= tax_amount / q;
  }
  return before;
}

std::vector<ColumnCell> item_column_cells(const std::vector<DocumentLine>& lines, std::string_view key,
                                          const ItemTableSwitches& switches, const std::vector<double>& tax_amounts,
                                          float body, float small) {
  std::vector<ColumnCell> cells;
  auto tax_of = [&](std::size_t i) { return i < tax_amounts.size() ? tax_amounts[i] : 0.0; };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const DocumentLine& line = lines[i];
    if (key == "qty") {
      cells.push_back({format_quantity_unit(line.quantity, switches.unit ? line.unit : std::nullopt), kRegular, body});
    } else if (key == "tax") {
      cells.push_back({format_money(tax_of(i), ""), kRegular, body});
    } else if (key == "sku") {
      if (line.sku && !is_blank_text(*line.sku)) cells.push_back({trim_unicode(*line.sku), kRegular, small});
    } else if (key == "price") {
      cells.push_back({format_money(item_unit_price(line, tax_of(i), switches.net_price), ""), kRegular, body});
      if (switches.struck_price)
        if (auto before = item_struck_price(line, tax_of(i), switches.net_price))
          cells.push_back({format_money(*before, ""), kRegular, small});
    } else if (key == "amount") {
      cells.push_back({format_money(line.line_total, ""), kMedium, body});
    } else if (key == "discount") {
      if (line.discount > 0.005) cells.push_back({format_money(line.discount, ""), kRegular, body});
    }
  }
  return cells;
}

float fit_column_width(PdfFonts& fonts, const std::vector<ColumnCell>& cells, std::string_view head_label,
                       float maximum) {
  float w = 0;
  for (const auto& cell : cells) {
    const FaceIndex face = cell.face == kRegular || cell.face == kMedium || cell.face == kBold ? cell.face : kSemiBold;
    w = std::max(w, text_width(fonts, face, cell.text, cell.size));
  }
  for (auto line : column_head_lines(head_label)) w = std::max(w, text_width(fonts, kMedium, line, 9));
  return std::min(std::max(w + 5 + 0.6f, 10.0f), maximum);
}

std::vector<double> item_tax_amounts(const DocumentPaper& paper) {
  const auto& lines = paper.items;
  std::vector<double> out(lines.size(), 0.0);
  if (paper.line_taxes_settled) {
    for (std::size_t i = 0; i < lines.size(); ++i) out[i] = lines[i].tax_amount;
    return out;
  }
  const bool line_tax = std::any_of(lines.begin(), lines.end(),
                                    [](const DocumentLine& l) { return l.tax_rate > 0 || l.tax_amount > 0; });
  if (line_tax) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const DocumentLine& l = lines[i];
      if (l.tax_amount > 0)
        out[i] = l.tax_amount;
      else if (l.tax_rate > 0 && paper.tax_exclusive)
        out[i] = l.line_total * l.tax_rate / 100;  // on top of a line total that holds none
      else if (l.tax_rate > 0)
        out[i] = l.line_total - l.line_total / (1 + l.tax_rate / 100);
    }
    return out;
  }
  if (paper.tax_total > 0 && !lines.empty()) {
    double sum = 0;
    for (const auto& l : lines) sum += std::fabs(l.line_total);
    if (sum <= 0) return out;
    double others = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      out[i] = cents(std::fabs(lines[i].line_total) * paper.tax_total / sum);
      others += out[i];
    }
    out.back() = cents(paper.tax_total - others);
  }
  return out;
}

std::vector<DocumentLine> group_items_by_category(const std::vector<DocumentLine>& lines,
                                                  const std::vector<std::optional<std::string>>& categories) {
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string category = i < categories.size() && categories[i] ? trim_unicode(*categories[i]) : std::string();
    if (category.empty()) category = "Others";
    auto [it, added] = members.try_emplace(category);
    if (added) order.push_back(category);
    it->second.push_back(i);
  }
  std::vector<DocumentLine> grouped;
  for (const auto& category : order) {
    DocumentLine group;
    group.name = category;
    group.quantity = 1;
    std::string description;
    for (std::size_t i : members[category]) {
      const DocumentLine& l = lines[i];
      group.line_total += l.line_total;
      group.tax_amount += l.tax_amount;
      const std::string quantity = l.quantity - std::trunc(l.quantity) != 0
                                       ? fmt::format("{}", l.quantity)
                                       : format_quantity_unit(l.quantity, std::nullopt);
      std::string unit = l.unit ? trim_unicode(*l.unit) : std::string();
      const std::string suffix = unit.empty() || unit == "base" || unit == "unit" ? "" : " " + unit;
      std::string name = trim_unicode(l.name);
      if (name.empty()) name = "Item";
      if (!description.empty()) description += " \u00b7 ";
      description += fmt::format("{}{} \u00d7 {}", quantity, suffix, name);
    }
    group.unit_price = group.line_total;
    group.description = std::move(description);
    grouped.push_back(std::move(group));
  }
  return grouped;
}

std::shared_ptr<const RgbImage> item_picture(PdfCanvas& canvas, const DocumentLine& line) {
  if (!line.image) return nullptr;
  // A camera photo holds far more pixels than the 12 mm square can show: kept at full size, a
  // few dozen lines made a PDF of hundreds of megabytes.
  const std::uint32_t side = print_pixels(kItemPictureSide);
  return canvas.document->picture(*line.image, side, side);
}

void draw_item_picture(PdfCanvas& canvas, const std::shared_ptr<const RgbImage>& picture, float x, float y,
                       bool flush_right) {
  if (!picture) return;
  const float scale = kItemPictureSide / static_cast<float>(std::max({picture->width, picture->height, 1u}));
  const float w = std::max(static_cast<float>(picture->width) * scale, 1.0f);
  const float h = std::max(static_cast<float>(picture->height) * scale, 1.0f);
  canvas.draw_image(picture, flush_right ? x + kItemPictureSide - w : x, y, w, h);
}

}  // namespace pos::print
