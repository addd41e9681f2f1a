/*
 * Reads a delivery's label data into a ShippingLabel and draws that label as one ZPL or TSPL print
 * job. read_shipping_label does the choosing: which texts appear, their fallbacks and their order.
 * render_shipping_label_zpl cleans the texts, derives fonts and spacing from the label size and
 * the dpi, collects the upper part as a list of entries, and removes entries until that list fits
 * above the footer. Only then does it write commands. The order of detail_lines links the two
 * halves, since a line's place there decides how soon it is removed.
 */
#include "print/shipping_label.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "print/print_text.hpp"

namespace pos::print {
namespace {

const char* const kMiddleDot = " \xc2\xb7 ";

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

// Missing and non-boolean values both give nullopt, so each caller picks its own default; the text
// "false" does not count as false.
std::optional<bool> json_bool(const Json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string atoll_code(const std::string& atoll) {
  static const std::pair<const char*, const char*> table[] = {
      {"Haa Alif", "HA"}, {"Haa Dhaalu", "HDh"}, {"Shaviyani", "Sh"}, {"Noonu", "N"}, {"Raa", "R"},
      {"Baa", "B"}, {"Lhaviyani", "Lh"}, {"Kaafu", "K"}, {"Alif Alif", "AA"}, {"Alif Dhaalu", "ADh"},
      {"Vaavu", "V"}, {"Meemu", "M"}, {"Faafu", "F"}, {"Dhaalu", "Dh"}, {"Thaa", "Th"}, {"Laamu", "L"},
      {"Gaafu Alif", "GA"}, {"Gaafu Dhaalu", "GDh"}, {"Gnaviyani", "Gn"}, {"Addu City", "S"}};
  for (const auto& [name, code] : table)
    if (atoll == name) return code;
  return atoll;
}

// Reads the count as 1 to 999 and never refuses: a missing or unreadable one is 1, and so are zero
// and negatives. 2.9 becomes 2, the text " +12 " becomes 12, and 5000 is cut to 999.
std::uint32_t package_count_of(const Json& data) {
  std::uint64_t n = 1;
  if (data.is_object() && data.contains("packageCount")) {
    const Json& v = data["packageCount"];
    if (v.is_number_unsigned()) {
      n = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
      n = v.get<std::int64_t>() < 0 ? 0 : static_cast<std::uint64_t>(v.get<std::int64_t>());
    } else if (v.is_number_float()) {
      double d = v.get<double>();
      // !(d > 0) also catches NaN, and the limit lies just under 2^64, about 1.845e19, so the cast
      // never gets a value it cannot hold.
      n = !(d > 0) ? 0 : d >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(d);
    } else if (v.is_string()) {
      std::string t = trim_unicode(v.get<std::string>());
      std::string_view digits = t;
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      bool ok = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (ok) {
        unsigned __int128 acc = 0;
        for (char c : digits) {
          acc = acc * 10 + static_cast<unsigned>(c - '0');
          // The wider accumulator can step past 64 bits and be tested before it wraps. Such a long
          // digit text gives 1, not 999.
          if (acc > std::numeric_limits<std::uint64_t>::max()) {
            ok = false;
            break;
          }
        }
        n = ok ? static_cast<std::uint64_t>(acc) : 1;
      }
    }
  }
  if (n == 0) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 999));
}

}  // namespace

// Blank text counts as missing, so a caller's value_or default also replaces a field holding just
// spaces. Numbers keep their JSON form: 2.5 gives "2.5".
std::optional<std::string> json_field_text(const Json& value, const std::string& key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end()) return std::nullopt;
  if (it->is_string()) {
    std::string t = trim_unicode(it->get<std::string>());
    if (t.empty()) return std::nullopt;
    return t;
  }
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

std::pair<float, float> label_page_size(const std::string& name) {
  if (name == "100x150") return {100, 150};
  // 4 by 6 inches in mm: 4 x 25.4 = 101.6 and 6 x 25.4 = 152.4.
  if (name == "4x6") return {101.6f, 152.4f};
  if (name == "4x4") return {101.6f, 101.6f};
  if (name == "a5") return {148, 210};
  return {100, 75};
}

