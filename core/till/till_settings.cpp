/*
 * Reads and writes the till's settings record as JSON text under one meta key. Loading goes from
 * the stored text through the parser to the field table in `json_reader`, and saving goes from the
 * struct through `settings_json` to compact text. The key names stand in both the reader and the
 * writer, so a new field has to be added to each of them. Empty codes and themes are filled in on
 * loading only.
 */
#include "core/till/till_settings.hpp"

#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "core/store/meta.hpp"

namespace pos {

namespace {
constexpr std::string_view kSettingsKey = "settings";
}

std::string default_label_sheet() { return "3x8"; }
std::string default_drawer_rule() { return "cash"; }

const RecordReader<Settings>& Settings::json_reader() {
  using S = Settings;
  // The order of this chain is the order of the positional form. `required_in_array` bears on the
  // optional key just before it: an object may omit that key, but an array must still hold its
  // place. With the two required keys, those four make the first six positions. The table is built
  // once, on the first call, and the returned reference stays valid afterwards.
  static const auto reader = RecordReader<S>("Settings")
                                 .required("till_code", &S::till_code)
                                 .optional("receipt_printer", &S::receipt_printer)
                                 .required_in_array()
                                 .optional("document_printer", &S::document_printer)
                                 .required_in_array()
                                 .required("theme", &S::theme)
                                 .optional("register_id", &S::register_id)
                                 .required_in_array()
                                 .optional("location_id", &S::location_id)
                                 .required_in_array()
                                 .with_default("receipt_logo", &S::receipt_logo, true)
                                 .optional("label_printer", &S::label_printer)
                                 .with_default("label_sheet", &S::label_sheet, default_label_sheet())
                                 .with_default("drawer_rule", &S::drawer_rule, default_drawer_rule())
                                 .with_default("no_sale_needs_pin", &S::no_sale_needs_pin, true)
                                 .with_default("scanner", &S::scanner, default_scanner_setting())
                                 .with_default("idle_lock_minutes", &S::idle_lock_minutes, 0u)
                                 .with_default("customer_display", &S::customer_display, false)
                                 .with_default("customer_display_monitor", &S::customer_display_monitor, 0u)
                                 .with_default("currency_display", &S::currency_display, std::string())
                                 .with_default("voice", &S::voice, default_voice_setting())
                                 .with_default("order_alerts", &S::order_alerts, default_order_alert_setting());
  return reader;
}

// Fields not set here take their values from the initialisers in the struct. The reader's
// `with_default` entries state the same defaults again, so change both together, or a missing
// record and a missing key would load differently.
Settings default_settings() {
  Settings s;
  s.label_sheet = default_label_sheet();
  s.drawer_rule = default_drawer_rule();
  s.scanner = default_scanner_setting();
  s.voice = default_voice_setting();
  s.order_alerts = default_order_alert_setting();
  return s;
}

std::expected<Settings, JsonError> read_till_settings(std::string_view text) {
  auto doc = parse_json_doc(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return Settings::json_reader().read(doc->value, doc->repeated);
}

OrderedJson settings_json(const Settings& s) {
  // The helpers write into the same writer as the plain `put` calls, so the order of the calls is
  // the order of the keys in the text.
  RecordWriter w;
  w.put("till_code", s.till_code);
  write_printer_setting(w, "receipt_printer", s.receipt_printer);
  write_printer_setting(w, "document_printer", s.document_printer);
  w.put("theme", s.theme).put("register_id", s.register_id).put("location_id", s.location_id);
  w.put("receipt_logo", s.receipt_logo);
  write_label_printer_setting(w, s.label_printer);
  w.put("label_sheet", s.label_sheet).put("drawer_rule", s.drawer_rule).put("no_sale_needs_pin", s.no_sale_needs_pin);
  write_scanner_setting(w, s.scanner);
  w.put("idle_lock_minutes", s.idle_lock_minutes)
      .put("customer_display", s.customer_display)
      .put("customer_display_monitor", s.customer_display_monitor)
      .put("currency_display", s.currency_display);
  write_voice_setting(w, s.voice);
  write_order_alert_setting(w, s.order_alerts);
  return w.take();
}

std::string write_settings(const Settings& s) { return dump_json(settings_json(s)); }

StoreResult<Settings> load_till_settings(Connection& c) {
  auto stored = meta_get(c, kSettingsKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  Settings s;
  // Two layers are tested: the result above holds a store error, the optional inside it tells
  // whether a record exists. Only absence leads to the defaults.
  if (!*stored) {
    s = default_settings();
  } else {
    auto read = read_till_settings(**stored);
    if (!read) return std::unexpected(json_error(read.error().message));
    s = std::move(*read);
  }
  // Applies to stored and default records alike. Only the returned copy changes, but saving that
  // copy later stores the filled-in values.
  if (s.till_code.empty()) s.till_code = "T1";
  if (s.theme.empty()) s.theme = "light";
  return s;
}

StoreResult<void> write_till_settings(Connection& c, const Settings& s) {
  return meta_set(c, kSettingsKey, write_settings(s));
}

}  // namespace pos
