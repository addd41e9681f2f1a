/*
 * Picks the one sentence to show by testing the variant's alternatives in turn, leaving the
 * general error for last.
 */
#include "print/print_error.hpp"

#include "core/util/files.hpp"

namespace pos::print {

std::string print_error_text(const PrintError& error) {
  if (const auto* m = std::get_if<PrintError::Message>(&error.kind)) return m->text;
  if (const auto* io = std::get_if<PrintError::Io>(&error.kind)) return os_error_text(io->code);
  return std::get<PrintError::General>(error.kind).message;
}

}  // namespace pos::print
