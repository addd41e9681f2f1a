/*
 * Reads the environment on each call, but runs the check and the warning only when the value
 * differs from the one last seen.
 */
#include "core/util/env_setting.hpp"

#include <cstdlib>

#include "core/util/log.hpp"

namespace pos {

EnvSetting::EnvSetting(std::string name, std::string built_in, Check usable, std::string log_target,
                       std::string refusal)
    : name_(std::move(name)),
      built_in_(std::move(built_in)),
      log_target_(std::move(log_target)),
      refusal_(std::move(refusal)),
      usable_(usable) {}

std::string EnvSetting::value() {
  const char* env = std::getenv(name_.c_str());
  std::optional<std::string> now = env && *env ? std::optional<std::string>(env) : std::nullopt;
  std::lock_guard lock(mutex_);
  // Without ready_, a first call with the variable unset would match the empty seen_ and return an
  // empty answer_.
  if (!ready_ || now != seen_) {
    ready_ = true;
    seen_ = now;
    answer_ = built_in_;
    if (now && usable_(*now)) {
      answer_ = *now;
    } else if (now) {
      log_warn(log_target_, "{} {}; using {}", name_, refusal_, answer_);
    }
  }
  return answer_;
}

}  // namespace pos
