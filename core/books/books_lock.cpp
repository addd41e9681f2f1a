/*
 * Decides whether a dated record may be written, by turning its date into a day of the business's
 * zone and comparing that day as text with a limit. The lock check takes its limit from the
 * "books_lock" setting and refuses days up to and including it, while the document check refuses
 * days after tomorrow. Comparing as text orders days rightly only while both sides are written
 * year first, with leading zeros.
 */
#include "core/books/books_lock.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/books/business_settings.hpp"
#include "core/books/business_zone.hpp"
#include "core/json/row_read.hpp"
#include "core/store/list_dates.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// "5 Mar 2024"; a lock text that is no date is shown as it stands.
std::string lock_day_text(const std::string& lock) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = parse_day(lock);
  if (!day) return lock;
  // Months count from 1 and the table from 0, so March, month 3, takes entry 2.
  return fmt::format("{} {} {}", static_cast<unsigned>(day->day()), kMonths[static_cast<unsigned>(day->month()) - 1],
                     static_cast<int>(day->year()));
}

}  // namespace

StoreResult<std::optional<std::string>> books_lock_date(Connection& c, std::string_view business_id) {
  auto setting = load_business_setting(c, business_id, "books_lock");
  if (!setting) return std::unexpected(std::move(setting.error()));
  const auto lock = json_str(*setting, "lock_date");
  if (!lock) return std::nullopt;
  const std::string_view trimmed = trim_ws(*lock);
  // Only the length is tested, so the ten characters kept may be no date, a case lock_day_text
  // allows for. "2024-03-31T00:00:00Z" gives "2024-03-31".
  if (trimmed.size() < 10) return std::nullopt;
  return std::string(leading_chars(trimmed, 10));
}

StoreResult<void> check_books_lock(Connection& c, std::string_view business_id, std::string_view date,
                                   std::string_view hint) {
  auto lock = books_lock_date(c, business_id);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (!*lock) return {};
  const auto zone = business_timezone(c, business_id);
  // A view into `zone`, which has to live as long as this is used.
  const auto zone_view = zone ? std::optional<std::string_view>(*zone) : std::nullopt;
  // A blank date is today's, as every record given one is stored: never a day before every lock,
  // nor one past it.
  const std::string day = is_blank(date) ? today_in_zone(zone_view) : date_in_zone(date, zone_view);
  // With a lock of 2024-03-31, 2024-04-01 is the first day to pass.
  if (day > **lock) return {};
  return std::unexpected(store_error(fmt::format("The books are closed up to {}. {}", lock_day_text(**lock), hint)));
}

StoreResult<void> check_document_date(Connection& c, std::string_view business_id, std::string_view date,
                                      bool is_quote) {
  if (is_blank(date)) return {};
  const auto zone = business_timezone(c, business_id);
  const auto zone_view = zone ? std::optional<std::string_view>(*zone) : std::nullopt;
  const std::string day = date_in_zone(date, zone_view);
  // When today is 2024-03-05 the limit is 2024-03-06, and 2024-03-07 is the first day refused.
  const std::string limit = add_days_to_date(today_in_zone(zone_view), 1);
  if (day <= limit) return {};
  return std::unexpected(store_error(is_quote ? "A quote is dated today or earlier."
                                              : "An invoice is dated today or earlier. Save it as a draft and issue "
                                                "it on the day."));
}

}  // namespace pos
