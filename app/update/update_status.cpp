/*
 * Turns an `UpdateStatus` into the JSON record sent to the front end; the order of the `put` calls
 * sets the key order, so a new key changes the output for its readers.
 */
#include "app/update/update_status.hpp"

#include "core/json/record_write.hpp"

namespace pos {

OrderedJson write_update_status(const UpdateStatus& s) {
  return RecordWriter()
      .put("current", s.current)
      .put("state", s.state)
      .put("version", s.version)
      .put("notes", s.notes)
      .put("progress", s.progress)
      .put("error", s.error)
      .put("checkedAt", s.checked_at)
      .put("required", s.required)
      .put("minimumVersion", s.minimum_version)
      .take();
}

CommandResult update_status_response(const UpdateStatus& s) { return dump_json(write_update_status(s)); }

}  // namespace pos
