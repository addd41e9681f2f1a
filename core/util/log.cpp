/*
 * Turns a target, a level and a message into lines on standard error and on any added writer
 * functions, with spdlog used for formatting and sinks but not for its loggers. The shared state
 * is one atomic pointer to an immutable list of destinations, each a filter and a sink. log_write
 * loads that list once and offers the message to each destination whose filter lets it through.
 * Changes copy the list under g_config_mutex, edit the copy and store it, so a writer that already
 * loaded the old list finishes on it. The first use builds a console-only list when init_logging
 * has not run yet.
 */
#include "core/util/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/util/clock.hpp"
#include "core/util/secret_text.hpp"

namespace pos {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The two enums run in opposite directions (here error is the lowest value, in spdlog trace is),
// so the levels are mapped by name and a cast would be wrong. The return after the switch covers a
// value outside the enum.
spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::warn: return spdlog::level::warn;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

// Levels with no counterpart here, such as spdlog's critical, come back as error, so the result is
// safe to use as an index into the level names.
LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return LogLevel::trace;
    case spdlog::level::debug: return LogLevel::debug;
    case spdlog::level::info: return LogLevel::info;
    case spdlog::level::warn: return LogLevel::warn;
    default: return LogLevel::error;
  }
}

// Our level words, upper case and right-aligned so messages line up.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by the value of LogLevel, so the order must follow the enum.
    static constexpr std::string_view names[] = {"ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
    const auto text = names[static_cast<int>(from_spdlog(msg.level))];
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Each sink owns its formatter, so every call builds a new one. %* is the flag registered here, %^
// and %$ bound the coloured part, and %n is the logger name, which log_write fills with the
// target. A warning from "store" thus ends in "  WARN store: text" after its stamp. The line end
// is fixed to "\n" because WriterSink strips exactly that.
std::unique_ptr<spdlog::formatter> line_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  return f;
}

// Hands each formatted line, without its line break, to a caller's function.
class WriterSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit WriterSink(LogLineWriter writer) : writer_(std::move(writer)) {}

  // A writer on another thread may still hold the list this sink was taken out of; waiting on
  // the sink's own lock here means the caller's function is never run after removal returns,
  // so the caller may free what the function points at.
  void retire() {
    std::lock_guard lock(mutex_);
    writer_ = nullptr;
  }

 protected:
  // The base class calls this with mutex_ held, so calls to one writer do not overlap. For the
  // same reason the writer function must not log to, or remove, its own destination: it would wait
  // on a lock its own thread holds.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!writer_) return;
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string_view line(buf.data(), buf.size());
    if (line.ends_with('\n')) line.remove_suffix(1);
    writer_(from_spdlog(msg.level), line);
  }
  void flush_() override {}

 private:
  LogLineWriter writer_;
};

struct Destination {
  int handle = 0;  // 0 for the configured destinations
  LogFilter filter;
  // Shared, so copies of the list point at the same sink, and retiring it also reaches writers
  // still on an older list.
  std::shared_ptr<spdlog::sinks::sink> sink;
};

// The destinations are swapped whole, so writers never wait on a reconfiguration.
struct Destinations {
  std::vector<Destination> list;
};

std::atomic<std::shared_ptr<const Destinations>> g_destinations;
std::mutex g_config_mutex;  // serialises changes to g_destinations
// Guarded by g_config_mutex; it starts at 1 because 0 marks the configured destinations.
int g_next_handle = 1;

Destination console_destination(const LogSettings& settings) {
  using spdlog::color_mode;
  // The colour mode is forced either way, so the setting alone decides, not whether standard error
  // is a terminal.
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(settings.console_colour ? color_mode::always
                                                                                                : color_mode::never);
  sink->set_formatter(line_formatter());
  return {0, settings.console_filter, std::move(sink)};
}

std::shared_ptr<const Destinations> configured(const LogSettings& settings) {
  auto d = std::make_shared<Destinations>();
  d->list.push_back(console_destination(settings));
  return d;
}

// The destinations in use; before init_logging, the console at the default filter.
std::shared_ptr<const Destinations> current_destinations() {
  if (auto d = g_destinations.load()) return d;
  std::lock_guard lock(g_config_mutex);
  // Looked up again under the lock: another thread may have installed a list since the first look,
  // and storing over it would lose its destinations.
  if (auto d = g_destinations.load()) return d;
  const char* no_color = std::getenv("NO_COLOR");
  LogSettings settings;
  settings.console_colour = !(no_color && *no_color);
  auto d = configured(settings);
  g_destinations.store(d);
  return d;
}

bool utf8_sequences_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0x41 gives 1, 0xE2 gives 3 and so needs two
    // following bytes of the form 10xxxxxx. A continuation byte in lead position, such as 0x80,
    // gives 0 and fails, as does a sequence cut off by the end of the text.
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  static constexpr std::string_view names[] = {"error", "warn", "info", "debug", "trace"};
  return names[static_cast<int>(level)];
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
  std::string lower(text);
  // Folds ASCII letters by hand, so the process locale has no say. The whole word must then match:
  // "WARN" parses, "warning" does not.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (auto level : {LogLevel::error, LogLevel::warn, LogLevel::info, LogLevel::debug, LogLevel::trace})
    if (lower == log_level_name(level)) return level;
  return std::nullopt;
}

LogFilter::LogFilter() : base_(LogLevel::info) {}

