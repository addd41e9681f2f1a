/*
 * Turns the till's device records from JSON into typed structs and back. Going in, a read function
 * hands the value to the record's json_reader, which says which members must be present and which
 * have a default; the printer readers wrap this in an optional. Going out, a *_json function
 * builds the record's object member by member, and the matching write_* function hangs that object
 * on the settings record under its key. Floats pass through f32_for_json on the way out, so a
 * setting reads the same in the text as it was entered.
 */
#include "core/till/device_settings.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/util/float_text.hpp"

namespace pos {

const RecordReader<PrinterSetting>& PrinterSetting::json_reader() {
  using P = PrinterSetting;
  // A function-local static is built on the first call and shared after that, with thread-safe
  // initialisation, so the reference returned stays valid for the rest of the program. The other
  // json_reader functions work the same way.
  static const auto reader = RecordReader<P>("PrinterSetting")
                                 .required("target", &P::target)
                                 .required("paper", &P::paper)
                                 .required("auto_print", &P::auto_print)
                                 .required("open_drawer_on_cash", &P::open_drawer_on_cash);
  return reader;
}

const RecordReader<LabelPrinterSetting>& LabelPrinterSetting::json_reader() {
  using P = LabelPrinterSetting;
  static const auto reader = RecordReader<P>("LabelPrinterSetting")
                                 .required("target", &P::target)
                                 .required("language", &P::language)
                                 .required("dpi", &P::dpi)
                                 .required("width_mm", &P::width_mm)
                                 .required("height_mm", &P::height_mm)
                                 .required("gap_mm", &P::gap_mm);
  return reader;
}

const RecordReader<VoiceSetting>& VoiceSetting::json_reader() {
  using V = VoiceSetting;
  // Only "enabled" must be present. {"enabled": false} reads as announcements off, but with total,
  // change and problems true, an empty voice name and rate 1.0. These defaults repeat the ones in
  // the struct and in default_voice_setting, so change the three together.
  static const auto reader = RecordReader<V>("VoiceSetting")
                                 .required("enabled", &V::enabled)
                                 .with_default("total", &V::total, true)
                                 .with_default("change", &V::change, true)
                                 .with_default("problems", &V::problems, true)
                                 .with_default("voice_name", &V::voice_name, std::string())
                                 .with_default("rate", &V::rate, 1.0f);
  return reader;
}

const RecordReader<ScannerSetting>& ScannerSetting::json_reader() {
  using S = ScannerSetting;
  static const auto reader = RecordReader<S>("ScannerSetting")
                                 .required("max_key_ms", &S::max_key_ms)
                                 .required("min_length", &S::min_length)
                                 .required("suffix", &S::suffix)
                                 .required("strip_prefix", &S::strip_prefix);
  return reader;
}

const RecordReader<OrderAlertSetting>& OrderAlertSetting::json_reader() {
  using A = OrderAlertSetting;
  // Both members have defaults, so an empty object reads as sound and notification on, equal to
  // default_order_alert_setting.
  static const auto reader = RecordReader<A>("OrderAlertSetting")
                                 .with_default("sound", &A::sound, true)
                                 .with_default("notify", &A::notify, true);
  return reader;
}

// The values are matched to the fields by position. 40 and 4 have the same type, so swapping them
// or reordering the struct's fields would still compile and give a wrong setting. The same goes
// for the run of booleans in the two functions below.
ScannerSetting default_scanner_setting() { return ScannerSetting{40, 4, "enter", ""}; }
VoiceSetting default_voice_setting() { return VoiceSetting{true, true, true, true, "", 1.0f}; }
OrderAlertSetting default_order_alert_setting() { return OrderAlertSetting{true, true}; }

std::expected<std::optional<PrinterSetting>, JsonError> read_printer_setting(const Json& v, const ReadContext& c) {
  return JsonRead<std::optional<PrinterSetting>>::read(v, c);
}
std::expected<std::optional<LabelPrinterSetting>, JsonError> read_label_printer_setting(const Json& v,
                                                                                        const ReadContext& c) {
  return JsonRead<std::optional<LabelPrinterSetting>>::read(v, c);
}
std::expected<VoiceSetting, JsonError> read_voice_setting(const Json& v, const ReadContext& c) {
  return VoiceSetting::json_reader().read(v, c);
}
std::expected<ScannerSetting, JsonError> read_scanner_setting(const Json& v, const ReadContext& c) {
  return ScannerSetting::json_reader().read(v, c);
}
std::expected<OrderAlertSetting, JsonError> read_order_alert_setting(const Json& v, const ReadContext& c) {
  return OrderAlertSetting::json_reader().read(v, c);
}

// Tries one significant digit, then two, up to nine, and stops at the first text that reads back
// as the same float. For 1.1f one digit gives "1", which is a different float; two digits give
// "1.1", which matches, so the double 1.1 is returned.
double f32_for_json(float value) {
  // NaN compares unequal even to itself, so the search below could not match it.
  if (!std::isfinite(value)) return static_cast<double>(value);
  for (int digits = 1; digits <= 9; ++digits) {
    const std::string text = fmt::format("{:.{}g}", static_cast<double>(value), digits);
    // The text is parsed twice on purpose: as a float to test the match, and as a double for the
    // result. Widening the matched float instead would bring back the extra digits. Both parsers
    // ignore the locale, because a decimal comma would stop "1.1" from being read whole.
    if (locale_free_strtof(text.c_str(), nullptr) == value) return locale_free_strtod(text.c_str(), nullptr);
  }
  return static_cast<double>(value);  // nine significant digits always round-trip a float
}

OrderedJson printer_setting_json(const PrinterSetting& p) {
  RecordWriter w;
  // The target goes into the same writer before the other members, so it comes first in the
  // record.
  write_print_target(w, p.target);
  return w.put("paper", p.paper).put("auto_print", p.auto_print).put("open_drawer_on_cash", p.open_drawer_on_cash).take();
}

OrderedJson label_printer_setting_json(const LabelPrinterSetting& p) {
  RecordWriter w;
  write_print_target(w, p.target);
  // dpi is an integer and is written as it is; only the three millimetre sizes are floats and need
  // f32_for_json.
  return w.put("language", p.language)
      .put("dpi", p.dpi)
      .put("width_mm", f32_for_json(p.width_mm))
      .put("height_mm", f32_for_json(p.height_mm))
      .put("gap_mm", f32_for_json(p.gap_mm))
      .take();
}

OrderedJson voice_setting_json(const VoiceSetting& v) {
  return RecordWriter()
      .put("enabled", v.enabled)
      .put("total", v.total)
      .put("change", v.change)
      .put("problems", v.problems)
      .put("voice_name", v.voice_name)
      .put("rate", f32_for_json(v.rate))
      .take();
}

OrderedJson scanner_setting_json(const ScannerSetting& s) {
  return RecordWriter()
      .put("max_key_ms", s.max_key_ms)
      .put("min_length", s.min_length)
      .put("suffix", s.suffix)
      .put("strip_prefix", s.strip_prefix)
      .take();
}

OrderedJson order_alert_setting_json(const OrderAlertSetting& a) {
  return RecordWriter().put("sound", a.sound).put("notify", a.notify).take();
}

// The key is a parameter because more than one printer in the settings has this record type. The
// member is written even when no printer is set up, so the settings record keeps the same members
// in either case.
void write_printer_setting(RecordWriter& out, std::string_view key, const std::optional<PrinterSetting>& p) {
  if (p) out.put_record(key, printer_setting_json(*p));
  else out.put_null(key);
}
void write_label_printer_setting(RecordWriter& out, const std::optional<LabelPrinterSetting>& p) {
  if (p) out.put_record("label_printer", label_printer_setting_json(*p));
  else out.put_null("label_printer");
}
void write_voice_setting(RecordWriter& out, const VoiceSetting& v) { out.put_record("voice", voice_setting_json(v)); }
void write_scanner_setting(RecordWriter& out, const ScannerSetting& s) {
  out.put_record("scanner", scanner_setting_json(s));
}
void write_order_alert_setting(RecordWriter& out, const OrderAlertSetting& a) {
  out.put_record("order_alerts", order_alert_setting_json(a));
}

}  // namespace pos
