/*
 * Converts between stored RFC 3339 times and calendar readings in a time zone, on top of the date
 * library. Text is parsed to a UTC instant in microseconds, shifted by the zone's offset, and its
 * local day written as text. A null zone pointer means UTC, and find_zone gives it for empty and
 * unknown names. LocalTimes does the same shift for many instants and keeps the last offset and
 * the day texts between calls. Its readings change that state, so threads must not share one
 * object without a lock.
 */
#include "core/time/zones.hpp"

#include "core/util/text.hpp"

#include <date/tz.h>
#include <fmt/core.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/util/clock.hpp"

namespace pos {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Years outside 0 to 9999 get a sign, as in "+12000-01-01", and such texts no longer sort by bytes
// in calendar order.
std::string ymd_text(const date::year_month_day& ymd) {
  const int y = static_cast<int>(ymd.year());
  const auto m = static_cast<unsigned>(ymd.month());
  const auto d = static_cast<unsigned>(ymd.day());
  if (y < 0) return fmt::format("-{:04}-{:02}-{:02}", -y, m, d);
  if (y > 9999) return fmt::format("+{}-{:02}-{:02}", y, m, d);
  // An unchecked month or day can hold up to 255, and the two-digit writer below would drop the
  // hundreds.
  if (m > 99 || d > 99) return fmt::format("{:04}-{:02}-{:02}", y, m, d);
  // The usual day written digit by digit: read once per stored time by the lists' months and days.
  std::string out = "0000-00-00";
  // Writes from the last digit leftwards, `end` being the index of that last digit: put(3, 2024,
  // 4) fills positions 3 down to 0 with 4, 2, 0 and 2.
  const auto put = [&out](std::size_t end, unsigned v, int digits) {
    for (int i = 0; i < digits; ++i, v /= 10) out[end - static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
  };
  put(3, static_cast<unsigned>(y), 4);
  put(6, m, 2);
  put(9, d, 2);
  return out;
}

// The wall-clock reading of `t` in the zone, or in UTC without one.
date::local_time<microseconds> local_reading(MicroTime t, const date::time_zone* tz) {
  if (tz) return tz->to_local(t);
  return date::local_time<microseconds>{t.time_since_epoch()};
}

// Reads exactly `n` ASCII digits at `i`, advancing past them.
bool read_digits(std::string_view s, std::size_t& i, std::size_t n, int& out) {
  // On failure neither `i` nor `out` is changed; both are set once all `n` digits have been read.
  if (i + n > s.size()) return false;
  int v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  i += n;
  return true;
}

bool expect(std::string_view s, std::size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// The whole text must be the date: the final size test refuses "2024-05-01T00:00:00", and ok()
// refuses "2023-02-29".
std::optional<date::year_month_day> parse_date_exact(std::string_view s) {
  std::size_t i = 0;
  int y = 0, m = 0, d = 0;
  if (!read_digits(s, i, 4, y) || !expect(s, i, '-') || !read_digits(s, i, 2, m) || !expect(s, i, '-') ||
      !read_digits(s, i, 2, d) || i != s.size())
    return std::nullopt;
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// A decimal integer with an optional sign (only "+" when `allow_minus` is false), within int range.
std::optional<long long> parse_integer(std::string_view s, bool allow_minus) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Checked at each digit so that a long text cannot overflow. 2147483648 passes here because
    // its negative fits an int; the test after the sign refuses it as a positive number.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return std::nullopt;
  return v;
}

}  // namespace

// The zone belongs to the date library's database, so callers must not free it.
const date::time_zone* find_zone(std::optional<std::string_view> zone) {
  if (!zone || zone->empty()) return nullptr;
  try {
    return date::locate_zone(*zone);
  } catch (...) {
    // Unknown names (and a missing database) mean UTC by design.
    return nullptr;
  }
}

// Reads a full date, time and offset into a UTC instant, or none. The parts are read in order with
// `i` as the shared position, and their ranges are checked at the end. "T", "t" or a blank may
// stand between date and time.
std::optional<MicroTime> parse_rfc3339(std::string_view text) {
  const std::string_view s = trim_ws(text);
  std::size_t i = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!read_digits(s, i, 4, y) || !expect(s, i, '-') || !read_digits(s, i, 2, mo) || !expect(s, i, '-') ||
      !read_digits(s, i, 2, d))
    return std::nullopt;
  if (i >= s.size() || (s[i] != 'T' && s[i] != 't' && s[i] != ' ')) return std::nullopt;
  ++i;
  if (!read_digits(s, i, 2, h) || !expect(s, i, ':') || !read_digits(s, i, 2, mi) || !expect(s, i, ':') ||
      !read_digits(s, i, 2, sec))
    return std::nullopt;

  long long micros = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t first = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the sixth are read but dropped, not rounded: ".1234567" gives 123456.
      if (i - first < 6) micros = micros * 10 + (s[i] - '0');
      ++i;
    }
    if (i == first) return std::nullopt;
    // Scales a short fraction up to microseconds: ".5" is read as 5 and becomes 500000.
    for (std::size_t n = i - first; n < 6; ++n) micros *= 10;
  }

  int offset_minutes = 0;
  // A time without an offset names no single instant, so it is refused instead of being taken as
  // UTC.
  if (i >= s.size()) return std::nullopt;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    const int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh = 0, om = 0;
    if (!read_digits(s, i, 2, oh) || !expect(s, i, ':') || !read_digits(s, i, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                 date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // A leap second has no place in this count of time. Held at 59.999999, 23:59:60 stays on its own
  // day instead of moving to the next.
  if (sec == 60) {
    sec = 59;
    micros = 999999;
  }
  // An offset east of UTC is ahead, so it is subtracted: 02:30 at +05:00 on 1 May is 21:30 UTC on
  // 30 April.
  return MicroTime{date::sys_days{ymd}} + hours{h} + minutes{mi} + seconds{sec} + microseconds{micros} -
         minutes{offset_minutes};
}

std::string today_in_zone(std::optional<std::string_view> zone) {
  const auto now = std::chrono::floor<microseconds>(clock().now());
  const auto local = local_reading(now, find_zone(zone));
  // floor rounds down before 1970 as well, where a plain cast would round toward zero and give the
  // following day.
  return ymd_text(date::year_month_day{std::chrono::floor<days>(local)});
}

// Looks the zone up by name on each call; a loop over many times can call find_zone once and use
// the other overload.
std::string date_in_zone(std::string_view stored_time, std::optional<std::string_view> zone) {
  return date_in_zone(stored_time, find_zone(zone));
}

std::string date_in_zone(std::string_view stored_time, const date::time_zone* zone) {
  const std::string_view trimmed = trim_ws(stored_time);
  const auto t = parse_rfc3339(trimmed);
  // Text that is not a full time does not fail: a plain "2024-05-01" comes back as it is, with no
  // zone shift.
  if (!t) return std::string(leading_chars(trimmed, 10));
  const auto local = local_reading(*t, zone);
  return ymd_text(date::year_month_day{std::chrono::floor<days>(local)});
}

// Gives the UTC instant at which a local day begins, as text: "2024-05-01" in a zone at +05:00
// gives "2024-04-30T19:00:00+00:00". Without a readable date or a zone, the date as passed gets a
// UTC midnight appended.
std::string day_start_in_zone(std::string_view date, std::optional<std::string_view> zone) {
  const std::string fallback = std::string(date) + "T00:00:00+00:00";
  const auto ymd = parse_date_exact(date);
  const auto* tz = find_zone(zone);
  if (!ymd || !tz) return fallback;

  const date::local_seconds midnight{date::local_days{*ymd}};
  date::sys_seconds start;
  try {
    // A change of offset can make a local midnight occur once, twice or not at all, and the result
    // says which.
    const auto info = tz->get_info(midnight);
    const auto at = [&](const date::sys_info& i) {
      return date::sys_seconds{midnight.time_since_epoch() - i.offset};
    };
    switch (info.result) {
      case date::local_info::unique:
        start = at(info.first);
        break;
      case date::local_info::ambiguous:
        // Midnight occurs twice, and the day begins with the earlier one. With offsets of +3 and
        // then +2 hours these are 21:00 and 22:00 UTC, so 21:00 is taken.
        start = std::min(at(info.first), at(info.second));
        break;
      case date::local_info::nonexistent:
        // Midnight was skipped: the day begins with the first instant after the gap.
        start = std::chrono::floor<seconds>(info.second.begin);
        break;
      default:
        return fallback;
    }
  } catch (...) {
    return fallback;
  }
  const auto day = std::chrono::floor<days>(start);
  const date::hh_mm_ss<seconds> tod{start - day};
  return fmt::format("{}T{:02}:{:02}:{:02}+00:00", ymd_text(date::year_month_day{day}),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count());
}

// Unlike date_in_zone, a text that does not read gives none, not its first ten characters.
std::optional<TimeParts> time_parts_in_zone(std::string_view stored_time,
                                            std::optional<std::string_view> zone) {
  const auto t = parse_rfc3339(stored_time);
  if (!t) return std::nullopt;
  return time_parts_at(*t, find_zone(zone));
}

TimeParts time_parts_at(MicroTime instant, const date::time_zone* zone) {
  const auto local = local_reading(instant, zone);
  const auto day = std::chrono::floor<days>(local);
  const date::hh_mm_ss<microseconds> tod{local - day};
  TimeParts parts;
  parts.date = ymd_text(date::year_month_day{day});
  // Sunday is 0 and Saturday 6.
  parts.weekday = static_cast<int>(date::weekday{day}.c_encoding());
  parts.hour = static_cast<int>(tod.hours().count());
  return parts;
}

// What LocalTimes remembers between calls. The span runs from `begin` up to but not including
// `end`. `dates` gains an entry for each new local day and is not trimmed while the object lives.
struct LocalTimes::State {
  const date::time_zone* zone = nullptr;
  // The span of instants over which `offset` holds; empty at first.
  date::sys_seconds begin{}, end{};
  std::chrono::seconds offset{0};
  std::unordered_map<std::int64_t, std::string> dates;  // by local day number
};

std::chrono::seconds LocalTimes::offset_at(MicroTime instant) {
  State& s = *state_;
  const auto second = std::chrono::floor<seconds>(instant);
  // Times under the same offset skip the zone lookup; one outside the span replaces it, so times
  // in order cost fewer lookups than times that jump about.
  if (second < s.begin || s.end <= second) {
    const date::sys_info info = s.zone->get_info(second);
    s.begin = info.begin;
    s.end = info.end;
    s.offset = info.offset;
  }
  return s.offset;
}

LocalTimes::LocalTimes(const date::time_zone* zone) : state_(std::make_unique<State>()) {
  state_->zone = zone;
  // The widest span keeps offset_at from looking up a zone, which would go through a null pointer
  // here.
  if (!zone) {
    // UTC holds at every instant.
    state_->begin = date::sys_seconds::min();
    state_->end = date::sys_seconds::max();
  }
}

// Defined here, where State is a complete type, as destroying it through a unique_ptr requires.
LocalTimes::~LocalTimes() = default;

LocalTimes::Parts LocalTimes::at(MicroTime instant) {
  State& s = *state_;
  // Called for its effect: it brings `s.offset` up to date for this instant, and the next step
  // reads it.
  offset_at(instant);
  // As the zone's own reading of the instant: the instant moved by the offset that holds then.
  const auto local = instant + s.offset;
  const auto day = std::chrono::floor<days>(local);
  const date::hh_mm_ss<microseconds> tod{local - day};
  // A new day gets an empty entry that is filled once; later times on that local day reuse the
  // text.
  auto [place, made] = s.dates.try_emplace(day.time_since_epoch().count());
  if (made) place->second = ymd_text(date::year_month_day{date::sys_days{day.time_since_epoch()}});
  Parts parts;
  parts.date = place->second;
  parts.weekday = static_cast<int>(date::weekday{date::sys_days{day.time_since_epoch()}}.c_encoding());
  parts.hour = static_cast<int>(tod.hours().count());
  return parts;
}

// Writes the local wall-clock time with its offset, unlike day_start_in_zone, which writes UTC.
std::string LocalTimes::stamp(MicroTime instant) {
  const std::chrono::seconds offset = offset_at(instant);
  const auto local = instant + offset;
  const auto day = std::chrono::floor<days>(local);
  const date::hh_mm_ss<microseconds> tod{local - day};
  std::string out = fmt::format("{}T{:02}:{:02}:{:02}", ymd_text(date::year_month_day{date::sys_days{day.time_since_epoch()}}),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (const auto micro = tod.subseconds().count(); micro != 0) {
    // Padding to six digits keeps leading zeros: 2500 microseconds give "002500" and then ".0025".
    // The value is not 0 here, so the trimming stops before the text is empty.
    std::string fraction = fmt::format("{:06}", micro);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.' + fraction;
  }
  const auto minutes_east = std::chrono::duration_cast<minutes>(offset).count();
  // The sign is written apart, since dividing a negative number would put a minus in both parts:
  // -210 minutes gives "-03:30".
  const auto east = minutes_east < 0 ? -minutes_east : minutes_east;
  out += fmt::format("{}{:02}:{:02}", minutes_east < 0 ? '-' : '+', east / 60, east % 60);
  return out;
}

// "Q2 2024" gives "2024-04-01" and "2024-06-30". The "Q" must be upper case with the number
// directly after it.
std::optional<std::pair<std::string, std::string>> quarter_bounds(std::string_view label) {
  const auto words = split_white_space(trim_ws(label));
  if (words.size() != 2 || words[0].size() < 2 || words[0][0] != 'Q') return std::nullopt;
  const auto quarter = parse_integer(words[0].substr(1), false);
  const auto year = parse_integer(words[1], true);
  if (!quarter || *quarter < 1 || *quarter > 4 || !year) return std::nullopt;
  // Checked before the year is narrowed to the date library's smaller type, which could not hold
  // it.
  if (*year < static_cast<int>(date::year::min()) || *year > static_cast<int>(date::year::max()))
    return std::nullopt;

  const date::year y{static_cast<int>(*year)};
  const auto q = static_cast<unsigned>(*quarter);
  // Quarter 3 starts in month 3 * 3 - 2 = 7 and ends in month 9; date::last finds that month's
  // final day.
  const date::year_month_day first{y, date::month{3 * q - 2}, date::day{1}};
  const date::year_month_day last{y / date::month{3 * q} / date::last};
  return std::pair{ymd_text(first), ymd_text(last)};
}

}  // namespace pos
