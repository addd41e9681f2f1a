#pragma once
// The one entry point of the solar suite's calculations and papers. A caller hands over an
// operation name and its JSON request; the name picks one of a fixed table of operations (first
// by its length in bytes, then by the whole name, byte for byte), the operation reads its request
// by the common rules of the solar request readers and answers with bytes: compact JSON text for
// a calculation, the content of a PDF file for a paper. The bridge keeps nothing between calls
// and touches no store, file or network, so calls may run at the same time on any threads.
//   auto out = solar_suite_call("solar_parse_bill", std::move(payload));
//   if (out.kind == SolarOutcomeKind::answer) ... out.text ...
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pos::solar {

enum class SolarOutcomeKind {
  answer,            // `text` holds the answer bytes
  not_an_operation,  // the name is none of the suite's; the caller says what that means to it
  error,             // `text` holds one sentence for the user; there is no partial answer
};

struct SolarOutcome {
  SolarOutcomeKind kind = SolarOutcomeKind::not_an_operation;
  std::string text;

  bool operator==(const SolarOutcome&) const = default;
};

SolarOutcome solar_answer(std::string bytes);
SolarOutcome solar_error(std::string sentence);
SolarOutcome solar_not_an_operation();

// What an operation's answer bytes are; the outcome itself does not say, its name does.
enum class SolarAnswerKind { json, pdf };

// One arm of the dispatch: reads its request (taken over) and answers. `op` is the operation's
// name, for the request's error sentence.
using SolarArm = SolarOutcome (*)(std::string_view op, Json request);

struct SolarOperation {
  std::string_view name;
  SolarAnswerKind answer;
  SolarArm arm;  // null while the operation is not built: it answers the "not available" sentence
  // A paper whose arm reads its request but whose document builder is not in this build yet: it
  // answers the "not available" sentence after a good reading, and does not count as built.
  bool awaits_builder = false;
};

// The fixed table of operations, in order of name length.
std::span<const SolarOperation> solar_operations();
// How many operations of the table have their arm built.
std::size_t solar_operations_built();
// The table's row of exactly `name`, or null.
const SolarOperation* find_solar_operation(std::string_view name);

// Runs one call: the operation named, or no operation of the suite, or the error sentence
// "Unknown Razed Uziro paper or calculation: {name}" for a name that begins with "solar_" but is
// none of the table. The request is dropped unread unless an operation runs.
SolarOutcome solar_suite_call(std::string_view name, Json request);

// "The solar operation {name} is not available in this build."
std::string solar_operation_unavailable(std::string_view name);

// The common answer writing of a calculation: the written text is the answer; a writer that
// failed ends the operation with "JSON encode failed: {message}".
SolarOutcome solar_written(std::expected<std::string, JsonError> text);
// A result the worker reports as absent answers the four characters "null".
template <class T, class Write>
SolarOutcome solar_written_optional(const std::optional<T>& result, Write write) {
  if (!result) return solar_answer("null");
  return solar_written(write(*result));
}

// The common request step of an arm: the record read by `read` (a solar request reader, which
// already words its failure as "Invalid {op} request: {message}"), or that sentence as the
// operation's error. The worker is not reached after a failed read.
template <class T, class Work>
SolarOutcome solar_with_request(std::expected<T, JsonError> read, Work work) {
  if (!read) return solar_error(std::move(read.error().message));
  return work(std::move(*read));
}

}  // namespace pos::solar