ShippingLabel read_shipping_label(const Json& data, const DeliveryFacts& facts) {
  auto text = [&](const char* key) { return json_field_text(data, key); };
  auto add = [](std::vector<std::string>& v, const std::optional<std::string>& s) {
    if (s) v.push_back(*s);
  };
  ShippingLabel l;
  l.order_number = facts.order_number;
  l.date_text = facts.date_text;
  auto size = label_page_size(text("labelSize").value_or("100x75"));
  l.page_width_mm = size.first;
  l.page_height_mm = size.second;
  l.vessel = text("deliveryType") == std::optional<std::string>("vessel");
  std::string atoll = text("recipientAtoll").value_or("");
  auto island = text("recipientIsland");
  auto recipient = text("recipientName");
  auto vessel_name = text("vesselName");

  l.sender_name = text("senderName").value_or("");
  std::vector<std::string> from;
  add(from, text("senderName"));
  add(from, text("senderAddress"));
  // Comparing with false shows the phone unless the switch is exactly false; a missing one shows
  // it. showPackageValue and showRecipientEmail below compare with true and so stay hidden by
  // default.
  if (json_bool(data, "showSenderPhone") != std::optional<bool>(false)) add(from, text("senderPhone"));
  l.from_line = joined(from, kMiddleDot);

  std::string line;
  // For a vessel, atoll "Kaafu" with island "Hulhumale" gives "K. HULHUMALE", and without an
  // island "KAAFU". Any other delivery gives "Hulhumale, Kaafu".
  if (l.vessel && island) line = atoll_code(atoll) + ". " + unicode_upper(*island);
  else if (l.vessel) line = unicode_upper(atoll);
  else {
    std::vector<std::string> parts;
    add(parts, island);
    if (!atoll.empty()) parts.push_back(atoll);
    line = joined(parts, ", ");
  }
  if (!line.empty()) l.island_line = line;

  if (l.vessel) {
    // The vessel heads the label when it has a name, and the recipient moves to the "To" line;
    // otherwise the recipient is the title and is not repeated there.
    l.title = vessel_name.value_or(recipient.value_or("\xe2\x80\x94"));
    std::vector<std::string> to;
    if (vessel_name) add(to, recipient);
    add(to, text("vesselLabel"));
    if (!to.empty()) l.detail_lines.push_back("To " + joined(to, kMiddleDot));
    if (auto p = text("recipientPhone")) l.detail_lines.push_back("Tel " + *p);
    if (auto p = text("jettyHarbour")) l.detail_lines.push_back("From " + *p);
    if (auto p = text("vesselContactName")) l.detail_lines.push_back("Crew " + *p);
    std::vector<std::string> phones;
    add(phones, text("vesselContactPhone"));
    add(phones, text("vesselContactPhone2"));
    if (!phones.empty()) l.phone = joined(phones, " / ");
  } else {
    l.title = recipient.value_or("\xe2\x80\x94");
    add(l.detail_lines, text("recipientAddress"));
    add(l.detail_lines, text("recipientCity"));
    l.phone = text("recipientPhone");
  }
  // Being last, it is the first detail line to be removed when the label is crowded.
  if (l.island_line) l.detail_lines.push_back(*l.island_line);

  add(l.package_lines, text("packageDimensions"));
  if (json_bool(data, "showItemDetails") != std::optional<bool>(false)) add(l.package_lines, text("packageContents"));
  if (json_bool(data, "showPackageValue") == std::optional<bool>(true))
    if (auto v = text("packageValue")) l.package_lines.push_back("Value " + *v);
  if (json_bool(data, "showRecipientEmail") == std::optional<bool>(true)) l.recipient_email = text("recipientEmail");
  if (auto code = text("islandCode")) l.island_code = unicode_upper(*code);
  l.package_weight = text("packageWeight");

  auto nonblank = [](const std::optional<std::string>& s) -> std::optional<std::string> {
    if (!s || is_blank_text(*s)) return std::nullopt;
    return s;
  };
  auto tracking = text("trackingNumber");
  // A value in the label data wins; the delivery facts fill in only when it is missing or blank.
  if (!tracking) tracking = nonblank(facts.tracking_number);
  auto carrier = text("carrier");
  if (!carrier) carrier = nonblank(facts.carrier);
  // The pickup code stands in only when no tracking number is known, and a carrier alone then
  // prints nothing.
  if (!tracking) {
    std::string pickup = facts.pickup_code ? trim_unicode(*facts.pickup_code) : "";
    if (!pickup.empty()) l.tracking_line = "Pickup " + pickup;
  } else if (!carrier) {
    l.tracking_line = "Tracking " + *tracking;
  } else {
    l.tracking_line = *carrier + " " + *tracking;
  }

  l.instructions = text("specialInstructions");
  if (!l.instructions && l.vessel) l.instructions = text("vesselInstructions");
  l.package_count = package_count_of(data);
  l.is_fragile = json_bool(data, "isFragile").value_or(false);
  // The one mark that is on unless switched off.
  l.handle_with_care = json_bool(data, "handleWithCare").value_or(true);
  l.this_side_up = json_bool(data, "thisSideUp").value_or(false);
  l.keep_dry = json_bool(data, "keepDry").value_or(false);
  return l;
}

