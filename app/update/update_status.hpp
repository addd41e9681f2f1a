#pragma once
// The updater's state as the front end sees it.
#include <optional>
#include <string>

#include "app/dispatch/command_fn.hpp"
#include "core/json/json.hpp"

namespace pos {

inline constexpr std::string_view kProgramVersion = "3.0.2";

struct UpdateStatus {
  std::string current{kProgramVersion};
  std::string state = "idle";  // idle, checking, downloading, ready, error, up_to_date
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<double> progress;
  std::optional<std::string> error;
  std::optional<std::string> checked_at;
  bool required = false;
  std::optional<std::string> minimum_version;
  bool operator==(const UpdateStatus&) const = default;
};

// The nine keys in their fixed order; absent or non-finite values as null.
OrderedJson write_update_status(const UpdateStatus& s);
// The answer of the commands that report the updater's state: that record as compact text.
CommandResult update_status_response(const UpdateStatus& s);

}  // namespace pos
