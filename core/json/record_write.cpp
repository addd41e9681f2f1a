#include "core/json/record_write.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace pos {

RecordWriter::RecordWriter() : record_(std::make_unique<OrderedJson>(OrderedJson::object())) {}
RecordWriter::~RecordWriter() = default;
RecordWriter::RecordWriter(RecordWriter&&) noexcept = default;
RecordWriter& RecordWriter::operator=(RecordWriter&&) noexcept = default;

// operator[] on an ordered object appends a new key at the end and keeps a repeated key in
// its first place, so a writer that names a key twice still writes it once.
RecordWriter& RecordWriter::put(std::string_view key, std::string_view text) {
  (*record_)[std::string(key)] = std::string(text);
  return *this;
}

RecordWriter& RecordWriter::put(std::string_view key, const char* text) { return put(key, std::string_view(text)); }

RecordWriter& RecordWriter::put(std::string_view key, bool value) {
  (*record_)[std::string(key)] = value;
  return *this;
}

RecordWriter& RecordWriter::put(std::string_view key, double value) {
  (*record_)[std::string(key)] = ordered_finite_or_null(value);
  return *this;
}

RecordWriter& RecordWriter::put(std::string_view key, const std::vector<std::string>& texts) {
  (*record_)[std::string(key)] = texts;
  return *this;
}

RecordWriter& RecordWriter::put_signed(std::string_view key, std::int64_t value) {
  (*record_)[std::string(key)] = value;
  return *this;
}

RecordWriter& RecordWriter::put_unsigned(std::string_view key, std::uint64_t value) {
  (*record_)[std::string(key)] = value;
  return *this;
}

RecordWriter& RecordWriter::put_null(std::string_view key) {
  (*record_)[std::string(key)] = nullptr;
  return *this;
}

RecordWriter& RecordWriter::put_json(std::string_view key, const Json& value) {
  (*record_)[std::string(key)] = OrderedJson(value);
  return *this;
}

RecordWriter& RecordWriter::put_record(std::string_view key, OrderedJson record) {
  (*record_)[std::string(key)] = std::move(record);
  return *this;
}

void RecordWriter::start_list(std::string_view key) { (*record_)[std::string(key)] = OrderedJson::array(); }

void RecordWriter::push_to_list(std::string_view key, OrderedJson item) {
  (*record_)[std::string(key)].push_back(std::move(item));
}

OrderedJson RecordWriter::take() {
  OrderedJson out = std::move(*record_);
  *record_ = OrderedJson::object();
  return out;
}

OrderedJson ordered_finite_or_null(double value) {
  return std::isfinite(value) ? OrderedJson(value) : OrderedJson(nullptr);
}

}  // namespace pos