std::vector<std::string> handling_marks(const ShippingLabel& l) {
  std::vector<std::string> out;
  if (l.is_fragile) out.push_back("Fragile");
  if (l.handle_with_care) out.push_back("Handle with care");
  if (l.this_side_up) out.push_back("This side up");
  if (l.keep_dry) out.push_back("Keep dry");
  return out;
}

namespace {

// Unsigned subtraction would wrap: 10 - 16 becomes 0 here, not about four billion, so a tiny label
// yields zero widths instead of huge ones.
std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// One printed line or a rule in the upper part. A higher drop is removed sooner and 0 is kept.
// font points at one of the renderer's local fonts, so an entry must not outlive that call; a rule
// has none.
struct Entry {
  bool rule = false;
  std::string text;
  const LabelFont* font = nullptr;
  int drop = 0;
};

std::string replaced_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// The label with its texts as the printer gets them, before they are measured and fitted.
ShippingLabel shipping_printer_texts(const ShippingLabel& in) {
  // Works on a copy, leaving the caller's label as it was. A text field added to ShippingLabel and
  // printed must be listed here too.
  ShippingLabel l = in;
  for (std::string* text : {&l.order_number, &l.date_text, &l.sender_name, &l.from_line, &l.title})
    to_printer_text(*text);
  for (auto* lines : {&l.detail_lines, &l.package_lines})
    for (std::string& line : *lines) to_printer_text(line);
  for (std::optional<std::string>* text : {&l.phone, &l.recipient_email, &l.island_code, &l.island_line,
                                           &l.package_weight, &l.tracking_line, &l.instructions})
    to_printer_text(*text);
  return l;
}

}  // namespace

