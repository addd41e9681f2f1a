/*
 * Builds a till receipt as one string of ESC/POS commands and text, from printer setup to the
 * paper cut. The receipt is first copied with its texts cleaned, then written top to bottom: logo,
 * heading, items, totals, payments, verification code and footer. Alignment and bold are printer
 * states that last until changed, so the order of appended commands matters. Logos are scaled,
 * dithered to black and white and packed into bits, and a small mutex-guarded store shared by all
 * calls keeps recent results.
 */
#include "print/escpos.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <cmath>
#include <numbers>

#include "print/amount_words.hpp"
#include "print/print_text.hpp"
#include "print/verification.hpp"

namespace pos::print {

using namespace std::literals;

std::size_t paper_columns(std::string_view paper) { return paper == "58mm" ? 32 : 42; }

std::string separator_line(std::size_t width) { return std::string(width, '-') + "\n"; }

std::string two_column_line(std::size_t width, std::string_view left, std::string_view right) {
  // Signed arithmetic lets an overfull line show up as a negative gap instead of wrapping round to
  // a huge one.
  auto w = static_cast<long long>(width);
  auto l = static_cast<long long>(char_count(left));
  auto r = static_cast<long long>(char_count(right));
  if (w - l - r >= 1) return std::string(left) + std::string(static_cast<std::size_t>(w - l - r), ' ') + std::string(right) + "\n";
  // Columns left for the left text after the right text and one space. With width 32, a left text
  // of 30 and "100.00", 25 characters are kept: 25 + 1 + 6 = 32.
  long long keep = w - r - 1;
  long long take = keep >= 0 ? std::min(keep, l) : std::max(l + keep, 0LL);
  return first_chars(left, static_cast<std::size_t>(take)) + " " + std::string(right) + "\n";
}

std::vector<std::string> wrap_to_width(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for (const auto& word : split_words(text)) {
    if (line.empty()) {
      // A word wider than the line is not split; it gets a line of its own and overruns the width.
      line = word;
    } else if (char_count(line) + 1 + char_count(word) <= width) {
      line += " " + word;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string receipt_amount(double amount) {
  double a = std::fabs(amount);
  // Forty decimals expose the stored binary value, which tells a true half from a near one. 0.125
  // is exact and goes up to "0.13", where plain formatting would round to even and give "0.12".
  // 1.005 is stored slightly below the half, so it prints "1.00".
  std::string exact = fmt::format("{:.40f}", a);
  std::size_t dot = exact.find('.');
  std::string text;
  if (exact[dot + 3] == '5' && exact.find_first_not_of('0', dot + 4) == std::string::npos) {
    text = fmt::format("{:.2f}", (std::floor(a * 100) + 1) / 100);
  } else {
    text = fmt::format("{:.2f}", a);
  }
  // The sign is added after rounding, so -0.001 prints "0.00" without a minus.
  if (amount < 0 && text != "0.00") text = "-" + text;
  return text;
}

std::string printer_label(std::string_view language, std::string_view label) {
  std::string t = translate(language.empty() ? std::string_view("en") : language, label);
  // A single byte outside ASCII sends the whole label back to English, because the job selects no
  // code page for it.
  for (unsigned char c : t)
    if (c >= 0x80) return std::string(label);
  return t;
}

// The length is given because the bytes hold a zero, at which a plain C string would end.
std::string drawer_kick_bytes() { return std::string("\x1b\x70\x00\x19\xfa", 5); }

namespace {

// Lanczos3 along one axis; the window widens by the reduction factor when shrinking.
std::vector<float> resample(const std::vector<float>& src, std::size_t sw, std::size_t sh, std::size_t dw,
                            std::size_t dh, std::size_t channels, bool horizontal) {
  std::size_t src_len = horizontal ? sw : sh;
  std::size_t dst_len = horizontal ? dw : dh;
  // Source pixels per output pixel, above 1 when shrinking.
  float ratio = static_cast<float>(src_len) / static_cast<float>(dst_len);
  float sratio = std::max(ratio, 1.0f);
  // Half the window in source pixels: shrinking 600 to 200 gives ratio 3 and a reach of 9, while
  // enlarging keeps 3.
  float support = 3.0f * sratio;
  auto lanczos = [](float x) {
    x = std::fabs(x);
    // The formula divides by x squared, so its limit of 1 is returned near zero.
    if (x < 1e-6f) return 1.0f;
    if (x >= 3.0f) return 0.0f;
    float px = std::numbers::pi_v<float> * x;
    return 3.0f * std::sin(px) * std::sin(px / 3.0f) / (px * px);
  };
  std::size_t ow = horizontal ? dw : sw, oh = horizontal ? sh : dh;
  std::vector<float> out(ow * oh * channels, 0.0f);
  for (std::size_t o = 0; o < dst_len; ++o) {
    // Positions are pixel centres: at ratio 2, output pixel 0 sits at 1.0, between source pixels 0
    // and 1.
    float center = (static_cast<float>(o) + 0.5f) * ratio;
    long left = static_cast<long>(std::floor(center - support));
    long right = static_cast<long>(std::ceil(center + support));
    // At the picture's edges the window is cut short instead of reading outside the source.
    left = std::max(left, 0L);
    right = std::min(right, static_cast<long>(src_len));
    std::vector<float> weights;
    float sum = 0;
    for (long i = left; i < right; ++i) {
      float w = lanczos((static_cast<float>(i) + 0.5f - center) / sratio);
      weights.push_back(w);
      sum += w;
    }
    // Each result is divided by the weight sum, which keeps flat areas at their brightness even
    // where the window was cut; the guard avoids dividing by zero.
    if (sum == 0) sum = 1;
    std::size_t lines = horizontal ? sh : sw;
    for (std::size_t line = 0; line < lines; ++line) {
      for (std::size_t ch = 0; ch < channels; ++ch) {
        float acc = 0;
        for (long i = left; i < right; ++i) {
          // Samples lie next to each other within a row for the horizontal pass, and one row of
          // `sw` pixels apart for the vertical one.
          std::size_t idx = horizontal ? (line * sw + static_cast<std::size_t>(i)) : (static_cast<std::size_t>(i) * sw + line);
          acc += src[idx * channels + ch] * weights[static_cast<std::size_t>(i - left)];
        }
        std::size_t oidx = horizontal ? (line * dw + o) : (o * sw + line);
        out[oidx * channels + ch] = acc / sum;
      }
    }
  }
  return out;
}

}  // namespace

std::string logo_raster(const RgbImage& image, std::string_view paper) {
  const std::uint32_t max_w = paper == "58mm" ? 224 : 344, max_h = 160;
  // The smaller ratio keeps the proportions with both sides inside the limits: 448 by 320 on 58mm
  // paper gives 0.5 and so 224 by 160. Nothing caps it at 1, so small logos are enlarged.
  float scale = std::min(static_cast<float>(max_w) / static_cast<float>(image.width),
                         static_cast<float>(max_h) / static_cast<float>(image.height));
  auto fit = [&](std::uint32_t v, std::uint32_t maxv) {
    // A very thin picture keeps at least one dot, and the clamp catches float rounding above the
    // limit.
    float f = std::floor(std::max(static_cast<float>(v) * scale, 1.0f));
    return std::clamp(static_cast<std::uint32_t>(f), 1u, maxv);
  };
  std::uint32_t nw = fit(image.width, max_w), nh = fit(image.height, max_h);

  std::vector<float> px(image.rgb.begin(), image.rgb.end());
  px = resample(px, image.width, image.height, nw, image.height, 3, true);
  // The first pass already changed the width, so this one must be told `nw` as its source width.
  px = resample(px, nw, image.height, nw, nh, 3, false);

  // Rows are sent as whole bytes, so the width is rounded up to a multiple of 8, 221 to 224. The
  // added columns start out white.
  std::uint32_t padded = (nw + 7) / 8 * 8;
  std::vector<float> buf(static_cast<std::size_t>(padded) * nh, 255.0f);
  for (std::uint32_t y = 0; y < nh; ++y) {
    for (std::uint32_t x = 0; x < nw; ++x) {
      auto chan = [&](int k) {
        // The filter has negative lobes and can overshoot the byte range; a negative float must
        // not reach the unsigned conversion.
        float v = std::round(px[(static_cast<std::size_t>(y) * nw + x) * 3 + k]);
        return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 255.0f));
      };
      // The weights add up to 10000, so white stays exactly 255.
      buf[static_cast<std::size_t>(y) * padded + x] =
          static_cast<float>((2126 * chan(0) + 7152 * chan(1) + 722 * chan(2)) / 10000);
    }
  }
  // Floyd-Steinberg dithering: each pixel turns black or white and its error moves to neighbours
  // not yet visited, so the scan must run left to right and top to bottom. A value of 100 becomes
  // 0, and its error of 100 adds 43.75 to the right and 31.25 below.
  for (std::uint32_t y = 0; y < nh; ++y) {
    for (std::uint32_t x = 0; x < padded; ++x) {
      float& old = buf[static_cast<std::size_t>(y) * padded + x];
      float nv = old < 128.0f ? 0.0f : 255.0f;
      float err = old - nv;
      old = nv;
      auto spread = [&](long dx, long dy, float f) {
        long xx = static_cast<long>(x) + dx, yy = static_cast<long>(y) + dy;
        // Error that would leave the picture is dropped. No check for negative rows is needed, as
        // `dy` is 0 or 1.
        if (xx < 0 || xx >= static_cast<long>(padded) || yy >= static_cast<long>(nh)) return;
        buf[static_cast<std::size_t>(yy) * padded + static_cast<std::size_t>(xx)] += err * f;
      };
      spread(1, 0, 7.0f / 16);
      spread(-1, 1, 3.0f / 16);
      spread(0, 1, 5.0f / 16);
      spread(1, 1, 1.0f / 16);
    }
  }
  std::uint32_t row_bytes = padded / 8;
  // The `s` suffix keeps the trailing zero byte. The width follows in bytes and the height in
  // dots, low byte first: 344 dots are sent as 43.
  std::string out = "\x1d\x76\x30\x00"s;
  out.push_back(static_cast<char>(row_bytes & 0xFF));
  out.push_back(static_cast<char>(row_bytes >> 8));
  out.push_back(static_cast<char>(nh & 0xFF));
  out.push_back(static_cast<char>(nh >> 8));
  for (std::uint32_t y = 0; y < nh; ++y) {
    for (std::uint32_t b = 0; b < row_bytes; ++b) {
      unsigned char byte = 0;
      // The leftmost pixel takes the highest bit, and a set bit prints black. Comparing floats for
      // equality works because dithering left only exact 0 and 255.
      for (int bit = 0; bit < 8; ++bit)
        if (buf[static_cast<std::size_t>(y) * padded + b * 8 + static_cast<std::uint32_t>(bit)] == 0.0f)
          byte |= static_cast<unsigned char>(0x80 >> bit);
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

namespace {

bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string shortest_number(double v) { return fmt::format("{}", v); }

// Runs of white space that hold a line feed become one space; other runs stay.
std::string flatten_note(std::string_view note) {
  // Works on code points so that multi-byte spaces are recognised. "a \n b" becomes "a b", while
  // two plain spaces between words remain.
  std::u32string u = to_u32(note), out;
  std::size_t i = 0;
  while (i < u.size()) {
    if (!is_unicode_space(u[i])) {
      out.push_back(u[i++]);
      continue;
    }
    std::size_t j = i;
    bool lf = false;
    while (j < u.size() && is_unicode_space(u[j])) lf |= u[j++] == U'\n';
    if (lf) out.push_back(U' ');
    else out.append(u, i, j - i);
    i = j;
  }
  return to_utf8(out);
}

// Breaks at single spaces; a word longer than the line stands alone.
std::vector<std::string> wrap_at_spaces(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    std::size_t sp = text.find(' ', start);
    std::string word(text.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    // Consecutive spaces yield empty words, which are skipped, so they shrink to one space.
    if (!word.empty()) {
      if (first) {
        line = word;
        first = false;
      } else if (char_count(line) + 1 + char_count(word) <= width) {
        line += " " + word;
      } else {
        lines.push_back(line);
        line = word;
      }
    }
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The logo's raster for the paper, or none when the picture does not decode. A till prints the
// same logo on every receipt and decoding and dithering it takes milliseconds, so the last few
// are kept, keyed by the picture's bytes and the raster width.
std::optional<std::string> receipt_logo_raster(const std::string& logo, std::string_view paper) {
  struct Kept {
    std::string logo;
    bool narrow = false;
    std::optional<std::string> raster;
  };
  static std::mutex kept_mutex;
  static std::deque<Kept> kept;
  const bool narrow = paper == "58mm";
  {
    // The lock covers the lookup and is released before decoding, so a slow logo does not hold up
    // other receipts. Two threads may then render the same logo and store it twice; the lookup
    // simply takes the first.
    std::lock_guard lock(kept_mutex);
    for (const auto& k : kept) {
      if (k.narrow == narrow && k.logo == logo) return k.raster;
    }
  }
  std::optional<std::string> raster;
  // A failed decode is stored as an empty result too, so a broken picture is not tried again on
  // every receipt.
  if (auto image = load_logo(logo)) raster = logo_raster(*image, paper);
  std::lock_guard lock(kept_mutex);
  // The entry stored earliest goes first, however recently it was used.
  if (kept.size() == 4) kept.pop_front();
  kept.push_back({logo, narrow, raster});
  return raster;
}

// The receipt with every text it prints cleaned for the printer. The address and the footer keep
// their line feeds: the layout prints them line by line.
ReceiptData receipt_printer_texts(const ReceiptData& in) {
  ReceiptData r = in;
  for (std::string* text : {&r.transaction_number, &r.date_text, &r.currency}) to_printer_text(*text);
  for (std::optional<std::string>* text : {&r.name, &r.phone, &r.cashier_name, &r.customer_name, &r.coupon_code})
    to_printer_text(*text);
  if (r.address) r.address = printer_text_lines(*r.address);
  if (r.receipt_footer) r.receipt_footer = printer_text_lines(*r.receipt_footer);
  for (auto& item : r.items) {
    to_printer_text(item.name);
    // The note's own line feeds are folded into the line by the layout.
    if (item.note) item.note = printer_text_lines(*item.note);
  }
  for (auto& fee : r.fee_lines) to_printer_text(fee.label);
  for (auto& payment : r.payments) to_printer_text(payment.label);
  return r;
}

}  // namespace

std::string render_receipt_escpos(const ReceiptData& receipt, std::string_view paper) {
  // Names, notes and footers come from the products page, pulls and the web shop: none of their
  // bytes may reach the printer as a command.
  const ReceiptData r = receipt_printer_texts(receipt);
  const std::size_t width = paper_columns(paper);
  auto row = [&](std::string_view left, std::string_view right) { return two_column_line(width, left, right); };
  std::string out;
  out += kInit;
  out += kCenter;
  if (r.logo) {
    // A logo that cannot be decoded is left out, and the receipt continues without it.
    if (auto raster = receipt_logo_raster(*r.logo, paper)) {
      out += *raster;
      out += "\x1b\x4a\x10"sv;
    }
  }
  out += kBoldOn;
  out += has_text(r.name) ? *r.name : "RADIDEV STORE";
  out += "\n";
  out += kBoldOff;
  if (has_text(r.address)) out += *r.address + "\n";
  if (has_text(r.phone)) out += "Tel: " + *r.phone + "\n";
  out += "\n";
  out += kLeft;
  out += printer_label(r.language, "Receipt") + ": " + r.transaction_number + "\n";
  out += printer_label(r.language, "Date") + ": " + r.date_text + "\n";
  if (has_text(r.cashier_name)) out += printer_label(r.language, "Cashier") + ": " + *r.cashier_name + "\n";
  if (has_text(r.customer_name)) out += "Customer: " + *r.customer_name + "\n";
  out += separator_line(width);
  for (const auto& item : r.items) {
    const double unit_price = item.price_override.value_or(item.price);
    out += item.name + "\n";
    // The row total uses the unrounded unit price: 3 at 1.004 shows "1.00" each but "3.01" in
    // total.
    out += row("  " + shortest_number(item.quantity) + "x  @ " + receipt_amount(unit_price),
               receipt_amount(item.quantity * unit_price));
    if (has_text(item.note)) out += "  " + flatten_note(*item.note) + "\n";
  }
  out += separator_line(width);
  out += row(printer_label(r.language, "Subtotal"), receipt_amount(r.subtotal));
  // The coupon's share is taken out of the discount so it is not shown twice. Discount 15, extra 5
  // and coupon 8 print as 12 and 8; without a code the whole 20 stays in the discount row.
  double coupon_part = r.coupon_code ? r.coupon_discount : 0;
  double other = r.discount_amount + r.extra_discount - coupon_part;
  // The half-cent threshold hides floating-point residue from the subtraction.
  if (other > 0.005) out += row(printer_label(r.language, "Discount"), "-" + receipt_amount(other));
  if (coupon_part > 0) out += row("Coupon " + *r.coupon_code, "-" + receipt_amount(coupon_part));
  // Fees are tested by size, so negative ones print and near-zero ones do not.
  for (const auto& fee : r.fee_lines)
    if (std::fabs(fee.amount) > 0.001) out += row(fee.label, receipt_amount(fee.amount));
  if (r.delivery_fee > 0) out += row(printer_label(r.language, "Delivery"), receipt_amount(r.delivery_fee));
  if (r.tax_amount > 0) out += row(printer_label(r.language, "Tax"), receipt_amount(r.tax_amount));
  out += kBoldOn;
  out += row(printer_label(r.language, "TOTAL"), r.currency + " " + receipt_amount(r.total));
  out += kBoldOff;
  for (const auto& line : wrap_to_width(amount_in_words(r.total, r.currency), width)) out += line + "\n";
  out += separator_line(width);
  for (const auto& p : r.payments) out += row(unicode_upper(p.label), receipt_amount(p.amount));
  if (r.change_given > 0) out += row(printer_label(r.language, "Change Due"), receipt_amount(r.change_given));
  // A code that yields no digits prints neither the text nor the QR symbol.
  if (r.verification_code && !verification_digits(*r.verification_code).empty()) {
    out += "\n";
    out += kCenter;
    for (const auto& l : wrap_at_spaces("Verify this document at " + verification_base(), width)) out += l + "\n";
    for (const auto& l : wrap_at_spaces("Code " + verification_code_text(*r.verification_code), width)) out += l + "\n";
    std::string url = verification_url(*r.verification_code);
    // The QR symbol's model, dot size and error correction are set before its data is stored.
    out += "\x1d\x28\x6b\x04\x00\x31\x41\x32\x00"sv;
    out += "\x1d\x28\x6b\x03\x00\x31\x43\x04"sv;
    out += "\x1d\x28\x6b\x03\x00\x31\x45\x30"sv;
    // The length counts the three bytes that follow it as well as the address, low byte first: 40
    // characters send 43 and 0.
    std::size_t len = url.size() + 3;
    out += "\x1d\x28\x6b"sv;
    out.push_back(static_cast<char>(len & 0xFF));
    out.push_back(static_cast<char>((len >> 8) & 0xFF));
    out += "\x31\x50\x30"sv;
    out += url;
    // Prints the symbol stored by the preceding command, so it must come after the data.
    out += "\x1d\x28\x6b\x03\x00\x31\x51\x30"sv;
    out += "\n";
  }
  out += "\n";
  out += kCenter;
  out += has_text(r.receipt_footer) ? *r.receipt_footer : "Thank you for your visit!";
  out += "\n";
  // The blank lines feed the last text onward before the cut.
  out += "Powered by RADIDEV\n\n\n\n\n";
  out += kCut;
  return out;
}

}  // namespace pos::print
