#pragma once
// Steps over JSON text by its brackets and quotes alone, building nothing: no depth is too deep
// here. What a reader must know of a text before it reads it (where an element or a member ends)
// comes from this one walk.
#include <cstddef>
#include <string_view>

namespace pos {

class JsonBracketScan {
 protected:
  explicit JsonBracketScan(std::string_view s) : s_(s) {}

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool skip_string() {
    if (!take('"')) return false;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c == '\\') ++i_;
    }
    return false;
  }
  // One value of any depth: brackets are counted, not nested.
  bool skip_value() {
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '"') return skip_string();
    if (s_[i_] == '{' || s_[i_] == '[') {
      std::size_t open = 0;
      while (i_ < s_.size()) {
        const char c = s_[i_];
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++i_;
        if (c == '{' || c == '[') ++open;
        if ((c == '}' || c == ']') && --open == 0) return true;
      }
      return false;
    }
    const std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ' ' && s_[i_] != '\t' &&
           s_[i_] != '\n' && s_[i_] != '\r') {
      ++i_;
    }
    return i_ > from;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace pos