std::string render_shipping_label_zpl(const ShippingLabel& label, float w, float h, float gap_mm, LabelLanguage lang,
                                      std::uint32_t dpi) {
  // Names, addresses and notes come from the order and the page: none of their bytes may become
  // a printer command, and they are fitted as they will print.
  const ShippingLabel l = shipping_printer_texts(label);
  if (dpi == 0) dpi = 203;
  const bool zpl = lang == LabelLanguage::Zpl, hi = dpi >= 280;
  // Scale against a 100 x 75 mm label, taking the tighter side: 100 x 150 gives 1, and 50 x 25
  // gives 0.33, raised to 0.4.
  const float s = std::clamp(std::min(w / 100.0f, h / 75.0f), 0.4f, 2.0f);
  const bool large = s >= 0.9f;
  const std::uint32_t wd = label_dots(w, dpi), hd = label_dots(h, dpi);
  const std::uint32_t m = std::max<std::uint32_t>(label_dots(2, dpi), 8);
  const std::uint32_t a = saturating_sub(wd, 2 * m);
  const std::uint32_t gap = std::max<std::uint32_t>(label_dots(0.5f, dpi), 2);
  const std::uint32_t mag = std::clamp<std::uint32_t>(label_dots(16 * s, dpi) / 100, 2, 10);
  const std::uint32_t qr = 25 * mag;

  auto zfont = [&](float size) {
    LabelFont f;
    f.h = std::max<std::uint32_t>(label_dots(size * s, dpi), 14);
    // Character width is taken as 0.6 of the height and rounded up, so a height of 21 dots counts
    // 13 per character and lines are cut a little early rather than late.
    f.cw = static_cast<std::uint32_t>(std::ceil(0.6 * f.h));
    return f;
  };
  LabelFont small, medium, title, number, island;
  if (zpl) {
    small = zfont(2.6f);
    medium = zfont(3.6f);
    title = zfont(6);
    number = zfont(5);
    island = zfont(8);
  } else {
    std::uint32_t k = large ? 2 : 1, ik = large ? 3 : 2;
    // TSPL fonts have fixed cells, so size comes from a whole-number multiplier: a large 203 dpi
    // label's title is 32 x 2 = 64 dots high.
    small = LabelFont{hi ? 28u : 20u, hi ? 16u : 12u, "2", 1};
    medium = LabelFont{hi ? 32u : 24u, hi ? 24u : 16u, "3", 1};
    title = LabelFont{(hi ? 48u : 32u) * k, (hi ? 32u : 24u) * k, "4", k};
    number = title;
    island = LabelFont{(hi ? 48u : 32u) * ik, (hi ? 32u : 24u) * ik, "4", ik};
  }
  const std::uint32_t footer_h = std::max(qr, number.h + 2 * small.h + 2 * gap);
  // Height left for the entries: the label less both margins, the footer, and three gaps for the
  // bar and the space above it.
  const std::uint32_t area = saturating_sub(hd, 2 * m + 3 * gap + footer_h);

  std::uint32_t pad = 0, box_w = 0, box_h = 0, header_w = a;
  if (l.island_code) {
    pad = island.h / 5;
    box_w = island.cw * static_cast<std::uint32_t>(char_count(*l.island_code)) + 2 * pad;
    box_h = island.h + 2 * pad;
    // The heading, title, detail and phone lines are fitted to this narrower width so they stay
    // clear of the box.
    header_w = saturating_sub(a, m + box_w);
  }

  std::vector<Entry> entries;
  auto add_text = [&](const std::string& text, const LabelFont& f, std::uint32_t width, std::uint32_t max_lines, int drop) {
    for (auto& line : fit_label_lines(text, width / std::max<std::uint32_t>(1, f.cw), max_lines))
      entries.push_back({false, line, &f, drop});
  };
  if (!l.from_line.empty()) {
    add_text("FROM " + replaced_all(l.from_line, " \xc2\xb7 ", " - "), small, a, 1, 7);
    entries.push_back({true, "", nullptr, 7});
  }
  add_text(l.vessel ? "DELIVER TO VESSEL" : "DELIVER TO", small, header_w, 1, 9);
  add_text(unicode_upper(l.title), title, header_w, 2, 0);
  // Only the first two details get the late rank 2; the others leave at 6, ahead of the
  // instructions.
  for (std::size_t i = 0; i < l.detail_lines.size(); ++i)
    add_text(unicode_upper(l.detail_lines[i]), medium, header_w, 1, i < 2 ? 2 : 6);
  if (l.phone) add_text((l.vessel ? "BOAT TEL " : "TEL ") + *l.phone, medium, header_w, 1, 1);
  entries.push_back({true, "", nullptr, 5});
  std::vector<std::string> pkg{fmt::format("PKGS {:02}", l.package_count)};
  if (l.package_weight) pkg.push_back("WT " + *l.package_weight);
  if (!l.date_text.empty()) pkg.push_back(l.date_text);
  add_text(joined(pkg, "   "), small, a, 1, 4);
  if (l.instructions) add_text(unicode_upper(*l.instructions), small, a, 2, 5);
  auto marks = handling_marks(l);
  if (!marks.empty()) add_text(unicode_upper(joined(marks, " / ")), small, a, 1, 3);

  auto height_of = [&](const Entry& e) { return e.rule ? 3 * gap : e.font->h + e.font->h / 5; };
  // Removes the highest drop first, and among equals the one furthest down, because >= lets a
  // later entry win. So the "DELIVER TO" heading goes first, then the rule under FROM and the FROM
  // line itself; the phone goes last. Title lines have 0 and stay: when only they are left, best
  // remains 0 and the loop ends even if they exceed the area.
  for (;;) {
    std::uint32_t total = 0;
    for (const auto& e : entries) total += height_of(e);
    if (total <= area) break;
    int best = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].drop > 0 && entries[i].drop >= best) {
        best = entries[i].drop;
        at = i;
      }
    if (best == 0) break;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
  }

  std::string out;
  auto bar = [&](std::uint32_t x, std::uint32_t y, std::uint32_t bw, std::uint32_t bh) {
    out += zpl ? fmt::format("^FO{},{}^GB{},{},{}^FS\n", x, y, bw, bh, bh) : fmt::format("BAR {},{},{},{}\r\n", x, y, bw, bh);
  };
  auto text_at = [&](std::uint32_t x, std::uint32_t y, const LabelFont& f, std::string_view t) {
    zpl ? zpl_text_command(out, x, y, f, t) : tspl_text_command(out, x, y, f, t);
  };
  if (zpl) out += fmt::format("^XA\n^CI28\n^PW{}\n^LL{}\n^LH0,0\n", wd, hd);
  else
    out += fmt::format("SIZE {} mm,{} mm\r\nGAP {} mm,0\r\nDIRECTION 1\r\nREFERENCE 0,0\r\nCLS\r\n", trim_number(w),
                       trim_number(h), trim_number(gap_mm));
  std::uint32_t y = m;
  std::optional<std::uint32_t> block_top;
  for (const auto& e : entries) {
    if (e.rule) {
      bar(m, y + gap, a, gap);
      y += 3 * gap;
      continue;
    }
    // The island code box lines up with the first heading or title line left, wherever the dropped
    // entries have moved it.
    if (!block_top && (e.drop == 9 || e.drop == 0)) block_top = y;
    text_at(m, y, *e.font, e.text);
    y += e.font->h + e.font->h / 5;
  }
  if (l.island_code) {
    std::uint32_t bx = saturating_sub(wd, m + box_w), by = block_top.value_or(m);
    if (zpl) {
      // The order matters here: ZPL fills the box first and ^FR then inverts the text against it,
      // while TSPL prints the text first and REVERSE inverts the whole area.
      out += fmt::format("^FO{},{}^GB{},{},{}^FS\n", bx, by, box_w, box_h, box_h);
      out += fmt::format("^FO{},{}^A0N,{},{}^FR^FH^FD{}^FS\n", bx + pad, by + pad, island.h, island.h,
                         zpl_field_text(*l.island_code));
    } else {
      tspl_text_command(out, bx + pad, by + pad, island, *l.island_code);
      out += fmt::format("REVERSE {},{},{},{}\r\n", bx, by, box_w, box_h);
    }
  }
  const std::uint32_t footer_top = saturating_sub(hd, footer_h + m);
  bar(m, saturating_sub(footer_top, 2 * gap), a, 2 * gap);
  const std::uint32_t fy = footer_top + gap;
  if (zpl) out += fmt::format("^FO{},{}^BQN,2,{}^FH^FDMA,{}^FS\n", m, fy, mag, zpl_field_text(l.order_number));
  else out += fmt::format("QRCODE {},{},M,{},A,0,\"{}\"\r\n", m, fy, mag, tspl_text(l.order_number));
  const std::uint32_t tx = 2 * m + qr, tw = saturating_sub(wd, tx + m);
  text_at(tx, fy, small, "DELIVERY NOTE");
  auto one_line = [&](const std::string& t, const LabelFont& f) {
    auto lines = fit_label_lines(t, tw / std::max<std::uint32_t>(1, f.cw), 1);
    return lines.empty() ? std::string() : lines[0];
  };
  std::uint32_t ny = fy + small.h + small.h / 5;
  text_at(tx, ny, number, one_line(l.order_number, number));
  if (l.tracking_line) text_at(tx, ny + number.h + number.h / 5, small, one_line(unicode_upper(*l.tracking_line), small));
  // One copy per package, up to 50; 120 packages still print as PKGS 120.
  std::uint32_t copies = std::min<std::uint32_t>(std::max<std::uint32_t>(l.package_count, 1), 50);
  out += zpl ? fmt::format("^PQ{}\n^XZ\n", copies) : fmt::format("PRINT 1,{}\r\n", copies);
  return out;
}

}  // namespace pos::print
