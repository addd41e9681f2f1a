#include "core/json/record_write.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace pos {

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
  (*record_)[std::string(key)] = std::string(text);
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put(std::string_view key, const char* text) {
  return put(key, std::string_view(text));
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put(std::string_view key, bool value) {
  (*record_)[std::string(key)] = value;
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put(std::string_view key, double value) {
  if (std::isfinite(value)) (*record_)[std::string(key)] = value;
  else (*record_)[std::string(key)] = nullptr;
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put(std::string_view key, const std::vector<std::string>& texts) {
  (*record_)[std::string(key)] = texts;
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put_signed(std::string_view key, std::int64_t value) {
  (*record_)[std::string(key)] = value;
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put_unsigned(std::string_view key, std::uint64_t value) {
  (*record_)[std::string(key)] = value;
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put_null(std::string_view key) {
  (*record_)[std::string(key)] = nullptr;
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put_json(std::string_view key, const Json& value) {
  (*record_)[std::string(key)] = J(value);
  return *this;
}

template <class J>
BasicRecordWriter<J>& BasicRecordWriter<J>::put_record(std::string_view key, J record) {
  (*record_)[std::string(key)] = std::move(record);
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
