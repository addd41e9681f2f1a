#include "app/shell/shell.hpp"

#include <algorithm>

namespace pos {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The dialogs of a shell that has none.
class AbsentDialogs final : public Dialogs {
 public:
  std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> open_files(
      const OpenFileDialog&) override {
    return std::unexpected(std::string(kText));
  }
  // Nobody can pick a place, so nothing is saved: a cancel, never a guessed path.
  std::expected<std::optional<std::filesystem::path>, std::string> save_file(const SaveFileDialog&) override {
    return std::optional<std::filesystem::path>();
  }

 private:
  static constexpr std::string_view kText = "File dialogs are not available here.";
};

}  // namespace

Dialogs& Shell::dialogs() {
  static AbsentDialogs none;
  return none;
}

}  // namespace pos

namespace pos {

std::string SchemeResponse::header(std::string_view name) const {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return v;
    }
  }
  return {};
}

}  // namespace pos