LogFilter LogFilter::parse(std::string_view text, std::vector<std::string>* rejected) {
  LogFilter filter;
  // The constructor set info; clearing it lets empty() tell a text without usable directives from
  // one that asks for info.
  filter.base_.reset();
  while (true) {
    const auto comma = text.find(',');
    // Without a comma, substr takes the rest of the text and the loop ends after this directive.
    // For "debug, store=trace,x=" the base becomes debug, "store" gets trace, and "x=" is rejected
    // because its level is empty.
    const std::string_view directive = trim_ascii(text.substr(0, comma));
    if (!directive.empty()) {
      const auto eq = directive.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_log_level(directive)) {
          filter.base_ = level;
        } else if (rejected) {
          rejected->push_back(fmt::format("\"{}\" is not a log level", directive));
        }
      } else {
        const auto target = trim_ascii(directive.substr(0, eq));
        const auto level = parse_log_level(trim_ascii(directive.substr(eq + 1)));
        if (!target.empty() && level) {
          filter.targets_.emplace_back(std::string(target), *level);
        } else if (rejected) {
          rejected->push_back(fmt::format("\"{}\" is not target=level", directive));
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

LogLevel LogFilter::level_for(std::string_view target) const {
  const std::pair<std::string, LogLevel>* best = nullptr;
  for (const auto& entry : targets_) {
    const std::string& name = entry.first;
    // The "::" test keeps a name from covering targets that merely begin with the same letters:
    // "store" covers "store::rows" but not "storefront".
    const bool covers = target == name || (target.starts_with(name) && target.substr(name.size()).starts_with("::"));
    // The longest name is the most specific; among equals the later directive wins.
    if (covers && (!best || name.size() >= best->first.size())) best = &entry;
  }
  if (best) return best->second;
  // A filter that names only targets still lets errors through from the others.
  return base_.value_or(LogLevel::error);
}

LogSettings log_settings_from(const char* radidev_log, const char* no_color, std::vector<std::string>* notices) {
  LogSettings settings;
  settings.console_colour = !(no_color && *no_color);
  if (radidev_log && utf8_sequences_valid(radidev_log)) {
    std::vector<std::string> rejected;
    auto filter = LogFilter::parse(radidev_log, &rejected);
    if (notices)
      for (const auto& r : rejected) notices->push_back(fmt::format("RADIDEV_LOG: skipped {}", r));
    // A text with no usable directive would otherwise install a filter that lets only errors
    // through.
    if (!filter.empty()) settings.console_filter = std::move(filter);
  }
  return settings;
}

void init_logging() {
  std::vector<std::string> notices;
  const auto settings = log_settings_from(std::getenv("RADIDEV_LOG"), std::getenv("NO_COLOR"), &notices);
  // Printed directly, so the filter being installed cannot hide the notices.
  for (const auto& n : notices) std::fprintf(stderr, "%s\n", n.c_str());
  init_logging(settings);
}

void init_logging(const LogSettings& settings) {
  // Taken even for a plain store, so that an add or remove in progress cannot overwrite the new
  // list with a copy of the old one.
  std::lock_guard lock(g_config_mutex);
  g_destinations.store(configured(settings));
}

int add_log_destination(LogFilter filter, LogLineWriter writer) {
  auto sink = std::make_shared<WriterSink>(std::move(writer));
  sink->set_formatter(line_formatter());
  // Must run before the lock below, since it may take the same non-recursive mutex. It also
  // ensures that the pointer dereferenced for the copy is not null.
  current_destinations();  // the configured destinations come first
  std::lock_guard lock(g_config_mutex);
  auto next = std::make_shared<Destinations>(*g_destinations.load());
  const int handle = g_next_handle++;
  next->list.push_back({handle, std::move(filter), std::move(sink)});
  g_destinations.store(std::move(next));
  return handle;
}

void remove_log_destination(int handle) {
  std::shared_ptr<spdlog::sinks::sink> removed;
  {
    std::lock_guard lock(g_config_mutex);
    auto now = g_destinations.load();
    if (!now) return;
    auto next = std::make_shared<Destinations>(*now);
    std::erase_if(next->list, [&](const Destination& d) {
      // Handle 0 is refused, so the console cannot be removed this way; an unknown handle leaves
      // the list as it was.
      if (d.handle != handle || handle == 0) return false;
      removed = d.sink;
      return true;
    });
    g_destinations.store(std::move(next));
  }
  // Done after g_config_mutex is released: retire may wait for a running writer function, and that
  // function may itself need the mutex.
  if (auto* w = dynamic_cast<WriterSink*>(removed.get())) w->retire();
}

bool log_enabled(std::string_view target, LogLevel level) {
  const auto d = current_destinations();
  return std::any_of(d->list.begin(), d->list.end(),
                     [&](const Destination& dest) { return dest.filter.allows(target, level); });
}

void log_write(LogLevel level, std::string_view target, std::string_view given) {
  // A till PIN's hash never reaches a log line, whoever wrote the line (a cloud refusal that
  // repeats a row, say).
  std::string scrubbed;
  std::string_view message = given;
  // A cheap search for the hash prefix spares ordinary messages the copy.
  if (given.find("$2") != std::string_view::npos) {
    scrubbed = hide_pin_hashes(given);
    message = scrubbed;
  }
  const auto d = current_destinations();
  // The record holds views of the target and message, not copies, so scrubbed has to outlive the
  // loop below.
  const spdlog::details::log_msg msg(clock().now(), spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                     to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
  for (const auto& dest : d->list) {
    if (!dest.filter.allows(target, level)) continue;
    // Caught per destination, so one failing sink does not keep the line from the others.
    try {
      dest.sink->log(msg);
    } catch (...) {
      // A log line that cannot be written must not take the caller down with it.
    }
  }
}

}  // namespace pos
