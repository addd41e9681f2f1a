#include "core/json/object_text.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace pos {

std::string& ObjectText::start(std::string_view key) {
  if (members_.empty()) {
    members_.reserve(32);
    buffer_.reserve(512);
  }
  Member m{buffer_.size(), key.size(), 0, 0};
  buffer_.append(key);
  m.value_from = buffer_.size();
  members_.push_back(m);
  return buffer_;
}

ObjectText& ObjectText::close() {
  members_.back().value_size = buffer_.size() - members_.back().value_from;
  return *this;
}

ObjectText& ObjectText::text(std::string_view key, std::string_view value) {
  append_json_string(start(key), value);
  return close();
}

ObjectText& ObjectText::text_or_null(std::string_view key, const std::optional<std::string>& value) {
  return value ? text(key, *value) : null(key);
}

ObjectText& ObjectText::number(std::string_view key, double value) {
  append_json_number(start(key), value);
  return close();
}

ObjectText& ObjectText::integer(std::string_view key, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  start(key).append(digits, end);
  return close();
}

ObjectText& ObjectText::boolean(std::string_view key, bool value) {
  start(key).append(value ? "true" : "false");
  return close();
}

ObjectText& ObjectText::null(std::string_view key) {
  start(key).append("null");
  return close();
}

ObjectText& ObjectText::json(std::string_view key, const Json& value) {
  append_json(start(key), value);
  return close();
}

ObjectText& ObjectText::raw(std::string_view key, std::string_view json_text) {
  start(key).append(json_text);
  return close();
}

void ObjectText::append_to(std::string& out) const {
  // Sorted by key, then by the order set: of a key set twice the later one is kept. The members
  // are few (a sale row has some forty-five), so a plain sort of views is cheap where a stable
  // sort's merge buffer was a third of the writing.
  struct Slot {
    std::string_view key;
    std::size_t index;
  };
  std::vector<Slot> order;
  order.reserve(members_.size());
  for (std::size_t i = 0; i < members_.size(); ++i) order.push_back({key_of(members_[i]), i});
  const auto before = [](const Slot& a, const Slot& b) {
    const int c = a.key.compare(b.key);
    return c != 0 ? c < 0 : a.index < b.index;
  };
  // Writers that set their members in key order pay one pass.
  if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
  out.push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1].key == order[i].key) continue;
    const Member& m = members_[order[i].index];
    if (!first) out.push_back(',');
    first = false;
    const std::string_view key = order[i].key;
    if (std::ranges::all_of(key, [](char ch) { return ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\'; })) {
      // A plain key, as every key written here is: its literal is itself in quotes.
      out.push_back('"');
      out.append(key);
      out.push_back('"');
    } else {
      append_json_string(out, key);
    }
    out.push_back(':');
    out.append(buffer_, m.value_from, m.value_size);
  }
  out.push_back('}');
}

std::string ObjectText::finish() const {
  std::string out;
  out.reserve(buffer_.size() + members_.size() * 4 + 2);
  append_to(out);
  return out;
}

std::string json_array_text(const std::vector<std::string>& values) {
  std::size_t size = 2;
  for (const auto& v : values) size += v.size() + 1;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += values[i];
  }
  out.push_back(']');
  return out;
}

}  // namespace pos
