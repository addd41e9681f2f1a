#include "app/img/picked_files.hpp"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/img/picture_paths.hpp"

namespace pos {
namespace {

struct PickedFiles {
  std::mutex mutex;
  std::set<std::string, std::less<>> paths;
};

PickedFiles& picked_files() {
  static PickedFiles set;
  return set;
}

}  // namespace

void remember_picked_file(const std::filesystem::path& path) {
  std::string text = utf8_lossy(path.native());
  auto& set = picked_files();
  std::lock_guard lock(set.mutex);
  set.paths.insert(std::move(text));
}

std::expected<void, std::string> ensure_picked_file(std::string_view path) {
  auto& set = picked_files();
  std::lock_guard lock(set.mutex);
  if (set.paths.contains(path)) return {};
  return std::unexpected(std::string(kPickedFileText));
}

std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> pick_files(Dialogs& dialogs,
                                                                                         const OpenFileDialog& dialog) {
  auto picked = dialogs.open_files(dialog);
  if (picked && *picked) {
    for (const auto& path : **picked) remember_picked_file(path);
  }
  return picked;
}

std::expected<Json, std::string> pick_one_file(Dialogs& dialogs, FileFilter filter) {
  OpenFileDialog dialog;
  dialog.filters.push_back(std::move(filter));
  auto picked = dialogs.open_files(dialog);
  if (!picked) return std::unexpected(std::move(picked.error()));
  // Only a file on this computer can be read later; anything else is a cancel.
  if (!*picked || (*picked)->empty()) return Json(nullptr);
  const std::filesystem::path& path = (*picked)->front();
  if (path.empty() || !path.is_absolute()) return Json(nullptr);
  remember_picked_file(path);
  return Json(utf8_lossy(path.native()));
}

}  // namespace pos
