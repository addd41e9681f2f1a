#pragma once
// The program's log. Callers name a short target ("radidev_pos", "store") and a level; which lines
// are written, and where, is settled once by init_logging. Lines go to standard error (standard
// output carries the program's protocol) as: time stamp (UTC), level, target, message.
// Logging before init_logging is safe: it writes to standard error at level info.
#include <fmt/core.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pos {

// Ordered from most to least severe; a filter level lets through itself and everything above it.
enum class LogLevel { error, warn, info, debug, trace };

std::string_view log_level_name(LogLevel level);  // "error", "warn", ...
std::optional<LogLevel> parse_log_level(std::string_view text);  // case-insensitive

// Which lines a destination writes: comma-separated directives, each a level alone ("debug") or
// target=level ("store=debug"). A target directive covers that target and its sub-targets
// ("store::rows"); the longest matching target wins, then the last bare level, then `error`.
class LogFilter {
 public:
  // Level info for every target.
  LogFilter();

  // Reads `text`; directives that do not parse are skipped and described in `rejected` (one entry
  // each, when given). Empty directives (",,", a trailing comma) are ignored silently.
  static LogFilter parse(std::string_view text, std::vector<std::string>* rejected = nullptr);

  LogLevel level_for(std::string_view target) const;
  bool allows(std::string_view target, LogLevel level) const { return level <= level_for(target); }
  bool empty() const { return !base_ && targets_.empty(); }

 private:
  std::optional<LogLevel> base_;
  std::vector<std::pair<std::string, LogLevel>> targets_;
};

// What init_logging sets up.
struct LogSettings {
  LogFilter console_filter;
  bool console_colour = true;
};

// Settings from the values of RADIDEV_LOG and NO_COLOR (null when unset). A filter text that is not
// valid UTF-8, or holds no usable directive, leaves the default filter. Each skipped directive adds
// one line to `notices`.
LogSettings log_settings_from(const char* radidev_log, const char* no_color,
                              std::vector<std::string>* notices = nullptr);

// Installs the destinations process-wide, reading the settings from the environment and writing any
// notices about skipped directives to standard error. May be called again; the latest call holds.
void init_logging();
void init_logging(const LogSettings& settings);

// A destination of our own beside the configured ones (tests capture lines through it). It is given
// each line that passes `filter`, formatted without colour and without the line break.
using LogLineWriter = std::function<void(LogLevel level, std::string_view line)>;
// Returns a handle; the destination stays until remove_log_destination or the next init_logging.
int add_log_destination(LogFilter filter, LogLineWriter writer);
void remove_log_destination(int handle);

// Whether any destination would write a line of this target and level.
bool log_enabled(std::string_view target, LogLevel level);
// Writes one already formatted message.
void log_write(LogLevel level, std::string_view target, std::string_view message);

template <typename... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!log_enabled(target, level)) return;
  log_write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::trace, target, format, std::forward<Args>(args)...);
}

}  // namespace pos
