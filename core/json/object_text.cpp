#include "core/json/object_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

namespace pos {

namespace {
// A key that is its own JSON text between quotes, as every key written here is.
bool plain_key(std::string_view key) {
  for (const char ch : key) {
    const auto b = static_cast<unsigned char>(ch);
    if (b - 0x20u >= 0x5Fu || b == '"' || b == '\\') return false;
  }
  return true;
}
}  // namespace

std::string& ObjectText::start(std::string_view key) {
  if (members_.empty()) {
    members_.reserve(32);
    entries_.reserve(512);
  } else if (!(key_of(members_.back()) < key)) {
    in_order_ = false;
  }
  const std::size_t at = entries_.size();
  if (plain_key(key)) {
    // ,"key": in one write; the key is read back from its place between the quotes.
    const std::size_t size = at + key.size() + 4;
    // The size is given back as asked, not as the `n` passed in: this library version passes the
    // capacity it allocated there when the string grows.
    entries_.resize_and_overwrite(size, [&](char* p, std::size_t) {
      p[at] = ',';
      p[at + 1] = '"';
      std::memcpy(p + at + 2, key.data(), key.size());
      p[at + 2 + key.size()] = '"';
      p[at + 3 + key.size()] = ':';
      return size;
    });
    members_.push_back({false, at + 2, key.size(), at, 0});
  } else {
    members_.push_back({true, keys_.size(), key.size(), at, 0});
    keys_.append(key);
    entries_.push_back(',');
    append_json_string(entries_, key);
    entries_.push_back(':');
  }
  return entries_;
}

ObjectText& ObjectText::close() {
  members_.back().entry_size = entries_.size() - members_.back().entry_from;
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
  out.push_back('{');
  if (in_order_) {
    if (!entries_.empty()) out.append(entries_, 1, std::string::npos);
    out.push_back('}');
    return;
  }
  // Sorted by key, then by the order set: of a key set twice the later one is kept.
  struct Slot {
    std::string_view key;
    std::size_t index;
  };
  std::vector<Slot> order;
  order.reserve(members_.size());
  for (std::size_t i = 0; i < members_.size(); ++i) order.push_back({key_of(members_[i]), i});
  std::sort(order.begin(), order.end(), [](const Slot& a, const Slot& b) {
    const int c = a.key.compare(b.key);
    return c != 0 ? c < 0 : a.index < b.index;
  });
  bool first = true;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1].key == order[i].key) continue;
    const Member& m = members_[order[i].index];
    // Each entry begins with its comma.
    if (first) out.append(entries_, m.entry_from + 1, m.entry_size - 1);
    else out.append(entries_, m.entry_from, m.entry_size);
    first = false;
  }
  out.push_back('}');
}

std::string ObjectText::finish() const {
  std::string out;
  out.reserve(entries_.size() + 2);
  append_to(out);
  return out;
}

std::string json_number_text(double value) {
  std::string out;
  append_json_number(out, value);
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
