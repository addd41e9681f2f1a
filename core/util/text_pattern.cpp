/*
 * Wraps PCRE2: a pattern is compiled once into code that frees itself, and each search call makes
 * its own match state with limits on the work. Finding one match, finding all and replacing all go
 * through the same single matching step, which reports any failure as no match. A pattern that
 * does not compile gives no object, so the searches can rely on having code.
 */
#include "core/util/text_pattern.hpp"

// Must come before the include: it makes the unsuffixed PCRE2 names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace pos {

struct TextPattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

struct MatchState {
  pcre2_match_context* context = nullptr;
  pcre2_match_data* data = nullptr;
  explicit MatchState(const pcre2_code* code) {
    context = pcre2_match_context_create(nullptr);
    if (context) {
      // Bounds the backtracking, so a costly pattern ends with an error instead of holding up the
      // caller.
      pcre2_set_match_limit(context, TextPattern::kMatchLimit);
      pcre2_set_depth_limit(context, TextPattern::kMatchLimit / 10);
    }
    data = pcre2_match_data_create_from_pattern(code, nullptr);
  }
  ~MatchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
  }
  // A copy would free the same context and data twice.
  MatchState(const MatchState&) = delete;
  MatchState& operator=(const MatchState&) = delete;
};

std::optional<PatternMatch> match_once(const pcre2_code* code, MatchState& state, std::string_view text,
                                       std::size_t from) {
  // Either allocation may have failed. `from` may equal the size, since an empty match can stand
  // at the very end.
  if (!state.context || !state.data || from > text.size()) return std::nullopt;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, state.data,
                             state.context);
  // No match, the step limit reached and every other failure alike: no match.
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(state.data);
  std::uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  PatternMatch m;
  m.groups.reserve(groups + 1);
  for (std::uint32_t i = 0; i <= groups; ++i) {
    const PCRE2_SIZE b = ov[2 * i];
    const PCRE2_SIZE e = ov[2 * i + 1];
    // `rc` is one more than the highest group set, so later groups are absent: "(a)|(b)" on "a"
    // gives rc 2, and group 2 is added empty-handed to keep the numbering.
    if (static_cast<int>(i) >= rc || b == PCRE2_UNSET || e < b) m.groups.emplace_back(std::nullopt);
    else m.groups.emplace_back(text.substr(b, e - b));
  }
  m.begin = ov[0];
  // A \K inside a lookahead can put the start after the end; the match then counts as empty.
  m.end = ov[1] < ov[0] ? ov[0] : ov[1];
  return m;
}

// Where the next search starts after an empty match at `at`: past one whole character.
std::size_t past_character(std::string_view text, std::size_t at) {
  // Skips continuation bytes, so a search does not start inside a character.
  std::size_t next = at + 1;
  while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
  return next;
}

}  // namespace

std::optional<TextPattern> TextPattern::compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Invalid UTF-8 in a subject is then simply unmatched instead of failing the search.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!code) return std::nullopt;
  auto owned = std::make_shared<Code>();
  owned->code = code;
  return TextPattern(std::move(owned));
}

std::optional<PatternMatch> TextPattern::find(std::string_view text, std::size_t from) const {
  MatchState state(code_->code);
  return match_once(code_->code, state, text, from);
}

std::vector<PatternMatch> TextPattern::find_all(std::string_view text) const {
  MatchState state(code_->code);
  std::vector<PatternMatch> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    auto m = match_once(code_->code, state, text, from);
    if (!m) break;
    // An empty match must still move on, or the loop would not end. "a*" on "ba" matches at 0
    // (empty), 1 to 2, and 2 (empty); then `from` is 3 and the loop stops.
    from = m->end > m->begin ? m->end : past_character(text, m->begin);
    out.push_back(std::move(*m));
  }
  return out;
}

std::string TextPattern::replace_all(std::string_view text, std::string_view with) const {
  std::string out;
  std::size_t kept = 0;
  for (const auto& m : find_all(text)) {
    out.append(text.substr(kept, m.begin - kept));
    // Inserted literally: a "$1" in `with` is not expanded.
    out.append(with);
    kept = m.end;
  }
  out.append(text.substr(kept));
  return out;
}

bool text_matches(std::string_view text, std::string_view pattern) {
  const auto p = TextPattern::compile(pattern);
  // A pattern that does not compile matches nothing.
  return p && p->matches(text);
}

}  // namespace pos
