/*
 * Prefixes a reading error with its operation; only the message carries over.
 */
#include "solar/records/request.hpp"

#include <string>

namespace pos::solar {

JsonError request_error(std::string_view op, const JsonError& error) {
  return {"Invalid " + std::string(op) + " request: " + error.message};
}

}  // namespace pos::solar
