#include "core/json/record_write.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace pos {

namespace {
// The member `key` of `record`, made at its place when new: one search, the key text copied once
// and no null member made first and assigned after (a byte-order object finds the place by its
// key; an ordered one appends).
template <class J, class V>
void put_member(J& record, std::string_view key, V&& value) {
  if constexpr (std::is_same_v<J, Json>) {
    auto& members = *record.template get_ptr<Json::object_t*>();
    auto at = members.lower_bound(key);
    if (at != members.end() && at->first == key) {
      at->second = J(std::forward<V>(value));
    } else {
      members.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(key),
                           std::forward_as_tuple(std::forward<V>(value)));
    }
  } else {
    record[std::string(key)] = J(std::forward<V>(value));
  }
}
}  // namespace

template <class J>
BasicRecordWriter<J>::BasicRecordWriter() : record_(std::make_unique<J>(J::object())) {}
template <class J>
BasicRecordWriter<J>::~BasicRecordWriter() = default;
template <class J>
BasicRecordWriter<J>::BasicRecordWriter(BasicRecordWriter&&) noexcept = default;
template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::operator=(BasicRecordWriter&&) noexcept = default;

// operator[] on an ordered object appends a new key at the end and keeps a repeated key in
// its first place, so a writer that names a key twice still writes it once.
template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put(std::string_view key, std::string_view text) {
  put_member(*record_, key, std::string(text));
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put(std::string_view key, const char* text) {
  return put(key, std::string_view(text));
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put(std::string_view key, bool value) {
  put_member(*record_, key, value);
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put(std::string_view key, double value) {
  if (std::isfinite(value)) put_member(*record_, key, value);
  else put_member(*record_, key, nullptr);
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put(std::string_view key, const std::vector<std::string>& texts) {
  put_member(*record_, key, texts);
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put_signed(std::string_view key, std::int64_t value) {
  put_member(*record_, key, value);
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put_unsigned(std::string_view key, std::uint64_t value) {
  put_member(*record_, key, value);
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put_null(std::string_view key) {
  put_member(*record_, key, nullptr);
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put_json(std::string_view key, const Json& value) {
  put_member(*record_, key, value);
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put_record(std::string_view key, J record) {
  put_member(*record_, key, std::move(record));
  return *this;
}

template <class J>
void BasicRecordWriter<J>::start_list(std::string_view key) {
  (*record_)[std::string(key)] = J::array();
}

template <class J>
void BasicRecordWriter<J>::push_to_list(std::string_view key, J item) {
  (*record_)[std::string(key)].push_back(std::move(item));
}

template <class J>
J BasicRecordWriter<J>::take() {
  J out = std::move(*record_);
  *record_ = J::object();
  return out;
}

template class BasicRecordWriter<OrderedJson>;
template class BasicRecordWriter<Json>;

OrderedJson ordered_finite_or_null(double value) {
  return std::isfinite(value) ? OrderedJson(value) : OrderedJson(nullptr);
}

}  // namespace pos
