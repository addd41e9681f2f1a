#include "app/commands/settings_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/command_context.hpp"
#include "core/books/role_permissions.hpp"
#include "core/json/record.hpp"
#include "core/store/jobs.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Reads one UTF-8 character at `i`, advancing; U+FFFD for a broken sequence.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The ASCII letters that a character's full upper-case mapping holds. Only ASCII survives the
// code's cleaning, so characters whose upper case has none give nothing; a capital already in
// upper case (such as "ẞ") stays as it is and is dropped.
std::string_view ascii_of_upper(char32_t cp) {
  switch (cp) {
    case 0x00DF: return "SS";   // ß
    case 0x0131: return "I";    // dotless i
    case 0x017F: return "S";    // long s
    case 0x0149: return "N";    // ŉ -> ʼN
    case 0x01F0: return "J";    // ǰ -> J̌
    case 0x1E96: return "H";
    case 0x1E97: return "T";
    case 0x1E98: return "W";
    case 0x1E99: return "Y";
    case 0x1E9A: return "A";
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST";
    case 0xFB06: return "ST";
    default: return {};
  }
}

}  // namespace

std::string clean_till_code(std::string_view code) {
  const std::string_view trimmed = trim_ws(code);
  std::string out;
  for (std::size_t i = 0; i < trimmed.size() && out.size() < 6;) {
    const char32_t cp = next_char(trimmed, i);
    std::string_view add;
    char one = 0;
    if (cp < 0x80) {
      const char ch = static_cast<char>(cp);
      if ((ch >= 'a' && ch <= 'z')) one = static_cast<char>(ch - 'a' + 'A');
      else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) one = ch;
      if (one) add = std::string_view(&one, 1);
    } else {
      add = ascii_of_upper(cp);
    }
    for (char ch : add) {
      if (out.size() == 6) break;
      out.push_back(ch);
    }
  }
  return out;
}

CommandResult cmd_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  StoreResult<Settings> s = [&] {
    auto guard = lock_db(*app->store);
    return load_till_settings(*guard);
  }();
  if (!s) return command_error(s.error().text);
  return write_settings(*s);
}

CommandResult cmd_save_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = Settings::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("save_settings", "input", input.error().message).message);
  input->till_code = clean_till_code(input->till_code);
  if (input->till_code.empty()) return command_error("The till code needs at least one letter or digit.");

  StoreResult<Settings> stored = [&] {
    auto guard = lock_db(*app->store);
    return load_till_settings(*guard);
  }();
  if (!stored) return command_error(stored.error().text);
  // The gate runs without the store's lock; whether the save needs it is decided again on the
  // record as it stands when it is written, in the same hold of the lock as the write, so a setup
  // change saved in between (the register given to the till, say) is never written over past it.
  bool needs_gate = till_setup_changed(*stored, *input);
  bool gate_passed = false;
  for (;;) {
    if (needs_gate && !gate_passed) {
      if (auto gate = require_permission(*app, PermissionArea::Settings); !gate) return command_error(gate.error());
      gate_passed = true;
    }
    auto guard = lock_db(*app->store);
    if (!gate_passed) {
      auto now = load_till_settings(*guard);
      if (!now) return command_error(now.error().text);
      if (till_setup_changed(*now, *input)) {
        needs_gate = true;
        continue;
      }
    }
    if (auto w = write_till_settings(*guard, *input); !w) return command_error(w.error().text);
    break;
  }
  StoreResult<Settings> saved = [&] {
    auto guard = lock_db(*app->store);
    return load_till_settings(*guard);
  }();
  if (!saved) return command_error(saved.error().text);
  return write_settings(*saved);
}

CommandResult cmd_document_code(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& kind = args.at(0).get_ref<const std::string&>();
  const auto& id = args.at(1).get_ref<const std::string&>();
  StoreResult<std::optional<std::string>> code = [&] {
    auto guard = lock_db(*app->store);
    return stored_doc_code(*guard, kind, id);
  }();
  if (!code) return command_error(code.error().text);
  return command_ok(*code ? Json(**code) : Json(nullptr));
}

}  // namespace pos
