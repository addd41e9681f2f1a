#include "print/pdf/language.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "core/json/json.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"
#include "print/pdf/embedded.hpp"

namespace pos::print {
namespace {

constexpr std::array<std::string_view, 7> kTableCodes = {"ms", "id", "zh", "es", "fr", "pt", "de"};

using Table = std::unordered_map<std::string, std::string>;

// Built on first use; a function-local static makes the one-time build safe across threads.
const std::map<std::string, Table, std::less<>>& tables() {
  static const auto built = [] {
    std::map<std::string, Table, std::less<>> out;
    for (auto code : kTableCodes) {
      Table& table = out[std::string(code)];
      auto bytes = embedded_file("language_" + std::string(code));
      if (!bytes) continue;
      auto parsed = parse_json(*bytes);
      if (!parsed || !parsed->is_object()) {
        log_error("pos_print::language", "language table {} does not read", code);
        continue;
      }
      for (const auto& [key, value] : parsed->items())
        if (value.is_string()) table.emplace(key, value.get<std::string>());
    }
    return out;
  }();
  return built;
}

std::shared_mutex language_lock;
std::string language_code;

const Table* table_for(std::string_view language) {
  auto it = tables().find(language);
  return it == tables().end() ? nullptr : &it->second;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string document_language(const std::optional<std::string>& code) {
  std::string result = "en";
  if (code) {
    std::string trimmed(trim_ws(*code));
    for (auto c : kTableCodes)
      if (trimmed == c) result = c == "zh" ? "en" : trimmed;
  }
  return result;
}

void paper_language(const std::optional<std::string>& code) {
  std::string result = document_language(code);
  std::unique_lock lock(language_lock);
  language_code = std::move(result);
}

std::string current_language() {
  std::shared_lock lock(language_lock);
  return language_code.empty() ? "en" : language_code;
}

std::string translate(std::string_view language, std::string_view text) {
  if (language == "en") return std::string(text);
  const Table* table = table_for(language);
  if (table == nullptr) return std::string(text);
  if (auto it = table->find(std::string(text)); it != table->end()) return it->second;

  constexpr std::string_view kSubtotal = "Subtotal (excl. ";
  if (text.size() > kSubtotal.size() && text.starts_with(kSubtotal) && text.ends_with(")")) {
    if (auto it = table->find("Subtotal (excl. {tax})"); it != table->end()) {
      std::string out = it->second;
      replace_all(out, "{tax}", text.substr(kSubtotal.size(), text.size() - kSubtotal.size() - 1));
      return out;
    }
  }
  constexpr std::string_view kIncl = " (incl.)";
  if (text.ends_with(kIncl)) {
    if (auto it = table->find("(incl.)"); it != table->end())
      return translate(language, text.substr(0, text.size() - kIncl.size())) + " " + it->second;
  }
  return std::string(text);
}

}  // namespace pos::print
