/*
 * Translates the fixed labels of a paper and keeps the process-wide choice of language. The tables
 * are parsed from embedded JSON on first use and then only read, so lookups take no lock; the
 * chosen code can change at any time and sits behind a shared mutex. A lookup that finds nothing
 * falls back to the English text it was given.
 */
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

// Serves both as the list of tables to load and as the codes document_language recognises.
constexpr std::array<std::string_view, 7> kTableCodes = {"ms", "id", "zh", "es", "fr", "pt", "de"};

using Table = DocumentTexts;

// A language's texts, or none when the JSON text is not one object of texts.
std::optional<Table> read_document_texts(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Table table;
  table.reserve(parsed->size());
  for (auto& [key, value] : parsed->items()) {
    if (!value.is_string()) return std::nullopt;
    table.insert_or_assign(key, std::move(value.get_ref<std::string&>()));
  }
  return table;
}

std::shared_mutex language_lock;
std::string language_code;

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would never end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

const DocumentTexts* DocumentTextTable::language(std::string_view code) const {
  auto it = languages_.find(code);
  return it == languages_.end() ? nullptr : &it->second;
}

// The view points into the table and lasts as long as that entry does.
std::optional<std::string_view> DocumentTextTable::find(std::string_view code, std::string_view text) const {
  const Table* table = language(code);
  if (table == nullptr) return std::nullopt;
  auto it = table->find(text);
  if (it == table->end()) return std::nullopt;
  return std::string_view(it->second);
}

void DocumentTextTable::add(std::string_view code, std::string_view json_text) {
  auto texts = read_document_texts(json_text);
  // A broken text leaves its language in English; that is no news at run time, hence debug only.
  if (!texts) log_debug("pos_print::language", "language table {} does not read", code);
  // A text that does not read still gets an entry, an empty one, which also replaces an earlier
  // good table of the same code.
  languages_.insert_or_assign(std::string(code), texts ? std::move(*texts) : Table{});
}

DocumentTextTable build_document_text_table(std::span<const std::pair<std::string_view, std::string_view>> texts) {
  DocumentTextTable table;
  for (const auto& [code, text] : texts) table.add(code, text);
  return table;
}

const DocumentTextTable& document_text_table() {
  // A function-local static: the build runs once, and callers arriving during it wait for it.
  static const DocumentTextTable built = [] {
    DocumentTextTable table;
    for (const auto code : kTableCodes) table.add(code, embedded_file("language_" + std::string(code)).value_or(""));
    return table;
  }();
  return built;
}

std::string document_language(const std::optional<std::string>& code) {
  std::string result = "en";
  if (code) {
    std::string trimmed(trim_ws(*code));
    // "zh" is recognised but printed as English; translate called with "zh" directly still uses
    // its table.
    for (auto c : kTableCodes)
      if (trimmed == c) result = c == "zh" ? "en" : trimmed;
  }
  return result;
}

void paper_language(const std::optional<std::string>& code) {
  // Normalised before the lock is taken, so readers wait for no more than a move.
  std::string result = document_language(code);
  std::unique_lock lock(language_lock);
  language_code = std::move(result);
}

// Returns a copy, since a reference would be read after the lock is released.
std::string current_language() {
  std::shared_lock lock(language_lock);
  return language_code.empty() ? "en" : language_code;
}

std::string translate(std::string_view language, std::string_view text) {
  // Leaves before document_text_table(), so English alone does not cause the tables to be built.
  if (language == "en") return std::string(text);
  return translate(document_text_table(), language, text);
}

std::string translate(const DocumentTextTable& tables, std::string_view language, std::string_view text) {
  if (language == "en") return std::string(text);
  const Table* table = tables.language(language);
  if (table == nullptr || table->empty()) return std::string(text);
  // The exact text goes first, so a table can override either composite below with an entry of its
  // own.
  if (auto it = table->find(text); it != table->end()) return it->second;

  constexpr std::string_view kSubtotal = "Subtotal (excl. ";
  if (text.size() > kSubtotal.size() && text.starts_with(kSubtotal) && text.ends_with(")")) {
    if (auto it = table->find(std::string_view("Subtotal (excl. {tax})")); it != table->end()) {
      std::string out = it->second;
      // "Subtotal (excl. GST)" has 20 characters and the prefix 16, so 20 - 16 - 1 = 3 are taken:
      // "GST". The tax name itself is not translated.
      replace_all(out, "{tax}", text.substr(kSubtotal.size(), text.size() - kSubtotal.size() - 1));
      return out;
    }
  }
  constexpr std::string_view kIncl = " (incl.)";
  if (text.ends_with(kIncl)) {
    if (auto it = table->find(std::string_view("(incl.)")); it != table->end())
      return translate(tables, language, text.substr(0, text.size() - kIncl.size())) + " " + it->second;
  }
  return std::string(text);
}

}  // namespace pos::print
