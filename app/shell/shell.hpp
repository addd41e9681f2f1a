#pragma once
// What the program needs of the window shell that hosts the front end: events to every web view.
// Calls come in through the dispatch (app/dispatch). The desktop shell and the headless shell
// used here and in tests both implement it.
#include <string_view>

namespace pos {

class Shell {
 public:
  virtual ~Shell() = default;
  // Delivers `payload_json` under `event` to every web view; false when not delivered.
  virtual bool emit(std::string_view event, std::string_view payload_json) = 0;
};

// Event names the shell accepts: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_event_name(std::string_view name);

}  // namespace pos
