/*
 * Checks how print targets, device settings and the whole Settings record are read from JSON and
 * written back. Each text is parsed by parse_json_doc, which gives the value and a separate list
 * of repeated keys; both go to the record's reader, and the test compares either the record or the
 * error message. The readers skip unknown keys and accept objects or positional arrays, but they
 * are strict about types, integer ranges and repeated keys. Writers are held to exact text and to
 * reading back as an equal record.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "core/till/device_settings.hpp"
#include "core/till/print_target.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Reads `text` with the record's reader, the text's repeated keys included; the failure's
// message or "ok".
template <class Read>
std::string failure_of(std::string_view text, Read read) {
  // A JSON object holds one value per key, so repeats have to be handed over separately.
  // ReadContext only points at that list, so doc must stay alive until the reader returns.
  auto doc = parse_json_doc(text);
  // The prefix keeps a typing slip in a test's JSON from passing as a message of the reader.
  if (!doc) return "parse: " + doc.error().message;
  auto r = read(doc->value, ReadContext{&doc->repeated});
  return r ? std::string("ok") : r.error().message;
}

template <class Read>
auto read_ok(std::string_view text, Read read) {
  auto doc = parse_json_doc(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = read(doc->value, ReadContext{&doc->repeated});
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  // The auto return type drops the reference that std::move yields, so the caller gets a record of
  // its own and not a reference to the local r.
  return std::move(*r);
}

// Wraps the reader so that both helpers can take it as a plain callable. The context has to be
// passed on, or repeated keys would go unnoticed.
const auto kTarget = [](const Json& v, const ReadContext& c) { return read_print_target(v, c); };

TEST(TillPrintTarget, ReadsEachKindInEitherFormAndMemberOrder) {
  struct Case {
    std::string text;
    PrintTarget want;
  };
  // In the array form the kind comes first and the fields follow in order, so ["serial","p",9600]
  // is path p at 9600 baud. Port 65535 and baud 4294967295 are the largest values that fit 16 and
  // 32 bits. An empty host and port 0 are accepted: the reader checks type and range, not whether
  // a printer could be there. Keys of another kind, such as host under system, are skipped like
  // unknown ones.
  const std::vector<Case> cases = {
      {R"({"kind":"usb","vendor_id":1,"product_id":2})", PrintTarget::Usb{1, 2}},
      {R"({"product_id":2,"vendor_id":1,"kind":"usb"})", PrintTarget::Usb{1, 2}},
      {R"({"kind":"system","name":"P","host":"x","extra":[1,{"a":2}]})", PrintTarget::System{"P"}},
      {R"({"kind":"tcp","host":"10.0.0.5","port":65535})", PrintTarget::Tcp{"10.0.0.5", 65535}},
      {R"({"kind":"tcp","host":"","port":0})", PrintTarget::Tcp{"", 0}},
      {R"({"kind":"serial","path":"/dev/ttyS0","baud":4294967295})", PrintTarget::Serial{"/dev/ttyS0", 4294967295u}},
      {R"(["serial","p",9600])", PrintTarget::Serial{"p", 9600}},
      {R"(["usb",1,2])", PrintTarget::Usb{1, 2}},
      {R"({"kind":"system","name":"Caf\u00e9 \"A\""})", PrintTarget::System{"Café \"A\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_ok(c.text, kTarget), c.want) << c.text;
}

TEST(TillPrintTarget, RefusesWithTheReaderMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The wording depends on what is wrong: an integer outside the range (65536 or -1 for a port) is
  // an invalid value, while text or a number with a fraction is an invalid type, even 80.0. Kinds
  // are case-sensitive, so USB is unknown. Array lengths are counted after the kind, which is why
  // ["serial","p"] reports length 1, not 2.
  const std::vector<Case> cases = {
      {"{}", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"kind":"system"})", "missing field `name`"},
      {R"({"kind":"USB","vendor_id":1,"product_id":2})",
       "unknown variant `USB`, expected one of `system`, `tcp`, `usb`, `serial`"},
      {R"({"kind":"Tcp","host":"h","port":1})", "unknown variant `Tcp`, expected one of `system`, `tcp`, `usb`, `serial`"},
      {R"({"kind":"usb","kind":"usb","vendor_id":1,"product_id":2})", "duplicate field `kind`"},
      {R"({"kind":"tcp","host":"h","port":1,"port":2})", "duplicate field `port`"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"tcp","host":"h","port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"kind":"tcp","host":"h","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"kind":"tcp","host":"h","port":"80"})", "invalid type: string \"80\", expected u16"},
      {R"({"kind":"tcp","host":"h","port":80.0})", "invalid type: floating point `80.0`, expected u16"},
      {R"({"kind":"serial","path":"p","baud":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"(["serial","p"])", "invalid length 1, expected struct variant PrintTarget::Serial with 2 elements"},
      {"null", "invalid type: null, expected internally tagged enum PrintTarget"},
      {R"("usb")", "invalid type: string \"usb\", expected internally tagged enum PrintTarget"},
      {"7", "invalid type: integer `7`, expected internally tagged enum PrintTarget"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.text, kTarget), c.message) << c.text;
  // Too many positional values are refused too.
  EXPECT_NE(failure_of(R"(["usb",1,2,3])", kTarget), "ok");
}

TEST(TillPrintTarget, WritesKindFirstAndReadsBackEqual) {
  // write_print_target adds the target to a larger record under the key "target", whereas
  // print_target_json, used below, gives the bare object.
  RecordWriter w;
  write_print_target(w, PrintTarget::Usb{1, 2});
  EXPECT_EQ(dump_json(w.take()), R"({"target":{"kind":"usb","vendor_id":1,"product_id":2}})");

  // These values sit at the edges: empty strings, zeros, the 16 and 32 bit maxima, and a name with
  // quotes and a line break that must be escaped and restored.
  const std::vector<PrintTarget> targets = {PrintTarget::System{""},      PrintTarget::System{"Star \"TSP\"\n"},
                                            PrintTarget::Tcp{"", 0},      PrintTarget::Tcp{"printer.local", 9100},
                                            PrintTarget::Usb{0, 0},       PrintTarget::Usb{65535, 65535},
                                            PrintTarget::Serial{"", 0},   PrintTarget::Serial{"COM3", 4294967295u}};
  for (const auto& t : targets) {
    const std::string text = dump_json(print_target_json(t));
    EXPECT_EQ(read_ok(text, kTarget), t) << text;
  }
}

// The printer and label readers return an optional, because null is a valid way to say that no
// device is set. The other three return the record itself and refuse null.
const auto kPrinter = [](const Json& v, const ReadContext& c) { return read_printer_setting(v, c); };
const auto kLabel = [](const Json& v, const ReadContext& c) { return read_label_printer_setting(v, c); };
const auto kVoice = [](const Json& v, const ReadContext& c) { return read_voice_setting(v, c); };
const auto kScanner = [](const Json& v, const ReadContext& c) { return read_scanner_setting(v, c); };
const auto kAlerts = [](const Json& v, const ReadContext& c) { return read_order_alert_setting(v, c); };

TEST(TillDeviceSettings, ReadsPresentRecordsWithDefaults) {
  const auto printer = read_ok(
      R"({"paper":"80mm","target":{"kind":"system","name":"P"},"open_drawer_on_cash":true,"auto_print":false,"comment":"x"})",
      kPrinter);
  ASSERT_TRUE(printer.has_value());
  // Mind the positional order: auto_print comes before open_drawer_on_cash, the reverse of the
  // JSON above, so false, true means no automatic printing but an opening drawer.
  EXPECT_EQ(*printer, (PrinterSetting{PrintTarget::System{"P"}, "80mm", false, true}));
  EXPECT_FALSE(read_ok("null", kPrinter).has_value());
  EXPECT_FALSE(read_ok("null", kLabel).has_value());

  // A nested target may use the array form inside an object, and whole numbers are accepted for
  // the float sizes, so 50 reads as 50.0f.
  const auto label = read_ok(
      R"({"target":["tcp","h",9100],"language":"tspl","dpi":203,"width_mm":50,"height_mm":25.5,"gap_mm":2})", kLabel);
  ASSERT_TRUE(label.has_value());
  EXPECT_EQ(*label, (LabelPrinterSetting{PrintTarget::Tcp{"h", 9100}, "tspl", 203, 50.0f, 25.5f, 2.0f}));

  // Only enabled is required. The three other switches default to true, the voice name to empty
  // and the rate to 1.0, and a one-element array fills the rest in the same way.
  EXPECT_EQ(read_ok(R"({"enabled":false})", kVoice), (VoiceSetting{false, true, true, true, "", 1.0f}));
  EXPECT_EQ(read_ok("[false]", kVoice), (VoiceSetting{false, true, true, true, "", 1.0f}));
  // 1.25 is exact in binary, so comparing floats for equality is sound here.
  EXPECT_EQ(read_ok(R"({"enabled":true,"rate":1.25,"voice_name":"Zira"})", kVoice),
            (VoiceSetting{true, true, true, true, "Zira", 1.25f}));
  // Both alert fields have defaults, which is why an empty object and an empty array are accepted
  // here but refused for voice.
  EXPECT_EQ(read_ok("{}", kAlerts), (OrderAlertSetting{true, true}));
  EXPECT_EQ(read_ok("[]", kAlerts), (OrderAlertSetting{true, true}));
  EXPECT_EQ(read_ok(R"({"sound":false})", kAlerts), (OrderAlertSetting{false, true}));
  EXPECT_EQ(read_ok(R"({"max_key_ms":40,"min_length":6,"suffix":"tab","strip_prefix":"]C1"})", kScanner),
            (ScannerSetting{40, 6, "tab", "]C1"}));
}

TEST(TillDeviceSettings, RefusesWithTheReaderMessages) {
  struct Case {
    const char* record;
    std::string text;
    std::string message;
  };
  // Picks the reader by the record name in the case. A name that is not one of the first four goes
  // to the alerts reader, so a misspelt one would be tested against the wrong record.
  const auto check = [](const Case& c) {
    const std::string r = c.record;
    if (r == "printer") return failure_of(c.text, kPrinter);
    if (r == "label") return failure_of(c.text, kLabel);
    if (r == "voice") return failure_of(c.text, kVoice);
    if (r == "scanner") return failure_of(c.text, kScanner);
    return failure_of(c.text, kAlerts);
  };
  // When several fields are missing, the first in field order is named: {"paper":"80mm"} reports
  // target, not auto_print. A repeated key is reported ahead of missing ones, as the doubled paper
  // shows. Errors from a nested target come up unchanged, without the outer field's name. An
  // integer field refuses anything written with a fraction or exponent, so 4e1 fails as 40.0
  // although it equals 40.
  const std::vector<Case> cases = {
      {"printer", R"({"target":{"kind":"system","name":"P"},"paper":"80mm","open_drawer_on_cash":true})",
       "missing field `auto_print`"},
      {"printer", R"({"paper":"80mm"})", "missing field `target`"},
      {"printer", R"({"target":{"kind":"system"},"paper":"a4","auto_print":true,"open_drawer_on_cash":true})",
       "missing field `name`"},
      {"printer", R"({"target":{"kind":"system","name":"P"},"paper":"a4","auto_print":1,"open_drawer_on_cash":true})",
       "invalid type: integer `1`, expected a boolean"},
      {"printer", R"({"target":{"kind":"system","name":"P"},"paper":"a4","auto_print":"true","open_drawer_on_cash":true})",
       "invalid type: string \"true\", expected a boolean"},
      {"printer", "[]", "invalid length 0, expected struct PrinterSetting with 4 elements"},
      {"printer", "5", "invalid type: integer `5`, expected struct PrinterSetting"},
      {"printer", R"({"paper":"a","paper":"b"})", "duplicate field `paper`"},
      {"label", R"({"target":["usb",1,2],"language":"zpl","dpi":203.0,"width_mm":50,"height_mm":25,"gap_mm":2})",
       "invalid type: floating point `203.0`, expected u32"},
      {"label", R"({"target":["usb",1,2],"language":"zpl","dpi":-1,"width_mm":50,"height_mm":25,"gap_mm":2})",
       "invalid value: integer `-1`, expected u32"},
      {"label", R"({"target":["usb",1,2],"language":"zpl","dpi":203,"width_mm":null,"height_mm":25,"gap_mm":2})",
       "invalid type: null, expected f32"},
      {"label", R"([["usb",1,2],"zpl",203])", "invalid length 3, expected struct LabelPrinterSetting with 6 elements"},
      {"voice", R"({"total":false})", "missing field `enabled`"},
      {"voice", "null", "invalid type: null, expected struct VoiceSetting"},
      {"voice", "[]", "invalid length 0, expected struct VoiceSetting with 6 elements"},
      {"scanner", R"({"max_key_ms":"40","min_length":4,"suffix":"enter","strip_prefix":""})",
       "invalid type: string \"40\", expected u32"},
      {"scanner", R"({"max_key_ms":40.5,"min_length":4,"suffix":"enter","strip_prefix":""})",
       "invalid type: floating point `40.5`, expected u32"},
      {"scanner", R"({"max_key_ms":4e1,"min_length":4,"suffix":"enter","strip_prefix":""})",
       "invalid type: floating point `40.0`, expected u32"},
      {"scanner", R"({"max_key_ms":40,"min_length":4,"suffix":"enter"})", "missing field `strip_prefix`"},
      {"scanner", "null", "invalid type: null, expected struct ScannerSetting"},
      {"alerts", "null", "invalid type: null, expected struct OrderAlertSetting"},
      {"alerts", R"({"sound":false,"sound":true})", "duplicate field `sound`"},
      {"alerts", "[true,true,true]", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c), c.message) << c.record << " " << c.text;
  // A width beyond a 32-bit float would store as null and never read again: refused at once.
  EXPECT_NE(failure_of(R"({"target":["usb",1,2],"language":"zpl","dpi":203,"width_mm":1e39,"height_mm":25,"gap_mm":2})",
                       kLabel),
            "ok");
}

TEST(TillDeviceSettings, WritesEveryFieldInOrderWithShortFloats) {
  RecordWriter w;
  // The order of these calls is the order of the keys in the expected text. The printer writer
  // takes its key as an argument because two printers share one record type. A printer that is not
  // set is written as null, not left out.
  write_printer_setting(w, "receipt_printer", std::nullopt);
  write_printer_setting(w, "document_printer", PrinterSetting{PrintTarget::System{"HP"}, "a4", true, false});
  // 25.4f widened to double is about 25.3999996 and 0.1f about 0.1000000015; the writer must give
  // the short forms 25.4 and 0.1 instead.
  write_label_printer_setting(w, LabelPrinterSetting{PrintTarget::Usb{1, 2}, "tspl", 203, 50.0f, 25.4f, 0.1f});
  write_voice_setting(w, default_voice_setting());
  write_scanner_setting(w, default_scanner_setting());
  write_order_alert_setting(w, default_order_alert_setting());
  EXPECT_EQ(dump_json(w.take()),
            R"({"receipt_printer":null,)"
            R"("document_printer":{"target":{"kind":"system","name":"HP"},"paper":"a4","auto_print":true,"open_drawer_on_cash":false},)"
            R"("label_printer":{"target":{"kind":"usb","vendor_id":1,"product_id":2},"language":"tspl","dpi":203,"width_mm":50.0,"height_mm":25.4,"gap_mm":0.1},)"
            R"("voice":{"enabled":true,"total":true,"change":true,"problems":true,"voice_name":"","rate":1.0},)"
            R"("scanner":{"max_key_ms":40,"min_length":4,"suffix":"enter","strip_prefix":""},)"
            R"("order_alerts":{"sound":true,"notify":true}})");

  VoiceSetting odd = default_voice_setting();
  // An infinite rate has no JSON form and becomes null.
  odd.rate = std::numeric_limits<float>::infinity();
  EXPECT_EQ(voice_setting_json(odd)["rate"], nullptr);
}

TEST(TillDeviceSettings, FloatsWrittenShortReadBackToTheSameValue) {
  // Covers the largest float, the smallest normal one, a negative, zero, and 123456.79f, which
  // needs eight digits. Too few digits would change a value on the way back.
  for (float f : {1.0f, 0.1f, 25.4f, 1.1f, 3.4028235e38f, 1.17549435e-38f, 123456.79f, -0.5f, 0.0f}) {
    // strtof rounds the text straight to a float, so the check does not pass through a double
    // first.
    const float back = std::strtof(dump_json(Json(f32_for_json(f))).c_str(), nullptr);
    EXPECT_EQ(back, f) << f;
  }
  // Short, but still a floating number: 1.1f must not show its widened digits, and 50.0f keeps
  // ".0" so that it does not turn into an integer.
  EXPECT_EQ(dump_json(Json(f32_for_json(1.1f))), "1.1");
  EXPECT_EQ(dump_json(Json(f32_for_json(50.0f))), "50.0");
}

TEST(TillDeviceSettings, DigitsOnly) {
  // Signs, brackets, spaces and hyphens are dropped, and the digits keep their order.
  EXPECT_EQ(digits_only("+(1) 23 4-5"), "12345");
  EXPECT_EQ(digits_only("٣٤٥ abc"), "");  // Arabic-Indic digits are not 0 to 9
  EXPECT_EQ(digits_only(""), "");
  EXPECT_EQ(digits_only("960 777-1234"), "9607771234");
}

const auto kSettings = [](const Json& v, const ReadContext& c) { return Settings::json_reader().read(v, c); };

// Gives each of the 18 fields a value other than its default, so a key that is lost in writing or
// reading shows up as a difference in the round trip. A new field should be added here as well, or
// that test would not notice its loss. The three printers also use three different target kinds.
Settings full_settings() {
  Settings s = default_settings();
  s.till_code = "T2";
  s.receipt_printer = PrinterSetting{PrintTarget::Tcp{"192.168.1.20", 9100}, "58mm", true, true};
  s.document_printer = PrinterSetting{PrintTarget::System{"Office A4"}, "a4", false, false};
  s.theme = "dark";
  s.register_id = "reg-1";
  s.location_id = "loc-1";
  s.receipt_logo = false;
  s.label_printer = LabelPrinterSetting{PrintTarget::Serial{"/dev/ttyUSB0", 115200}, "zpl", 300, 38.1f, 25.4f, 3.0f};
  s.label_sheet = "2x7";
  s.drawer_rule = "always";
  s.no_sale_needs_pin = false;
  s.scanner = ScannerSetting{25, 8, "tab", "]E0"};
  s.idle_lock_minutes = 4294967295u;
  s.customer_display = true;
  s.customer_display_monitor = 2;
  s.currency_display = "symbol";
  s.voice = VoiceSetting{false, true, false, true, "Hazel", 0.8f};
  s.order_alerts = OrderAlertSetting{false, true};
  return s;
}

TEST(TillSettingsRecord, ReadsWithDefaultsAndIgnoresUnknownKeys) {
  Settings want = default_settings();
  // till_code and theme are the only required keys, even though their defaults are empty strings;
  // the other 16 fall back to default_settings().
  EXPECT_EQ(read_ok(R"({"till_code":"","theme":""})", kSettings), want);
  // For a printer, null means the same as leaving the key out.
  EXPECT_EQ(read_ok(R"({"till_code":"","theme":"","receipt_printer":null})", kSettings), want);

  want.till_code = "T9";
  want.theme = "dark";
  // camelCase spellings are other keys, skipped whole whatever they hold.
  EXPECT_EQ(read_ok(R"({"tillCode":"X","receiptPrinter":{"a":[1,{"b":null}]},"theme":"dark","till_code":"T9"})",
                    kSettings),
            want);

  // A rule outside "always" and "cash" is kept as written.
  EXPECT_EQ(read_ok(R"({"till_code":"T1","theme":"light","drawer_rule":"Cash"})", kSettings).drawer_rule, "Cash");
  // The largest 32-bit value must be read without wrapping or being cut; one more is refused in
  // the next test.
  EXPECT_EQ(read_ok(R"({"till_code":"T1","theme":"light","idle_lock_minutes":4294967295})", kSettings)
                .idle_lock_minutes,
            4294967295u);

  // The array form needs the first six fields: till code, receipt printer, document printer,
  // theme, register and location. Later fields may be left off from the end and then take their
  // defaults.
  Settings six = default_settings();
  six.till_code = "T1";
  six.theme = "light";
  EXPECT_EQ(read_ok(R"(["T1",null,null,"light",null,null])", kSettings), six);
  // Nine values reach as far as label_sheet. To set it, the label printer before it must be given
  // too, here as null.
  six.receipt_logo = false;
  six.label_sheet = "A";
  EXPECT_EQ(read_ok(R"(["T1",null,null,"light",null,null,false,null,"A"])", kSettings), six);
}

TEST(TillSettingsRecord, RefusesWithTheReaderMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Null is refused for theme and scanner, unlike for the printers, so a key with a default may be
  // absent but not null. The doubled voice is reported as a duplicate, although its first value,
  // null, would be an error by itself. The arrays of one and five values both fall short of the
  // six required, yet the message names all 18 fields.
  const std::vector<Case> cases = {
      {"{}", "missing field `till_code`"},
      {R"({"till_code":"T1"})", "missing field `theme`"},
      {R"({"till_code":"T1","theme":null})", "invalid type: null, expected a string"},
      {R"({"till_code":"T1","theme":"l","receipt_logo":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"till_code":"T1","theme":"l","scanner":null})", "invalid type: null, expected struct ScannerSetting"},
      {R"({"till_code":"T1","theme":"l","idle_lock_minutes":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"till_code":"T1","theme":"l","idle_lock_minutes":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"till_code":"T1","theme":"l","idle_lock_minutes":1e1})",
       "invalid type: floating point `10.0`, expected u32"},
      {R"({"till_code":"T1","theme":"l","idle_lock_minutes":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"till_code":"T1","theme":"l","voice":null,"voice":{"enabled":true}})", "duplicate field `voice`"},
      {R"({"till_code":"T1","theme":"l","receipt_printer":{"paper":"80mm"}})", "missing field `target`"},
      {R"({"till_code":"T1","theme":"l","voice":{"total":false}})", "missing field `enabled`"},
      {R"(["T1"])", "invalid length 1, expected struct Settings with 18 elements"},
      {R"(["T1",null,null,"light",null])", "invalid length 5, expected struct Settings with 18 elements"},
      {"true", "invalid type: boolean `true`, expected struct Settings"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.text, kSettings), c.message) << c.text;

  // From text: malformed JSON inside a skipped key still fails, and only white space may follow.
  EXPECT_FALSE(read_till_settings(R"({"till_code":"T1","theme":"l","other":[1,}})").has_value());
  EXPECT_FALSE(read_till_settings(R"({"till_code":"T1","theme":"l"} x)").has_value());
  EXPECT_TRUE(read_till_settings("{\"till_code\":\"T1\",\"theme\":\"l\"} \n\t\r").has_value());
  // read_till_settings takes raw text and finds repeated keys by itself, so the caller passes no
  // context. The second theme is an error and does not replace the first.
  auto repeated = read_till_settings(R"({"till_code":"T1","theme":"l","theme":"m"})");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message, "duplicate field `theme`");
  // Nineteen values are one too many.
  std::string nineteen = R"(["T1",null,null,"light",null,null,true,null,"3x8","cash",true,)"
                         R"([40,4,"enter",""],0,false,0,"",[true],[],1])";
  // The first 18 values are valid, nested arrays included, so only the extra 1 at the end can
  // cause the refusal.
  EXPECT_FALSE(read_till_settings(nineteen).has_value());
}

TEST(TillSettingsRecord, WritesAllKeysInOrderAndRoundTripsUnchanged) {
  // The defaults are written in full, with null for unset printers and ids, so stored text names
  // each setting even where nothing was changed.
  EXPECT_EQ(write_settings(default_settings()),
            R"({"till_code":"","receipt_printer":null,"document_printer":null,"theme":"","register_id":null,)"
            R"("location_id":null,"receipt_logo":true,"label_printer":null,"label_sheet":"3x8","drawer_rule":"cash",)"
            R"("no_sale_needs_pin":true,"scanner":{"max_key_ms":40,"min_length":4,"suffix":"enter","strip_prefix":""},)"
            R"("idle_lock_minutes":0,"customer_display":false,"customer_display_monitor":0,"currency_display":"",)"
            R"("voice":{"enabled":true,"total":true,"change":true,"problems":true,"voice_name":"","rate":1.0},)"
            R"("order_alerts":{"sound":true,"notify":true}})");

  // Defaults cover the null and empty forms, and the full record covers the filled ones.
  for (const Settings& s : {default_settings(), full_settings()}) {
    const std::string text = write_settings(s);
    auto back = read_till_settings(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, s);
    // Comparing the text as well as the record catches changes that equality could hide, such as a
    // different key order or number form, and shows that saving again without edits leaves the
    // text the same.
    EXPECT_EQ(write_settings(*back), text);
  }
}

}  // namespace
}  // namespace pos
