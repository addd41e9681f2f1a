#pragma once
// A deployment setting (an address the deployment chooses): the environment variable of its name
// when it is set and usable, else the build's value. Read on every use, so a changed environment
// counts; the answer for one value is kept, so a refused value is warned about once.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pos {

class EnvSetting {
 public:
  using Check = bool (*)(std::string_view value);
  // `refusal` completes the warning "{name} {refusal}; using {built-in}".
  EnvSetting(std::string name, std::string built_in, Check usable, std::string log_target, std::string refusal);
  std::string value();

 private:
  std::string name_, built_in_, log_target_, refusal_;
  Check usable_;
  std::mutex mutex_;
  bool ready_ = false;
  std::optional<std::string> seen_;
  std::string answer_;
};

}  // namespace pos
