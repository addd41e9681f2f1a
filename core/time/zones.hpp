#pragma once
// The business's local days over stored UTC times. The zone is an IANA name given by the caller; an
// absent, empty or unknown name means UTC. Nothing here fails: every result is a text or small value.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/text.hpp"

namespace date {
class time_zone;
}

namespace pos {

// The zone of that IANA name (exact spelling); nullptr for none, an empty or an unknown name.
const date::time_zone* find_zone(std::optional<std::string_view> zone);

using MicroTime = std::chrono::sys_time<std::chrono::microseconds>;

// Reads an RFC 3339 date-time after trimming white space: "YYYY-MM-DD", then "T", "t" or one space,
// "HH:MM:SS" (second 60 allowed), an optional "." fraction, then "Z", "z" or "+HH:MM"/"-HH:MM", and
// nothing more. Fractions finer than a microsecond are cut off; a 60th second reads as the last
// microsecond of its minute, so it stays on the same date and hour. Gives the UTC instant.
std::optional<MicroTime> parse_rfc3339(std::string_view text);

// Today's date "YYYY-MM-DD" in the zone, by the process clock.
std::string today_in_zone(std::optional<std::string_view> zone);

// The zone's date of a stored time. A text that does not read as a time gives its first 10
// characters, unconverted (so a bare date comes back as it is).
std::string date_in_zone(std::string_view stored_time, std::optional<std::string_view> zone);
// The same with the zone already found (`find_zone`), for readers that turn many times.
std::string date_in_zone(std::string_view stored_time, const date::time_zone* zone);

// The instant the zone's local day `date` ("YYYY-MM-DD", exactly) begins, as stored UTC text
// "YYYY-MM-DDTHH:MM:SS+00:00", so it compares as text against stored times. When midnight
// repeats, the earlier one; when a clock change skipped midnight, the first instant after the
// gap. When the date does not read or the zone is unknown: `date` followed by "T00:00:00+00:00"
// (UTC midnight).
std::string day_start_in_zone(std::string_view date, std::optional<std::string_view> zone);

struct TimeParts {
  std::string date;  // "YYYY-MM-DD" in the zone
  int weekday = 0;   // 0 Sunday ... 6 Saturday
  int hour = 0;      // 0..23
};

// The zone's date, weekday and hour of a stored time; nothing when the text does not read.
std::optional<TimeParts> time_parts_in_zone(std::string_view stored_time,
                                            std::optional<std::string_view> zone);
// The same of an instant, in the zone `find_zone` gave (nullptr: UTC).
TimeParts time_parts_at(MicroTime instant, const date::time_zone* zone);

// The zone's local date, weekday and hour of many instants, for a report over many sales: the same
// as `time_parts_at`, with the zone's offset kept while it holds and each date's text made once.
// The texts live as long as the object.
class LocalTimes {
 public:
  struct Parts {
    std::string_view date;
    int weekday = 0;  // 0 Sunday ... 6 Saturday
    int hour = 0;
  };
  explicit LocalTimes(const date::time_zone* zone);
  ~LocalTimes();
  LocalTimes(const LocalTimes&) = delete;
  LocalTimes& operator=(const LocalTimes&) = delete;
  Parts at(MicroTime instant);
  // The instant as the zone's wall clock with the offset that holds then,
  // "YYYY-MM-DDTHH:MM:SS+05:00" (a fraction of a second kept, without trailing zeros; "+00:00"
  // without a zone): it names the local day and, within one offset, sorts as text by time.
  std::string stamp(MicroTime instant);

 private:
  struct State;
  // The zone's offset at the instant, looked up again only when the instant leaves the span the
  // kept one holds over.
  std::chrono::seconds offset_at(MicroTime instant);
  std::unique_ptr<State> state_;
};

// First and last date of a quarter label such as "Q1 2025" (capital Q, quarter 1-4, signed year).
std::optional<std::pair<std::string, std::string>> quarter_bounds(std::string_view label);

}  // namespace pos
