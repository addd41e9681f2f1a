/*
 * Turns failed scheme work into a fixed 500 answer or a text.
 */
#include "app/shell/scheme_answer.hpp"

#include "app/dispatch/dispatch.hpp"

namespace pos {

SchemeResponse scheme_fault() {
  return SchemeResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(kInternalFaultText)};
}

std::string exception_text(std::exception_ptr e) {
  try {
    // `e` must not be null: there would be no exception to rethrow.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

SchemeAnswer::~SchemeAnswer() {
  // An exception leaving a destructor would end the program.
  try {
    give(scheme_fault());
  } catch (...) {
    // Nothing more can be answered from here.
  }
}

}  // namespace pos
