// The document text table: the shipped translation texts read once into one shared table, exact
// lookups, and a text that does not read leaving its language in English without a word at info.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/util/log.hpp"
#include "print/pdf/language.hpp"

namespace pos::print {
namespace {

std::set<std::string> keys_of(const DocumentTexts& texts) {
  std::set<std::string> keys;
  for (const auto& [key, value] : texts) keys.insert(key);
  return keys;
}

TEST(DocumentTextTable, ShippedLanguagesShareTheirKeys) {
  const DocumentTextTable& table = document_text_table();
  EXPECT_EQ(&table, &document_text_table());  // built once, shared
  std::vector<std::string> codes;
  for (const auto& [code, texts] : table.languages()) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<std::string>{"de", "es", "fr", "id", "ms", "pt", "zh"}));

  const DocumentTexts* german = table.language("de");
  ASSERT_NE(german, nullptr);
  ASSERT_FALSE(german->empty());
  const std::set<std::string> keys = keys_of(*german);
  for (const auto& [code, texts] : table.languages()) {
    if (texts.empty()) continue;  // a language whose texts the program does not carry
    EXPECT_EQ(keys_of(texts), keys) << code;
    for (const auto& [key, value] : texts) EXPECT_FALSE(value.empty()) << code << ": " << key;
  }
  EXPECT_EQ(table.language("en"), nullptr);
  EXPECT_EQ(table.language("it"), nullptr);

  // Lookups are exact: case and spacing count.
  EXPECT_EQ(table.find("de", "Total"), "Gesamt");
  EXPECT_EQ(table.find("de", "total"), std::nullopt);
  EXPECT_EQ(table.find("de", "Total "), std::nullopt);
  EXPECT_EQ(table.find("xx", "Total"), std::nullopt);
  EXPECT_EQ(translate("de", "total"), "total");
  EXPECT_EQ(translate("de", "Subtotal (excl. GST)"), "Zwischensumme (exkl. GST)");
  EXPECT_EQ(translate("de", "Total (incl.)"), "Gesamt (inkl.)");
}

TEST(DocumentTextTable, TextsThatDoNotReadLeaveTheirLanguageInEnglish) {
  std::vector<std::string> logged;
  const int handle = add_log_destination(LogFilter::parse("info"), [&](LogLevel, std::string_view line) {
    logged.emplace_back(line);
  });
  const std::vector<std::pair<std::string_view, std::string_view>> texts = {
      {"de", R"t({"Total": "Gesamt", "(incl.)": "(inkl.)", "Subtotal (excl. {tax})": "Zwischensumme (exkl. {tax})"})t"},
      {"fr", R"({"Total": "Total TTC", "Date": 5})"},   // a value that is no text
      {"es", R"({"Total": "Total")"},                   // malformed
      {"pt", R"({"Total": "Total"} x)"},                // something after the object
      {"ms", R"(["Total", "Jumlah"])"},                 // not an object
      {"id", R"({"Total": "Jumlah"})"},
      {"id", R"({"Total": "Total keseluruhan"})"},      // a code given twice keeps the last
  };
  const DocumentTextTable table = build_document_text_table(texts);
  remove_log_destination(handle);

  for (const char* broken : {"fr", "es", "pt", "ms"}) {
    ASSERT_NE(table.language(broken), nullptr) << broken;
    EXPECT_TRUE(table.language(broken)->empty()) << broken;
    EXPECT_EQ(translate(table, broken, "Total"), "Total") << broken;
    EXPECT_EQ(translate(table, broken, "Total (incl.)"), "Total (incl.)") << broken;
  }
  EXPECT_EQ(table.find("id", "Total"), "Total keseluruhan");
  EXPECT_EQ(translate(table, "de", "Subtotal (excl. GST)"), "Zwischensumme (exkl. GST)");
  EXPECT_EQ(translate(table, "de", "Total (incl.)"), "Gesamt (inkl.)");
  EXPECT_EQ(translate(table, "de", "Net (incl.)"), "Net (inkl.)");
  EXPECT_EQ(translate(table, "en", "Total"), "Total");
  EXPECT_TRUE(logged.empty()) << logged.front();
}

TEST(DocumentTextTable, DocumentLanguageOfARequestedCode) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {" de ", "de"}, {"zh", "en"}, {"it", "en"}, {"DE", "en"}, {std::nullopt, "en"}, {"\tms\n", "ms"},
  };
  for (const auto& [code, language] : cases) EXPECT_EQ(document_language(code), language) << code.value_or("(none)");
}

}  // namespace
}  // namespace pos::print
