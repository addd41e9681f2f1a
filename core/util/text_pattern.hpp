#pragma once
// Perl-like regular expressions over UTF-8 text (PCRE2): leftmost-first, "\d", "\s", "\b" and
// "(?i)" by Unicode rules. Every match runs under a step limit, so a pasted text of any size
// cannot hold a thread; a search that reaches the limit counts as no match. Bytes that are not
// valid UTF-8 never match anything and never fail.
//   auto p = TextPattern::compile("(\\d+)\\s*/\\s*(\\d+)");
//   if (p) if (auto m = p->find("2 / 1")) ... m->group(1) ...
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

struct PatternMatch {
  // Group 0 is the whole match; a group that took no part is none.
  std::vector<std::optional<std::string_view>> groups;
  std::size_t begin = 0;  // byte offsets of the whole match in the text
  std::size_t end = 0;

  std::optional<std::string_view> group(std::size_t i) const {
    return i < groups.size() ? groups[i] : std::nullopt;
  }
};

class TextPattern {
 public:
  // Steps of the matcher allowed per search before it gives up.
  static constexpr unsigned kMatchLimit = 1'000'000;

  // None when the pattern does not compile.
  static std::optional<TextPattern> compile(std::string_view pattern);

  // The first match that starts at or after byte `from`.
  std::optional<PatternMatch> find(std::string_view text, std::size_t from = 0) const;
  bool matches(std::string_view text) const { return find(text).has_value(); }
  // Every match, left to right and without overlap.
  std::vector<PatternMatch> find_all(std::string_view text) const;
  // `text` with every match replaced by `with` (taken literally).
  std::string replace_all(std::string_view text, std::string_view with) const;

 private:
  struct Code;
  explicit TextPattern(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

// True when `pattern` compiles and occurs anywhere in `text`.
bool text_matches(std::string_view text, std::string_view pattern);

}  // namespace pos
