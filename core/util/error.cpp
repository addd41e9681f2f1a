/*
 * Builds the kinds of error that carry only a text, copied from the message, with the SQLite code
 * left at 0.
 */
#include "core/util/error.hpp"

namespace pos {

StoreError store_error(std::string_view message) {
  return StoreError{StoreError::Kind::Message, std::string(message), 0};
}
StoreError json_error(std::string_view message) {
  return StoreError{StoreError::Kind::Json, std::string(message), 0};
}
StoreError other_error(std::string_view message) {
  return StoreError{StoreError::Kind::Other, std::string(message), 0};
}

}  // namespace pos
